#include <gtest/gtest.h>

#include <set>

#include "app/messages/MessagesWire.h"
#include "support/messages/MessagesPhone.h"

namespace tandril {
namespace {

using nlohmann::json;

const Uuid id = *Uuid::parse("0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9");

std::set<std::string> keys(const json& o) {
    std::set<std::string> out;
    for (const auto& [k, v] : o.items()) out.insert(k);
    return out;
}

TEST(MessagesWireRequests, EnvelopeIsLowerCaseAndComplete) {
    const auto hello = MessagesWire::hello(id);
    EXPECT_EQ(keys(hello), (std::set<std::string>{"type", "v", "requestId"}));
    EXPECT_EQ(hello["v"], 1);
    EXPECT_TRUE(hello["v"].is_number_integer());
    EXPECT_EQ(hello["requestId"], "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9");
    EXPECT_FALSE(testing::checkMacRequest(hello));
}

TEST(MessagesWireRequests, ListLimitsAndCursors) {
    EXPECT_FALSE(MessagesWire::listThreads(id, 0, std::nullopt));
    EXPECT_FALSE(MessagesWire::listThreads(id, 101, std::nullopt));
    EXPECT_TRUE(MessagesWire::listThreads(id, 1, std::nullopt));
    const auto plain = MessagesWire::listThreads(id, 100, std::nullopt);
    ASSERT_TRUE(plain);
    EXPECT_EQ(keys(*plain), (std::set<std::string>{"type", "v", "requestId", "limit"}));
    const auto withDate = MessagesWire::listThreads(id, 30, MessagesCursor{0, std::nullopt});
    ASSERT_TRUE(withDate);
    EXPECT_EQ((*withDate)["beforeDate"], 0);
    EXPECT_FALSE(withDate->contains("beforeId"));
    EXPECT_FALSE(MessagesWire::listThreads(id, 30, MessagesCursor{-1, std::nullopt}));
    EXPECT_FALSE(MessagesWire::listThreads(id, 30, MessagesCursor{5, -1}));

    EXPECT_FALSE(MessagesWire::listThread(id, 0, 50, std::nullopt));
    EXPECT_TRUE(MessagesWire::listThread(id, 1, 200, std::nullopt));
    EXPECT_FALSE(MessagesWire::listThread(id, 1, 201, std::nullopt));
    EXPECT_FALSE(MessagesWire::listThread(id, 1, 50, std::nullopt, false)->contains("parts"));
    EXPECT_EQ((*MessagesWire::listThread(id, 1, 50, MessagesCursor{7, 9}, true))["parts"], true);
    EXPECT_FALSE(testing::checkMacRequest(*MessagesWire::listThread(id, 1, 50, MessagesCursor{7, 9}, true)));
}

TEST(MessagesWireRequests, PartBounds) {
    EXPECT_TRUE(MessagesWire::part(id, 1, 0, PartVariant::thumb, 0, 8192));
    EXPECT_FALSE(MessagesWire::part(id, 0, 0, PartVariant::thumb, 0, 1));
    EXPECT_FALSE(MessagesWire::part(id, 1, -1, PartVariant::thumb, 0, 1));
    EXPECT_FALSE(MessagesWire::part(id, 1, 0, PartVariant::thumb, -1, 1));
    EXPECT_FALSE(MessagesWire::part(id, 1, 0, PartVariant::full, 0, 0));
    EXPECT_FALSE(MessagesWire::part(id, 1, 0, PartVariant::full, 0, 8193));
    EXPECT_EQ((*MessagesWire::part(id, 3, 2, PartVariant::full, 8192, 10))["variant"], "full");
}

TEST(MessagesWireRequests, SendRecipientAndTextRules) {
    EXPECT_FALSE(MessagesWire::send(id, std::string("555"), 4, "hi"));
    EXPECT_FALSE(MessagesWire::send(id, std::nullopt, std::nullopt, "hi"));
    EXPECT_FALSE(MessagesWire::send(id, std::nullopt, 0, "hi"));
    EXPECT_FALSE(MessagesWire::send(id, std::string(41, '1'), std::nullopt, "hi"));
    EXPECT_FALSE(MessagesWire::send(id, std::nullopt, 1, ""));
    EXPECT_FALSE(MessagesWire::send(id, std::nullopt, 1, std::string(2001, 'a')));
    EXPECT_FALSE(MessagesWire::send(id, std::nullopt, 1, std::string("a\0b", 3)));
    std::string twoByte, threeByte;
    for (int i = 0; i < 1000; ++i) twoByte += "\xC3\xA9";
    for (int i = 0; i < 667; ++i) threeByte += "\xE2\x82\xAC";
    EXPECT_TRUE(MessagesWire::send(id, std::nullopt, 1, twoByte));
    EXPECT_FALSE(MessagesWire::send(id, std::nullopt, 1, threeByte));
    const auto toAddress = MessagesWire::send(id, std::string("+1 555"), std::nullopt, "hello\nthere");
    ASSERT_TRUE(toAddress);
    EXPECT_EQ(keys(*toAddress), (std::set<std::string>{"type", "v", "requestId", "text", "address"}));
    EXPECT_FALSE(testing::checkMacRequest(*toAddress));
}

TEST(MessagesWireRequests, SendImageHeader) {
    EXPECT_TRUE(MessagesWire::sendImage(id, std::nullopt, 3, "", "image/jpeg"));
    EXPECT_TRUE(MessagesWire::sendImage(id, std::nullopt, 3, std::string("a\0b", 3), "image/png"));
    EXPECT_FALSE(MessagesWire::sendImage(id, std::nullopt, 3, "", "image/JPEG"));
    EXPECT_FALSE(MessagesWire::sendImage(id, std::nullopt, 3, "", "image/webp"));
    EXPECT_FALSE(MessagesWire::sendImage(id, std::nullopt, 3, std::string(2001, 'a'), "image/gif"));
    EXPECT_FALSE(MessagesWire::sendImage(id, std::nullopt, std::nullopt, "", "image/gif"));
}

TEST(MessagesWireRequests, ImageChunksSplitAtTwelveKibibytes) {
    const auto count = [](std::size_t size) -> std::optional<std::size_t> {
        const Bytes picture(size, 0xAB);
        const auto chunks = MessagesWire::imageChunks(id, picture);
        if (!chunks) return std::nullopt;
        return chunks->size();
    };
    EXPECT_EQ(count(0), std::nullopt);
    EXPECT_EQ(count(1), 1u);
    EXPECT_EQ(count(12288), 1u);
    EXPECT_EQ(count(12289), 2u);
    EXPECT_EQ(count(1056768), 86u);
    EXPECT_EQ(count(1056769), std::nullopt);

    Bytes picture(12289);
    for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 31);
    const auto chunks = *MessagesWire::imageChunks(id, picture);
    EXPECT_EQ(chunks[0]["index"], 0);
    EXPECT_EQ(chunks[1]["index"], 1);
    EXPECT_EQ(chunks[1]["total"], 2);
    Bytes joined, part;
    for (const auto& c : chunks) {
        ASSERT_TRUE(fromBase64(c["data"].get<std::string>(), part));
        joined.insert(joined.end(), part.begin(), part.end());
        EXPECT_FALSE(testing::checkMacRequest(c));
    }
    EXPECT_EQ(joined, picture);
    EXPECT_EQ(part.size(), 1u);
}

TEST(MessagesWireRequests, CallsDialAndMarkRead) {
    EXPECT_EQ(MessagesWire::callAction(id, true)["action"], "answer");
    EXPECT_EQ(MessagesWire::callAction(id, false)["action"], "decline");
    EXPECT_TRUE(MessagesWire::dial(id, "*#06#"));
    EXPECT_FALSE(MessagesWire::dial(id, "call me"));
    EXPECT_FALSE(MessagesWire::markRead(id, 0));
    EXPECT_EQ((*MessagesWire::markRead(id, 9))["threadId"], 9);
}

TEST(MessagesWireValidators, Addresses) {
    const std::string forty = "+1 (555) 010-9999 " + std::string(22, '1');
    ASSERT_EQ(forty.size(), 40u);
    EXPECT_TRUE(MessagesWire::addressValid(forty));
    EXPECT_FALSE(MessagesWire::addressValid(forty + "1"));
    EXPECT_TRUE(MessagesWire::addressValid("*#31#"));
    EXPECT_TRUE(MessagesWire::addressValid("555.010.9999"));
    for (const char* bad : {"", "+", " 555", "555a", "+-5", "555\n", "(555)"}) EXPECT_FALSE(MessagesWire::addressValid(bad)) << bad;
}

TEST(MessagesWireValidators, TextReasonsAndMime) {
    EXPECT_TRUE(MessagesWire::textValid("line\nbreak\ttab\x01"));
    EXPECT_FALSE(MessagesWire::textValid("\xFF"));
    for (const auto& word : MessagesWire::sendReasons()) EXPECT_TRUE(MessagesWire::sendReasonValid(word)) << word;
    EXPECT_EQ(MessagesWire::sendReasons().size(), 23u);
    EXPECT_EQ(MessagesWire::partReasons().size(), 8u);
    EXPECT_TRUE(MessagesWire::sendReasonValid("error-1234567890"));
    EXPECT_FALSE(MessagesWire::sendReasonValid("error-12345678901"));
    EXPECT_TRUE(MessagesWire::sendReasonValid("error--1234567890"));
    for (const char* bad : {"Error-1", "error-", "error---1", "unavailable", "timeout "})
        EXPECT_FALSE(MessagesWire::sendReasonValid(bad)) << bad;
    EXPECT_TRUE(MessagesWire::mimeValid("image/jpeg"));
    EXPECT_TRUE(MessagesWire::mimeValid("application/vnd.ms-excel"));
    for (const std::string& bad : {std::string("Image/JPEG"), std::string("text/plain; charset=utf-8"), std::string("imagejpeg"),
                                  std::string("image/"), std::string("a/b/c"), "a/" + std::string(99, 'b')})
        EXPECT_FALSE(MessagesWire::mimeValid(bad)) << bad;
    EXPECT_TRUE(MessagesWire::mimeValid("a/" + std::string(98, 'b')));
}

TEST(MessagesWireValidators, CallPhotoNeedsOneSmallCompleteJpeg) {
    const Bytes good = testing::makeJpeg(192, 192, 30);
    ASSERT_LE(good.size(), 12288u);
    EXPECT_EQ(MessagesWire::callPhoto(good), good);
    EXPECT_FALSE(MessagesWire::callPhoto(testing::makeJpeg(193, 100, 30)));
    EXPECT_FALSE(MessagesWire::callPhoto(testing::makeJpeg(100, 193, 30)));
    EXPECT_FALSE(MessagesWire::callPhoto(Bytes{0xFF, 0xD8, 0xFF}));
    const Bytes png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 0x0D};
    EXPECT_FALSE(MessagesWire::callPhoto(png));
    Bytes truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    EXPECT_FALSE(MessagesWire::callPhoto(truncated));
    Bytes twice = testing::makeJpeg(20, 20);
    const Bytes second = testing::makeJpeg(20, 20);
    twice.insert(twice.end(), second.begin(), second.end());
    EXPECT_FALSE(MessagesWire::callPhoto(twice));
    Bytes big = testing::makeJpeg(150, 150, 100);
    if (big.size() > 12288) {
        EXPECT_FALSE(MessagesWire::callPhoto(big));
    }
}

TEST(MessagesWireText, DisplayTextRemovesControlFormatAndBidi) {
    EXPECT_EQ(MessagesWire::displayText("a\u202Eb"), "ab");
    EXPECT_EQ(MessagesWire::displayText("x\ny\tz\r", true), "x\ny\tz");
    EXPECT_EQ(MessagesWire::displayText("x\ny\tz\r", false), "xyz");
    EXPECT_EQ(MessagesWire::displayText("a\u200Bb", true), "ab");
    EXPECT_EQ(MessagesWire::displayText("a\u200Bb", false), "ab");
    EXPECT_EQ(MessagesWire::displayText("caf\u00E9 \U0001F600"), "caf\u00E9 \U0001F600");
    EXPECT_EQ(MessagesWire::displayText("\U0001F468\u200D\U0001F469"), "\U0001F468\U0001F469");
    EXPECT_EQ(MessagesWire::displayText("a\u2066b\u2069c"), "abc");
}

}  // namespace
}  // namespace tandril
