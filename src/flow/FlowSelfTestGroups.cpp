// The check groups not yet part of this build: each says so and counts as one failed check, so a
// run without them never reports a full pass.
#include <cstdio>
#include <string>

#include "flow/FlowSelfTest.h"

namespace tandril::flow {

namespace {

CheckResults absent(const char* group) {
    std::printf("%s: not part of this build\n", group);
    std::fflush(stdout);
    return {false};
}

}  // namespace

CheckResults sharedArrangementChecks() { return absent("Duzu shared arrangement checks"); }

}  // namespace tandril::flow
