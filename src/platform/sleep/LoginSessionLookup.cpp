#include "platform/sleep/LoginSessionLookup.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>

#include "platform/common/MicRingName.h"
#include "platform/dbus/DBusConnection.h"

namespace tandril {

namespace {

constexpr const char* service = "org.freedesktop.login1";
constexpr const char* managerPath = "/org/freedesktop/login1";
constexpr const char* managerInterface = "org.freedesktop.login1.Manager";

dbus::MethodCall managerCall(const char* member, dbus::Value argument) {
    return {service, managerPath, managerInterface, member, {std::move(argument)}};
}

std::string pathOf(const dbus::Reply& reply) {
    if (reply.ok() && !reply.values.empty() && reply.values[0].asString()) return *reply.values[0].asString();
    return {};
}

// The (so) of a User's Display: none where the user has no graphical session ("", "/").
std::optional<FoundLoginSession> displayOf(const dbus::Reply& reply) {
    const dbus::Value* inner = reply.ok() && !reply.values.empty() ? reply.values[0].inner() : nullptr;
    const auto* fields = inner ? inner->items() : nullptr;
    if (!fields || fields->size() != 2 || !(*fields)[0].asString() || !(*fields)[1].asString()) return std::nullopt;
    FoundLoginSession found{*(*fields)[0].asString(), *(*fields)[1].asString()};
    if (!micRingDetail::plainSessionID(found.id) || found.path.empty() || found.path == "/") return std::nullopt;
    return found;
}

using Done = std::function<void(std::optional<FoundLoginSession>)>;

}  // namespace

void LoginSessionLookup::userDisplay(const Ask& ask, Done done) {
    ask(managerCall("GetUser", dbus::Value::uint32(static_cast<std::uint32_t>(::getuid()))),
        [ask, done = std::move(done)](const dbus::Reply& user) {
            const std::string path = pathOf(user);
            if (path.empty()) return done(std::nullopt);
            ask({service, path, "org.freedesktop.DBus.Properties", "Get",
                 {dbus::Value::string("org.freedesktop.login1.User"), dbus::Value::string("Display")}},
                [done](const dbus::Reply& display) { done(displayOf(display)); });
        });
}

void LoginSessionLookup::find(const Ask& ask, Done done) {
    ask(managerCall("GetSessionByPID", dbus::Value::uint32(static_cast<std::uint32_t>(::getpid()))),
        [ask, done = std::move(done)](const dbus::Reply& byProcess) {
            if (std::string path = pathOf(byProcess); !path.empty()) return done(FoundLoginSession{{}, std::move(path)});
            const auto graphical = [ask, done] { userDisplay(ask, done); };
            const char* named = std::getenv("XDG_SESSION_ID");
            if (!named || !micRingDetail::plainSessionID(named)) return graphical();
            std::string id = named;
            ask(managerCall("GetSession", dbus::Value::string(id)), [id, done, graphical](const dbus::Reply& session) {
                if (std::string path = pathOf(session); !path.empty()) return done(FoundLoginSession{id, std::move(path)});
                graphical();
            });
        });
}

namespace {

LoginSessionLookup::Ask waiting(dbus::Connection& bus, double timeout) {
    return [&bus, timeout](dbus::MethodCall call, std::function<void(const dbus::Reply&)> answered) {
        answered(bus.callAndWait(std::move(call), timeout));
    };
}

}  // namespace

std::optional<FoundLoginSession> LoginSessionLookup::find(dbus::Connection& bus, double timeout) {
    std::optional<FoundLoginSession> found;
    find(waiting(bus, timeout), [&found](std::optional<FoundLoginSession> session) { found = std::move(session); });
    return found;
}

std::optional<FoundLoginSession> LoginSessionLookup::userDisplay(dbus::Connection& bus, double timeout) {
    std::optional<FoundLoginSession> found;
    userDisplay(waiting(bus, timeout), [&found](std::optional<FoundLoginSession> session) { found = std::move(session); });
    return found;
}

}  // namespace tandril
