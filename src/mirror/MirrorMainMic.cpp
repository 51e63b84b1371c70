#include "mirror/MirrorMainMic.h"

#include <mutex>

#include "mirror/media/mic/MirrorMicFeed.h"

namespace tandril::mirror {

namespace {

// The server calls receive on its queue and close from elsewhere; the feed takes one at a time.
class FeedConsumer final : public MirrorMicConsumer {
public:
    bool receive(ByteView frame) override {
        const std::lock_guard<std::mutex> hold(lock_);
        return feed_.receive(frame);
    }
    void close() override {
        const std::lock_guard<std::mutex> hold(lock_);
        feed_.close();
    }

private:
    std::mutex lock_;
    MirrorMicFeed feed_;
};

}  // namespace

std::shared_ptr<MirrorMicConsumer> makeMirrorMicFeed() { return std::make_shared<FeedConsumer>(); }

}  // namespace tandril::mirror
