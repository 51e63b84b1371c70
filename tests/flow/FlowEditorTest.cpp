#include <gtest/gtest.h>

#include "flow/FlowEditor.h"

using namespace tandril;
using namespace tandril::flow;

namespace {

const FlowEditorStamp stamp{1, 2, 3};

Bytes capability(std::uint32_t epoch, std::uint32_t owner, std::uint32_t editor, std::uint8_t state,
                 std::uint8_t operations, std::uint8_t version = 2) {
    Bytes out{0x85, version};
    const Bytes wire = FlowEditorStamp{epoch, owner, editor}.bytes();
    out.insert(out.end(), wire.begin(), wire.end());
    out.push_back(state);
    out.push_back(operations);
    return out;
}

Bytes ack(const FlowEditorStamp& of, std::uint32_t sequence, std::uint8_t status) {
    Bytes out{0x86};
    const Bytes wire = of.bytes();
    out.insert(out.end(), wire.begin(), wire.end());
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(sequence >> shift));
    out.push_back(status);
    return out;
}

FlowEditorQueue bound() {
    FlowEditorQueue queue;
    queue.configure(stamp);
    return queue;
}

}  // namespace

TEST(FlowEditorOperation, PacketsCarryStampSequenceAndPayload) {
    EXPECT_EQ(stamp.bytes(), (Bytes{0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}));
    EXPECT_EQ(FlowEditorOperation::typingIntent().packet(stamp, 1),
              (Bytes{0x0E, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 1}));
    EXPECT_EQ(FlowEditorOperation::commit("abc").packet(stamp, 2),
              (Bytes{0x0C, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 2, 0, 3, 'a', 'b', 'c'}));
    EXPECT_EQ(FlowEditorOperation::command(0x7B, 31).packet(stamp, 0x01020304),
              (Bytes{0x0D, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 1, 2, 3, 4, 0, 0x7B, 31}));
    EXPECT_EQ(FlowEditorOperation::compose("").packet(stamp, 9)->size(), 19u);
    EXPECT_EQ(FlowEditorOperation::commit(std::string(1024, 'x')).packet(stamp, 1)->size(), 19u + 1024);
}

TEST(FlowEditorQueue, EnqueueRefusesWhatCannotBeCarried) {
    struct Case {
        const char* name;
        FlowEditorOperation operation;
        bool accepted;
    };
    const Case cases[] = {
        {"empty commit", FlowEditorOperation::commit(""), false},
        {"commit of 1025 bytes", FlowEditorOperation::commit(std::string(1025, 'x')), false},
        {"commit with a NUL", FlowEditorOperation::commit(std::string("a\0b", 3)), false},
        {"compose of 1025 bytes", FlowEditorOperation::compose(std::string(1025, 'x')), false},
        {"compose with a NUL", FlowEditorOperation::compose(std::string("\0", 1)), false},
        {"empty compose", FlowEditorOperation::compose(""), true},
        {"command with mask 31", FlowEditorOperation::command(51, 31), true},
        {"command with mask 32", FlowEditorOperation::command(51, 32), false},
    };
    for (const auto& c : cases) {
        FlowEditorQueue queue = bound();
        EXPECT_EQ(queue.enqueue(c.operation), c.accepted) << c.name;
        EXPECT_EQ(queue.pending().size(), c.accepted ? 1u : 0u) << c.name;
    }
    FlowEditorQueue unbound;
    EXPECT_FALSE(unbound.enqueue(FlowEditorOperation::commit("a")));
    EXPECT_FALSE(unbound.enqueue(FlowEditorOperation::typingIntent()));
}

TEST(FlowEditorQueue, CompositionsCollapseAndIntentIsAbsorbedUntilRebinding) {
    FlowEditorQueue queue = bound();
    ASSERT_TRUE(queue.enqueue(FlowEditorOperation::commit("a")));
    ASSERT_TRUE(queue.take(10));
    for (const char* text : {"k", "ka", "kan"}) EXPECT_TRUE(queue.enqueue(FlowEditorOperation::compose(text)));
    ASSERT_EQ(queue.pending().size(), 1u);
    EXPECT_EQ(queue.pending().back(), FlowEditorOperation::compose("kan"));

    EXPECT_TRUE(queue.enqueue(FlowEditorOperation::typingIntent()));
    EXPECT_TRUE(queue.enqueue(FlowEditorOperation::typingIntent()));
    EXPECT_EQ(queue.pending().size(), 2u);

    // Full: nothing more, except a composition that replaces the last one.
    while (queue.pending().size() < FlowEditorQueue::maxPending - 1)
        ASSERT_TRUE(queue.enqueue(FlowEditorOperation::command(51, 0)));
    EXPECT_TRUE(queue.enqueue(FlowEditorOperation::compose("x")));
    EXPECT_FALSE(queue.enqueue(FlowEditorOperation::commit("b")));
    EXPECT_TRUE(queue.enqueue(FlowEditorOperation::compose("xy")));
    EXPECT_EQ(queue.pending().size(), FlowEditorQueue::maxPending);
    EXPECT_EQ(queue.pending().back(), FlowEditorOperation::compose("xy"));

    queue.configure(FlowEditorStamp{1, 2, 4});
    EXPECT_TRUE(queue.pending().empty());
    EXPECT_FALSE(queue.inFlight());
    EXPECT_EQ(queue.nextSequence(), 1u);
    EXPECT_TRUE(queue.enqueue(FlowEditorOperation::typingIntent()));
    EXPECT_EQ(queue.pending().size(), 1u);

    // The same stamp again keeps everything.
    queue.configure(FlowEditorStamp{1, 2, 4});
    EXPECT_EQ(queue.pending().size(), 1u);
}

TEST(FlowEditorQueue, OneInFlightUntilAcceptedAndAnswersAreCheckedInOrder) {
    FlowEditorQueue queue = bound();
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(queue.enqueue(FlowEditorOperation::commit(std::string(1, char('a' + i)))));
    for (std::uint32_t sequence = 1; sequence < 5; ++sequence) {
        ASSERT_TRUE(queue.take(1));
        EXPECT_FALSE(queue.take(1)) << "a second operation while one is in flight";
        ASSERT_EQ(queue.acknowledge(ack(stamp, sequence, 1)), std::optional<bool>(true));
    }
    EXPECT_EQ(queue.acknowledge(ack(stamp, 5, 1)), std::optional<bool>(false)) << "nothing in flight";
    ASSERT_TRUE(queue.take(1));
    EXPECT_EQ(queue.inFlight()->sequence, 5u);

    Bytes malformed = ack(stamp, 5, 3);
    EXPECT_EQ(queue.acknowledge(malformed), std::optional<bool>(false));
    EXPECT_EQ(queue.acknowledge(Bytes(malformed.begin(), malformed.end() - 1)), std::optional<bool>(false));
    EXPECT_EQ(queue.acknowledge(ack(stamp, 0, 1)), std::optional<bool>(false));
    EXPECT_EQ(queue.acknowledge(ack(FlowEditorStamp{1, 2, 9}, 5, 1)), std::nullopt) << "foreign";
    EXPECT_EQ(queue.acknowledge(ack(stamp, 4, 1)), std::nullopt) << "stale";
    EXPECT_EQ(queue.acknowledge(ack(stamp, 6, 1)), std::optional<bool>(false)) << "another sequence";

    EXPECT_FALSE(queue.refusesInFlight(ack(stamp, 5, 2)));
    EXPECT_TRUE(queue.refusesInFlight(ack(stamp, 5, 0)));
    EXPECT_EQ(queue.acknowledge(ack(stamp, 5, 0)), std::optional<bool>(false));
    EXPECT_EQ(queue.inFlight()->sequence, 5u) << "a refusal leaves the operation in flight";

    EXPECT_EQ(queue.acknowledge(ack(stamp, 5, 1)), std::optional<bool>(true));
    EXPECT_EQ(queue.acknowledge(ack(stamp, 5, 1)), std::nullopt) << "the same answer again";
}

TEST(FlowEditorQueue, TimeOutAbandonAndRecoveryText) {
    FlowEditorQueue queue = bound();
    EXPECT_EQ(queue.recoveryText(), "");
    EXPECT_FALSE(queue.abandonInFlight());
    queue.enqueue(FlowEditorOperation::commit("one"));
    queue.enqueue(FlowEditorOperation::compose("pre"));
    queue.enqueue(FlowEditorOperation::commit("two"));
    queue.enqueue(FlowEditorOperation::commit("three"));
    ASSERT_TRUE(queue.take(100));
    EXPECT_FALSE(queue.expired(101.9));
    EXPECT_TRUE(queue.expired(102));
    EXPECT_EQ(queue.recoveryText(), "Submission unconfirmed:\none\n\nNot sent:\ntwothree");

    EXPECT_EQ(queue.abandonInFlight(), std::optional<std::string>("one"));
    EXPECT_EQ(queue.lastAcknowledged(), 1u);
    EXPECT_FALSE(queue.expired(1000));
    EXPECT_EQ(queue.recoveryText(), "Not sent:\ntwothree");
    ASSERT_TRUE(queue.take(200));
    EXPECT_EQ(queue.abandonInFlight(), std::nullopt) << "a composition has no text to give back";
    EXPECT_EQ(queue.acknowledge(ack(stamp, 2, 1)), std::nullopt) << "an abandoned operation is not answered";
}

TEST(FlowEditorCapability, ParsesOnlyWellFormedAnnouncements) {
    const auto ready = FlowEditorCapability::parse(capability(7, 0, 3, 1, 7));
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->stamp, (FlowEditorStamp{7, 0, 3}));
    EXPECT_TRUE(ready->ready);
    EXPECT_FALSE(ready->sensitive);
    EXPECT_TRUE(FlowEditorCapability::parse(capability(7, 0, 3, 2, 7))->sensitive);
    const auto notReady = FlowEditorCapability::parse(capability(7, 0, 0, 0, 0));
    ASSERT_TRUE(notReady);
    EXPECT_FALSE(notReady->ready);

    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes longer = capability(7, 0, 3, 1, 7);
    longer.push_back(0);
    const Case refused[] = {
        {"ready with editor 0", capability(7, 0, 0, 1, 7)},
        {"epoch 0", capability(0, 0, 3, 1, 7)},
        {"version 1", capability(7, 0, 3, 1, 7, 1)},
        {"state 3", capability(7, 0, 3, 3, 7)},
        {"ready without the operation set", capability(7, 0, 3, 1, 0)},
        {"operation set 5", capability(7, 0, 3, 0, 5)},
        {"17 bytes", longer},
        {"another opcode", [] { Bytes b = capability(7, 0, 3, 1, 7); b[0] = 0x86; return b; }()},
    };
    for (const auto& c : refused) EXPECT_FALSE(FlowEditorCapability::parse(c.bytes)) << c.name;
}

TEST(FlowTypingSuspend, SuspendsWhileOnTheDeviceAndGivesUpAfterTenMinutes) {
    using D = FlowTypingSuspend::Decision;
    FlowTypingSuspend suspend;
    EXPECT_EQ(suspend.tick(101.9, 100, true), D::none);
    EXPECT_EQ(suspend.tick(102, 100, false), D::reclaim);
    EXPECT_FALSE(suspend.suspended());
    EXPECT_EQ(suspend.tick(102, 100, true), D::suspend);
    EXPECT_TRUE(suspend.suspended());
    EXPECT_EQ(suspend.tick(102 + 599.9, 100, true), D::none);
    EXPECT_EQ(suspend.tick(702, 100, true), D::reclaim);

    FlowTypingSuspend back;
    EXPECT_EQ(back.tick(5, std::nullopt, true), D::none);
    ASSERT_EQ(back.tick(10, 0, true), D::suspend);
    EXPECT_EQ(back.tick(11, std::nullopt, true), D::resume);
    EXPECT_FALSE(back.suspended());
}
