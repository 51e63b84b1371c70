// The model's files family over a real control server on loopback: the capability messages, the
// files browser opened on a phone with a real folder tree, and its reconnect when the phone returns.
#include <fstream>

#include "app/files/ManagedFilesSession.h"
#include "app/model/ModelFixture.h"
#include "support/files/BrowserPhone.h"

namespace tandril::model_test {
namespace {

namespace fs = std::filesystem;

using PhoneFiles = test::BrowserPhoneResponder<test::DeviceControlChannel>;

struct ModelFilesTest : ModelFixture {
    explicit ModelFilesTest(ManualClock* manual = nullptr) : ModelFixture(manual) {}

    test::TempFolder storage{"model-phone"};
    test::BrowserPhone phone{storage.path()};
    std::vector<std::string> titles;
    std::shared_ptr<ManagedFilesSession> shown;

    void SetUp() override {
        fs::create_directories(storage / "DCIM" / "Camera");
        std::ofstream(storage / "DCIM" / "Camera" / "a.jpg") << "a";
    }
    void wire() {
        model->deviceFiles().state().showBrowser = [this](const std::shared_ptr<ManagedFilesSession>& s, const std::string& title) {
            shown = s;
            titles.push_back(title);
        };
    }
};

TEST_F(ModelFilesTest, CapabilitiesAreRecordedAndAnswered) {
    const auto device = trust("Pixel 8");
    start();
    auto channel = link(device);
    ASSERT_TRUE(channel);
    channel->send({{"type", "file-manager-capabilities"}, {"version", true}});
    channel->send({{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", 1073741824}});
    auto answer = next(*channel);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, (Json{{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", 1073741824}}));
    EXPECT_TRUE(row(device.fingerprint())->filesSupported);
    EXPECT_FALSE(row(device.fingerprint())->fileManagerSupported);  // a boolean version does not count
    channel->send({{"type", "file-manager-capabilities"}, {"version", 1}});
    ASSERT_TRUE(main.runUntil([&] { return row(device.fingerprint())->fileManagerSupported; }, 10));
    // A transfer message without a transfer is dropped.
    channel->send({{"type", "files-ready"}, {"version", 1}});
    main.runFor(0.1);
}

TEST_F(ModelFilesTest, BrowserOpensListsAndReconnectsWhenThePhoneReturns) {
    const auto device = trust("Pixel 8");
    start();
    wire();
    std::optional<test::DeviceControlChannel> channel = link(device);
    ASSERT_TRUE(channel);
    model->deviceFiles().openNetwork(device.fingerprint());
    EXPECT_TRUE(titles.empty());  // no file manager announced yet
    channel->send({{"type", "file-manager-capabilities"}, {"version", 1}});
    ASSERT_TRUE(main.runUntil([&] { return row(device.fingerprint())->fileManagerSupported; }, 10));
    {
        PhoneFiles files(*channel, phone);
        model->deviceFiles().openNetwork(device.fingerprint());
        ASSERT_EQ(titles, std::vector<std::string>{"Files · Pixel 8 · Wi-Fi"});
        ASSERT_TRUE(main.runUntil([&] { return !*shown->loading && !shown->items->empty(); }, 15));
        shown->open(shown->items->front());
        ASSERT_TRUE(main.runUntil([&] { return !*shown->loading && shown->locations->size() == 2; }, 15));
    }
    // The phone goes away; the session stays and keeps its folder.
    channel->stopReading();
    ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.empty(); }, 15));
    model->deviceFiles().disconnected(device.fingerprint());
    EXPECT_EQ(*shown->reconnectState, ManagedFilesSession::ReconnectState::disconnected);
    // Opening again asks for a reconnect, which waits for the phone.
    model->deviceFiles().openNetwork(device.fingerprint());
    EXPECT_EQ(titles.size(), 1u);  // not ready: nothing shown
    shown->reconnect();
    EXPECT_EQ(*shown->reconnectState, ManagedFilesSession::ReconnectState::reconnecting);
    EXPECT_EQ(model->deviceFiles().state().reconnects.size(), 1u);
    channel = link(device);
    ASSERT_TRUE(channel);
    PhoneFiles files(*channel, phone);
    channel->send({{"type", "file-manager-capabilities"}, {"version", 1}});
    ASSERT_TRUE(main.runUntil([&] { return *shown->reconnectState == ManagedFilesSession::ReconnectState::none; }, 15));
    EXPECT_TRUE(*shown->connected);
    EXPECT_EQ(shown->locations->back().name, "DCIM");
    EXPECT_TRUE(model->deviceFiles().state().reconnects.empty());
}

// On a manual clock, for the reconnect's deadline.
struct ModelFilesOnManualClock : ManualTime, ModelFilesTest {
    ModelFilesOnManualClock() : ModelFilesTest(&testClock) {}
};

TEST_F(ModelFilesOnManualClock, AReconnectThatNobodyAnswersFailsAfterTwentySeconds) {
    const auto device = trust("Pixel 8");
    start();
    wire();
    auto channel = link(device);
    ASSERT_TRUE(channel);
    channel->send({{"type", "file-manager-capabilities"}, {"version", 1}});
    ASSERT_TRUE(main.runUntil([&] { return row(device.fingerprint())->fileManagerSupported; }, 10));
    model->deviceFiles().openNetwork(device.fingerprint());
    ASSERT_TRUE(shown);
    channel->stopReading();
    ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.empty(); }, 15));
    model->deviceFiles().disconnected(device.fingerprint());
    shown->reconnect();
    ASSERT_EQ(model->deviceFiles().state().reconnects.size(), 1u);
    advance(19.9);
    EXPECT_EQ(*shown->reconnectState, ManagedFilesSession::ReconnectState::reconnecting);
    advance(0.2);
    ASSERT_TRUE(main.runUntil([&] { return *shown->reconnectState == ManagedFilesSession::ReconnectState::failed; }, 30));
    EXPECT_TRUE(model->deviceFiles().state().reconnects.empty());
    EXPECT_TRUE(model->deviceFiles().state().blockedAutomaticReconnect.count(shown.get()));
    EXPECT_EQ(*shown->status, "Reconnect first");
}

}  // namespace
}  // namespace tandril::model_test
