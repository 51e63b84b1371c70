#pragma once
#include <cstdint>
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
    // The next frame made straight in the output's own memory, which spares the copy `submit`
    // makes of it: `render` fills the memory it is given (CameraContract::frameBytes long, valid
    // during the call) and returns the frame's sample, whose bytes are there; the output then
    // checks and queues it as `submit` would. False, and `render` is not called, when the output
    // has no memory free to lend (or lends none): the caller then hands `submit` a frame of its
    // own, which keeps the rules for a busy consumer. False too, after `render`, when the output
    // took its memory back meanwhile (the frame is then queued nowhere). Throws what `submit` and
    // `render` throw.
    virtual bool submitInPlace(const CameraSessionID& session, const std::function<CameraSample(std::uint8_t*)>& render) {
        (void)session;
        (void)render;
        return false;
    }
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
