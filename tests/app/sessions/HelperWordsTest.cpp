#include <gtest/gtest.h>

#include <string>

#include "app/sessions/DisplayRetirementGate.h"
#include "app/sessions/DisplayStateEvidence.h"
#include "app/sessions/PhysicalHDRGuard.h"
#include "app/sessions/SessionLiveness.h"
#include "display-state/DisplayStateWords.h"
#include "extend/ExtendStatusWords.h"
#include "flow/FlowStatusWords.h"
#include "mirror/MirrorStatusWords.h"

namespace tandril {
namespace {

std::string line(std::string_view tag, std::string_view event) { return std::string(tag) + " " + std::string(event); }

// What each helper prints is what the app's supervision reads.
TEST(HelperWords, LivenessLinesReadBackAsCauses) {
    using namespace SessionLiveness;
    for (auto tag : {mirror::status::tag, flow::status::tag, extend::status::tag})
        EXPECT_TRUE(isAliveLine(line(tag, "alive"), tag));
    EXPECT_EQ(cause(line(mirror::status::tag, mirror::status::peerEndedLeft), mirror::status::tag),
              std::optional<Cause>(PeerEnded{PeerEnd::left, std::nullopt}));
    EXPECT_EQ(cause(line(mirror::status::tag, mirror::status::peerLost), mirror::status::tag), std::optional<Cause>(TransportLost{}));
    const auto extendEnd = std::string(extend::status::peerEnded) + "failed" + std::string(extend::status::peerEndedCause) +
                           "display-failed";
    EXPECT_EQ(cause(line(extend::status::tag, extendEnd), extend::status::tag),
              std::optional<Cause>(PeerEnded{PeerEnd::failed, "display-failed"}));
}

TEST(HelperWords, LifecycleAndDisplayStateLines) {
    const std::string token = "6F1C1E5A-3B2D-4C1A-9F00-0123456789AB";
    DisplayLifecycleLineBuffer buffer;
    const auto ready = line(extend::status::tag, extend::status::lifecycleReady) + token;
    const auto listening = line(extend::status::tag, extend::status::listening) + "41234";
    EXPECT_EQ(buffer.append(ready + "\n" + listening + "\n"), (std::vector<std::string>{ready, listening}));
    DisplayRetirementGate gate(token, std::nullopt);
    gate.receive(ready, 1);
    gate.receive(line(extend::status::tag, extend::status::lifecycleStopped) + token +
                     std::string(extend::status::lifecycleDisplay) + "4294967295" + std::string(extend::status::lifecycleRemoved),
                 2);
    EXPECT_TRUE(gate.acknowledgement);

    EXPECT_EQ(displaystate::linePrefix, DisplayStateEvidence::diagnosticPrefix);
    EXPECT_EQ(extend::status::virtualDisplayVendor, PhysicalHDRGuard::virtualDisplayVendor);
    EXPECT_EQ(displaystate::excludedVendor, PhysicalHDRGuard::virtualDisplayVendor);
    // The helper's phases are accepted by the recorder, except the one it prints when capture
    // fails to start, which the recorder does not know.
    for (auto phase : extend::status::phases)
        EXPECT_EQ(DisplayStateEvidence::phases().contains(std::string(phase)), phase != "capture-start-failed-retained") << phase;
}

}  // namespace
}  // namespace tandril
