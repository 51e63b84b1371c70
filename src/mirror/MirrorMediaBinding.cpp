#include "mirror/MirrorMediaBinding.h"

#include <cstdio>

namespace tandril::mirror {

namespace {

// A display shown nowhere: the windowless session takes the frames and lets them go.
class UnshownVideo final : public MirrorVideoConsumer {
public:
    void configureDimensions(int, int) override {}
    void append(ByteView, std::uint64_t) override {}
    void reset() override {}
};

}  // namespace

void bindMedia(MirrorServer::Setup& setup) { setup.decoder = std::make_shared<UnshownVideo>(); }

int runMediaCheck(MediaCheck) {
    std::fputs("CorvaneMirror: the media checks need the media pipeline, which this build does not include\n", stderr);
    return 64;
}

}  // namespace tandril::mirror
