#include "mirror/MirrorDisplayAwake.h"

#include <map>
#include <optional>
#include <string>

namespace tandril::mirror {

namespace {

class MemoryAwakeBackend final : public MirrorAwakeBackend, public std::enable_shared_from_this<MemoryAwakeBackend> {
public:
    class Hold final : public MirrorAwakeHold {
    public:
        Hold(std::weak_ptr<MemoryAwakeBackend> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
        ~Hold() override {
            if (auto owner = owner_.lock()) owner->release(id_);
        }

    private:
        std::weak_ptr<MemoryAwakeBackend> owner_;
        std::uint64_t id_;
    };

    std::unique_ptr<MirrorAwakeHold> hold(std::string_view reason) override {
        std::lock_guard guard(mutex_);
        const std::uint64_t id = ++next_;
        holds_.emplace(id, std::string(reason));
        return std::make_unique<Hold>(weak_from_this(), id);
    }
    bool listed(int, std::string_view reason) override {
        std::lock_guard guard(mutex_);
        for (const auto& [id, text] : holds_)
            if (text == reason) return true;
        return false;
    }
    void release(std::uint64_t id) {
        std::lock_guard guard(mutex_);
        holds_.erase(id);
    }

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, std::string> holds_;
};

std::optional<bool> streamingChange(std::string_view event) {
    if (event.starts_with("authenticated route=") || event == "capture-resumed version=1") return true;
    if (event == "disconnected" || event.starts_with("peer-lost ") || event.starts_with("peer-ended ") ||
        event.starts_with("capture-paused") || event == "stopped cleanup=complete" ||
        event == "parent-exited version=1")
        return false;
    return std::nullopt;
}

}  // namespace

std::shared_ptr<MirrorAwakeBackend> makeMemoryAwakeBackend() { return std::make_shared<MemoryAwakeBackend>(); }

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
