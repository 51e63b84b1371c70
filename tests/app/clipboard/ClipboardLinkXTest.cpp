#include <gtest/gtest.h>

#include "app/clipboard/ClipboardLink.h"
#include "ClipTestImages.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/pasteboard/SystemPasteboard.h"
#include "platform/pasteboard/XClipboard.h"

namespace tandril {
namespace clipboard_link_x_test {

using Json = nlohmann::json;

// The link over the real desktop clipboard of a private X server, with xclip as the other
// application that copies and pastes.
struct ClipboardLinkXTest : ::testing::Test {
    static inline std::unique_ptr<pasteboard_test::XSession> session;
    static void SetUpTestSuite() { session = std::make_unique<pasteboard_test::XSession>(); }
    static void TearDownTestSuite() { session.reset(); }

    ManualClock clock{500};
    MainQueue main{clock};
    std::shared_ptr<SystemPasteboard> board = std::make_shared<SystemPasteboard>();
    ClipboardLink link{board, main, [this] { return clock.now(); }};
    std::vector<Json> sent;
    Uuid channel = Uuid::random();

    void SetUp() override {
        link.setTimers(false);
        feed({{"type", "clipboard-capabilities"}, {"v", 1}, {"on", true}, {"reads", "always"}});
    }
    void feed(const Json& m) {
        link.receive("phone", channel, m, [this](const Json& out) { sent.push_back(out); }, [] { return true; });
    }
    // xclip copies; the link's poll sees it once Qt has heard of the new owner.
    void copyElsewhere(const std::string& target, const std::string& bytes) {
        const long before = board->changeCount();
        session->copy(target, bytes);
        ASSERT_TRUE(session->pumpUntil([&] { return board->changeCount() > before; }));
        link.tick();
    }
    std::vector<ClipItem> items() const {
        std::vector<ClipItem> out;
        ClipAssembler a;
        for (const auto& m : sent) {
            if (m["type"] != "clipboard-item") continue;
            if (auto item = a.accept(std::get<ClipChunk>(*ClipboardWire::decode(m)), 0)) out.push_back(*item);
        }
        return out;
    }
};

TEST_F(ClipboardLinkXTest, DesktopCopiesReachTheDevice) {
    copyElsewhere("UTF8_STRING", "copied in another app \xe2\x9c\x93");
    ASSERT_EQ(items().size(), 1u);
    EXPECT_EQ(items()[0].text(), "copied in another app \xe2\x9c\x93");

    const Bytes png = clip_test::encoded(clip_test::gradient(40, 30), "png");
    copyElsewhere("image/png", std::string(png.begin(), png.end()));
    ASSERT_EQ(items().size(), 2u);
    EXPECT_EQ(items()[1], (ClipItem{ClipKind::png, png, false}));

    // A link copied in a browser is text; a copied file is not sent.
    copyElsewhere("text/uri-list", "file:///home/someone/notes.txt\r\n");
    EXPECT_EQ(items().size(), 2u);
}

TEST_F(ClipboardLinkXTest, DeviceItemsLandOnTheDesktopMarkedAndSecretsStayOutOfHistory) {
    const auto plain = ClipboardWire::chunks(ClipItem::fromText("from the phone"));
    for (const auto& m : *plain) feed(m);
    EXPECT_EQ(session->read("UTF8_STRING"), "from the phone");
    const auto targets = session->read("TARGETS");
    ASSERT_TRUE(targets);
    EXPECT_NE(targets->find("app.tandril.tandril.clipboard"), std::string::npos);
    EXPECT_EQ(targets->find("x-kde-passwordManagerHint"), std::string::npos);

    const auto secret = ClipboardWire::chunks(ClipItem::fromText("hunter2", true));
    for (const auto& m : *secret) feed(m);
    EXPECT_EQ(session->read("UTF8_STRING"), "hunter2");
    EXPECT_EQ(session->read("x-kde-passwordManagerHint"), "secret");

    link.tick();
    session->pumpUntil([] { return false; }, 0.3);
    link.tick();
    EXPECT_TRUE(items().empty());  // nothing went back

    // The secret is erased after 90 s unless replaced.
    clock.advance(90);
    link.tick();
    EXPECT_NE(session->read("UTF8_STRING"), "hunter2");
    link.tick();
    EXPECT_TRUE(items().empty());
}

}  // namespace clipboard_link_x_test
}  // namespace tandril
