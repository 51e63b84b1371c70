#pragma once
#include <memory>
#include <mutex>
#include <string_view>

namespace tandril::mirror {

// A held "keep the display awake" request; releasing the object ends it.
class MirrorAwakeHold {
public:
    virtual ~MirrorAwakeHold() = default;
};

// Where display-awake requests go: the session's idle inhibitor on the desktop, or a memory twin.
class MirrorAwakeBackend {
public:
    virtual ~MirrorAwakeBackend() = default;
    // Nothing when the request could not be made; the helper then keeps running without it.
    virtual std::unique_ptr<MirrorAwakeHold> hold(std::string_view reason) = 0;
    // Whether the system lists a request of process `pid` with `reason` right now.
    virtual bool listed(int pid, std::string_view reason) = 0;
};

// Records holds in memory; what a machine without an inhibitor service gets.
std::shared_ptr<MirrorAwakeBackend> makeMemoryAwakeBackend();
// The process's backend: the desktop's inhibitor when a bus offers one, else the memory twin.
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
