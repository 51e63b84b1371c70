#include <gtest/gtest.h>

#include "flow/FlowInputDiagnostic.h"

using namespace tandril::flow;
using State = FlowInputDiagnostic::State;
using D = FlowInputDiagnostic;

TEST(FlowInputDiagnostic, LinesChannelsAndNames) {
    EXPECT_EQ(D::state(State::commitQueued).record(), "QVFLOW input state=commitQueued");
    EXPECT_EQ(D::focus(true, false, true, true).record(), "QVFLOW input focus lease=1 active=0 key=1 responder=1");
    EXPECT_EQ(D::state(State::imeCommand).channel(), "operation");
    EXPECT_EQ(D::state(State::ackTimedOut).channel(), "ack");
    EXPECT_EQ(D::state(State::keyScroll).channel(), "keyScroll");
    EXPECT_EQ(D::focus(false, false, false, false).channel(), "focus");
    EXPECT_EQ(flowInputStateFromRaw("imeCommand"), State::imeCommand);
    EXPECT_EQ(flowInputStateFromRaw("ImeCommand"), std::nullopt);
    EXPECT_EQ(flowInputStateFromRaw("ime-command"), std::nullopt);
    EXPECT_EQ(rawValue(State::tapReady), "tapReady");
}

TEST(FlowInputDiagnosticBudget, DropsRepeatsPerChannelAndStopsAtTheLimit) {
    for (int limit : {0, -3}) {
        FlowInputDiagnosticBudget empty(limit);
        EXPECT_FALSE(empty.take(D::state(State::tapReady)));
    }
    FlowInputDiagnosticBudget two(2);
    EXPECT_EQ(two.take(D::state(State::tapReady)), "QVFLOW input state=tapReady");
    EXPECT_FALSE(two.take(D::state(State::tapReady)));
    EXPECT_TRUE(two.take(D::state(State::tapDisabled)));
    EXPECT_FALSE(two.take(D::state(State::reclaimed)));

    FlowInputDiagnosticBudget budget;
    const std::vector<std::pair<D, bool>> run{
        {D::state(State::imeMarked), true},     {D::state(State::imeInserted), true},
        {D::state(State::imeMarked), true},     {D::state(State::ackSubmitted), true},
        {D::state(State::ackSubmitted), false}, {D::state(State::ackRejected), true},
        {D::state(State::ackSubmitted), true},  {D::state(State::commitQueued), true},
        {D::focus(true, true, false, true), true}, {D::focus(true, true, false, true), false},
        {D::focus(true, true, true, true), true},
    };
    for (std::size_t i = 0; i < run.size(); ++i)
        EXPECT_EQ(budget.take(run[i].first).has_value(), run[i].second) << "diagnostic " << i;
}
