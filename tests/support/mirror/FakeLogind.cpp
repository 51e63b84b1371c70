#include "support/mirror/FakeLogind.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "platform/dbus/DBusConnection.h"

namespace tandril::test {

using dbus::Value;

struct FakeLogind::Impl {
    std::shared_ptr<dbus::Connection> connection;
    std::shared_ptr<dbus::Connection> asker;  // for the callers' process ids
    dbus::Handle object;
    dbus::Handle session;
    dbus::Handle user;
    std::atomic<bool> lockedHint{false};
    mutable std::mutex mutex;
    mutable std::condition_variable tookOne;
    struct Entry {
        FakeInhibitor inhibitor;
        Fd readEnd;
    };
    mutable std::vector<Entry> entries;
    std::vector<FakeInhibitor> taken;

    // Drops the inhibitors whose holder has closed its end.
    void sweep() const {
        std::erase_if(entries, [](Entry& entry) {
            pollfd p{entry.readEnd.get(), POLLIN, 0};
            return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR));
        });
    }
};

FakeLogind::FakeLogind(const std::string& address, Callers callers) : impl_(std::make_shared<Impl>()) {
    impl_->connection = dbus::Connection::open(address);
    impl_->asker = dbus::Connection::open(address);
    if (!impl_->connection->connected() || !impl_->asker->connected()) throw std::runtime_error("test bus: cannot connect");
    Impl* impl = impl_.get();
    dbus::Interface manager{"org.freedesktop.login1.Manager", {}, {}};
    manager.methods["Inhibit"] = {"ssss", "h", [impl](const dbus::Incoming& call) {
        auto pid = impl->asker->callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                             "GetConnectionUnixProcessID", {Value::string(call.sender)}},
                                            5);
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return dbus::Reply::failure("org.freedesktop.DBus.Error.Failed", "pipe");
        FakeInhibitor inhibitor{*call.arguments[0].asString(), *call.arguments[1].asString(),
                                *call.arguments[2].asString(), *call.arguments[3].asString(),
                                pid.ok() && !pid.values.empty() ? pid.values[0].asUint32().value_or(0) : 0};
        {
            std::lock_guard lock(impl->mutex);
            impl->entries.push_back({inhibitor, Fd(fds[0])});
            impl->taken.push_back(inhibitor);
            impl->tookOne.notify_all();
        }
        return dbus::Reply{{Value::unixFd(Fd(fds[1]))}, {}, {}};
    }};
    manager.methods["ListInhibitors"] = {"", "a(ssssuu)", [impl](const dbus::Incoming&) {
        std::lock_guard lock(impl->mutex);
        impl->sweep();
        std::vector<Value> items;
        for (const auto& entry : impl->entries) {
            const auto& i = entry.inhibitor;
            items.push_back(Value::structure({Value::string(i.what), Value::string(i.who), Value::string(i.why),
                                              Value::string(i.mode), Value::uint32(static_cast<std::uint32_t>(::getuid())),
                                              Value::uint32(i.pid)}));
        }
        return dbus::Reply{{Value::array("(ssssuu)", std::move(items))}, {}, {}};
    }};
    manager.methods["GetSessionByPID"] = {"u", "o", [callers](const dbus::Incoming& call) {
        if (callers == Callers::inTheUserManager)
            return dbus::Reply::failure("org.freedesktop.login1.NoSessionForPID",
                                        "PID " + std::to_string(call.arguments[0].asUint32().value_or(0)) +
                                            " does not belong to any known session");
        return dbus::Reply{{Value::objectPath(sessionPath)}, {}, {}};
    }};
    manager.methods["GetSession"] = {"s", "o", [](const dbus::Incoming& call) {
        if (*call.arguments[0].asString() != sessionID)
            return dbus::Reply::failure("org.freedesktop.login1.NoSuchSession", "No session '" + *call.arguments[0].asString() + "' known");
        return dbus::Reply{{Value::objectPath(sessionPath)}, {}, {}};
    }};
    const std::string userPath = "/org/freedesktop/login1/user/_" + std::to_string(::getuid());
    manager.methods["GetUser"] = {"u", "o", [userPath](const dbus::Incoming& call) {
        if (call.arguments[0].asUint32() != static_cast<std::uint32_t>(::getuid()))
            return dbus::Reply::failure("org.freedesktop.login1.NoSuchUser", "No user is logged in with that id");
        return dbus::Reply{{Value::objectPath(userPath)}, {}, {}};
    }};
    impl_->object = impl_->connection->exportObject("/org/freedesktop/login1", {manager});
    dbus::Interface session{"org.freedesktop.login1.Session", {}, {}};
    session.properties["Id"] = {"s", [] { return Value::string(sessionID); }, {}};
    session.properties["LockedHint"] = {"b", [impl] { return Value::boolean(impl->lockedHint.load()); }, {}};
    session.properties["Active"] = {"b", [] { return Value::boolean(true); }, {}};
    impl_->session = impl_->connection->exportObject(sessionPath, {session});
    dbus::Interface user{"org.freedesktop.login1.User", {}, {}};
    user.properties["Display"] = {"(so)", [] {
                                      return Value::structure({Value::string(sessionID), Value::objectPath(sessionPath)});
                                  }, {}};
    impl_->user = impl_->connection->exportObject(userPath, {user});
    if (!impl_->connection->requestNameAndWait("org.freedesktop.login1")) throw std::runtime_error("test bus: name taken");
}

FakeLogind::~FakeLogind() {
    impl_->user.reset();
    impl_->session.reset();
    impl_->object.reset();
    impl_->connection.reset();
    impl_->asker.reset();
}

std::vector<FakeInhibitor> FakeLogind::inhibitors() const {
    std::lock_guard lock(impl_->mutex);
    impl_->sweep();
    std::vector<FakeInhibitor> out;
    for (const auto& entry : impl_->entries) out.push_back(entry.inhibitor);
    return out;
}

bool FakeLogind::awaitInhibitors(std::size_t count, double seconds) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::unique_lock lock(impl_->mutex);
    for (;;) {
        impl_->sweep();
        const std::size_t held = impl_->entries.size();
        if (held == count) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (held < count) {
            impl_->tookOne.wait_until(lock, deadline);
            continue;
        }
        // Too many held: wait for a holder to close its end, on copies of the read ends so that a
        // sweep on another thread cannot close what is being polled.
        std::vector<Fd> ends;
        std::vector<pollfd> polled;
        for (const auto& entry : impl_->entries) {
            ends.emplace_back(::fcntl(entry.readEnd.get(), F_DUPFD_CLOEXEC, 0));
            if (ends.back().valid()) polled.push_back({ends.back().get(), POLLIN, 0});
        }
        lock.unlock();
        ::poll(polled.data(), polled.size(), static_cast<int>(left.count()));
        lock.lock();
    }
}

std::vector<FakeInhibitor> FakeLogind::taken() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->taken;
}

void FakeLogind::prepareForSleep(bool sleeping) {
    impl_->connection->emitSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
                                  {Value::boolean(sleeping)});
}

void FakeLogind::lockSession() {
    impl_->connection->emitSignal(sessionPath, "org.freedesktop.login1.Session", "Lock", {});
}

void FakeLogind::unlockSession() {
    impl_->connection->emitSignal(sessionPath, "org.freedesktop.login1.Session", "Unlock", {});
}

void FakeLogind::setLockedHint(bool locked) {
    impl_->lockedHint = locked;
    impl_->connection->emitPropertiesChanged(sessionPath, "org.freedesktop.login1.Session", {"LockedHint"});
}

void FakeLogind::deactivateSession() {
    impl_->connection->emitSignal(sessionPath, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  {Value::string("org.freedesktop.login1.Session"),
                                   Value::stringVariantMap({{"Active", Value::boolean(false)}}),
                                   Value::strings({})});
}

}  // namespace tandril::test
