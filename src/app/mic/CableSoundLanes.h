#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/camera/lane/UsbCameraLane.h"
#include "app/sessions/ModeSession.h"
#include "app/usb/CableSoundTransport.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

class SessionSoundLane;

// The phone's sound beside a Duzu session on the cable: one sound lane per cabled device, the
// sound-only session started once per Duzu session after it authenticated, reopened after a
// passing loss, the device menu's notice when the sound cannot play, and the stop with the cable
// session. Main queue only.
class CableSoundLanes : public std::enable_shared_from_this<CableSoundLanes> {
public:
    static constexpr int maximumWaits = 60;
    static constexpr double waitStep = 0.5;
    static constexpr double retireAfter = 30;

    // The device's cable mode session as this part reads it.
    struct Host {
        std::string id;
        BridgeMode mode = BridgeMode::flow;
        bool ending = false;
        bool authenticated = false;
    };
    struct Services {
        Queue& main;
        // One "flow" line of the diagnostic log.
        std::function<void(const std::string&)> log = {};
        std::function<std::optional<Host>(const std::string& device)> host = {};
        // The cabled device's shown name.
        std::function<std::string(const std::string& device)> label = {};
        // The sound-only session over the lane's relay; nothing starts before its start().
        std::function<std::shared_ptr<ModeSession>(std::shared_ptr<SessionSoundLane> lane, const std::string& label)>
            makeSession = {};
        // Sets (text) or removes (none) the device's "usb:" notice.
        std::function<void(const std::string& device, std::optional<std::string> notice)> notice = {};
    };

    static std::shared_ptr<CableSoundLanes> create(Services services);
    ~CableSoundLanes();
    CableSoundLanes(const CableSoundLanes&) = delete;
    CableSoundLanes& operator=(const CableSoundLanes&) = delete;

    // A fresh lane for the device, added to the route as its sound lane; false when it cannot be
    // made or added (then the device has no lane).
    bool open(const std::string& device, USBMuxControlRoute& route);
    // The lane's connection arrived: start sound now, after the Duzu session authenticated, or not.
    void laneReady(const std::string& device, const std::shared_ptr<UsbCameraLane>& lane, int waits);
    // Stops the device's sound session; it retires until it exits or 30 seconds pass.
    void stop(const std::string& device);
    // The cable session finished: the lane is closed and forgotten.
    void laneEnded(const std::string& device);

    std::shared_ptr<UsbCameraLane> lane(const std::string& device) const;
    std::shared_ptr<ModeSession> session(const std::string& device) const;
    std::size_t retiring() const { return retiring_.size(); }

private:
    explicit CableSoundLanes(Services services);
    void start(const std::string& device, const std::shared_ptr<UsbCameraLane>& lane, const std::string& flow);
    void exited(const std::string& device, const std::shared_ptr<ModeSession>& session, const std::string& flow,
                const std::shared_ptr<CableSoundTransport>& transport);
    void log(const std::string& line) const;

    Services services_;
    std::map<std::string, std::shared_ptr<UsbCameraLane>> lanes_;
    std::map<std::string, std::shared_ptr<ModeSession>> sessions_;
    std::map<const ModeSession*, std::shared_ptr<ModeSession>> retiring_;
    std::map<const ModeSession*, Deadline> retireTimers_;
    std::map<std::string, std::string> asked_;
    std::map<std::string, Deadline> waits_;
};

}  // namespace tandril
