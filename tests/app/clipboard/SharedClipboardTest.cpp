// The clipboard area on its own, over a memory pasteboard: the channels it keeps per device, the
// device menu's sentence, and its thread contract.
#include <gtest/gtest.h>

#include <thread>

#include "app/clipboard/ClipboardLink.h"
#include "app/clipboard/ClipboardWire.h"
#include "app/clipboard/SharedClipboard.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"
#include "platform/pasteboard/MemoryPasteboard.h"

namespace tandril {
namespace shared_clipboard_test {

using Json = nlohmann::json;

struct SharedClipboardArea : testing::Test {
    MainQueue main;
    bool namesDevices = true;
    SharedClipboard clipboard{services()};
    std::vector<Json> sent;

    SharedClipboard::Services services() {
        SharedClipboard::Services s{main};
        s.deviceName = [](const std::string& fingerprint) -> std::optional<std::string> {
            if (fingerprint == "phone") return std::string("Pixel");
            return std::nullopt;
        };
        s.namesDevices = [this] { return namesDevices; };
        return s;
    }
    void SetUp() override { clipboard.state().pasteboard = std::make_shared<MemoryPasteboard>(); }
    bool capabilities(const std::string& fingerprint, const std::string& channel) {
        const Json on = {{"type", "clipboard-capabilities"}, {"v", 1}, {"on", true}, {"reads", ClipboardWire::readsOpen}};
        return clipboard.receive(fingerprint, channel, on, [this](const Json& m) { sent.push_back(m); }, [] { return true; });
    }
};

TEST_F(SharedClipboardArea, ADeviceKeepsOnlyItsCurrentChannelAndGoesWithIt) {
    const std::string first = Uuid::random().upper(), second = Uuid::random().upper();
    ASSERT_TRUE(capabilities("phone", first));
    EXPECT_EQ(clipboard.detail("phone"),
              "Your Mac\u2019s copies go to Pixel. To send one back, choose Send Copy in its notification.");
    namesDevices = false;
    EXPECT_EQ(clipboard.detail("phone"),
              "Your Mac\u2019s copies go to your phone. To send one back, choose Send Copy in its notification.");

    // A second channel of the device replaces the first, whose end was never reported.
    ASSERT_TRUE(capabilities("phone", second));
    EXPECT_EQ(clipboard.state().channels.at("phone"), std::set<std::string>{second});
    clipboard.disconnected("phone", first);  // already let go: the device stays
    EXPECT_TRUE(clipboard.detail("phone"));
    clipboard.disconnected("phone", second);
    EXPECT_FALSE(clipboard.state().channels.count("phone"));
    EXPECT_FALSE(clipboard.detail("phone"));

    // A channel id that is not one is ignored, and counts as handled.
    EXPECT_TRUE(capabilities("phone", "not-an-id"));
    EXPECT_FALSE(clipboard.state().channels.count("phone"));
}

TEST_F(SharedClipboardArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread other([&] { clipboard.detail("phone"); });
            other.join();
        },
        "SharedClipboard::detail.*off its main queue");
}

}  // namespace shared_clipboard_test
}  // namespace tandril
