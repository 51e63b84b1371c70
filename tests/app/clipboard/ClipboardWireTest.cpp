#include <gtest/gtest.h>

#include "app/clipboard/ClipboardWire.h"
#include "platform/crypto/Crypto.h"

namespace tandril {
namespace clipboard_wire_test {

using Json = nlohmann::json;
namespace Wire = ClipboardWire;

Bytes pngBytes(std::size_t size) {
    Bytes b(size, 0x42);
    const std::uint8_t sig[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    std::copy(std::begin(sig), std::end(sig), b.begin());
    return b;
}

Bytes jpegBytes(std::size_t size) {
    Bytes b(size, 0x11);
    b[0] = 0xFF, b[1] = 0xD8, b[2] = 0xFF;
    return b;
}

std::size_t lastChunkSize(const std::vector<Json>& messages) {
    Bytes out;
    EXPECT_TRUE(fromBase64(messages.back()["data"].get<std::string>(), out));
    return out.size();
}

TEST(ClipboardWire, ChunksSplitAtTheChunkSizeAndRespectLimits) {
    struct Case {
        ClipItem item;
        std::optional<std::size_t> messages;
        std::size_t last;
    };
    const Case cases[] = {
        {{ClipKind::text, Bytes(36864, 'a'), false}, 1, 36864},
        {{ClipKind::text, Bytes(36865, 'a'), false}, 2, 1},
        {{ClipKind::text, Bytes(1048576, 'a'), false}, 29, 16384},
        {{ClipKind::text, Bytes(1048577, 'a'), false}, std::nullopt, 0},
        {{ClipKind::png, pngBytes(8388608), false}, 228, 20480},
        {{ClipKind::png, pngBytes(8388609), false}, std::nullopt, 0},
        {{ClipKind::text, Bytes{}, false}, std::nullopt, 0},
        {{ClipKind::png, pngBytes(8), false}, std::nullopt, 0},  // the signature alone
        {{ClipKind::png, pngBytes(9), false}, 1, 9},
        {{ClipKind::jpeg, jpegBytes(3), false}, std::nullopt, 0},
        {{ClipKind::jpeg, jpegBytes(4), false}, 1, 4},
        {ClipItem::fromText(std::string("a\0b", 3)), std::nullopt, 0},
        {ClipItem::fromText("\xc3\x28"), std::nullopt, 0},
    };
    for (const auto& c : cases) {
        const auto messages = Wire::chunks(c.item);
        ASSERT_EQ(messages.has_value(), c.messages.has_value()) << c.item.bytes.size();
        if (!messages) continue;
        EXPECT_EQ(messages->size(), *c.messages);
        EXPECT_EQ(lastChunkSize(*messages), c.last);
        for (const auto& m : *messages) EXPECT_LT(m.dump().size(), 65512u);
    }
}

TEST(ClipboardWire, BuiltMessagesReadBackAsTheSameChunks) {
    const Uuid id = Uuid::random();
    const ClipItem item{ClipKind::jpeg, jpegBytes(40000), true};
    const auto messages = Wire::chunks(item, id);
    ASSERT_TRUE(messages);
    ASSERT_EQ(messages->size(), 2u);
    EXPECT_EQ((*messages)[0]["id"], id.lower());
    Bytes joined;
    for (std::size_t i = 0; i < messages->size(); ++i) {
        const auto message = Wire::decode((*messages)[i]);
        ASSERT_TRUE(message);
        const auto& chunk = std::get<ClipChunk>(*message);
        EXPECT_EQ(chunk.id, id);
        EXPECT_EQ(chunk.index, static_cast<std::int64_t>(i));
        EXPECT_EQ(chunk.count, 2);
        EXPECT_EQ(chunk.total, 40000);
        EXPECT_TRUE(chunk.sensitive);
        EXPECT_EQ(chunk.kind, ClipKind::jpeg);
        joined.insert(joined.end(), chunk.data.begin(), chunk.data.end());
    }
    EXPECT_EQ(joined, item.bytes);

    EXPECT_EQ(Wire::capabilities(), (Json{{"type", "clipboard-capabilities"}, {"v", 1}}));
    EXPECT_EQ(Wire::copied(id), (Json{{"type", "clipboard-copied"}, {"v", 1}, {"id", id.lower()}}));
}

TEST(ClipboardWire, DigestCoversKindAndBytesButNotTheSensitiveFlag) {
    const ClipItem a = ClipItem::fromText("hello");
    EXPECT_EQ(a.digest(), "306f89347195cc05509ddca47462e259aac6fd01943d2557004ea6f26370cd58");  // SHA-256 of "text", 0x00, "hello"
    EXPECT_EQ(a.digest(), ClipItem::fromText("hello", true).digest());
    EXPECT_NE(a.digest(), (ClipItem{ClipKind::png, a.bytes, false}).digest());
}

Json capabilities() { return {{"type", "clipboard-capabilities"}, {"v", 1}, {"on", true}, {"reads", "always"}}; }

Json item(std::int64_t index = 0, std::int64_t count = 2, std::int64_t total = 40000) {
    const std::size_t size = index < count - 1 ? 36864 : static_cast<std::size_t>(total - index * 36864);
    return {{"type", "clipboard-item"}, {"v", 1},         {"id", "8a3f6c1e-0b2d-4e5f-9a7b-1c2d3e4f5a6b"},
            {"kind", "text"},           {"index", index}, {"count", count},
            {"total", total},           {"sensitive", false}, {"data", toBase64(Bytes(size, 'x'))}};
}

TEST(ClipboardWire, StrictReaderRefusesEveryMalformedField) {
    ASSERT_TRUE(Wire::decode(capabilities()));
    ASSERT_TRUE(Wire::decode(item()));
    ASSERT_TRUE(Wire::decode(item(1)));
    ASSERT_TRUE(Wire::decode(Json{{"type", "clipboard-copied"}, {"v", 1}, {"id", "8A3F6C1E-0B2D-4E5F-9A7B-1C2D3E4F5A6B"}}));

    struct Case {
        const char* what;
        Json value;
    };
    auto with = [](Json base, const char* key, Json value) {
        base[key] = std::move(value);
        return base;
    };
    auto without = [](Json base, const char* key) {
        base.erase(key);
        return base;
    };
    const Case cases[] = {
        {"v 1.0", with(capabilities(), "v", Json::parse("1.0"))},
        {"v true", with(capabilities(), "v", true)},
        {"v string", with(capabilities(), "v", "1")},
        {"v 2", with(capabilities(), "v", 2)},
        {"v exponent", with(capabilities(), "v", Json::parse("1e0"))},
        {"v missing", without(capabilities(), "v")},
        {"extra key", with(capabilities(), "extra", 1)},
        {"missing reads", without(capabilities(), "reads")},
        {"our own two-key capabilities", Wire::capabilities()},
        {"on as 1", with(capabilities(), "on", 1)},
        {"reads other", with(capabilities(), "reads", "never")},
        {"sensitive 0", with(item(), "sensitive", 0)},
        {"id braces", with(item(), "id", "{8a3f6c1e-0b2d-4e5f-9a7b-1c2d3e4f5a6b}")},
        {"id no hyphens", with(item(), "id", "8a3f6c1e0b2d4e5f9a7b1c2d3e4f5a6b")},
        {"id 35", with(item(), "id", "8a3f6c1e-0b2d-4e5f-9a7b-1c2d3e4f5a6")},
        {"kind other", with(item(), "kind", "image/gif")},
        {"kind case", with(item(), "kind", "Text")},
        {"total 0", item(0, 0, 0)},
        {"total over the limit", with(item(0, 29, 1048577), "count", 29)},
        {"count wrong", with(item(), "count", 3)},
        {"index equals count", with(item(1), "index", 2)},
        {"index negative", with(item(), "index", -1)},
        {"index float", with(item(), "index", 0.0)},
        {"data too long", with(item(), "data", std::string(49156, 'A'))},
        {"data with a line break",
         with(item(), "data", toBase64(Bytes(36864, 'x')).insert(76, 1, '\n').substr(0, 49152))},
        {"data one byte short", with(item(), "data", toBase64(Bytes(36863, 'x')))},
        {"data one byte long on the last chunk", with(item(1), "data", toBase64(Bytes(40000 - 36864 + 1, 'x')))},
        {"data not base64", with(item(), "data", std::string(49152, '*'))},
        {"unknown clipboard type", with(capabilities(), "type", "clipboard-paste")},
        {"type not a string", with(item(), "type", 5)},
        {"total huge", with(item(), "total", Json::parse("18446744073709551615"))},
        {"not an object", Json::array({1, 2})},
    };
    for (const auto& c : cases) EXPECT_FALSE(Wire::decode(c.value)) << c.what;
}

}  // namespace clipboard_wire_test
}  // namespace tandril
