#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/sessions/BridgeMode.h"
#include "app/sessions/SessionRequestPolicy.h"
#include "session-causes/SessionCause.h"

namespace tandril {

class CableFacts;
class DeviceDirectory;
class HostState;
class ModeOperations;
class Queue;
class SessionLedger;

// A phone's "session-request" over its control link: stale stamps dropped, repeated taps admitted
// once, the External Display safety gate, then the decision: switch the mode the device runs,
// refuse with a cause, or start the mode over the device's own free cable or over Wi-Fi. Every
// request gets one answer at most. Main queue only.
class PhoneSessionRequests {
public:
    using Reply = std::function<void(SessionCause)>;

    // The control link a request came on.
    struct Link {
        std::string fingerprint;
        // Whether the link runs over a cable's control route.
        bool overCable = false;
        // The Mac's clock minus the phone's (ms), known when the phone reads typed outcomes.
        std::optional<std::int64_t> clockOffset;
        // Sends an answer on the link; it holds the link weakly.
        std::function<void(const nlohmann::json&)> send;
    };

    // What the area asks of the rest of the app. A route is a device's fingerprint or "usb:" and
    // a cable's id.
    struct Services {
        Queue& main;
        // Whether the device has a row that is available now; this computer or its screens
        // asleep; every session running now, by route, with its mode; the cables present now (in
        // the order they were found), a cable's proven owner, its chosen mode and whether its last
        // session is still stopping; what the decision does (switch the mode on a running route,
        // refuse a start, lift a route's pause, select and start a mode on a cable or a network
        // route), each as asked from "android".
        DeviceDirectory& devices;
        HostState& host;
        SessionLedger& sessions;
        CableFacts& cables;
        ModeOperations& modes;
        // Seconds since 1970.
        std::function<double()> wallNow = {};
        // Whether a tap is new (a repeated or stale tap is not), as the session owner admits it.
        std::function<bool(const std::optional<std::string>& tap)> admit = {};
        // Whether screen capture is allowed (asked for External Display).
        std::function<bool(bool ask)> screenAllowed = {};
        // One line to the diagnostic log.
        std::function<void(const std::string& category, const std::string& message)> record = {};
    };

    // A request more than this far ahead of the Mac's clock (after the phone's own offset) is
    // dropped too: a stamp in the future would never age out.
    static constexpr std::int64_t futureSkewMillis = 60000;

    explicit PhoneSessionRequests(Services services);
    PhoneSessionRequests(const PhoneSessionRequests&) = delete;
    PhoneSessionRequests& operator=(const PhoneSessionRequests&) = delete;

    // A "session-request" message from `link`; malformed, stale and repeated requests are dropped
    // without an answer.
    void receive(const Link& link, const nlohmann::json& value);

    // The one-shot answer to a request on a link: the first cause is sent, later ones are not.
    static Reply reply(const Link& link, const std::string& requestId, AndroidSessionMode mode);

private:
    void admitted(const Link& link, AndroidSessionMode mode, const Reply& reply);
    std::optional<std::string> ownCable(const std::string& fingerprint) const;
    void record(const std::string& category, const std::string& message) const;

    Services services_;
};

}  // namespace tandril
