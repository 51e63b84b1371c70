#pragma once
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/sleep/IdleInhibitor.h"

namespace tandril::mirror {

using MirrorAwakeHold = AwakeHold;
using MirrorAwakeBackend = AwakeBackend;
using tandril::makeMemoryAwakeBackend;
// The desktop's idle inhibitor in the mirror helper's name when a bus offers one, else the memory twin.
std::shared_ptr<MirrorAwakeBackend> defaultAwakeBackend();

// Keeps the display awake exactly while the session streams and a mirror window is on screen.
// Streaming is learned from the helper's own status events; the window from the alive tick.
class MirrorDisplayAwake {
public:
    static constexpr std::string_view reason = "Tandril Mirror on screen";

    explicit MirrorDisplayAwake(std::shared_ptr<MirrorAwakeBackend> backend);
    static MirrorDisplayAwake& shared();

    static bool wanted(bool streaming, bool windowVisible) { return streaming && windowVisible; }
    // Any thread: every status event passes through here.
    void record(std::string_view event);
    void update(bool windowVisible);
    bool held() const;
    MirrorAwakeBackend& backend() { return *backend_; }

private:
    std::shared_ptr<MirrorAwakeBackend> backend_;
    mutable std::mutex lock_;
    bool streaming_ = false;
    std::unique_ptr<MirrorAwakeHold> token_;
};

}  // namespace tandril::mirror
