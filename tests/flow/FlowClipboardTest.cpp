#include <gtest/gtest.h>

#include "flow/FlowClipboard.h"
#include "platform/common/BigEndian.h"

using namespace tandril;
using namespace tandril::flow;
using Outcome = FlowClipboard::Assembler::Outcome;

namespace {

Bytes chunk(std::uint16_t index, std::uint16_t count, std::size_t payload, std::uint8_t fill = 'x') {
    Bytes packet(5 + payload, fill);
    packet[0] = 0x87;
    storeBigEndian(packet.data() + 1, index);
    storeBigEndian(packet.data() + 3, count);
    return packet;
}

}  // namespace

TEST(FlowClipboard, ChunksAtThousandBytesUpToSixtyFour) {
    auto one = FlowClipboard::chunks(0x10, std::string(1000, 'a'));
    ASSERT_TRUE(one);
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0].size(), 1005u);
    EXPECT_EQ(Bytes((*one)[0].begin(), (*one)[0].begin() + 5), (Bytes{0x10, 0, 0, 0, 1}));
    auto two = FlowClipboard::chunks(0x10, std::string(1001, 'a'));
    ASSERT_EQ(two->size(), 2u);
    EXPECT_EQ((*two)[1], (Bytes{0x10, 0, 1, 0, 2, 'a'}));
    EXPECT_EQ(FlowClipboard::chunks(0x10, std::string(64000, 'a'))->size(), 64u);
    EXPECT_FALSE(FlowClipboard::chunks(0x10, std::string(64001, 'a')));
    EXPECT_FALSE(FlowClipboard::chunks(0x10, ""));
    EXPECT_FALSE(FlowClipboard::chunks(0x10, std::string("a\0b", 3)));
}

TEST(FlowClipboard, AssemblesInOrderAndDropsDisorder) {
    // A two-byte character across the chunk boundary comes back whole.
    std::string text(999, 'a');
    text += "\u00e9";
    text += "tail";
    auto packets = FlowClipboard::chunks(0x87, text);
    ASSERT_EQ(packets->size(), 2u);
    FlowClipboard::Assembler assembler;
    EXPECT_EQ(assembler.accept((*packets)[0], 0x87).outcome, Outcome::accepted);
    auto done = assembler.accept((*packets)[1], 0x87);
    EXPECT_EQ(done.outcome, Outcome::complete);
    EXPECT_EQ(done.text, text);

    // Chunk 1 first resets; chunk 0 then starts afresh; a repeated last chunk is dropped.
    EXPECT_EQ(assembler.accept(chunk(1, 2, 3), 0x87).outcome, Outcome::accepted);
    EXPECT_EQ(assembler.accept(chunk(0, 2, 1000), 0x87).outcome, Outcome::accepted);
    EXPECT_EQ(assembler.accept(chunk(1, 2, 3), 0x87).outcome, Outcome::complete);
    EXPECT_EQ(assembler.accept(chunk(1, 2, 3), 0x87).outcome, Outcome::accepted);
    // A text that is not UTF-8, or holds NUL, is dropped silently.
    EXPECT_EQ(assembler.accept(chunk(0, 1, 2, 0xFF), 0x87).outcome, Outcome::accepted);
    EXPECT_EQ(assembler.accept(chunk(0, 1, 2, 0), 0x87).outcome, Outcome::accepted);

    for (const Bytes& bad : {Bytes{0x87, 0, 0, 0, 1}, chunk(0, 1, 1001), chunk(0, 2, 999), chunk(0, 0, 3), chunk(0, 65, 3),
                             chunk(2, 2, 3), Bytes{0x10, 0, 0, 0, 1, 'a'}})
        EXPECT_EQ(assembler.accept(bad, 0x87).outcome, Outcome::refused);
}
