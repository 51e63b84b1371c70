#include <gtest/gtest.h>

#include "app/clipboard/ClipboardLink.h"
#include "ClipTestImages.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/pasteboard/MemoryPasteboard.h"

namespace tandril {
namespace clipboard_link_test {

using Json = nlohmann::json;
using Item = MemoryPasteboard::Item;
using namespace clip_test;

const std::string textType{PasteboardMarkers::string};
const std::string ownMarker{PasteboardMarkers::tandril};
const std::string concealed{PasteboardMarkers::concealed};

// One control channel of a device as the link sees it: what was sent on it, and a write queue
// that holds at most 16 messages until the test lets them leave.
struct Channel {
    Uuid id = Uuid::random();
    std::vector<Json> sent;
    int pending = 0;
    bool stopped = false;

    ClipboardLink::Send send() {
        return [this](const Json& m) {
            if (stopped) return;
            sent.push_back(m);
            ++pending;
        };
    }
    ClipboardLink::Room room() {
        return [this] { return !stopped && pending < ClipboardLink::roomPerChannel; };
    }
    void written() { pending = 0; }
    std::vector<Json> of(const std::string& type) const {
        std::vector<Json> out;
        for (const auto& m : sent)
            if (m["type"] == type) out.push_back(m);
        return out;
    }
};

Json capabilities(bool on, const char* reads = "always") {
    return {{"type", "clipboard-capabilities"}, {"v", 1}, {"on", on}, {"reads", reads}};
}

struct ClipboardLinkTest : ::testing::Test {
    ManualClock clock{1000};
    MainQueue main{clock};
    std::shared_ptr<MemoryPasteboard> board = std::make_shared<MemoryPasteboard>();
    std::unique_ptr<ClipboardLink> link;

    void SetUp() override { make(false); }
    void make(bool timers) {
        link = std::make_unique<ClipboardLink>(board, main, [this] { return clock.now(); });
        link->setTimers(timers);
    }
    void hello(const std::string& device, Channel& channel, bool on = true, const char* reads = "always") {
        link->receive(device, channel.id, capabilities(on, reads), channel.send(), channel.room());
        channel.written();
    }
    void copy(const std::string& text) { board->place({{{textType, Bytes(text.begin(), text.end())}}}); }
    void copy(Item item) { board->place({std::move(item)}); }
    // The device sends an item over `channel`, chunk by chunk.
    void fromDevice(const std::string& device, Channel& channel, const ClipItem& item, const Uuid& id = Uuid::random()) {
        const auto messages = ClipboardWire::chunks(item, id);
        ASSERT_TRUE(messages);
        for (const auto& m : *messages) link->receive(device, channel.id, m, channel.send(), channel.room());
    }
    void advance(double seconds) {
        clock.advance(seconds);
        main.drain();
    }
    // Reassembles what was sent on a channel, as the device would.
    static std::vector<ClipItem> received(const Channel& channel) {
        std::vector<ClipItem> out;
        ClipAssembler a;
        for (const auto& m : channel.of("clipboard-item")) {
            const auto message = ClipboardWire::decode(m);
            if (!message) continue;
            if (auto item = a.accept(std::get<ClipChunk>(*message), 0)) out.push_back(*item);
        }
        return out;
    }
};

TEST_F(ClipboardLinkTest, OnlyCopiesMadeAfterTheDeviceTurnedOnAreSent) {
    copy("before the app");
    make(false);
    Channel phone;
    hello("A", phone, false);
    copy("while off");
    hello("A", phone, true);
    link->tick();
    EXPECT_TRUE(phone.of("clipboard-item").empty());
    copy("after");
    link->tick();
    ASSERT_EQ(received(phone).size(), 1u);
    EXPECT_EQ(received(phone)[0].text(), "after");
}

TEST_F(ClipboardLinkTest, EachChannelIsAnsweredOnceAndTheNewestRouteCarriesTheRest) {
    Channel first, second;
    hello("A", first);
    hello("A", first);
    EXPECT_EQ(first.of("clipboard-capabilities").size(), 1u);
    EXPECT_EQ(first.of("clipboard-capabilities")[0], ClipboardWire::capabilities());
    EXPECT_EQ(link->routeCount("A"), 1u);

    copy(std::string(36864 * 20, 'x'));  // 20 messages: 16 leave, 4 wait for room
    link->tick();
    EXPECT_EQ(first.of("clipboard-item").size(), 16u);
    EXPECT_EQ(link->queued("A"), 4u);

    hello("A", second);
    EXPECT_EQ(link->routeCount("A"), 2u);
    EXPECT_EQ(second.of("clipboard-capabilities").size(), 1u);
    first.written();
    link->drain();
    EXPECT_EQ(first.of("clipboard-item").size(), 16u);
    EXPECT_EQ(second.of("clipboard-item").size(), 4u);
    EXPECT_EQ(second.of("clipboard-item")[0]["index"], 16);
    EXPECT_EQ(link->queued("A"), 0u);
}

TEST_F(ClipboardLinkTest, ChunksCountOnlyFromAnAnnouncedChannelOfADeviceThatIsOn) {
    Channel announced, silent;
    fromDevice("A", silent, ClipItem::fromText("early"));
    hello("A", announced, false);
    fromDevice("A", announced, ClipItem::fromText("while off"));
    hello("A", announced, true);
    fromDevice("A", silent, ClipItem::fromText("other channel"));
    EXPECT_EQ(board->writes(), 0);
    EXPECT_TRUE(announced.of("clipboard-copied").empty());
    EXPECT_TRUE(silent.of("clipboard-copied").empty());
}

TEST_F(ClipboardLinkTest, ADeviceItemIsMarkedAcknowledgedAndNeverSentBack) {
    Channel a, b;
    hello("A", a);
    hello("B", b);
    const Uuid id = Uuid::random();
    fromDevice("A", a, ClipItem::fromText("from the phone"), id);
    ASSERT_EQ(board->items().size(), 1u);
    EXPECT_EQ(board->types(), (std::vector<std::string>{textType, ownMarker}));
    ASSERT_EQ(a.of("clipboard-copied").size(), 1u);
    EXPECT_EQ(a.of("clipboard-copied")[0], ClipboardWire::copied(id));

    fromDevice("A", a, ClipItem::fromText("secret", true));
    EXPECT_EQ(board->types(), (std::vector<std::string>{textType, ownMarker, concealed}));

    link->tick();
    EXPECT_TRUE(a.of("clipboard-item").empty());
    EXPECT_TRUE(b.of("clipboard-item").empty());

    // Even once the change count no longer names it, the marker keeps our own copy here.
    copy(Item{{textType, Bytes{'z'}}, {ownMarker, {}}});
    link->tick();
    EXPECT_TRUE(b.of("clipboard-item").empty());
}

TEST_F(ClipboardLinkTest, RecentContentIsNotSentAgainAndTwoDevicesGetTwoIdentifiers) {
    Channel a, b;
    hello("A", a);
    hello("B", b);
    fromDevice("A", a, ClipItem::fromText("seen"));
    copy("seen");  // the user copies the same text again
    link->tick();
    EXPECT_TRUE(b.of("clipboard-item").empty());

    copy("fresh");
    link->tick();
    ASSERT_EQ(a.of("clipboard-item").size(), 1u);
    ASSERT_EQ(b.of("clipboard-item").size(), 1u);
    EXPECT_NE(a.of("clipboard-item")[0]["id"], b.of("clipboard-item")[0]["id"]);
}

TEST_F(ClipboardLinkTest, SensitiveItemsAndCodesAreErasedUnlessSomethingElseWasCopied) {
    Channel a;
    hello("A", a);
    fromDevice("A", a, ClipItem::fromText("secret", true));
    advance(89.9);
    link->tick();
    EXPECT_EQ(board->clears(), 0);
    advance(0.1);
    link->tick();
    EXPECT_EQ(board->clears(), 1);
    EXPECT_TRUE(board->items().empty());
    link->tick();  // the clear is our own change: nothing is read or sent
    EXPECT_TRUE(a.of("clipboard-item").empty());

    fromDevice("A", a, ClipItem::fromText("secret again", true));
    copy("the user's own");
    advance(91);
    link->tick();
    EXPECT_EQ(board->clears(), 1);
    EXPECT_FALSE(board->items().empty());

    EXPECT_FALSE(link->copyCode("12 34"));
    const int writes = board->writes();
    EXPECT_EQ(board->writes(), writes);
    EXPECT_TRUE(link->copyCode("123456"));
    EXPECT_EQ(board->types(), (std::vector<std::string>{textType, concealed, ownMarker}));
    // A sensitive item after the code takes over the pending clear.
    advance(30);
    fromDevice("A", a, ClipItem::fromText("later secret", true));
    advance(31);
    link->tick();
    EXPECT_EQ(board->clears(), 1);
    advance(60);
    link->tick();
    EXPECT_EQ(board->clears(), 2);
    // Only the user's own copy ever left: no code, no secret.
    const auto items = received(a);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].text(), "the user's own");
}

TEST_F(ClipboardLinkTest, StatusSentencesFollowEventsAndSettings) {
    Channel a, b;
    hello("A", a, true, "open");
    hello("B", b, true, "always");
    EXPECT_EQ(link->detail("A", "Pixel"), "Your Mac\u2019s copies go to Pixel. To send one back, choose Send Copy in its notification.");
    EXPECT_EQ(link->detail("B", "Tab"), "Copy on either, paste on the other");
    EXPECT_EQ(link->detail("nobody", "X"), std::nullopt);

    copy("hello");
    link->tick();
    const Json id = a.of("clipboard-item")[0]["id"];
    link->receive("B", b.id, {{"type", "clipboard-copied"}, {"v", 1}, {"id", id}}, b.send(), b.room());
    EXPECT_EQ(link->detail("B", "Tab"), "Copy on either, paste on the other");  // not B's item
    link->receive("A", a.id, {{"type", "clipboard-copied"}, {"v", 1}, {"id", id}}, a.send(), a.room());
    EXPECT_EQ(link->detail("A", "Pixel")->rfind("Your Mac", 0), 0u);

    copy("again");
    link->tick();
    link->receive("A", a.id, ClipboardWire::copied(*Uuid::parse(a.of("clipboard-item").back()["id"].get<std::string>())),
                  a.send(), a.room());
    EXPECT_EQ(link->detail("A", "Pixel"), "Copied to Pixel");
    clock.advance(4);
    EXPECT_EQ(link->detail("A", "Pixel")->rfind("Your Mac", 0), 0u);  // shown for 4 s only

    copy(std::string(2'000'000, 'x'));
    link->tick();
    EXPECT_EQ(link->detail("A", "Pixel"), "Too large to copy to Pixel");
    EXPECT_EQ(link->detail("B", "Tab"), "Too large to copy to Tab");

    clock.advance(5);
    hello("B", b, false);
    EXPECT_EQ(link->detail("B", "Tab"), "Off on Tab. Turn it on in its Mirror or Duzu card.");
}

TEST_F(ClipboardLinkTest, TurningOffOrLosingTheLastChannelDropsTheQueue) {
    Channel a, second;
    hello("A", a);
    copy(std::string(36864 * 20, 'q'));
    link->tick();
    EXPECT_EQ(link->queued("A"), 4u);
    hello("A", a, false);
    EXPECT_EQ(link->queued("A"), 0u);

    hello("A", a, true);
    hello("A", second);
    copy(std::string(36864 * 25, 'r'));
    link->tick();
    EXPECT_GT(link->queued("A"), 0u);
    link->disconnect("A", second.id);
    EXPECT_TRUE(link->detail("A", "P"));
    EXPECT_GT(link->queued("A"), 0u);
    link->disconnect("A", a.id);
    EXPECT_EQ(link->detail("A", "P"), std::nullopt);
    EXPECT_EQ(link->queued("A"), 0u);
    EXPECT_EQ(link->sentCount(), 0u);
    // A new channel after that must announce itself again.
    hello("A", a);
    EXPECT_EQ(a.of("clipboard-capabilities").size(), 2u);
}

TEST_F(ClipboardLinkTest, TimersRunOnlyWhileThereIsWorkAndEventsExpire) {
    make(true);
    EXPECT_FALSE(link->polling());
    Channel a;
    hello("A", a, true, "open");
    EXPECT_TRUE(link->polling());
    copy(std::string(36864 * 20, 'x'));
    advance(0.5);  // the poll finds the copy
    EXPECT_EQ(a.of("clipboard-item").size(), 16u);
    EXPECT_TRUE(link->draining());
    a.written();
    advance(0.01);
    EXPECT_EQ(a.of("clipboard-item").size(), 20u);
    EXPECT_FALSE(link->draining());

    link->receive("A", a.id, ClipboardWire::copied(*Uuid::parse(a.of("clipboard-item")[0]["id"].get<std::string>())),
                  a.send(), a.room());
    EXPECT_TRUE(link->devices()->at("A").event);
    advance(4.2);
    EXPECT_FALSE(link->devices()->at("A").event);

    hello("A", a, false);
    EXPECT_FALSE(link->polling());
    EXPECT_TRUE(link->copyCode("4321"));
    EXPECT_TRUE(link->polling());  // a pending clear keeps the poll going
    advance(60.5);
    EXPECT_EQ(board->clears(), 1);
    EXPECT_FALSE(link->polling());

    link->setTimers(false);
    hello("A", a, true);
    EXPECT_FALSE(link->polling());
}

TEST_F(ClipboardLinkTest, UnansweredItemsAreBoundedOldestFirst) {
    Channel a;
    hello("A", a);
    for (int i = 0; i < 40; ++i) {
        copy("copy " + std::to_string(i));
        link->tick();
        a.written();
    }
    EXPECT_EQ(link->sentCount(), 32u);
    // The newest item's acknowledgement still counts.
    link->receive("A", a.id, ClipboardWire::copied(*Uuid::parse(a.sent.back()["id"].get<std::string>())), a.send(),
                  a.room());
    EXPECT_EQ(link->detail("A", "P"), "Copied to P");
}

TEST_F(ClipboardLinkTest, ReadsEachKindOfCopyAsTheWireCarriesIt) {
    Channel a;
    hello("A", a);
    const Bytes smallPng = encoded(gradient(20, 10), "png");
    const Bytes tiff = encoded(gradient(21, 10), "tiff");  // not the PNG above: that would be an echo
    Bytes threeByteJpeg{0xFF, 0xD8, 0xFF};
    struct Case {
        const char* what;
        Item copy;
        std::optional<ClipKind> sent;  // none: nothing sent
        bool tooLarge;
    };
    const std::string png{PasteboardMarkers::png}, jpeg{PasteboardMarkers::jpeg}, tiffType{PasteboardMarkers::tiff};
    const Case cases[] = {
        {"text of exactly 1 MiB", {{textType, Bytes(1048576, 'a')}}, ClipKind::text, false},
        {"text one byte over", {{textType, Bytes(1048577, 'b')}}, std::nullopt, true},
        {"empty text", {{textType, {}}}, std::nullopt, false},
        {"text with U+0000 over the limit", {{textType, Bytes(1048577, 0)}}, std::nullopt, false},
        {"a real PNG", {{png, smallPng}}, ClipKind::png, false},
        {"a 10 MiB PNG becomes a JPEG", {{png, paddedPng(10 * 1048576)}}, ClipKind::jpeg, false},
        {"a picture under the PNG type without its signature", {{png, encoded(gradient(9, 9), "bmp")}}, ClipKind::jpeg, false},
        {"a TIFF becomes a PNG", {{tiffType, tiff}}, ClipKind::png, false},
        {"a TIFF that does not decode", {{tiffType, Bytes(100, 7)}}, std::nullopt, false},
        {"a huge TIFF is not decoded", {{tiffType, claimedPng(30000, 30000)}}, std::nullopt, false},
        {"a 9 MiB JPEG", {{jpeg, Bytes(9 * 1048576, 0xFF)}}, std::nullopt, true},
        {"a 3-byte JPEG is read but not carried", {{jpeg, threeByteJpeg}}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        a.sent.clear();
        a.written();
        link->devices().modify([](auto& d) { d["A"].event.reset(); });
        copy(c.copy);
        link->tick();
        while (link->queued("A")) {
            a.written();
            link->drain();
        }
        const auto items = received(a);
        EXPECT_EQ(items.size(), c.sent ? 1u : 0u) << c.what;
        if (c.sent && !items.empty()) {
            EXPECT_EQ(items[0].kind, *c.sent) << c.what;
            EXPECT_FALSE(items[0].sensitive) << c.what;
        }
        EXPECT_EQ(link->devices()->at("A").event.has_value(), c.tooLarge) << c.what;
    }
}

TEST_F(ClipboardLinkTest, BadChunksNeverReachTheClipboardAndAnEchoingPhoneEndsNowhere) {
    Channel a;
    hello("A", a);
    auto messages = *ClipboardWire::chunks(ClipItem::fromText(std::string(36864 * 3, 'p')));
    const auto feed = [&](const Json& m) { link->receive("A", a.id, m, a.send(), a.room()); };
    // Out of order, duplicated, never finished.
    feed(messages[0]);
    feed(messages[2]);
    feed(messages[1]);
    feed(messages[0]);
    feed(messages[0]);
    feed(messages[1]);
    // Oversized: a chunk that claims more than the limit is not even read.
    Json big = messages[0];
    big["total"] = 1048577;
    big["count"] = 29;
    feed(big);
    EXPECT_EQ(board->writes(), 0);
    EXPECT_TRUE(a.of("clipboard-copied").empty());
    // A stalled item is dropped by the next chunk after 30 s.
    feed(messages[0]);
    feed(messages[1]);
    clock.advance(31);
    feed(messages[2]);
    EXPECT_EQ(board->writes(), 0);

    // The phone sends back everything it receives, forever: each lands once and nothing goes out.
    copy("ping");
    link->tick();
    for (int round = 0; round < 20; ++round) {
        for (const auto& item : received(a)) fromDevice("A", a, item);
        a.sent.erase(std::remove_if(a.sent.begin(), a.sent.end(), [](const Json& m) { return m["type"] == "clipboard-item"; }),
                     a.sent.end());
        link->tick();
    }
    EXPECT_EQ(board->writes(), 1);
    EXPECT_EQ(link->queued("A"), 0u);
}

}  // namespace clipboard_link_test
}  // namespace tandril
