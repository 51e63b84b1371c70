#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/sessions/CompanionEnd.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// The mux lanes of one cable session: each lane's port and 32-byte token. A device session holds
// them only until the helper listens, hands them to the cable transport and wipes its copy.
struct CableMuxControl {
    struct Lane {
        std::string name;
        int port = 0;
        std::array<std::uint8_t, 32> token{};
    };
    std::vector<Lane> lanes;

    // Overwrites every lane token with zeros.
    void wipe();
};

// The runner of the USB helper tool for one device, as a device session over the cable uses it.
// The cable side implements it; every callback is delivered on the main queue.
class SessionCable {
public:
    struct Progress {
        enum class Kind { accessoryReady, awaitingAccessory, tunnelUp };
        Kind kind = Kind::tunnelUp;
        // accessoryReady: the run serves Mirror.
        bool servesMirror = false;
    };

    virtual ~SessionCable() = default;

    // Installed by the session's start.
    std::function<void(const std::string&)> onChange;
    std::function<void(Progress)> onProgress;
    std::function<void(const std::string&)> onFailure;

    // The cause of the last failure, when the cable knows it.
    virtual std::optional<SessionCause> failureCause() const = 0;
    // Records a stream run over the cable for the mode (1 to 3), the helper's loopback port, the
    // session secret and the mux lanes, stopping any earlier run.
    virtual void arm(int mode, int port, const std::array<std::uint8_t, 32>& secret,
                     const std::optional<CableMuxControl>& mux) = 0;
    // The helper listens: launches the armed run.
    virtual void listenerReady() = 0;
    // The helper authenticated its peer over the cable.
    virtual void authenticatedOverCable() = 0;
    // Stops the stream run and wipes its secret and tokens.
    virtual void stop() = 0;
    // After the helper exited: lets the run end by itself for up to `within` seconds, then stops it.
    virtual void finishAfterHelper(double within) = 0;
    // The same, blocking the caller (at quit).
    virtual void finishAfterHelperBlocking(double within) = 0;
};

// The cable sound lane that carries the phone's sound to the mirror helper while Duzu runs.
class SessionSoundLane {
public:
    virtual ~SessionSoundLane() = default;

    // Installed by the session's start: the lane ended without the app stopping it, once, on the
    // main queue; Android's own error report on the lane comes as `androidError`.
    std::function<void(CompanionEnd::Reason, std::optional<std::string>)> onEnded;

    // Starts relaying to the mirror helper's port with the session secret.
    virtual void start(int port, const std::array<std::uint8_t, 32>& secret) = 0;
    // Idempotent.
    virtual void stop() = 0;
};

}  // namespace tandril
