#include <gtest/gtest.h>

#include "app/sessions/DisplayRetirementGate.h"

namespace tandril {
namespace {

using Phase = DisplayRetirementGate::Phase;
const std::string kToken = "6F1C1E5A-3B2D-4C1A-9F00-0123456789AB";
const std::string kReady = "QVEXTEND lifecycle-ready version=1 token=" + kToken;
std::string stopped(const std::string& number) {
    return "QVEXTEND lifecycle-stopped version=1 token=" + kToken + " display=" + number + " removed=1";
}

DisplayRetirementGate gate() { return DisplayRetirementGate(kToken, std::nullopt); }

TEST(DisplayRetirementGate, ReadyLineMustMatchExactly) {
    for (const std::string& line : std::vector<std::string>{kReady + " ", kReady + "\r", "QVEXTEND lifecycle-ready version=2 token=" + kToken,
                             std::string("QVEXTEND lifecycle-ready version=1 token=6F1C1E5A-3B2D-4C1A-9F00-0123456789AC")}) {
        auto g = gate();
        g.receive(line, 1);
        EXPECT_FALSE(g.ready) << line;
    }
    auto g = gate();
    g.receive(kReady, 1);
    EXPECT_TRUE(g.ready);
}

TEST(DisplayRetirementGate, DisplayNumbers) {
    const std::pair<std::string, bool> numbers[] = {{"0", true},  {"4294967295", true}, {"007", false},     {"4294967296", false},
                                                    {"", false},  {"12345678901", false}, {"12a", false}};
    for (const auto& [number, accepted] : numbers) {
        auto g = gate();
        g.receive(kReady, 1);
        g.receive(stopped(number), 2);
        EXPECT_EQ(g.acknowledgement, accepted) << number;
    }
    auto early = gate();
    early.receive(stopped("5"), 1);  // before the ready line: ignored
    EXPECT_FALSE(early.acknowledgement);
    early.receive(kReady, 2);
    early.receive(stopped("5"), 3);
    EXPECT_TRUE(early.acknowledgement);
    EXPECT_EQ(early.phase, Phase::waiting);
}

TEST(DisplayRetirementGate, StopSignalOnceWhenDueAndReady) {
    auto g = gate();
    EXPECT_FALSE(g.takeStopSignal());
    g.begin(100);
    EXPECT_FALSE(g.takeStopSignal());  // not ready
    g.receive(kReady, 101);
    EXPECT_TRUE(g.takeStopSignal());
    EXPECT_FALSE(g.takeStopSignal());

    auto exited = gate();
    exited.receive(kReady, 1);
    exited.exited(2);
    EXPECT_FALSE(exited.takeStopSignal());
}

TEST(DisplayRetirementGate, DeadlineIsTwelveSecondsFromTheFirstBegin) {
    auto g = gate();
    g.begin(100);
    g.begin(105);
    EXPECT_EQ(g.deadline, 112);
    g.advance(111.9);
    EXPECT_EQ(g.phase, Phase::waiting);
    g.advance(112);
    EXPECT_EQ(g.phase, Phase::failed);
    EXPECT_EQ(g.deadline, std::nullopt);
    g.begin(113);
    EXPECT_EQ(g.phase, Phase::failed);
}

TEST(DisplayRetirementGate, ReleasedInEitherOrder) {
    auto exitFirst = gate();
    exitFirst.receive(kReady, 1);
    exitFirst.begin(2);
    exitFirst.exited(3);
    EXPECT_EQ(exitFirst.phase, Phase::waiting);
    exitFirst.receive(stopped("7"), 4);
    EXPECT_EQ(exitFirst.phase, Phase::released);
    exitFirst.eof(5);
    EXPECT_EQ(exitFirst.phase, Phase::released);

    auto lineFirst = gate();
    lineFirst.receive(kReady, 1);
    lineFirst.receive(stopped("7"), 2);
    EXPECT_EQ(lineFirst.phase, Phase::waiting);
    lineFirst.exited(3);
    EXPECT_EQ(lineFirst.phase, Phase::released);
    EXPECT_EQ(lineFirst.deadline, std::nullopt);
    EXPECT_FALSE(lineFirst.admitMediaStart(4));
    EXPECT_EQ(lineFirst.phase, Phase::released);
}

TEST(DisplayRetirementGate, FailuresHoldTheDisplay) {
    auto g = gate();
    g.receive(kReady, 1);
    g.eof(2);
    EXPECT_EQ(g.phase, Phase::failed);
    g.receive(stopped("1"), 3);
    EXPECT_FALSE(g.acknowledgement);
    g.removalObservedLater();
    EXPECT_EQ(g.phase, Phase::released);

    auto media = gate();
    EXPECT_FALSE(media.admitMediaStart(1));  // before the ready line
    EXPECT_EQ(media.phase, Phase::failed);
    auto twice = gate();
    twice.receive(kReady, 1);
    EXPECT_TRUE(twice.admitMediaStart(2));
    EXPECT_FALSE(twice.admitMediaStart(3));
    EXPECT_EQ(twice.phase, Phase::failed);

    auto active = gate();
    active.removalObservedLater();
    EXPECT_EQ(active.phase, Phase::active);
}

TEST(DisplayLifecycleLineBuffer, SplitChunksAndLimits) {
    const std::string line = kReady + "\n";
    for (std::size_t cut = 0; cut <= line.size(); ++cut) {
        DisplayLifecycleLineBuffer buffer;
        auto first = buffer.append(line.substr(0, cut));
        auto second = buffer.append(line.substr(cut));
        if (cut == line.size()) { EXPECT_EQ(first, std::vector<std::string>{kReady}); }
        else {
            EXPECT_TRUE(first.empty()) << cut;
            EXPECT_EQ(second, std::vector<std::string>{kReady}) << cut;
        }
    }
    DisplayLifecycleLineBuffer buffer;
    EXPECT_TRUE(buffer.append("QVEXTEND lifecycle-ready").empty());
    const std::string longest = "QVEXTEND lifecycle-" + std::string(256 - 19, 'x');
    EXPECT_EQ(buffer.append("\n" + longest + "\n"), (std::vector<std::string>{"QVEXTEND lifecycle-ready", longest}));
    EXPECT_TRUE(buffer.append(longest + "y").empty());
    // Too long by its last piece: none of it is a line, not even the part that fitted.
    EXPECT_TRUE(buffer.append("\n" + longest).empty());
    EXPECT_TRUE(buffer.append("y\n").empty());
    EXPECT_EQ(buffer.append("more\nQVEXTEND listening port=5000\n"), std::vector<std::string>{"QVEXTEND listening port=5000"});
    EXPECT_TRUE(buffer.append("QVEXTEND alive\nQVEXTEND listening\nother\nQVEXTEND lifecycle-\xff\n").empty());
    EXPECT_EQ(buffer.append(kReady + "\r\n"), std::vector<std::string>{kReady + "\r"});  // CR stays part of the line
}

}  // namespace
}  // namespace tandril
