#include <gtest/gtest.h>

#include "app/notifications/NotificationWire.h"
#include "support/notifications/NotificationPhone.h"
#include "support/notifications/TestImages.h"

namespace tandril {
namespace notification_wire_test {

namespace phone = notification_phone;
namespace nm = notification_message;
using Json = nlohmann::json;

const std::string sub = "6f1c2a3b-1111-4000-8000-00000000000a";

std::optional<NotificationMessage> read(const std::string& text) {
    return NotificationWire::decode(asBytes(text), 5.0);
}
std::optional<NotificationMessage> read(const Json& message) { return read(message.dump()); }

TEST(NotificationWire, PackageAndKeyChecks) {
    EXPECT_FALSE(NotificationWire::package(""));
    EXPECT_TRUE(NotificationWire::package(std::string(255, 'a')));
    EXPECT_FALSE(NotificationWire::package(std::string(256, 'a')));
    EXPECT_TRUE(NotificationWire::package("com.example_app.Chat2"));
    for (const char* bad : {"com.ex-ample", "com.ex ample", "com.ex\xC3\xA4mple"}) EXPECT_FALSE(NotificationWire::package(bad)) << bad;

    EXPECT_TRUE(NotificationWire::key(std::string(64, 'f')));
    EXPECT_FALSE(NotificationWire::key(std::string(64, 'F')));
    EXPECT_FALSE(NotificationWire::key(std::string(63, 'a')));
    EXPECT_FALSE(NotificationWire::key(std::string(65, 'a')));
    EXPECT_FALSE(NotificationWire::key(std::string(63, 'a') + "g"));
}

TEST(NotificationWire, DisplayTextDropsControlsAndFormatCharacters) {
    EXPECT_EQ(NotificationWire::displayText("Hi\nthere\xE2\x80\xAE!"), "Hithere!");   // line break, RLO
    EXPECT_EQ(NotificationWire::displayText("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9"),  // ZWJ
              "\xF0\x9F\x91\xA8\xF0\x9F\x91\xA9");
    EXPECT_EQ(NotificationWire::displayText("a\xE2\x81\xA6" "b\xC2\xAD" "c\tW\xE2\x80\x91" "Fi"), "abcW\xE2\x80\x91" "Fi");
    EXPECT_EQ(NotificationWire::displayText("ok\xFF\xC3"), "ok");
}

TEST(NotificationWire, OpenAndListAppsWriters) {
    const auto s = *Uuid::parse(sub), r = Uuid::random();
    const auto plain = NotificationWire::open(s, r, std::nullopt, "com.example.chat");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->size(), 5u);
    EXPECT_EQ((*plain)["subscription"], sub);
    EXPECT_EQ((*plain)["requestId"], r.lower());
    const auto keyed = NotificationWire::open(s, r, phone::key(1), "com.example.chat");
    ASSERT_TRUE(keyed);
    EXPECT_EQ(keyed->size(), 6u);
    EXPECT_FALSE(NotificationWire::open(s, r, std::string("ABC"), "com.example.chat"));
    EXPECT_FALSE(NotificationWire::open(s, r, std::nullopt, "bad package"));

    const auto a = NotificationWire::listApps(), b = NotificationWire::listApps();
    EXPECT_NE(a["requestId"], b["requestId"]);
    const std::string id = a["requestId"];
    EXPECT_EQ(id, Uuid::parse(id)->lower());
    EXPECT_EQ(a["type"], "notification-list-apps");
}

TEST(NotificationWire, SizeAndEnvelope) {
    // Padding with spaces inside the object keeps the message valid JSON of an exact size.
    const std::string head = R"({"type":"notification-capabilities","v":1,"notificationsV1":true)";
    const auto sized = [&](std::size_t n) { return head + std::string(n - head.size() - 1, ' ') + "}"; };
    EXPECT_TRUE(read(sized(24576)));
    EXPECT_FALSE(read(sized(24577)));

    struct Case { const char* text; bool ok; };
    const Case cases[] = {
        {R"({"type":"notification-capabilities","v":1,"notificationsV1":true})", true},
        {R"(  {"type":"notification-capabilities","v":1,"notificationsV1":true} )" "\n", true},
        {R"({"type":"notification-capabilities","v":1.0,"notificationsV1":true})", false},
        {R"({"type":"notification-capabilities","v":1e0,"notificationsV1":true})", false},
        {R"({"type":"notification-capabilities","v":"1","notificationsV1":true})", false},
        {R"({"type":"notification-capabilities","v":true,"notificationsV1":true})", false},
        {R"({"type":"notification-capabilities","v":2,"notificationsV1":true})", false},
        {R"({"type":"notification-capabilities","notificationsV1":true})", false},
        {R"({"type":"notification-capabilities","type":"notification-capabilities","v":1,"notificationsV1":true})", false},
        {R"({"type":"notification-capabilities","\u0076":1,"v":1,"notificationsV1":true})", false},
        {R"({"type":"notification-capabilities","v":1,"notificationsV1":true}x)", false},
        {R"({"type":"notification-capabilities","v":1,"notificationsV1":true,})", false},
        {R"({})", false},
        {R"([])", false},
        {R"({"type":"notification-capabilities","v":1,"notificationsV1":false})", false},
        {R"({"type":"notification-capabilities","v":1,"notificationsV1":true,"x":1})", false},
        {R"({"type":"notification-capabilities","v":1,"notificationsV1":1})", false},
        {R"({"type":"notification-capabilities","v":1,"notificationsV1":true,"o":{"a":1}})", false},
        {R"({"type":"notification-surprise","v":1})", false},
        {"{\"type\":\"notification-capabilities\",\"v\":1,\"notificationsV1\":true,\"t\":\"\xFF\"}", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read(std::string(c.text)).has_value(), c.ok) << c.text;
}

TEST(NotificationWire, NestingDepthAtTopLevel) {
    // Depth is checked by the scan before the key set: a nested "allowedApps" shows where it stops.
    const auto choose = [&](const std::string& allowed) {
        return R"({"type":"notification-choose","v":1,"subscription":")" + sub +
               R"(","onlyChosen":true,"allowedApps":)" + allowed + R"(,"conversations":false})";
    };
    EXPECT_TRUE(read(choose(R"(["a.b","a.b"])")));
    EXPECT_FALSE(read(choose(R"([[[[]]]])")));   // four deep passes the scan, fails the element check
    // Brackets inside strings do not count.
    EXPECT_TRUE(read(phone::apps(phone::uuid(), {{"a.b", "[[[[[{{{"}}, true)));
    const auto chosen = read(choose(R"(["a.b","a.b"])"));
    ASSERT_TRUE(chosen && chosen->as<nm::Choose>());
    EXPECT_EQ(chosen->as<nm::Choose>()->allowed.size(), 1u);
    // Five deep is refused by the scan itself (the parse would accept it).
    const std::string five = R"({"type":"notification-capabilities","v":1,"notificationsV1":true,"a":[[[[[1]]]]]})";
    const std::string four = R"({"type":"notification-capabilities","v":1,"notificationsV1":true,"a":[[[[1]]]]})";
    EXPECT_FALSE(read(five));
    EXPECT_FALSE(read(four));  // the extra key refuses it after the scan
}

TEST(NotificationWire, CapabilityMessages) {
    EXPECT_TRUE(read(phone::presentationCapabilities())->is<nm::PresentationCapabilities>());
    EXPECT_TRUE(read(phone::nativeCapabilities())->is<nm::NativeCapabilities>());
    EXPECT_EQ(read(phone::openCapabilities())->as<nm::OpenCapabilities>()->appWindow, false);
    EXPECT_EQ(read(phone::openCapabilities(true))->as<nm::OpenCapabilities>()->appWindow, true);
    auto textual = phone::openCapabilities();
    textual["appWindowV1"] = "yes";
    EXPECT_FALSE(read(textual));
    EXPECT_FALSE(read(phone::openCapabilities())->subscription());
}

TEST(NotificationWire, AppLists) {
    std::vector<std::pair<std::string, std::string>> list;
    for (int i = 0; i < 512; ++i) list.emplace_back("com.app" + std::to_string(i), "App");
    const auto full = read(phone::apps(phone::uuid(), list, true));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->as<nm::Apps>()->apps.size(), 512u);
    list.emplace_back("com.more", "More");
    EXPECT_FALSE(read(phone::apps(phone::uuid(), list, true)));

    for (const std::string& label : {std::string(), std::string(241, 'x')})
        EXPECT_FALSE(read(phone::apps(phone::uuid(), {{"com.a", label}}, false)));
    auto extra = phone::apps(phone::uuid(), {{"com.a", "A"}}, false);
    extra["apps"][0]["icon"] = "x";
    EXPECT_FALSE(read(extra));
}

TEST(NotificationWire, SubscriptionBoundMessagesNeedASubscription) {
    const std::vector<Json> messages = {
        phone::state(sub, "ready"), phone::reset(sub), phone::ready(sub),
        phone::remove(sub, phone::key(1), phone::uuid()), phone::result(sub, phone::uuid(), "sent"),
        phone::choose(sub, false, {}, true), phone::upsert(sub, {}),
        phone::pictureChunks(sub, phone::key(1), phone::uuid(), Bytes(10, 1))[0],
    };
    for (auto message : messages) {
        const auto good = read(message);
        ASSERT_TRUE(good) << message.dump();
        EXPECT_EQ(good->subscription(), Uuid::parse(sub));
        message["subscription"] = "{" + sub + "}";
        EXPECT_FALSE(read(message)) << message.dump();
        message.erase("subscription");
        EXPECT_FALSE(read(message)) << message.dump();
    }
    // A choice or a picture piece with a member of its own, a flag that is not one, or too many apps.
    std::vector<std::string> apps(NotificationWire::maximumAllowedApps, "a.b");
    ASSERT_TRUE(read(phone::choose(sub, true, apps, false)));
    apps.push_back("a.c");
    auto chooseExtra = phone::choose(sub, true, {}, false);
    chooseExtra["blocked"] = Json::array();
    auto chooseFlag = phone::choose(sub, true, {}, false);
    chooseFlag["onlyChosen"] = 1;
    auto chooseList = phone::choose(sub, true, {}, false);
    chooseList["allowedApps"] = "a.b";
    auto pieceExtra = phone::pictureChunks(sub, phone::key(1), phone::uuid(), Bytes(10, 1))[0];
    pieceExtra["mime"] = "image/jpeg";
    for (const auto& bad : {phone::choose(sub, true, apps, false), chooseExtra, chooseFlag, chooseList, pieceExtra}) {
        EXPECT_FALSE(read(bad)) << bad.dump().substr(0, 200);
    }
    EXPECT_TRUE(read(phone::state(sub, "permission-required")));
    EXPECT_FALSE(read(phone::state(sub, "Ready")));
    EXPECT_FALSE(read(phone::result(sub, phone::uuid(), "timeout")));
    // Upper and mixed case identifiers are read as the same UUID.
    auto upper = phone::reset(sub);
    upper["subscription"] = "6F1C2A3B-1111-4000-8000-00000000000A";
    EXPECT_EQ(read(upper)->subscription(), Uuid::parse(sub));
}

TEST(NotificationWire, PicturePieces) {
    const auto piece = [&](std::int64_t index, std::int64_t total, std::size_t size) {
        auto m = phone::pictureChunks(sub, phone::key(1), phone::uuid(), Bytes(size, 7))[0];
        m["index"] = index;
        m["total"] = total;
        return read(m);
    };
    EXPECT_TRUE(piece(7, 8, 100));
    EXPECT_FALSE(piece(0, 9, 100));
    EXPECT_FALSE(piece(0, 0, 100));
    EXPECT_FALSE(piece(8, 8, 100));
    EXPECT_FALSE(piece(-1, 8, 100));
    EXPECT_TRUE(piece(0, 1, 12288));
    auto empty = phone::pictureChunks(sub, phone::key(1), phone::uuid(), Bytes(1, 7))[0];
    empty["data"] = "";
    EXPECT_FALSE(read(empty));
    auto big = phone::pictureChunks(sub, phone::key(1), phone::uuid(), Bytes(12288, 7))[0];
    big["data"] = toBase64(Bytes(12289, 7));
    EXPECT_FALSE(read(big));
    for (const char* bad : {"QUJD\n", "QUJ", "QU=D", "QR=="}) {
        auto m = phone::pictureChunks(sub, phone::key(1), phone::uuid(), Bytes(3, 7))[0];
        m["data"] = bad;
        EXPECT_FALSE(read(m)) << bad;
    }
}

TEST(NotificationWire, UpsertFields) {
    phone::Posted p;
    p.title = "Line\none\xE2\x80\xAE";
    p.body = "";
    p.replyToken = phone::uuid();
    p.code = "12345";
    p.postedAt = 253402300799999;
    p.sound = true;
    p.picture = 8;
    const auto good = read(phone::upsert(sub, p));
    ASSERT_TRUE(good);
    const auto& n = good->as<nm::Upsert>()->notification;
    EXPECT_EQ(n.title, "Lineone");
    EXPECT_EQ(n.receivedAt, 5.0);
    EXPECT_EQ(n.code, "12345");
    EXPECT_EQ(n.postedAt, 253402300799999);
    EXPECT_EQ(n.pictureTotal, 8);
    EXPECT_TRUE(n.sound);
    EXPECT_FALSE(n.dismissToken);

    const auto refused = [&](auto change) {
        auto m = phone::upsert(sub, p);
        change(m);
        return !read(m).has_value();
    };
    EXPECT_TRUE(refused([](Json& m) { m["app"] = ""; }));
    EXPECT_TRUE(refused([](Json& m) { m["app"] = std::string(121, 'a'); }));
    EXPECT_TRUE(refused([](Json& m) { m["title"] = std::string(513, 'a'); }));
    {
        auto m = phone::upsert(sub, p);
        m["body"] = std::string(4097, 'a');
        std::string why;
        EXPECT_FALSE(NotificationWire::decode(asBytes(m.dump()), 5.0, &why));
        EXPECT_EQ(why, "a notification whose body is over 4096 bytes or not text") << "a refused body is said";
    }
    EXPECT_TRUE(refused([](Json& m) { m["replyToken"] = nullptr; }));
    EXPECT_TRUE(refused([](Json& m) { m["code"] = "ABCDEF"; }));
    EXPECT_TRUE(refused([](Json& m) { m["postedAt"] = 253402300800000; }));
    EXPECT_TRUE(refused([](Json& m) { m["postedAt"] = -1; }));
    EXPECT_TRUE(refused([](Json& m) { m["postedAt"] = 1.5; }));
    EXPECT_TRUE(refused([](Json& m) { m["postedAt"] = 18446744073709551615ULL; }));
    EXPECT_TRUE(refused([](Json& m) { m["picture"] = 0; }));
    EXPECT_TRUE(refused([](Json& m) { m["sender"] = std::string("a\0b", 3); }));
    EXPECT_TRUE(refused([](Json& m) { m["snapshot"] = 0; }));
    EXPECT_TRUE(refused([](Json& m) { m.erase("body"); }));
    EXPECT_TRUE(refused([](Json& m) { m["extra"] = 1; }));
    EXPECT_TRUE(refused([](Json& m) { m["key"] = std::string(64, 'A'); }));
    EXPECT_FALSE(refused([](Json& m) { m["title"] = ""; }));
    // Each limit is the longest text the wire allows, not one byte short of it.
    EXPECT_FALSE(refused([](Json& m) { m["app"] = std::string(120, 'a'); }));
    EXPECT_FALSE(refused([](Json& m) { m["title"] = std::string(512, 'a'); }));
    EXPECT_FALSE(refused([](Json& m) { m["body"] = std::string(4096, 'a'); }));
    EXPECT_FALSE(refused([](Json& m) { m["conversation"] = std::string(240, 'a'); }));
    EXPECT_FALSE(refused([](Json& m) { m["sender"] = std::string(240, 'a'); }));
    EXPECT_TRUE(refused([](Json& m) { m["sender"] = std::string(241, 'a'); }));
    EXPECT_TRUE(refused([](Json& m) { m["picture"] = NotificationWire::maximumPicturePieces + 1; }));
    EXPECT_TRUE(refused([](Json& m) { m["conversation"] = std::string(241, 'a'); }));
    EXPECT_TRUE(refused([](Json& m) { m["conversation"] = 7; }));
    auto named = phone::upsert(sub, p);
    named["conversation"] = "Family\xE2\x80\xAE\n" + std::string(230, 'a');
    const auto conversation = read(named);
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->as<nm::Upsert>()->notification.conversation, "Family" + std::string(230, 'a'));
}

TEST(NotificationWire, UpsertImages) {
    phone::Posted p;
    const auto withIcon = [&](const Bytes& icon) {
        p.iconPng = icon;
        return read(phone::upsert(sub, p)).has_value();
    };
    EXPECT_TRUE(withIcon(test_images::png(48, 48)));
    EXPECT_FALSE(withIcon(test_images::png(49, 48)));
    // The header claims 48 x 48 but the image data is 40 x 40: the decode does not match.
    {
        Bytes lying = test_images::png(40, 40);
        lying[19] = 48;
        lying[23] = 48;
        EXPECT_FALSE(withIcon(lying));
    }
    Bytes truncated = test_images::png(32, 32);
    truncated.resize(truncated.size() - 20);
    EXPECT_FALSE(withIcon(truncated));
    EXPECT_FALSE(withIcon(test_images::jpeg(16, 16)));
    p.iconPng.reset();

    const auto withAvatar = [&](const Bytes& avatar) {
        p.avatarPng = avatar;
        return read(phone::upsert(sub, p)).has_value();
    };
    EXPECT_TRUE(withAvatar(test_images::png(64, 64)));
    EXPECT_FALSE(withAvatar(test_images::png(65, 64)));
    // As many bytes as an avatar may hold, and one more.
    EXPECT_TRUE(withAvatar(test_images::pngOfSize(16, 16, NotificationWire::maximumAvatarBytes)));
    EXPECT_FALSE(withAvatar(test_images::pngOfSize(16, 16, NotificationWire::maximumAvatarBytes + 1)));

    // Exactly one complete image: a second PNG after the first one's end is refused.
    const auto twice = [](Bytes first, const Bytes& second) {
        first.insert(first.end(), second.begin(), second.end());
        return first;
    };
    EXPECT_FALSE(withAvatar(twice(test_images::png(8, 8), test_images::png(8, 8))));
    p.avatarPng.reset();
    EXPECT_FALSE(withIcon(twice(test_images::png(8, 8), test_images::png(8, 8))));
    // Chunks that end without the image's end chunk are no image.
    Bytes endless = test_images::png(8, 8);
    endless.resize(endless.size() - 12);
    EXPECT_FALSE(withIcon(endless));
}

TEST(NotificationWire, Pictures) {
    EXPECT_TRUE(NotificationWire::picture(test_images::jpegOfSize(720, 720, 98304)));
    EXPECT_FALSE(NotificationWire::picture(test_images::jpegOfSize(720, 720, 98305)));
    EXPECT_FALSE(NotificationWire::picture(test_images::jpeg(721, 10)));
    EXPECT_FALSE(NotificationWire::picture(test_images::png(10, 10)));
    Bytes two = test_images::jpeg(10, 10);
    const Bytes second = test_images::jpeg(10, 10);
    two.insert(two.end(), second.begin(), second.end());
    EXPECT_FALSE(NotificationWire::picture(two));
    Bytes cut = test_images::jpeg(200, 200);
    cut.erase(cut.begin() + static_cast<long>(cut.size() / 2), cut.end() - 2);
    EXPECT_FALSE(NotificationWire::picture(cut));
    // A start and an end with no image between them, and stray bytes between two markers.
    EXPECT_FALSE(NotificationWire::picture(Bytes{0xFF, 0xD8, 0xFF, 0xD9}));
    Bytes stray = test_images::jpeg(10, 10);
    ASSERT_EQ(stray[2], 0xFF);
    const std::size_t firstSegment = 4 + ((std::size_t(stray[4]) << 8) | stray[5]);
    stray.insert(stray.begin() + static_cast<long>(firstSegment), {0x00, 0x00, 0x00});
    EXPECT_FALSE(NotificationWire::picture(stray));
}

}  // namespace notification_wire_test
}  // namespace tandril
