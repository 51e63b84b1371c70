#include "mirror/MirrorDisplayAwake.h"

namespace tandril::mirror {

std::shared_ptr<MirrorAwakeBackend> defaultAwakeBackend() { return makeMemoryAwakeBackend(); }

}  // namespace tandril::mirror
