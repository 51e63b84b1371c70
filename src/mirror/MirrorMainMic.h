#pragma once
#include <memory>

#include "mirror/MirrorConsumers.h"

namespace tandril::mirror {

// The microphone-only run's consumer: each 0x7D frame goes through a `MirrorMicFeed` into the
// microphone ring, whose lines go to standard output with the helper's other status lines.
std::shared_ptr<MirrorMicConsumer> makeMirrorMicFeed();

}  // namespace tandril::mirror
