// The pointer watch on a server of the test's own, where XTest stands in for a real mouse.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "platform/input/X11PointerWatch.h"
#include "support/Facility.h"
#include "support/Wait.h"
#include "support/XServer.h"
#include "support/flow/FakeInput.h"

namespace tandril::input {
namespace {

// What XTest posts (the program's own input among it) is left out of what the watch reports,
// unless its options count it. Both watches read the same events, each on a connection of its own.
TEST(X11PointerWatch, LeavesOutWhatXTestPostedUnlessToldToCountIt) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    std::atomic<int> counted{0}, leftOut{0};
    X11PointerWatch::Options counting;
    counting.displayName = server->display();
    counting.countXTest = true;
    X11PointerWatch::Options realOnly;
    realOnly.displayName = server->display();
    auto all = X11PointerWatch::start([&](X11PointerWatch::Kind) { ++counted; }, counting);
    auto real = X11PointerWatch::start([&](X11PointerWatch::Kind) { ++leftOut; }, realOnly);
    ASSERT_TRUE(all && real);

    test::FakeInput input(server->display());
    for (int i = 0; i < 3; ++i) {
        input.moveTo(100 + 10 * i, 100);
        input.button(1, true);
        input.button(1, false);
    }
    ASSERT_TRUE(test::waitUntil([&] { return counted >= 6; }, 10)) << "the counting watch heard " << counted;
    // As long again for the other watch, which reads the same events on its own connection.
    EXPECT_FALSE(test::waitUntil([&] { return leftOut > 0; }, 1)) << "XTest's events were reported as the mouse's";
}

}  // namespace
}  // namespace tandril::input
