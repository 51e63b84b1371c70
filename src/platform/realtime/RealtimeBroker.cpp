#include "platform/realtime/RealtimeBroker.h"

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {

namespace {

dbus::MethodCall readProperty(const char* name) {
    return {RealtimeBroker::service, RealtimeBroker::path, "org.freedesktop.DBus.Properties", "Get",
            {dbus::Value::string(RealtimeBroker::interface), dbus::Value::string(name)}};
}

const dbus::Value* propertyOf(const dbus::Reply& reply) {
    return reply.ok() && !reply.values.empty() ? reply.values[0].inner() : nullptr;
}

std::string describe(const dbus::Error& error) {
    return error.message.empty() ? error.name : error.name + ": " + error.message;
}

}  // namespace

RealtimeBroker::RealtimeBroker(std::shared_ptr<dbus::Connection> bus, Seconds timeout)
    : bus_(std::move(bus)), timeout_(timeout) {}

RealtimeBroker RealtimeBroker::onSystemBus() { return RealtimeBroker(dbus::Connection::open(dbus::Bus::system)); }

std::optional<RealtimeBroker::Limits> RealtimeBroker::limits() const {
    if (!bus_ || !bus_->connected()) return std::nullopt;
    const auto priority = bus_->callAndWait(readProperty("MaxRealtimePriority"), timeout_);
    const dbus::Value* level = propertyOf(priority);
    if (!level || !level->asInt32()) return std::nullopt;
    const auto runTime = bus_->callAndWait(readProperty("RTTimeUSecMax"), timeout_);
    const dbus::Value* usec = propertyOf(runTime);
    if (!usec || !usec->asInt64()) return std::nullopt;
    return Limits{*level->asInt32(), *usec->asInt64()};
}

std::optional<std::string> RealtimeBroker::raise(pid_t thread, int priority) const {
    if (!bus_ || !bus_->connected()) {
        const auto error = bus_ ? bus_->lastError() : std::nullopt;
        return "no system bus" + (error ? " (" + describe(*error) + ")" : std::string());
    }
    // Read once: each later thread costs one call.
    if (!known_) known_ = this->limits();
    const auto& limits = known_;
    if (!limits) return "no real-time broker answers";
    if (priority < 1 || priority > limits->maxRealtimePriority)
        return "the broker grants real-time levels up to " + std::to_string(limits->maxRealtimePriority) +
               ", not " + std::to_string(priority);
    // The broker refuses a process that could keep the processor for longer than it allows.
    if (limits->rtTimeUSecMax <= 0 || !limitRealtimeRunTime(limits->rtTimeUSecMax))
        return "RLIMIT_RTTIME cannot be set to the broker's " + std::to_string(limits->rtTimeUSecMax) + " us";
    const auto process = static_cast<std::uint64_t>(::getpid());
    const auto level = dbus::Value::uint32(static_cast<std::uint32_t>(priority));
    auto reply = bus_->callAndWait({service, path, interface, "MakeThreadRealtimeWithPID",
                                    {dbus::Value::uint64(process), dbus::Value::uint64(std::uint64_t(thread)), level}},
                                   timeout_);
    // Brokers from before the call that names the process take the caller's own.
    if (!reply.ok() && reply.error->name == "org.freedesktop.DBus.Error.UnknownMethod")
        reply = bus_->callAndWait(
            {service, path, interface, "MakeThreadRealtime", {dbus::Value::uint64(std::uint64_t(thread)), level}},
            timeout_);
    if (!reply.ok()) return "the broker refused: " + describe(*reply.error);
    return std::nullopt;
}

bool limitRealtimeRunTime(std::int64_t microseconds) {
    if (microseconds <= 1) return false;
    rlimit current{};
    if (::getrlimit(RLIMIT_RTTIME, &current) != 0) return false;
    const auto most = static_cast<rlim_t>(microseconds);
    rlimit lowered{};
    lowered.rlim_max = current.rlim_max == RLIM_INFINITY ? most : std::min(current.rlim_max, most);
    lowered.rlim_cur = std::min(current.rlim_cur, lowered.rlim_max / 2);
    if (lowered.rlim_max == current.rlim_max && lowered.rlim_cur == current.rlim_cur) return true;
    return ::setrlimit(RLIMIT_RTTIME, &lowered) == 0;
}

namespace {

std::atomic<int> overruns{0};

// Only system calls: it runs in whatever the thread was doing.
void onOverrun(int) {
    const int saved = errno;
    const int policy = ::sched_getscheduler(0);
    if (policy >= 0 && (policy & ~SCHED_RESET_ON_FORK) != SCHED_OTHER) {
        // Keeping the reset flag, which only a privileged thread may clear.
        const sched_param normal{};
        if (::sched_setscheduler(0, SCHED_OTHER | (policy & SCHED_RESET_ON_FORK), &normal) == 0) overruns.fetch_add(1);
    }
    // The kernel moves the soft limit on by a second at each SIGXCPU, past the hard one.
    rlimit limit{};
    if (::getrlimit(RLIMIT_RTTIME, &limit) == 0 && limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max / 2) {
        limit.rlim_cur = limit.rlim_max / 2;
        ::setrlimit(RLIMIT_RTTIME, &limit);
    }
    errno = saved;
}

}  // namespace

bool boundRealtimeRunTime(std::int64_t microseconds) {
    if (!realtimeSchedulingSurvivable) return false;
    static const bool handled = [] {
        struct sigaction action {};
        action.sa_handler = onOverrun;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        return ::sigaction(SIGXCPU, &action, nullptr) == 0;
    }();
    return handled && limitRealtimeRunTime(microseconds);
}

int realtimeOverruns() { return overruns.load(); }

struct RealtimeRequests::Impl {
    SerialQueue queue{"dev.tandril.realtime-broker"};
    mutable std::mutex lock;
    mutable std::condition_variable answered;
    std::multiset<pid_t> waiting;  // under lock: the threads of requests not answered yet
    // On the queue only.
    std::optional<RealtimeBroker> broker;
    std::string address;
    bool refused = false;
};

RealtimeRequests::RealtimeRequests() : impl_(new Impl) {}

RealtimeRequests& RealtimeRequests::shared() {
    // Never destroyed: a request may still wait on the bus when the process ends.
    static auto* requests = new RealtimeRequests;
    return *requests;
}

int RealtimeRequests::pending() const {
    std::lock_guard hold(impl_->lock);
    return static_cast<int>(impl_->waiting.size());
}

std::set<pid_t> RealtimeRequests::waiting() const {
    std::lock_guard hold(impl_->lock);
    return {impl_->waiting.begin(), impl_->waiting.end()};
}

bool RealtimeRequests::settled(Seconds seconds) const {
    std::unique_lock hold(impl_->lock);
    return impl_->answered.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return impl_->waiting.empty(); });
}

void RealtimeRequests::ask(pid_t thread, int priority, std::function<void(const std::string& why)> refused) {
    const char* named = ::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    {
        std::lock_guard hold(impl_->lock);
        impl_->waiting.insert(thread);
    }
    impl_->queue.async([impl = impl_, thread, priority, refused = std::move(refused), address = std::string(named ? named : "")] {
        if (!impl->broker || impl->address != address) {
            impl->broker.reset();  // its connection ends here, off its own worker
            impl->broker.emplace(address.empty() ? dbus::Connection::open(dbus::Bus::system) : dbus::Connection::open(address),
                                 callTimeout);
            impl->address = address;
            impl->refused = false;
        }
        if (!impl->refused) {
            if (const auto why = impl->broker->raise(thread, priority)) {
                impl->refused = true;
                if (refused) refused(*why);
            }
        }
        std::lock_guard hold(impl->lock);
        impl->waiting.erase(impl->waiting.find(thread));
        impl->answered.notify_all();
    });
}

}  // namespace tandril
