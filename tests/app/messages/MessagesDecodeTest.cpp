#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "app/messages/JpegFacts.h"
#include "app/messages/MessagesWire.h"
#include "support/messages/MessagesPhone.h"

namespace tandril {
namespace {

using nlohmann::json;
namespace phone = testing::phone;

const std::string rid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";

std::optional<MessagesInbound> decode(const json& o) { return MessagesWire::decode(phone::dump(o)); }

json capabilities() {
    return json{{"type", "messages-capabilities"}, {"v", 1}, {"sms", true}, {"read", true}, {"send", true}, {"receive", true},
                {"mms", true}, {"rcs", false}, {"maxThreads", 50}, {"maxMessages", 100}, {"maxTextBytes", 1000}};
}
json summary() {
    return json{{"threadId", 1}, {"addresses", {"+15550100"}}, {"snippet", "hi"}, {"date", 5}, {"unread", 0}};
}
json threads(json list) { return json{{"type", "messages-threads"}, {"v", 1}, {"requestId", rid}, {"threads", list}}; }
json msg() {
    return json{{"id", 3}, {"threadId", 9}, {"address", "555"}, {"body", "a\nb"}, {"date", 7}, {"box", "inbox"}, {"read", false}};
}
json thread(json list) {
    return json{{"type", "messages-thread"}, {"v", 1}, {"requestId", rid}, {"threadId", 9}, {"messages", list}};
}
json withPart(json part) {
    auto m = msg();
    m["parts"] = json::array({part});
    return thread(json::array({m}));
}
json partData(std::int64_t offset, std::int64_t total, const std::string& data) {
    return json{{"type", "messages-part-data"}, {"v", 1}, {"requestId", rid}, {"offset", offset}, {"total", total}, {"data", data}};
}

TEST(MessagesDecode, EntryRules) {
    auto ok = capabilities();
    EXPECT_TRUE(decode(ok));
    for (const json& v : {json(2), json("1"), json(true)}) {
        auto o = ok;
        o["v"] = v;
        EXPECT_FALSE(decode(o)) << v;
    }
    auto noV = ok;
    noV.erase("v");
    EXPECT_FALSE(decode(noV));
    EXPECT_FALSE(decode(json::array({ok})));
    for (const char* type : {"messages-typing", "Messages-Capabilities"}) {
        auto o = ok;
        o["type"] = type;
        EXPECT_FALSE(decode(o)) << type;
    }
    // The size test comes before parsing.
    const std::string padded = R"({"type":"messages-call-missed","v":1})";
    std::string exact = padded;
    exact.insert(exact.size() - 1, std::string(24576 - padded.size(), ' '));
    ASSERT_EQ(exact.size(), 24576u);
    EXPECT_TRUE(MessagesWire::decode(asBytes(exact)));
    exact.insert(exact.size() - 1, 1, ' ');
    EXPECT_FALSE(MessagesWire::decode(asBytes(exact)));
    EXPECT_FALSE(MessagesWire::decode(asBytes(R"({"type":"messages-call-missed","v":1,"v":1})")));
}

TEST(MessagesDecode, CapabilitiesAndFeatures) {
    auto caps = capabilities();
    caps["maxThreads"] = 500;
    caps["maxTextBytes"] = 9000;
    const auto read = decode(caps);
    ASSERT_TRUE(read);
    const auto& c = read->as<MessagesInbound::Capabilities>()->capabilities;
    EXPECT_EQ(c.maxThreads, 100);
    EXPECT_EQ(c.maxMessages, 100);
    EXPECT_EQ(c.maxTextBytes, 2000);
    for (auto change : std::vector<std::function<void(json&)>>{[](json& o) { o["requestId"] = rid; }, [](json& o) { o.erase("rcs"); },
                                                            [](json& o) { o["mms"] = 1; }, [](json& o) { o["maxThreads"] = 0; },
                                                            [](json& o) { o["maxThreads"] = -1; }}) {
        auto o = capabilities();
        change(o);
        EXPECT_FALSE(decode(o)) << o;
    }
    const auto features = decode(json{{"type", "messages-features"}, {"v", 1}, {"parts", 2}, {"maxPartBytes", 100}, {"chunkBytes", 65536}});
    ASSERT_TRUE(features);
    EXPECT_EQ(features->as<MessagesInbound::Features>()->features, (MessagesFeatures{2, 100, 8192}));
    EXPECT_FALSE(decode(json{{"type", "messages-features"}, {"v", 1}, {"parts", 2}, {"maxPartBytes", 0}, {"chunkBytes", 1}}));
}

TEST(MessagesDecode, ThreadPages) {
    json hundred = json::array();
    for (int i = 0; i < 100; ++i) hundred.push_back(summary());
    EXPECT_TRUE(decode(threads(hundred)));
    hundred.push_back(summary());
    EXPECT_FALSE(decode(threads(hundred)));
    const auto empty = decode(threads(json::array()));
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->as<MessagesInbound::Threads>()->threads.empty());
    EXPECT_FALSE(empty->as<MessagesInbound::Threads>()->next);
    // A cursor is its two members exactly: one missing or one more refuses the page.
    for (const json& next : {json{{"beforeDate", 5}}, json{{"beforeDate", 5}, {"beforeId", 6}, {"beforeKey", 7}}}) {
        auto page = threads(json::array());
        page["next"] = next;
        EXPECT_FALSE(decode(page)) << next;
    }
    auto cursor = threads(json::array());
    cursor["next"] = json{{"beforeDate", 5}, {"beforeId", 6}};
    EXPECT_EQ(decode(cursor)->as<MessagesInbound::Threads>()->next, (MessagesCursor{5, 6}));

    const std::vector<std::function<void(json&)>> refused{
        [](json& s) { s["addresses"] = json(std::vector<std::string>(17, "1")); },
        [](json& s) { s["unread"] = 2147483648ll; },
        [](json& s) { s["unread"] = -1; },
        [](json& s) { s["threadId"] = 0; },
        [](json& s) { s["snippet"] = std::string(257, 'x'); },
        [](json& s) { s["addresses"] = {"1", "2"}, s["names"] = {"A"}; },
        [](json& s) { s["groups"] = {""}; },
        [](json& s) { s["names"] = json::array(); },
        [](json& s) { s["extra"] = 1; },
        [](json& s) { s["groups"] = json(std::vector<std::string>(9, "g")); },
    };
    // A conversation over the limits refuses its whole page: the page lists nothing, not even the
    // good entries, and carries no cursor; it says how many entries failed.
    for (const auto& change : refused) {
        auto s = summary();
        change(s);
        auto other = summary();
        other["threadId"] = 77;
        auto page = threads(json::array({other, s, 5}));
        page["next"] = json{{"beforeDate", 5}, {"beforeId", 6}};
        const auto read = decode(page);
        ASSERT_TRUE(read) << s;
        const auto* told = read->as<MessagesInbound::Threads>();
        EXPECT_TRUE(told->threads.empty()) << s;
        EXPECT_FALSE(told->next) << s;
        EXPECT_EQ(told->refused, 2u) << s;
    }
    auto bare = summary();
    bare["addresses"] = json::array();
    bare["names"] = json::array();
    EXPECT_TRUE(decode(threads(json::array({bare}))));
    auto named = summary();
    named["addresses"] = {"5\u202E55"};
    named["names"] = {"Al\u200Bice"};
    named["groups"] = {"Family"};
    const auto read = decode(threads(json::array({named})));
    ASSERT_TRUE(read);
    const auto& t = read->as<MessagesInbound::Threads>()->threads[0];
    EXPECT_EQ(t.addresses[0], "555");
    EXPECT_EQ(t.names[0], "Alice");
    EXPECT_EQ(t.groups, std::vector<std::string>{"Family"});
    EXPECT_TRUE(t.known());
}

// Each answer is read whole or not at all: a key it does not know, a missing one or a bound passed refuses it.
TEST(MessagesDecode, AnAnswerWithAKeyOrSizeItDoesNotKnowIsRefused) {
    json pageOfMessages = json::array();
    for (int i = 0; i < 200; ++i) {
        auto m = msg();
        m["id"] = i;
        pageOfMessages.push_back(m);
    }
    ASSERT_TRUE(decode(thread(pageOfMessages)));
    auto overfull = pageOfMessages;
    overfull.push_back(msg());
    auto messageExtra = msg();
    messageExtra["starred"] = true;
    auto messageShort = msg();
    messageShort.erase("read");
    auto threadsExtra = threads(json::array());
    threadsExtra["total"] = 1;
    auto threadExtra = thread(json::array({msg()}));
    threadExtra["total"] = 1;
    auto threadWithout = thread(json::array({msg()}));
    threadWithout.erase("threadId");
    auto partExtra = partData(0, 10, "");
    partExtra["crc"] = 1;
    const json markedExtra{{"type", "messages-marked"}, {"v", 1}, {"requestId", rid}, {"status", "done"}, {"count", 1}};
    auto callResultExtra = markedExtra;
    callResultExtra["type"] = "messages-call-result";
    const json missedLong{{"type", "messages-call-missed"}, {"v", 1}, {"address", std::string(65, '1')}};
    const json missedNameLong{{"type", "messages-call-missed"}, {"v", 1}, {"name", std::string(65, 'a')}};
    const std::vector<std::pair<std::string, json>> cases{
        {"a message with a key of its own", thread(json::array({messageExtra}))},
        {"a message without its read flag", thread(json::array({messageShort}))},
        {"a page of conversations with a key of its own", threadsExtra},
        {"a conversation's page with a key of its own", threadExtra},
        {"a conversation's page without its conversation", threadWithout},
        {"a conversation's page over 200 messages", thread(overfull)},
        {"a part's data with a key of its own", partExtra},
        {"a read mark's answer with a key of its own", markedExtra},
        {"a call's result with a key of its own", callResultExtra},
        {"a missed call from an address over the bound", missedLong},
        {"a missed call from a name over the bound", missedNameLong},
    };
    for (const auto& [what, answer] : cases) {
        EXPECT_FALSE(decode(answer)) << what;
    }
    EXPECT_TRUE(decode(json{{"type", "messages-call-missed"}, {"v", 1}, {"address", std::string(64, '1')},
                            {"name", std::string(64, 'a')}}));
}

TEST(MessagesDecode, ThreadMessagesAndParts) {
    const auto read = decode(thread(json::array({msg()})));
    ASSERT_TRUE(read);
    const auto& m = read->as<MessagesInbound::Thread>()->messages[0];
    EXPECT_EQ(m.body, "a\nb");
    EXPECT_FALSE(m.truncated);
    auto other = msg();
    other["threadId"] = 8;
    EXPECT_FALSE(decode(thread(json::array({other}))));
    auto truncated = msg();
    truncated["truncated"] = true;
    EXPECT_TRUE(decode(thread(json::array({truncated})))->as<MessagesInbound::Thread>()->messages[0].truncated);
    truncated["truncated"] = false;
    EXPECT_FALSE(decode(thread(json::array({truncated}))));
    auto archived = msg();
    archived["box"] = "archived";
    EXPECT_FALSE(decode(thread(json::array({archived}))));

    auto parts = msg();
    parts["parts"] = json::array();
    EXPECT_FALSE(decode(thread(json::array({parts}))));
    for (int i = 0; i < 10; ++i) parts["parts"].push_back(json{{"id", i}, {"mime", "image/png"}});
    EXPECT_TRUE(decode(thread(json::array({parts}))));
    parts["parts"].push_back(json{{"id", 10}, {"mime", "image/png"}});
    EXPECT_FALSE(decode(thread(json::array({parts}))));

    EXPECT_FALSE(decode(withPart(json{{"id", 1}})));
    EXPECT_FALSE(decode(withPart(json{{"id", 1}, {"mime", "image/JPEG"}})));
    EXPECT_FALSE(decode(withPart(json{{"id", 1}, {"mime", "image/png"}, {"kind", "x"}})));
    EXPECT_FALSE(decode(withPart(json{{"id", 1}, {"mime", "image/png"}, {"size", -1}})));
    const auto plain = decode(withPart(json{{"id", 1}, {"mime", "image/png"}}));
    ASSERT_TRUE(plain);
    const auto& part = plain->as<MessagesInbound::Thread>()->messages[0].parts[0];
    EXPECT_FALSE(part.name);
    EXPECT_FALSE(part.size);
}

TEST(MessagesDecode, PartNamesBecomeBareFileNames) {
    using Name = std::optional<std::optional<std::string>>;
    const Name none{std::optional<std::string>()};
    const auto name = [](const std::string& raw) -> Name {
        const auto read = decode(withPart(json{{"id", 1}, {"mime", "image/png"}, {"name", raw}}));
        if (!read) return std::nullopt;
        return read->as<MessagesInbound::Thread>()->messages[0].parts[0].name;
    };
    EXPECT_EQ(name(std::string(128, 'a')), Name(std::string(128, 'a')));
    EXPECT_EQ(name(std::string(129, 'a')), Name());
    EXPECT_EQ(name("../a/b.jpg"), Name(std::string("b.jpg")));
    EXPECT_EQ(name("C:\\Users\\me\\pic.png"), Name(std::string("pic.png")));
    EXPECT_EQ(name("..."), none);
    EXPECT_EQ(name("///"), none);
    EXPECT_EQ(name(".."), none);
    EXPECT_EQ(name("a:b.txt"), Name(std::string("a-b.txt")));
    EXPECT_EQ(name("  ..my .photo. "), Name(std::string("my .photo.")));
    EXPECT_EQ(name(std::string("a\u202E/\0evil", 10)), Name(std::string("evil")));
}

TEST(MessagesDecode, PartDataAndErrors) {
    auto first = partData(0, 10, toBase64(Bytes(4, 1)));
    first["mime"] = "image/jpeg";
    first["width"] = 4;
    first["height"] = 3;
    first["durationMs"] = 0;
    const auto read = decode(first);
    ASSERT_TRUE(read);
    const auto& chunk = read->as<MessagesInbound::PartData>()->chunk;
    EXPECT_EQ(chunk.data.size(), 4u);
    EXPECT_EQ(chunk.width, 4);
    EXPECT_EQ(chunk.durationMs, 0);
    auto later = first;
    later["offset"] = 8192;
    later["total"] = 9000;
    EXPECT_FALSE(decode(later));
    EXPECT_TRUE(decode(partData(8192, 9000, toBase64(Bytes(100, 1)))));
    EXPECT_FALSE(decode(partData(8, 10, toBase64(Bytes(3, 1)))));
    EXPECT_FALSE(decode(partData(INT64_MAX, INT64_MAX, toBase64(Bytes(1, 1)))));
    EXPECT_FALSE(decode(partData(0, 20000, std::string(10925, 'A'))));
    EXPECT_TRUE(decode(partData(0, 20000, toBase64(Bytes(8192, 7)))));
    EXPECT_FALSE(decode(partData(0, 20000, toBase64(Bytes(8193, 7)))));
    auto broken = toBase64(Bytes(30, 1));
    broken.insert(8, 1, '\n');
    EXPECT_FALSE(decode(partData(0, 100, broken)));
    EXPECT_FALSE(decode(partData(0, 100, "AAA")));
    auto zeroWidth = partData(0, 10, "");
    zeroWidth["width"] = 0;
    EXPECT_FALSE(decode(zeroWidth));
    EXPECT_TRUE(decode(partData(0, 0, "")));

    const auto error = [](json extra) {
        json o{{"type", "messages-part-error"}, {"v", 1}, {"requestId", rid}, {"reason", "busy"}};
        if (extra.is_object()) o.update(extra);
        return decode(o);
    };
    EXPECT_TRUE(error({}));
    EXPECT_TRUE(error({{"mode", json{{"any", json::array()}}}}));
    EXPECT_FALSE(error({{"reason", "gone"}}));
    EXPECT_FALSE(error({{"other", 1}}));
    EXPECT_FALSE(error({{"requestId", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"}}));
    EXPECT_FALSE(error({{"requestId", "{0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9}"}}));
}

TEST(MessagesDecode, SendOutcomesErrorsAndStatuses) {
    const auto sent = [](json extra) {
        json o{{"type", "messages-sent"}, {"v", 1}, {"requestId", rid}, {"status", "sent"}};
        if (extra.is_object()) o.update(extra);
        return decode(o);
    };
    ASSERT_TRUE(sent({}));
    EXPECT_FALSE(sent({})->as<MessagesInbound::Sent>()->failure);
    EXPECT_EQ(sent({{"status", "failed"}, {"reason", "timeout"}})->as<MessagesInbound::Sent>()->failure, "timeout");
    EXPECT_EQ(sent({{"status", "failed"}, {"reason", "error--42"}})->as<MessagesInbound::Sent>()->failure, "error--42");
    EXPECT_FALSE(sent({{"reason", "timeout"}}));
    EXPECT_FALSE(sent({{"status", "failed"}}));
    EXPECT_FALSE(sent({{"status", "failed"}, {"reason", "unavailable"}}));
    EXPECT_FALSE(sent({{"status", "queued"}}));
    EXPECT_FALSE(sent({{"requestId", "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9"}}));

    const auto error = [](const char* reason) {
        return decode(json{{"type", "messages-error"}, {"v", 1}, {"requestId", rid}, {"reason", reason}});
    };
    EXPECT_TRUE(error("permission-denied"));
    EXPECT_TRUE(error("unavailable"));
    EXPECT_FALSE(error("busy"));

    json marked{{"type", "messages-marked"}, {"v", 1}, {"requestId", rid}, {"status", std::string(40, 's')}};
    EXPECT_TRUE(decode(marked)->as<MessagesInbound::Marked>());
    marked["status"] = "";
    EXPECT_TRUE(decode(marked));
    marked["status"] = std::string(41, 's');
    EXPECT_FALSE(decode(marked));
    marked["status"] = "done";
    marked["type"] = "messages-call-result";
    EXPECT_EQ(decode(marked)->as<MessagesInbound::CallResult>()->status, "done");
}

TEST(MessagesDecode, IncomingTexts) {
    const auto incoming = [](json extra) {
        json o{{"type", "messages-incoming"}, {"v", 1}, {"address", "55\t5"}, {"body", "x\ny"}, {"date", 1}, {"dateSent", 2}};
        if (extra.is_object()) o.update(extra);
        return decode(o);
    };
    const auto plain = incoming({});
    ASSERT_TRUE(plain);
    const auto& m = plain->as<MessagesInbound::Incoming>()->message;
    EXPECT_EQ(m.address, "555");
    EXPECT_EQ(m.body, "x\ny");
    EXPECT_FALSE(m.code);
    EXPECT_EQ(incoming({{"code", "123456"}})->as<MessagesInbound::Incoming>()->message.code, "123456");
    EXPECT_TRUE(incoming({{"code", "AB12CD"}}));
    for (const json& bad : {json("123456789"), json("ab12cd"), json("A1B2"), json(123456), json("ABCDEF")})
        EXPECT_FALSE(incoming({{"code", bad}})) << bad;
    EXPECT_TRUE(incoming({{"truncated", true}})->as<MessagesInbound::Incoming>()->message.truncated);
    EXPECT_FALSE(incoming({{"truncated", false}}));
    EXPECT_FALSE(incoming({{"requestId", rid}}));
    EXPECT_FALSE(incoming({{"body", std::string(4001, 'b')}}));
}

TEST(MessagesDecode, CallEvents) {
    const auto call = [](json extra) {
        json o{{"type", "messages-call"}, {"v", 1}, {"state", "ringing"}};
        if (extra.is_object()) o.update(extra);
        return decode(o);
    };
    const auto ringing = call({});
    ASSERT_TRUE(ringing);
    EXPECT_FALSE(ringing->as<MessagesInbound::Call>()->address);
    EXPECT_FALSE(call({{"state", "dialing"}}));
    EXPECT_FALSE(call({{"address", std::string(65, '1')}}));
    EXPECT_EQ(call({{"name", "Bo\u202Eb"}})->as<MessagesInbound::Call>()->name, "Bob");
    EXPECT_FALSE(call({{"requestId", rid}}));

    const Bytes jpeg = testing::makeJpeg(64, 64);
    const auto photo = [&](const std::string& address, const std::string& data) {
        return decode(json{{"type", "messages-call-photo"}, {"v", 1}, {"address", address}, {"photo", data}});
    };
    const auto good = photo("+1555", toBase64(jpeg));
    ASSERT_TRUE(good);
    EXPECT_EQ(good->as<MessagesInbound::CallPhoto>()->jpeg, jpeg);
    EXPECT_FALSE(photo("", toBase64(jpeg)));
    EXPECT_FALSE(photo("+1555", "not base64!"));
    EXPECT_FALSE(photo("+1555", toBase64(testing::makeJpeg(200, 100, 20))));
    EXPECT_FALSE(photo("+1555", std::string(16385, 'A')));

    EXPECT_TRUE(decode(json{{"type", "messages-call-missed"}, {"v", 1}}));
    EXPECT_FALSE(decode(json{{"type", "messages-call-missed"}, {"v", 1}, {"when", 1}}));
}

// What a JPEG's bytes hold: one image decoded whole, with its size; one larger than the side asked
// for only measured, still one image and not counted complete; a second image after the first
// counted; a cut one incomplete; bytes that are no JPEG nothing.
TEST(JpegFactsRead, CountsMeasuresAndJudgesTheFirstImage) {
    const Bytes small = testing::makeJpeg(64, 48);
    const auto whole = JpegFacts::read(small);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->imageCount, 1);
    EXPECT_TRUE(whole->firstComplete);
    EXPECT_EQ(whole->width, 64u);
    EXPECT_EQ(whole->height, 48u);

    const auto large = JpegFacts::read(testing::makeJpeg(300, 200), 192);
    ASSERT_TRUE(large);
    EXPECT_EQ(large->imageCount, 1);
    EXPECT_FALSE(large->firstComplete);
    EXPECT_EQ(large->width, 300u);
    EXPECT_EQ(large->height, 200u);

    Bytes two = small;
    two.insert(two.end(), small.begin(), small.end());
    const auto both = JpegFacts::read(two);
    ASSERT_TRUE(both);
    EXPECT_EQ(both->imageCount, 2);

    const auto cut = JpegFacts::read(Bytes(small.begin(), small.begin() + std::ptrdiff_t(small.size() * 2 / 3)));
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->firstComplete);
    EXPECT_FALSE(JpegFacts::read(Bytes{'n', 'o', ' ', 'j', 'p', 'e', 'g', '!'}));
}

TEST(MessagesDecode, RecordEquality) {
    SmsThreadSummary a{1, {"1"}, "s", 1, 0, {}, {}};
    EXPECT_FALSE(a.unread());
    a.unreadCount = 1;
    EXPECT_TRUE(a.unread());
    a.names = {"", ""};
    EXPECT_FALSE(a.known());
    a.names = {"", "Al"};
    EXPECT_TRUE(a.known());
    const SmsPart png{1, "image/png", std::nullopt, std::nullopt};
    EXPECT_TRUE(png.isImage() && png.isVisual());
    EXPECT_TRUE((SmsPart{1, "video/mp4", {}, {}}).isVisual());
    EXPECT_FALSE((SmsPart{1, "Image/PNG", {}, {}}).isVisual());
    EXPECT_FALSE((SmsPart{1, "application/pdf", {}, {}}).isVisual());
    EXPECT_TRUE((SmsPart{1, "image/", {}, {}}).isImage());
    EXPECT_FALSE(smsBoxFromRaw("Inbox"));
    EXPECT_FALSE(partVariantFromRaw("thumbnail"));
    const SmsPart noSize{1, "a/b", std::nullopt, std::nullopt}, zero{1, "a/b", std::nullopt, 0};
    EXPECT_NE(noSize, zero);
    EXPECT_EQ((std::unordered_set<SmsPart>{noSize, zero}.size()), 2u);
    EXPECT_EQ((SmsPart{1, "a/b", "\xC3\xA9", {}}), (SmsPart{1, "a/b", "e\xCC\x81", {}}));
    const auto id = *Uuid::parse(rid);
    // Statuses are texts too: canonically equivalent forms are one status.
    EXPECT_EQ((MessagesInbound{MessagesInbound::CallResult{id, "\xC3\xA9"}}),
              (MessagesInbound{MessagesInbound::CallResult{id, "e\xCC\x81"}}));
    EXPECT_EQ((MessagesInbound{MessagesInbound::Marked{id, "\xC3\xA9"}}),
              (MessagesInbound{MessagesInbound::Marked{id, "e\xCC\x81"}}));
    EXPECT_NE((MessagesInbound{MessagesInbound::Marked{id, "read"}}), (MessagesInbound{MessagesInbound::Marked{id, "unread"}}));
    const MessagesInbound one{MessagesInbound::PartData{id, PartChunk{0, 2, {1, 2}, {}, {}, {}, {}}}};
    const MessagesInbound two{MessagesInbound::PartData{id, PartChunk{0, 2, {1, 3}, {}, {}, {}, {}}}};
    EXPECT_NE(one, two);
}

}  // namespace
}  // namespace tandril
