#include "mirror/MirrorDisplayAwake.h"

#include <map>
#include <optional>
#include <string>

namespace tandril::mirror {

namespace {

std::optional<bool> streamingChange(std::string_view event) {
    if (event.starts_with("authenticated route=") || event == "capture-resumed version=1") return true;
    if (event == "disconnected" || event.starts_with("peer-lost ") || event.starts_with("peer-ended ") ||
        event.starts_with("capture-paused") || event == "stopped cleanup=complete" ||
        event == "parent-exited version=1")
        return false;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<MirrorAwakeBackend> defaultAwakeBackend() { return tandril::defaultAwakeBackend("Tandril Mirror"); }

MirrorDisplayAwake::MirrorDisplayAwake(std::shared_ptr<MirrorAwakeBackend> backend) : backend_(std::move(backend)) {}

MirrorDisplayAwake& MirrorDisplayAwake::shared() {
    // Never released: status lines may be written while the process exits.
    static MirrorDisplayAwake* instance = new MirrorDisplayAwake(defaultAwakeBackend());
    return *instance;
}

void MirrorDisplayAwake::record(std::string_view event) {
    const auto change = streamingChange(event);
    if (!change) return;
    {
        std::lock_guard guard(lock_);
        streaming_ = *change;
    }
    if (!*change) update(false);
}

void MirrorDisplayAwake::update(bool windowVisible) {
    std::unique_ptr<MirrorAwakeHold> released;
    std::lock_guard guard(lock_);
    const bool want = wanted(streaming_, windowVisible);
    if (want && !token_) {
        token_ = backend_->hold(reason);
    } else if (!want && token_) {
        released = std::move(token_);
    }
    released.reset();
}

bool MirrorDisplayAwake::held() const {
    std::lock_guard guard(lock_);
    return token_ != nullptr;
}

}  // namespace tandril::mirror
