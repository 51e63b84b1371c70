#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

#include "flow/FlowDeviceEdges.h"
#include "flow/FlowTransfer.h"

using namespace tandril;
using namespace tandril::flow;

namespace {

const std::string sender = "aaaa0000-0000-4000-8000-000000000001";
const std::string target = "bbbb0000-0000-4000-8000-000000000002";
constexpr std::uint64_t t0 = 1793000000000;

FlowTransferAuth auth(std::uint8_t fill) { return *FlowTransferAuth::fromSecret(Bytes(32, fill)); }

}  // namespace

TEST(FlowTransferAuth, RefusesForgedStaleAndReplayedTransfers) {
    EXPECT_FALSE(FlowTransferAuth::fromSecret(Bytes(32, 0)));
    EXPECT_FALSE(FlowTransferAuth::fromSecret(Bytes(31, 7)));
    EXPECT_FALSE(FlowTransferAuth::fromSecret(Bytes(33, 7)));

    FlowTransferAuth from = auth(7);
    FlowTransferAuth to = auth(7);
    const std::uint64_t counter = from.nextCounter(t0);
    EXPECT_EQ(counter, t0);
    const Bytes code = from.sign(target, 3328, 800, sender, counter);

    struct Case {
        const char* name;
        std::string target;
        double x;
        std::string from;
        std::uint64_t counter;
        Bytes code;
    };
    const Case forged[] = {
        {"another secret", target, 3328, sender, counter, auth(8).sign(target, 3328, 800, sender, counter)},
        {"zero code", target, 3328, sender, counter, Bytes(32, 0)},
        {"empty code", target, 3328, sender, counter, {}},
        {"own id as target", sender, 3328, sender, counter, code},
        {"moved point", target, 3329, sender, counter, code},
        {"another sender", target, 3328, "attacker", counter, code},
        {"counter one higher", target, 3328, sender, counter + 1, code},
    };
    for (const auto& c : forged)
        EXPECT_FALSE(to.accept(c.target, c.x, 800, c.from, c.counter, c.code, t0 + 20)) << c.name;
    EXPECT_TRUE(to.accept(target, 3328, 800, sender, counter, code, t0 + 20));
    EXPECT_FALSE(to.accept(target, 3328, 800, sender, counter, code, t0 + 40)) << "replayed";

    // The sender's counter keeps rising when its clock goes back.
    const std::uint64_t next = from.nextCounter(t0 - 1000);
    EXPECT_EQ(next, t0 + 1);
    EXPECT_TRUE(to.accept(target, 3400, 800, sender, next, from.sign(target, 3400, 800, sender, next), t0 + 50));
    EXPECT_FALSE(to.accept(target, 3400, 800, sender, t0 - 5, from.sign(target, 3400, 800, sender, t0 - 5), t0 + 60));
}

TEST(FlowTransferAuth, FreshWithinFiveSecondsEachWayAndPerSender) {
    FlowTransferAuth signer = auth(7);
    auto signed_ = [&](std::uint64_t counter, const std::string& to = target, const std::string& from = sender,
                       double x = 3328, double y = 800) { return signer.sign(to, x, y, from, counter); };
    FlowTransferAuth receiver = auth(7);
    EXPECT_FALSE(receiver.accept(target, 3328, 800, sender, t0, signed_(t0), t0 + 5001));
    EXPECT_FALSE(receiver.accept(target, 3328, 800, sender, t0 + 9000, signed_(t0 + 9000), t0));
    EXPECT_TRUE(receiver.accept(target, 3328, 800, sender, t0, signed_(t0), t0 + 4999));
    EXPECT_TRUE(receiver.accept(sender, 5, 6, target, t0 - 10, signed_(t0 - 10, sender, target, 5, 6), t0));
    const double nan = std::nan("");
    EXPECT_FALSE(receiver.accept(target, nan, 800, sender, t0 + 1, signed_(t0 + 1, target, sender, nan), t0));

    const Bytes lower = FlowTransferAuth::message(target, 3328, 800, sender, t0);
    EXPECT_EQ(lower.size(), 109u);
    std::string upperTarget = target, upperSender = sender;
    for (auto* s : {&upperTarget, &upperSender})
        for (char& c : *s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(FlowTransferAuth::message(upperTarget, 3328, 800, upperSender, t0), lower);
}

TEST(FlowSibling, OnlyAnotherProcessOfTheSameProgram) {
    EXPECT_FALSE(flowSibling(0));
    EXPECT_FALSE(flowSibling(1));
    EXPECT_FALSE(flowSibling(::getpid()));
    EXPECT_FALSE(flowSibling(::getppid())) << "the test's parent is another program";
}

TEST(FlowDeviceEdges, EntryNamesTheDesktopEdgeCrossedAndThePlaceAlongIt) {
    const Rect frame{1000, 0, 400, 800};
    struct Case {
        Point at;
        std::optional<std::pair<std::uint8_t, double>> entry;
    };
    const Case cases[] = {
        {{1000, 200}, {{1, 0.25}}},   // its left side: through a display's right edge
        {{1401, 400}, {{0, 0.5}}},    // its right side, within the slack
        {{1100, -2}, {{3, 0.25}}},    // its top
        {{1200, 800}, {{2, 0.5}}},    // its bottom
        {{998, -2}, {{1, 0.0}}},      // a corner: the left side first, clamped
        {{1200, 400}, std::nullopt},  // inside
        {{1000, 803}, std::nullopt},  // beyond the slack
    };
    for (const auto& c : cases)
        EXPECT_EQ(FlowDeviceEdges::entry(c.at, frame), c.entry) << c.at.x << "," << c.at.y;
}
