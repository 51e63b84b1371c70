#include <gtest/gtest.h>

#include "app/clipboard/ClipAssembler.h"
#include "app/clipboard/PasteboardMarkers.h"

namespace tandril {
namespace {

// The chunks of a text item of `size` bytes, as the wire reader gives them.
std::vector<ClipChunk> chunksOf(std::size_t size, const Uuid& id = Uuid::random(), char fill = 'a') {
    const Bytes bytes(size, static_cast<std::uint8_t>(fill));
    const auto total = static_cast<std::int64_t>(size);
    const std::int64_t count = (total + 36863) / 36864;
    std::vector<ClipChunk> out;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto from = bytes.begin() + i * 36864;
        const auto to = bytes.begin() + std::min<std::int64_t>(total, (i + 1) * 36864);
        out.push_back({id, ClipKind::text, i, count, total, false, Bytes(from, to)});
    }
    return out;
}

TEST(ClipAssembler, RebuildsItemsInOrderOnly) {
    ClipAssembler a;
    const auto one = chunksOf(10);
    ASSERT_TRUE(a.accept(one[0], 0));
    EXPECT_EQ(a.accept(chunksOf(10)[0], 0)->bytes, Bytes(10, 'a'));

    const auto three = chunksOf(36864 * 2 + 5);
    EXPECT_FALSE(a.accept(three[0], 100));
    EXPECT_FALSE(a.accept(three[1], 110));
    const auto item = a.accept(three[2], 120);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->bytes.size(), 36864u * 2 + 5);
    EXPECT_TRUE(a.idle());
}

TEST(ClipAssembler, DropsTheItemOnAnyChunkThatDoesNotFit) {
    const auto c = chunksOf(36864 * 3 + 1);
    struct Case {
        const char* what;
        std::vector<std::pair<const ClipChunk*, double>> feed;
    };
    ClipChunk otherKind = c[1];
    otherKind.kind = ClipKind::png;
    ClipChunk otherFlag = c[1];
    otherFlag.sensitive = true;
    const Case cases[] = {
        {"first chunk with index 1", {{&c[1], 0}, {&c[2], 0}}},
        {"chunk 0 twice, then 1", {{&c[0], 0}, {&c[0], 1}, {&c[1], 2}}},
        {"a gap", {{&c[0], 0}, {&c[2], 1}}},
        {"another kind", {{&c[0], 0}, {&otherKind, 1}}},
        {"another sensitive flag", {{&c[0], 0}, {&otherFlag, 1}}},
        {"a stall over 30 s", {{&c[0], 0}, {&c[1], 30.5}}},
    };
    for (const auto& k : cases) {
        ClipAssembler a;
        for (const auto& [chunk, at] : k.feed) EXPECT_FALSE(a.accept(*chunk, at)) << k.what;
        // Whatever was gathered is gone: the rest of the item completes nothing.
        EXPECT_FALSE(a.accept(c[3], 3)) << k.what;
        EXPECT_TRUE(a.idle()) << k.what;
    }
}

TEST(ClipAssembler, ThirtySecondsIsTheEdgeAndALateFirstChunkStartsAfresh) {
    const auto c = chunksOf(36864 + 1);
    ClipAssembler a;
    EXPECT_FALSE(a.accept(c[0], 10));
    EXPECT_TRUE(a.accept(c[1], 40));  // exactly 30 s

    EXPECT_FALSE(a.accept(c[0], 100));
    EXPECT_FALSE(a.accept(c[0], 131));  // the same item's first chunk, late: begins again
    EXPECT_TRUE(a.accept(c[1], 132));
}

TEST(ClipAssembler, ANewItemInTheMiddleBeginsAndALateChunkOfTheOldOneLosesBoth) {
    const auto itemA = chunksOf(36864 * 4 + 1, Uuid::random(), 'a');
    const auto itemB = chunksOf(36864 + 1, Uuid::random(), 'b');
    ClipAssembler a;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(a.accept(itemA[i], i));
    EXPECT_FALSE(a.accept(itemB[0], 4));
    EXPECT_FALSE(a.accept(itemA[3], 5));
    EXPECT_FALSE(a.accept(itemB[1], 6));
    EXPECT_TRUE(a.idle());
}

TEST(ClipAssembler, ACompleteItemMustBeValidContent) {
    ClipAssembler a;
    ClipChunk nul{Uuid::random(), ClipKind::text, 0, 1, 3, false, Bytes{'a', 0, 'b'}};
    EXPECT_FALSE(a.accept(nul, 0));
    ClipChunk notPng{Uuid::random(), ClipKind::png, 0, 1, 12, false, Bytes(12, 0x42)};
    EXPECT_FALSE(a.accept(notPng, 0));
    EXPECT_TRUE(a.idle());
}

TEST(ClipEcho, KeepsTheLastEightDistinctDigests) {
    ClipEcho echo;
    for (int i = 0; i < 9; ++i) echo.remember(ClipItem::fromText("item " + std::to_string(i)));
    EXPECT_FALSE(echo.isEcho(ClipItem::fromText("item 0")));
    EXPECT_TRUE(echo.isEcho(ClipItem::fromText("item 1")));
    EXPECT_TRUE(echo.isEcho(ClipItem::fromText("item 8", true)));  // the sensitive twin counts too

    ClipEcho moved;
    moved.remember(ClipItem::fromText("A"));
    moved.remember(ClipItem::fromText("B"));
    moved.remember(ClipItem::fromText("A"));
    ASSERT_EQ(moved.recent().size(), 2u);
    EXPECT_EQ(moved.recent().back(), ClipItem::fromText("A").digest());
}

TEST(PasteboardMarkers, ChoosesWhatMayLeaveAndWhichForm) {
    using C = PasteboardMarkers::Choice;
    const std::string text{PasteboardMarkers::string}, png{PasteboardMarkers::png}, jpeg{PasteboardMarkers::jpeg},
        tiff{PasteboardMarkers::tiff};
    struct Case {
        std::vector<std::string> types;
        std::optional<C> choice;
    };
    const Case cases[] = {
        {{text, png}, C::text},
        {{png, text}, C::text},
        {{tiff, jpeg}, C::jpeg},
        {{tiff}, C::tiff},
        {{jpeg, png, jpeg}, C::png},
        {{text, "org.nspasteboard.TransientType"}, std::nullopt},
        {{text, "org.nspasteboard.ConcealedType"}, std::nullopt},
        {{png, "org.nspasteboard.AutoGeneratedType"}, std::nullopt},
        {{text, std::string(PasteboardMarkers::tandril)}, std::nullopt},
        {{"public.file-url", text}, std::nullopt},
        {{}, std::nullopt},
        {{"public.rtf"}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(PasteboardMarkers::choose(c.types), c.choice);
    EXPECT_EQ(PasteboardMarkers::tandril, "app.tandril.tandril.clipboard");
}

}  // namespace
}  // namespace tandril
