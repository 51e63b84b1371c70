#include "support/dbus/RealtimeBrokerStandIn.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include "platform/dbus/DBusConnection.h"

namespace tandril::test {

using dbus::Value;

struct RealtimeBrokerStandIn::Impl {
    std::shared_ptr<dbus::Connection> connection;
    dbus::Handle object;
    Answer answer = Answer::grant;
    mutable std::mutex mutex;
    std::condition_variable ending;
    bool ended = false;
    std::vector<RealtimeRequest> requests;

    // A silent broker holds every call until it goes.
    void holdIfSilent() {
        if (answer != Answer::silent) return;
        std::unique_lock lock(mutex);
        ending.wait(lock, [this] { return ended; });
    }

    dbus::Reply handle(RealtimeRequest request) {
        holdIfSilent();
        const pid_t process = request.process ? static_cast<pid_t>(request.process) : ::getpid();
        rlimit runTime{};
        if (::prlimit(process, RLIMIT_RTTIME, nullptr, &runTime) == 0) {
            request.rtTimeHard = runTime.rlim_max;
            request.rtTimeSoft = runTime.rlim_cur;
        }
        const auto failed = [&](const char* why) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
            return dbus::Reply::failure("org.freedesktop.DBus.Error.AccessDenied", why);
        };
        if (answer == Answer::refuse) return failed("Operation not permitted");
        if (request.priority < 1 || request.priority > std::uint32_t(maxRealtimePriority)) return failed("priority");
        if (runTime.rlim_max == RLIM_INFINITY || runTime.rlim_max > rtTimeUSecMax) return failed("RLIMIT_RTTIME");
        const auto task = "/proc/" + std::to_string(process) + "/task/" + std::to_string(request.thread);
        if (!std::filesystem::exists(task)) return failed("thread not in process");
        sched_param param{};
        param.sched_priority = static_cast<int>(request.priority);
        if (::sched_setscheduler(static_cast<pid_t>(request.thread), SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0)
            return failed("sched_setscheduler");
        request.granted = true;
        std::unique_lock lock(mutex);
        requests.push_back(request);
        if (answer == Answer::grantLate)
            ending.wait_for(lock, std::chrono::duration<double>(lateBy), [this] { return ended; });
        return dbus::Reply{};
    }
};

RealtimeBrokerStandIn::RealtimeBrokerStandIn(const std::string& address, Answer answer)
    : impl_(std::make_shared<Impl>()) {
    impl_->answer = answer;
    impl_->connection = dbus::Connection::open(address);
    if (!impl_->connection->connected()) throw std::runtime_error("test bus: cannot connect");
    Impl* impl = impl_.get();
    dbus::Interface broker{"org.freedesktop.RealtimeKit1", {}, {}};
    if (answer != Answer::olderGrant)
        broker.methods["MakeThreadRealtimeWithPID"] = {"ttu", "", [impl](const dbus::Incoming& call) {
            return impl->handle({"MakeThreadRealtimeWithPID", *call.arguments[0].asUint64(),
                                 *call.arguments[1].asUint64(), *call.arguments[2].asUint32()});
        }};
    broker.methods["MakeThreadRealtime"] = {"tu", "", [impl](const dbus::Incoming& call) {
        return impl->handle({"MakeThreadRealtime", 0, *call.arguments[0].asUint64(), *call.arguments[1].asUint32()});
    }};
    broker.properties["MaxRealtimePriority"] = {"i", [impl] {
        impl->holdIfSilent();
        return Value::int32(maxRealtimePriority);
    }, {}};
    broker.properties["RTTimeUSecMax"] = {"x", [impl] {
        impl->holdIfSilent();
        return Value::int64(rtTimeUSecMax);
    }, {}};
    broker.properties["MinNiceLevel"] = {"i", [] { return Value::int32(-15); }, {}};
    impl_->object = impl_->connection->exportObject("/org/freedesktop/RealtimeKit1", {broker});
    if (!impl_->connection->requestNameAndWait("org.freedesktop.RealtimeKit1"))
        throw std::runtime_error("test bus: cannot own the broker's name");
}

RealtimeBrokerStandIn::~RealtimeBrokerStandIn() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->ended = true;
    }
    impl_->ending.notify_all();
    impl_->object.reset();
    impl_->connection.reset();
}

std::vector<RealtimeRequest> RealtimeBrokerStandIn::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

}  // namespace tandril::test
