#pragma once
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "app/sessions/CompanionEnd.h"
#include "session-causes/SessionCause.h"

namespace tandril {

class CableFacts;
class ModeOperations;
class ModeSession;
class Queue;
class SessionLedger;
struct AndroidWaitLine;

// What a phone reports about its side of a session: a cable Mirror's screen-sharing consent and
// its end, the Duzu sound companion's state over Wi-Fi, and a Wi-Fi mode session's wait for the
// user on the phone and its end. The phone's text is shown without control characters and cut to
// 180 characters. Main queue only.
class SessionStatusReports {
public:
    // What the area asks of the rest of the app; a device is its fingerprint.
    struct Services {
        Queue& main;
        // The device's Wi-Fi mode session and the Mirror running on a cable it owns (the session
        // ledger and the cable's facts); ending the device's Wi-Fi mode (the mode operations).
        SessionLedger& sessions;
        CableFacts& cables;
        ModeOperations& modes;
        // The device's Duzu sound companion over Wi-Fi; none without one.
        std::function<std::shared_ptr<ModeSession>(const std::string& device)> flowSound = {};
        // Whether the phone asked for its mode to move to another route.
        std::function<bool(const std::string& device)> handOverAsked = {};
        // Changes the status line of the device's row.
        std::function<void(const std::string& device, const std::function<void(AndroidWaitLine&)>& change)> line = {};
        // The Duzu sound's end notice, and ending the sound companion for the phone's reason.
        std::function<void(const std::string& device, const std::string& notice)> soundNotice = {};
        std::function<void(const std::string& device, CompanionEnd::Reason reason)> stopSound = {};
        // One line to the diagnostic log.
        std::function<void(const std::string& category, const std::string& message)> record = {};
    };

    explicit SessionStatusReports(Services services);
    SessionStatusReports(const SessionStatusReports&) = delete;
    SessionStatusReports& operator=(const SessionStatusReports&) = delete;

    // A "status" (Wi-Fi) or "cable-mode-status" (`cable`) message from the device; one that names
    // no session of the device changes nothing.
    void receive(const std::string& device, const nlohmann::json& value, bool cable);

private:
    void cableMirror(const std::string& device, const nlohmann::json& value, const std::string& state,
                     const std::string& text);
    void flowSound(const std::string& device, const std::string& state, const std::string& text);
    void wifiSession(const std::string& device, const std::shared_ptr<ModeSession>& session,
                     const nlohmann::json& value, const std::string& state, const std::string& text);
    void record(const std::string& category, const std::string& message) const;

    Services services_;
};

}  // namespace tandril
