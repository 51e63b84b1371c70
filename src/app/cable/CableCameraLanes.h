#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace tandril {

class CameraLaneHandle;
struct USBMuxControlRoute;

// What the phone camera offers the cable's base link: the camera revision a phone agreed, whether
// the virtual camera is there, a camera lane opened on a base-link run's route and its end, whether
// a camera over the cable exists, and a waiting camera taking a run of its own. Main queue only.
class CableCameraLanes {
public:
    virtual ~CableCameraLanes() = default;

    virtual std::int64_t revision(const std::string& fingerprint) const = 0;
    virtual bool virtualCameraAvailable() const = 0;
    // A lane on the run's route of the cabled device `id`; none when the camera takes none.
    virtual std::shared_ptr<CameraLaneHandle> openLane(const std::string& id, USBMuxControlRoute& route) = 0;
    // The run's lane went with the run.
    virtual void laneEnded(const std::string& id, const std::shared_ptr<CameraLaneHandle>& lane) = 0;
    virtual bool cableCameraExists() const = 0;
    virtual void startWaiting(const std::string& id) = 0;
};

}  // namespace tandril
