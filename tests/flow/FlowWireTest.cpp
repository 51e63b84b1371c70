#include <gtest/gtest.h>

#include "flow/FlowWire.h"
#include "platform/dispatch/MainQueue.h"

using namespace tandril;
using namespace tandril::flow;

TEST(FlowHeartbeat, OnePingAtATimeEchoedWithinTheTimeOut) {
    FlowHeartbeat beat;
    EXPECT_FALSE(beat.acknowledge(1, 99));
    EXPECT_EQ(beat.nextPing(100), 1u);
    EXPECT_FALSE(beat.nextPing(102));
    EXPECT_FALSE(beat.acknowledge(2, 102));
    EXPECT_FALSE(beat.expired(104.99));
    EXPECT_TRUE(beat.expired(105));
    EXPECT_FALSE(beat.acknowledge(1, 105));  // exactly the time-out is late

    FlowHeartbeat fresh;
    EXPECT_EQ(fresh.nextPing(105), 1u);
    EXPECT_TRUE(fresh.acknowledge(1, 105.1));
    EXPECT_FALSE(fresh.acknowledge(1, 105.2));
    EXPECT_EQ(fresh.nextPing(106), 2u);
    EXPECT_FALSE(fresh.acknowledge(1, 106.1));
    EXPECT_TRUE(fresh.acknowledge(2, 106.2));
    EXPECT_FALSE(fresh.nextPing(106.5));
    EXPECT_FALSE(fresh.expired(120));

    FlowHeartbeat wrapping;
    wrapping.counter = UINT32_MAX;
    EXPECT_EQ(wrapping.nextPing(0), 0u);

    EXPECT_EQ(FlowHeartbeat::packet(1), (std::array<std::uint8_t, 5>{0x07, 0, 0, 0, 1}));
    EXPECT_EQ(FlowHeartbeat::packet(0x01020304), (std::array<std::uint8_t, 5>{0x07, 1, 2, 3, 4}));

    // A ping sent while the reader waits runs from the end of the wait, not from its start.
    FlowHeartbeat held;
    held.hold(200);
    EXPECT_EQ(held.nextPing(210), 1u);
    EXPECT_FALSE(held.expired(230));
    held.resume(230);
    EXPECT_FALSE(held.expired(234.9));
    EXPECT_TRUE(held.expired(235));
}

namespace {

struct Link {};

// A wire on a manual clock, its frames and time-outs recorded.
struct WireFixture {
    ManualClock clock;
    MainQueue queue{clock};
    std::shared_ptr<FlowWire<Link>> wire =
        std::make_shared<FlowWire<Link>>(queue, [] { return FlowHeartbeat(); }, [this] { return clock.now(); });
    std::vector<Bytes> frames;
    std::vector<std::shared_ptr<Link>> timeouts;
    std::shared_ptr<Link> link = std::make_shared<Link>();
    int sealed = 0;

    WireFixture() {
        wire->transmit = [this](const std::shared_ptr<Link>&, Bytes frame, FlowWire<Link>::Completion done) {
            frames.push_back(std::move(frame));
            if (done) done(std::nullopt);
        };
        wire->timedOut = [this](const std::shared_ptr<Link>& timedOut) { timeouts.push_back(timedOut); };
    }
    FlowWire<Link>::Seal sealer() {
        return [this](ByteView data) {
            ++sealed;
            Bytes frame;
            frame.reserve(1 + data.size());
            frame.push_back(0xEE);
            frame.insert(frame.end(), data.begin(), data.end());
            return frame;
        };
    }
};

}  // namespace

TEST(FlowWire, SendsOnlyOnTheArmedCurrentConnection) {
    WireFixture f;
    const Bytes packet{0x09, 1};
    bool completed = false;
    auto completion = [&](std::optional<std::string>) { completed = true; };
    EXPECT_FALSE(f.wire->send(packet, f.link, completion));  // nothing adopted
    f.wire->adopt(f.link);
    EXPECT_FALSE(f.wire->send(packet, f.link, completion));  // adopted, not armed
    f.wire->arm(std::make_shared<Link>(), f.sealer());       // another connection: ignored
    EXPECT_FALSE(f.wire->send(packet, f.link, completion));
    EXPECT_FALSE(completed);

    f.wire->arm(f.link, f.sealer());
    EXPECT_FALSE(f.wire->send(packet, std::make_shared<Link>(), completion));
    EXPECT_TRUE(f.wire->send(packet, f.link, completion));
    EXPECT_TRUE(completed);
    EXPECT_EQ(f.frames.back(), (Bytes{0xEE, 0x09, 1}));

    f.wire->arm(f.link, [](ByteView) -> Bytes { throw std::runtime_error("limit"); });
    EXPECT_FALSE(f.wire->send(packet, f.link, nullptr));
    EXPECT_FALSE(f.wire->release(f.link));  // never timed out
    EXPECT_FALSE(f.wire->isCurrent(f.link));
}

TEST(FlowWire, HeartbeatPingsAndTimesOutOnce) {
    WireFixture f;
    f.wire->adopt(f.link);
    f.wire->arm(f.link, f.sealer());
    f.queue.drain();
    ASSERT_EQ(f.frames.size(), 1u);  // the first ping leaves at once
    EXPECT_EQ(f.frames[0], (Bytes{0xEE, 0x07, 0, 0, 0, 1}));
    EXPECT_FALSE(f.wire->acknowledge(2, f.link));
    EXPECT_FALSE(f.wire->acknowledge(1, std::make_shared<Link>()));
    f.clock.advance(0.5);
    f.queue.drain();
    EXPECT_TRUE(f.wire->acknowledge(1, f.link));
    f.clock.advance(0.5);
    f.queue.drain();
    ASSERT_EQ(f.frames.size(), 2u);
    EXPECT_EQ(f.frames[1], (Bytes{0xEE, 0x07, 0, 0, 0, 2}));

    // Silence: the time-out comes once, the connection is forgotten.
    for (int i = 0; i < 12; ++i) {
        f.clock.advance(0.5);
        f.queue.drain();
    }
    ASSERT_EQ(f.timeouts.size(), 1u);
    EXPECT_EQ(f.timeouts[0], f.link);
    EXPECT_EQ(f.frames.size(), 2u);
    EXPECT_FALSE(f.wire->isCurrent(f.link));
    EXPECT_FALSE(f.wire->send(Bytes{1}, f.link, nullptr));
    EXPECT_TRUE(f.wire->release(f.link));
    EXPECT_FALSE(f.wire->release(f.link));
}

// The echo waits unread behind what the reader has not handed on: while the reader waits for the
// session, the time-out does not run, and after it only the time the reader could read counts.
TEST(FlowWire, TheTimeOutWaitsWhileTheReaderWaitsForTheSession) {
    struct Case {
        const char* what;
        bool ownConnection;  // the hold is the current connection's own
        bool echoAfter;      // the echo comes once the reader reads again
    };
    for (const auto& c : {Case{"echo read after the hold", true, true}, Case{"silent after the hold", true, false},
                          Case{"another connection's hold", false, false}}) {
        WireFixture f;
        f.wire->adopt(f.link);
        f.wire->arm(f.link, f.sealer());
        f.queue.drain();
        ASSERT_EQ(f.frames.size(), 1u) << c.what;  // ping 1 at 0
        const auto holder = c.ownConnection ? f.link : std::make_shared<Link>();
        f.clock.advance(1);
        f.wire->holdReading(holder, true);
        for (int i = 0; i < 40; ++i) {  // 20 s held
            f.clock.advance(0.5);
            f.queue.drain();
        }
        if (!c.ownConnection) {
            EXPECT_EQ(f.timeouts.size(), 1u) << c.what;
            continue;
        }
        EXPECT_TRUE(f.timeouts.empty()) << c.what;
        EXPECT_EQ(f.frames.size(), 1u) << c.what;  // no second ping while one is unanswered
        f.wire->holdReading(holder, false);
        f.clock.advance(3.5);  // 4.5 s of the time-out spent
        f.queue.drain();
        if (c.echoAfter) {
            EXPECT_TRUE(f.wire->acknowledge(1, f.link)) << c.what;
            f.clock.advance(1);
            f.queue.drain();
            EXPECT_EQ(f.frames.size(), 2u) << c.what;  // the next ping
            continue;
        }
        EXPECT_TRUE(f.timeouts.empty()) << c.what;
        f.clock.advance(1);
        f.queue.drain();
        EXPECT_EQ(f.timeouts.size(), 1u) << c.what;
    }
}
