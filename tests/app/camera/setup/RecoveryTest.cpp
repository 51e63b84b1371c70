#include <gtest/gtest.h>

#include <vector>

#include "app/camera/setup/CameraRecovery.h"

namespace tandril {
namespace recovery_test {

using Phase = CameraRecovery::Phase;
using Kind = CameraRecovery::Event::Kind;

CameraRecovery after(std::initializer_list<CameraRecovery::Event> events) {
    CameraRecovery recovery;
    for (const auto& event : events) recovery.apply(event);
    return recovery;
}

TEST(CameraRecovery, EventsMoveOnlyFromThePhasesTheyBelongTo) {
    const CameraRecovery::Event stuck{Kind::stuck}, press{Kind::fixPressed}, ran{Kind::fixRan};
    struct Case {
        std::vector<CameraRecovery::Event> events;
        Phase expected;
    };
    const std::vector<Case> cases = {
        {{stuck}, Phase::stuck},
        {{{Kind::rebootRequired}, stuck}, Phase::restart},
        {{stuck, press, ran, stuck}, Phase::waitingForList},
        {{stuck, press, {Kind::fixCancelled}}, Phase::stuck},
        {{stuck, press, {Kind::fixCancelled}, press}, Phase::fixing},
        {{stuck, press, {Kind::fixFailed}}, Phase::restart},
        {{stuck, press, ran, CameraRecovery::Event::listedFresh(false)}, Phase::reopening},
        {{stuck, press, ran, CameraRecovery::Event::listedFresh(false), {Kind::attachedHere}}, Phase::none},
        {{stuck, press, ran, CameraRecovery::Event::listedFresh(true)}, Phase::none},
        {{stuck, press, ran, {Kind::listWaitExpired}}, Phase::restart},
        {{stuck, {Kind::listWaitExpired}, {Kind::fixRan}}, Phase::stuck},
        {{{Kind::rebootRequired}, {Kind::ready}}, Phase::none},
        {{press}, Phase::none},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        CameraRecovery recovery;
        for (const auto& event : cases[i].events) recovery.apply(event);
        EXPECT_EQ(recovery.phase(), cases[i].expected);
    }
    EXPECT_EQ(after({stuck}).message(), "Tandril Camera didn't start after the update.");
    EXPECT_EQ(CameraRecovery::actionTitle(Phase::stuck), "Fix Camera");
    EXPECT_FALSE(after({}).message());
    EXPECT_TRUE(CameraRecovery::busy(Phase::reopening));
    EXPECT_FALSE(CameraRecovery::busy(Phase::restart));
}

TEST(CameraRecovery, FixResultsAreClassifiedByStatusThenTheErrorText) {
    using R = CameraRecovery::FixResult;
    struct Case {
        int status;
        const char* text;
        R expected;
    };
    for (const Case& c : {Case{0, "User canceled", R::ran}, Case{1, "execution error: No matching processes", R::ran},
                          Case{1, "User canceled. (-128)", R::cancelled}, Case{1, "error -128 here", R::cancelled},
                          Case{1, "user CANCELED", R::failed}, Case{-1, "", R::failed}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CameraRecovery::classify(c.status, c.text), c.expected);
    }
}

}  // namespace recovery_test
}  // namespace tandril
