#include "platform/realtime/RealtimeBroker.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include "platform/dbus/DBusConnection.h"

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
    const auto limits = this->limits();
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
    if (microseconds <= 0) return false;
    rlimit current{};
    if (::getrlimit(RLIMIT_RTTIME, &current) != 0) return false;
    const auto most = static_cast<rlim_t>(microseconds);
    if (current.rlim_max != RLIM_INFINITY && current.rlim_max <= most && current.rlim_cur <= current.rlim_max)
        return true;
    rlimit lowered{};
    lowered.rlim_max = current.rlim_max == RLIM_INFINITY ? most : std::min(current.rlim_max, most);
    lowered.rlim_cur = current.rlim_cur == RLIM_INFINITY ? lowered.rlim_max : std::min(current.rlim_cur, lowered.rlim_max);
    return ::setrlimit(RLIMIT_RTTIME, &lowered) == 0;
}

}  // namespace tandril
