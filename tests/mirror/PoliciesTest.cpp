// The pure rules of the helper: lock state, the input buffer's bounds, the silence deadline, key
// mapping, address classification and the start inputs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "mirror/MirrorChecks.h"
#include "mirror/MirrorControlPolicies.h"
#include "mirror/MirrorPeerWatch.h"
#include "mirror/MirrorRoutePolicy.h"
#include "mirror/MirrorStartInputs.h"
#include "mirror/input/MirrorInputBuffer.h"
#include "mirror/input/MirrorKeys.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/Interrupts.h"
#include "support/Wait.h"

using namespace tandril;
using namespace tandril::mirror;

// A check the helper finds broken says which, where, and ends the helper with status 70.
TEST(MirrorChecks, ABrokenCheckSaysWhichAndEndsWithStatus70) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(mirrorPrecondition(false, "the rule", "some/dir/File.cpp", 12), testing::ExitedWithCode(70),
                "Precondition failed: the rule: file File\\.cpp, line 12");
    mirrorPrecondition(true, "holds");  // a check that holds goes on
}

TEST(MirrorLockState, TransitionsFollowTheTable) {
    using State = MirrorLockStatePolicy::State;
    struct Case {
        std::vector<std::uint8_t> codes;  // all but the last accepted
        bool lastAccepted;
        State state;
    };
    const Case cases[] = {
        {{0}, true, State::awaitingState},
        {{0, 0}, false, State::awaitingState},
        {{2}, false, State::awaitingState},  // nothing before the hello
        {{0, 2, 2}, false, State::locked},
        {{0, 2, 3, 2}, true, State::locked},
        {{0, 3, 3}, false, State::active},
        {{0, 4}, true, State::consentRequired},
        {{0, 4, 3}, false, State::consentRequired},
        {{0, 4, 4}, false, State::consentRequired},
        {{0, 1}, false, State::awaitingState},
        {{0, 5}, false, State::awaitingState},
    };
    for (const auto& c : cases) {
        MirrorLockStatePolicy policy;
        bool accepted = true;
        for (std::size_t i = 0; i < c.codes.size(); ++i) {
            try {
                auto reply = policy.receive(Bytes{0x77, 0x01, c.codes[i]});
                EXPECT_EQ(reply.has_value(), c.codes[i] == 0);
                accepted = true;
            } catch (const MirrorControlError&) {
                accepted = false;
                ASSERT_EQ(i, c.codes.size() - 1) << "an earlier code was refused";
            }
        }
        EXPECT_EQ(accepted, c.lastAccepted);
        EXPECT_EQ(policy.state, c.state);
    }
    MirrorLockStatePolicy policy;
    EXPECT_THROW(policy.receive(Bytes{0x77, 0x01, 0x02, 0x00}), MirrorControlError);
    EXPECT_THROW(policy.receive(Bytes{0x77, 0x02, 0x02}), MirrorControlError);
    policy.receive(Bytes{0x77, 0x01, 0x00});
    EXPECT_FALSE(policy.paused());
    policy.receive(Bytes{0x77, 0x01, 0x02});
    EXPECT_TRUE(policy.paused());
    EXPECT_FALSE(policy.retainOnEOF());  // a locked screen alone does not keep the session
    policy.receive(Bytes{0x77, 0x01, 0x04});
    EXPECT_TRUE(policy.retainOnEOF());
}

namespace {

MirrorInputBuffer readyBuffer(std::uint64_t session = 1) {
    MirrorInputBuffer buffer;
    buffer.configure(MirrorInputPresentation{MirrorInputCapability{1, 3, 100, 100}, true, session, MirrorInputFeatures(0x41)});
    return buffer;
}

}  // namespace

TEST(MirrorInputBufferBounds, RefusesStaleOrMalformedCommands) {
    auto buffer = readyBuffer();
    Bytes edit = MirrorInputWire::edit(3, 1);
    Bytes badType = edit, badVersion = edit;
    badType[0] = 0x77;
    badVersion[1] = 2;
    Bytes tooLong = *MirrorInputWire::compose(3, std::string(1023, 'a'));  // 1031 bytes: the largest
    EXPECT_TRUE(readyBuffer().enqueue(tooLong, 1, 0));
    tooLong.push_back('a');
    const std::pair<Bytes, std::uint64_t> refused[] = {
        {edit, 2},                                // another session
        {MirrorInputWire::edit(4, 1), 1},         // another epoch
        {badType, 1},
        {badVersion, 1},
        {Bytes(edit.begin(), edit.begin() + 7), 1},  // 7 bytes
        {tooLong, 1},
    };
    for (const auto& [command, session] : refused) EXPECT_FALSE(buffer.enqueue(command, session, 0));
    EXPECT_TRUE(buffer.pending().empty());
    MirrorInputBuffer notReady;
    notReady.configure(MirrorInputPresentation{MirrorInputCapability{1, 3, 100, 100}, false, 1, std::nullopt});
    EXPECT_FALSE(notReady.enqueue(edit, 1, 0));
}

TEST(MirrorInputBufferBounds, RateLimitAndFlights) {
    auto buffer = readyBuffer();
    const Bytes edit = MirrorInputWire::edit(3, 1);
    for (int i = 0; i < 120; ++i) {
        ASSERT_TRUE(buffer.enqueue(edit, 1, 0.5 + i * 0.001));
        auto flight = buffer.take();
        ASSERT_TRUE(flight);
        if (i == 0) {
            EXPECT_EQ(flight->id, 1u);
        }
        EXPECT_FALSE(buffer.take());  // one in flight at a time
        buffer.finish(flight->id + 1);  // a stale id changes nothing
        ASSERT_TRUE(buffer.flight());
        buffer.finish(flight->id);
    }
    EXPECT_FALSE(buffer.enqueue(edit, 1, 0.9));
    EXPECT_TRUE(buffer.enqueue(MirrorInputWire::pointerUp(3, {1, 1}), 1, 0.9));  // essential
    EXPECT_TRUE(buffer.enqueue(edit, 1, 1.7));  // the ordinary times are a second old now

    // Moves merge only with a waiting move.
    auto fresh = readyBuffer();
    ASSERT_TRUE(fresh.enqueue(MirrorInputWire::key(3, 21, 0), 1, 0));
    ASSERT_TRUE(fresh.enqueue(MirrorInputWire::pointerMove(3, {1, 1}), 1, 0));
    EXPECT_EQ(fresh.pending().size(), 2u);
    auto flight = fresh.take();
    fresh.take();
    ASSERT_TRUE(fresh.enqueue(MirrorInputWire::pointerMove(3, {2, 2}), 1, 0));
    EXPECT_EQ(fresh.pending().size(), 1u);  // queued behind the flight, not merged into the key
    // Features alone keep the queue; a new session drops it and counts the generation up.
    const auto generation = fresh.generation();
    fresh.configure(MirrorInputPresentation{MirrorInputCapability{1, 3, 100, 100}, true, 1, MirrorInputFeatures(0x01)});
    EXPECT_EQ(fresh.pending().size(), 1u);
    fresh.configure(MirrorInputPresentation{MirrorInputCapability{1, 3, 100, 100}, true, 2, std::nullopt});
    EXPECT_TRUE(fresh.pending().empty());
    EXPECT_EQ(fresh.generation(), generation + 1);
    fresh.newSession();
    EXPECT_TRUE(fresh.flight());  // the flight stays until its send completes
}

TEST(MirrorPeerDeadlineTest, HeldFramesAreNotSilenceAndReleaseCountsAsHearing) {
    ManualClock clock;
    SerialQueue queue("test.deadline", clock);
    std::atomic<int> expired{0};
    std::promise<void> firstExpiry;
    auto deadline = std::make_shared<MirrorPeerDeadline>(queue, 5.0, [&] { return clock.now(); });
    queue.sync([&] {
        deadline->arm([&] {
            if (++expired == 1) firstExpiry.set_value();
        });
        deadline->hold();
    });
    clock.advance(8.0);  // a frame spends 8 seconds on the main queue
    queue.sync([] {});
    EXPECT_EQ(expired.load(), 0);
    queue.sync([&] { deadline->release(); });
    clock.advance(4.9);
    queue.sync([] {});
    EXPECT_EQ(expired.load(), 0);
    clock.advance(0.2);
    // The queue runs the due check once it sees the clock move; a loaded machine may take a while.
    EXPECT_EQ(firstExpiry.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    queue.sync([] {});
    EXPECT_EQ(expired.load(), 1);
    queue.sync([&] { EXPECT_FALSE(deadline->armed()); });
}

// A watch reset for a new session forgets the old one's deadline: silence after it ends nothing. A
// deadline armed at the same time shows when the old one would have expired.
TEST(MirrorPeerWatchTest, AResetWatchForgetsTheDeadlineItsAcknowledgementArmed) {
    ManualClock clock;
    SerialQueue queue("test.watch", clock);
    const auto now = [&] { return clock.now(); };
    MirrorPeerWatch watch(queue, true, 5.0, now);
    auto control = std::make_shared<MirrorPeerDeadline>(queue, 5.0, now);
    std::atomic<int> expired{0};
    std::promise<void> controlExpired;
    queue.sync([&] {
        const auto event = watch.frame(MirrorPeerLivenessPolicy::acknowledgement, true, [&] { ++expired; });
        ASSERT_TRUE(event);
        EXPECT_EQ(event->kind, MirrorPeerLivenessPolicy::Event::Kind::acknowledge);
        control->arm([&] { controlExpired.set_value(); });
        watch.reset();
    });
    clock.advance(6.0);
    ASSERT_EQ(controlExpired.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    queue.sync([] {});
    EXPECT_EQ(expired.load(), 0);
    // The new session's acknowledgement is taken as its first.
    queue.sync([&] {
        const auto event = watch.frame(MirrorPeerLivenessPolicy::acknowledgement, true, [] {});
        EXPECT_TRUE(event && event->kind == MirrorPeerLivenessPolicy::Event::Kind::acknowledge);
    });
}

// Each editing command reaches the phone as Android's own key code for it, with shift (1) or
// control (2) where the command holds one.
TEST(MirrorKeysTest, EachEditingCommandIsAndroidsKey) {
    const std::tuple<const char*, std::uint16_t, std::uint8_t> keys[] = {
        {"deleteBackward:", 67, 0},       {"deleteForward:", 112, 0},         {"deleteWordBackward:", 67, 2},
        {"deleteWordForward:", 112, 2},   {"moveUp:", 19, 0},                 {"moveDown:", 20, 0},
        {"moveLeft:", 21, 0},             {"moveRight:", 22, 0},              {"moveWordLeft:", 21, 2},
        {"moveToBeginningOfLine:", 122, 0}, {"moveToEndOfLine:", 123, 0},     {"moveToEndOfDocument:", 123, 2},
        {"pageUp:", 92, 0},               {"scrollPageDown:", 93, 0},         {"insertNewline:", 66, 0},
        {"insertLineBreak:", 66, 1},      {"insertTab:", 61, 0},              {"insertBacktab:", 61, 1},
    };
    for (const auto& [selector, code, bits] : keys) {
        const auto key = mirrorKey(selector);
        ASSERT_TRUE(key) << selector;
        EXPECT_EQ(*key, (MirrorKeyResult{code, bits})) << selector;
    }
    // Commands that are no editing key, an empty one among them, reach the phone as none.
    for (const char* other : {"", ":", "noop:", "insertText:", "AndModifySelection:", "moveLeft"})
        EXPECT_EQ(mirrorKey(other), std::nullopt) << '"' << other << '"';
}

TEST(MirrorKeysTest, SelectionSuffixAndCountedModifiers) {
    using M = MirrorModifiers;
    EXPECT_EQ(mirrorKey("moveToEndOfLineAndModifySelection:"), (MirrorKeyResult{123, 1}));
    EXPECT_EQ(mirrorKey("pageDownAndModifySelection:"), (MirrorKeyResult{93, 1}));
    EXPECT_EQ(mirrorKey("deleteWordBackwardAndModifySelection:"), (MirrorKeyResult{67, 2}));
    EXPECT_EQ(mirrorShortcutAction(M::command | M::capsLock, "c"), std::optional<std::uint8_t>(1));
    EXPECT_FALSE(mirrorShortcutAction(M::command | M::control, "z"));
    // Copy, cut, paste, select all and undo with Command; redo with Command-Shift-Z only.
    namespace A = MirrorInputWire::Action;
    const std::tuple<std::uint32_t, const char*, std::optional<std::uint8_t>> shortcuts[] = {
        {M::command, "c", A::copy},          {M::command, "x", A::cut},   {M::command, "v", A::paste},
        {M::command, "a", A::selectAll},     {M::command, "z", A::undo},  {M::command | M::shift, "z", A::redo},
        {M::command | M::shift, "c", std::nullopt}, {M::command, "y", std::nullopt}, {M::shift, "z", std::nullopt},
    };
    for (const auto& [flags, key, action] : shortcuts) EXPECT_EQ(mirrorShortcutAction(flags, key), action) << key << " " << flags;
}

TEST(MirrorRouteClassification, EdgesOfTheLoopbackBlocks) {
    const std::tuple<const char*, std::optional<bool>> table[] = {
        {"127.255.255.254", true}, {"128.0.0.1", false},   {"::ffff:127.9.9.9", true},
        {"::127.0.0.1", false},    {"localhost", std::nullopt}, {"fe80::1", false},
    };
    for (const auto& [host, loopback] : table) {
        SCOPED_TRACE(host);
        const auto endpoint = MirrorEndpoint::fromHost(host, 1);
        EXPECT_EQ(mirrorEndpointIsLoopback(endpoint), loopback);
        EXPECT_EQ(allows(MirrorRoutePolicy::cable, endpoint), loopback == std::optional<bool>(true));
        EXPECT_EQ(allows(MirrorRoutePolicy::wifi, endpoint), loopback == std::optional<bool>(false));
    }
    EXPECT_FALSE(mirrorRoutePolicyFromRaw("automatic"));
    EXPECT_FALSE(mirrorRoutePolicyFromEnvironment(" cable"));
    EXPECT_EQ(rawValue(MirrorRoutePolicy::automatic), "auto");
}

// A signal the app handles, while the secret is awaited on standard input, is waited through: the
// secret that comes after is read whole.
TEST(MirrorStartInputsTest, ASignalWhileTheSecretIsAwaitedIsWaitedThrough) {
    const test::HandledSignal handled;
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::atomic<long> reader = 0;
    std::optional<Bytes> read;
    std::thread reading([&] {
        reader = ::gettid();
        try {
            const auto secret = readMirrorSecret(fds[0]);
            read = Bytes(secret.bytes().begin(), secret.bytes().end());
        } catch (const MirrorSecretInputError&) {
        }
    });
    EXPECT_TRUE(test::waitUntil([&] { return reader != 0; }, 10) && test::awaitCall(reader, {SYS_poll, SYS_ppoll}));
    test::interruptEveryThread();
    const Bytes secret(32, 0x5a);
    EXPECT_EQ(::write(fds[1], secret.data(), secret.size()), 32);
    ::close(fds[1]);
    reading.join();
    ::close(fds[0]);
    EXPECT_EQ(read, secret) << "the interrupted wait was taken for a failed intake";
}

TEST(MirrorStartInputsTest, PortLeadingZerosAndSecretInPieces) {
    EXPECT_EQ(mirrorListenerPort(std::string("00000")), 0);
    EXPECT_EQ(mirrorListenerPort(std::string("01024")), 1024);
    EXPECT_THROW(mirrorListenerPort(std::string("99999999999999999999")), MirrorPortError);
    EXPECT_STREQ(MirrorPortError().what(), "CORVANE_PORT must be 0 or 1024\xE2\x80\xA6" "65535");

    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    std::thread writer([&] {
        const Bytes secret(32, 0x33);
        // Each piece is taken before the next is written, so the reader sees three reads.
        auto taken = [&] {
            int left = 1;
            return test::waitUntil([&] { return ::ioctl(fds[1], FIONREAD, &left) != 0 || left == 0; }) && left == 0;
        };
        for (auto [from, count] : {std::pair{0, 10}, {10, 10}, {20, 12}}) {
            ASSERT_EQ(::write(fds[1], secret.data() + from, count), count);
            ASSERT_TRUE(taken()) << "piece at " << from;
        }
        ::close(fds[1]);
    });
    const auto secret = readMirrorSecret(fds[0]);
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(Bytes(secret.bytes().begin(), secret.bytes().end()), Bytes(32, 0x33));

    // A 33rd byte fails at once, without waiting for the end of the stream or the deadline.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const Bytes tooMany(33, 0x33);
    ASSERT_EQ(::write(fds[1], tooMany.data(), tooMany.size()), 33);
    const Seconds started = uptimeNow();
    EXPECT_THROW(readMirrorSecret(fds[0]), MirrorSecretInputError);
    EXPECT_LT(uptimeNow() - started, 2.0);
    ::close(fds[0]);
    ::close(fds[1]);
}
