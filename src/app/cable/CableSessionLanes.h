#pragma once
#include <memory>
#include <optional>
#include <string>

#include "app/usb/CableTransportRecords.h"

namespace tandril {

class CableTransportController;

// What a mode session on a cable asks of the cable for its run: the secure control route a run
// carries (prepared for the session's reservation, stopped at its end), the sound, camera and
// microphone lanes opened on that route and their ends, whether the sound lane is open, the
// cable's sound stopped, and the session's own cable transport. A cable is its id. Main queue only.
class CableSessionLanes {
public:
    virtual ~CableSessionLanes() = default;

    // The control route for the session under reservation `generation` (`full`: full control);
    // none when the cable cannot carry one.
    virtual std::optional<USBMuxControlRoute> prepareControl(const std::string& id, const std::string& generation,
                                                             bool full) = 0;
    virtual void stopControl(const std::string& id) = 0;
    // Whether the sound lane opened on the route.
    virtual bool openSoundLane(const std::string& id, USBMuxControlRoute& route) = 0;
    virtual void openCameraLane(const std::string& id, USBMuxControlRoute& route) = 0;
    virtual void openMicLane(const std::string& id, USBMuxControlRoute& route) = 0;
    virtual bool soundLaneOpen(const std::string& id) const = 0;
    virtual void stopSound(const std::string& id) = 0;
    virtual void micLaneEnded(const std::string& id) = 0;
    virtual void soundLaneEnded(const std::string& id) = 0;
    virtual std::shared_ptr<CableTransportController> makeTransport(const std::string& id) = 0;
};

}  // namespace tandril
