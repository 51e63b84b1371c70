#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/camera/protocol/CameraControlCodec.h"
#include "app/camera/protocol/CameraControlLease.h"
#include "webcam/CameraRoster.h"

namespace tandril {

// What the camera area needs of one phone camera run over the network: the session on the
// device's control channel with its media connection. The area installs the two handlers once,
// before start(); both are called on the main queue.
class WifiCameraRun {
public:
    virtual ~WifiCameraRun() = default;
    virtual const CameraControlBinding& binding() const = 0;
    virtual const CameraControlChannel& channel() const = 0;
    virtual void setPeerName(const std::string& name) = 0;
    // The camera device a camera app lists for the run, named in the texts that point there.
    virtual void setCameraName(const std::string&) {}
    virtual void setHandlers(std::function<void(const std::string& status)> onState, std::function<void()> onFinish) = 0;
    // Starts the run with its own timer.
    virtual void start() = 0;
    virtual void stop(std::uint8_t reason, bool notifyPeer) = 0;
    virtual void fail(std::uint8_t code, bool notifyPeer) = 0;
    virtual void receive(const CameraControlMessage& message, const CameraControlChannel& from) = 0;
    // Sends the switch request while capturing; whether it was sent.
    virtual bool switchCamera() = 0;
    virtual bool canStop() const = 0;
    virtual bool capturing() const = 0;
    virtual bool failed() const = 0;
    // The lease once it is closed; nothing before.
    virtual std::optional<CameraControlLeasePolicy> closedPolicy() const = 0;
};

// One phone camera run over the cable: a camera run of the cable tool of its own, or a session on
// the camera lane of a run that already holds the cable. Handlers as above.
class CableCameraRun {
public:
    virtual ~CableCameraRun() = default;
    virtual void setHandlers(std::function<void(const std::string& status)> onState, std::function<void()> onFinish) = 0;
    virtual void setCameraName(const std::string&) {}
    virtual void start() = 0;
    // Ends the run; `text` is the status line it leaves.
    virtual void stop(const std::string& text) = 0;
    virtual bool canStop() const = 0;
    // Capturing, not stopping, its channel up.
    virtual bool canSwitch() const = 0;
    // Queues the switch request; whether it was accepted.
    virtual bool switchCamera() = 0;
    virtual bool isFinished() const = 0;
    // The camera revision the phone announced on the run (1 before it did).
    virtual std::int64_t cameraRevision() const = 0;
};

// The camera lane of a run on the cable as the area keeps it: registered per cabled device, ready
// once its listener is open, closed when it is replaced or its run ends.
class CameraLaneHandle {
public:
    virtual ~CameraLaneHandle() = default;
    virtual bool isReady() const = 0;
    virtual void close() = 0;
};

// The virtual camera as this process sees it: its devices, their viewers, and the roster.
class CameraSystem {
public:
    virtual ~CameraSystem() = default;
    virtual bool isPresent() = 0;
    virtual std::vector<std::uint32_t> deviceIDs() = 0;
    // The device of a phone, or of the placeholder without a key.
    virtual std::optional<std::uint32_t> findDevice(const std::optional<std::string>& key) = 0;
    virtual std::optional<int> viewers(std::uint32_t device) = 0;
    virtual bool publishRoster(const std::vector<CameraRosterEntry>& entries) = 0;
    // The process publishing the camera's devices.
    virtual std::optional<int> programProcess() = 0;
    // Calls `changed` (on any thread) when the devices or their viewers change; false when it
    // cannot watch yet, though the watch may still begin later (once the server comes). A second
    // call replaces the first; unwatch() stops either kind, and once it returns `changed` is not
    // called again.
    virtual bool watch(std::function<void()> changed) = 0;
    virtual void unwatch() = 0;
    // Lets the current view of the devices go and opens a new one, without waiting; the watch, if
    // any, hears of the new view as a change.
    virtual void renew() {}
};

}  // namespace tandril
