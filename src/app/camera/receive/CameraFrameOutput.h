#pragma once
#include <functional>
#include <string>

#include "webcam/CameraSample.h"
#include "webcam/CameraSessionID.h"

namespace tandril {

// What the receive adapter needs of the place its decoded frames go.
class CameraFrameOutput {
public:
    virtual ~CameraFrameOutput() = default;
    // May throw the output's own error; a frame skipped for a busy consumer is no error.
    virtual void submit(const CameraSample& sample, const CameraSessionID& session) = 0;
    // Repeatable.
    virtual void close() = 0;
    virtual bool closeFailed() const { return false; }
    // The receive thread that feeds the output asks, once, to be scheduled ahead of the machine's
    // other work, as the output's own media threads are; false when it stays as it was.
    virtual bool raiseFeedingThread() { return false; }
};

// The receive path's one log hook: empty at start, set once on the main queue before any camera
// session starts, read from the receive threads.
struct CameraReceiverLog {
    static std::function<void(const std::string&)>& record();
};

}  // namespace tandril
