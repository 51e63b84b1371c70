#pragma once
#include <functional>
#include <optional>
#include <string>

namespace tandril {

namespace dbus {
class Connection;
struct MethodCall;
struct Reply;
}  // namespace dbus

// A login session as the session manager (org.freedesktop.login1) names it.
struct FoundLoginSession {
    std::string id;    // empty where only its object is known (found by this process)
    std::string path;  // its Session object
};

// This process's login session, found as desktop programs find it, in one place: the session
// logind puts the process in (GetSessionByPID, by its "session-<id>.scope"), else the one its
// XDG_SESSION_ID names, else, for a process in no session, the user's graphical session (the User
// object's Display). A systemd-managed GNOME login starts its programs in the user manager's
// `app-*.scope` units and keeps XDG_SESSION_ID out of them: only the last step finds theirs.
class LoginSessionLookup {
public:
    // Asks the session manager one question; `answered` runs with the reply, at once or later.
    using Ask = std::function<void(dbus::MethodCall, std::function<void(const dbus::Reply&)>)>;
    // Runs the lookup through `ask`; `done` gets the session, or none when no step names one.
    static void find(const Ask& ask, std::function<void(std::optional<FoundLoginSession>)> done);
    // The same, waiting up to `timeout` seconds for each answer.
    static std::optional<FoundLoginSession> find(dbus::Connection& bus, double timeout);
    // The user's graphical session alone (its User object's Display), waiting up to `timeout`
    // seconds for each answer; none when the user has none or no session manager answers.
    static std::optional<FoundLoginSession> userDisplay(dbus::Connection& bus, double timeout);
    // The same through `ask`.
    static void userDisplay(const Ask& ask, std::function<void(std::optional<FoundLoginSession>)> done);
};

}  // namespace tandril
