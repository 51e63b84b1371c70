#include <gtest/gtest.h>

#include "TestHome.h"
#include "app/messages/MessagesModel.h"
#include "platform/dispatch/MainQueue.h"
#include "support/messages/MessagesPhone.h"

namespace tandril {
namespace messages_model_devices_test {

namespace phone = testing::phone;
using Load = MessagesModel::Load;

class MessagesDevicesTest : public ::testing::Test {
protected:
    ManualClock clock;
    MainQueue queue{clock, "devices-test"};
    MessagesModel model{queue};
    testing::MessagesPhone phone;
    Uuid channel = Uuid::random();
    const std::string device = "fp-7";

    void SetUp() override {
        model.attachmentCache = std::make_shared<AttachmentCache>(testing::testHome() / ("devices-" + Uuid::random().lower()));
        phone.threads.push_back(SmsThreadSummary{1, {"+15550101"}, "a", 10, 0, {}, {}});
        phone.threads.push_back(SmsThreadSummary{2, {"+15550102"}, "b", 20, 0, {}, {}});
        phone.messages[1] = {SmsMessage{5, 1, "+15550101", "x", 1, SmsBox::inbox, true, false, {}}};
    }
    void deliver() { phone.deliver(model, device, channel); }
    std::size_t count(const std::string& type) { return phone.sentOfType(type).size(); }
};

TEST_F(MessagesDevicesTest, SelectionVisibilityAndGreetings) {
    phone.partFeatures.reset();
    model.registerDevice(device, "Tab");
    EXPECT_FALSE(model.devices->at(device).connected);
    model.connect(device, "Tab S", channel, phone.sender());
    model.connect("second", "Other", Uuid::random(), [](const nlohmann::json&) {});
    EXPECT_EQ(model.selectedDevice.get(), std::optional<std::string>(device));
    // Capabilities unknown: showing the window greets nobody and lists nothing.
    model.setVisible(true);
    EXPECT_EQ(count("messages-hello"), 1u);
    EXPECT_EQ(count("messages-list-threads"), 0u);
    // The answer lists the threads, and is not answered by another greeting.
    deliver();
    EXPECT_EQ(model.devices->at(device).threadsLoad, Load::loaded());
    EXPECT_EQ(count("messages-hello"), 1u);
    EXPECT_EQ(count("messages-list-threads"), 1u);
    // Known capabilities without part features: every showing asks again.
    model.setVisible(true);
    model.setVisible(true);
    EXPECT_EQ(count("messages-hello"), 3u);
    EXPECT_EQ(count("messages-list-threads"), 3u);
    model.setVisible(false);
    model.select(device);
    EXPECT_EQ(count("messages-hello"), 3u);
    model.select("unknown-yet");
    EXPECT_EQ(model.selectedDevice.get(), std::optional<std::string>("unknown-yet"));
    EXPECT_FALSE(model.current());
    model.permissionsChanged(device);
    EXPECT_EQ(count("messages-hello"), 4u);
    model.permissionsChanged("second-unknown");
    EXPECT_EQ(count("messages-hello"), 4u);
}

TEST_F(MessagesDevicesTest, CapabilityChangesAndFirstFeatures) {
    phone.partFeatures.reset();
    model.connect(device, "Tab", channel, phone.sender());
    deliver();
    model.setVisible(true);
    deliver();
    model.open(1);
    deliver();
    EXPECT_FALSE(phone.sentOfType("messages-list-thread").back().contains("parts"));
    ASSERT_EQ(model.devices->at(device).threadsLoad, Load::loaded());
    model.receive(phone::capabilities(phone.capabilities), device, channel);
    EXPECT_EQ(model.devices->at(device).threadsLoad, Load::loaded());
    auto off = phone.capabilities;
    off.read = false;
    model.receive(phone::capabilities(off), device, channel);
    EXPECT_EQ(model.devices->at(device).threadsLoad, Load::idle());
    model.receive(phone::capabilities(phone.capabilities), device, channel);
    deliver();
    const auto pages = count("messages-list-thread");
    model.receive(phone::features(1, 1000, 8192), device, channel);
    EXPECT_EQ(count("messages-list-thread"), pages + 1);
    EXPECT_EQ(phone.sentOfType("messages-list-thread").back()["parts"], true);
    deliver();
    model.receive(phone::features(1, 2000, 8192), device, channel);
    EXPECT_EQ(count("messages-list-thread"), pages + 1);
    EXPECT_EQ(model.features->at(device).maxPartBytes, 2000);
}

TEST_F(MessagesDevicesTest, FollowingPagesAppendOnlyNewThreads) {
    model.connect(device, "Tab", channel, phone.sender());
    deliver();
    phone.answer = false;
    model.setVisible(true);
    const auto lastList = [&] {
        return *Uuid::parse(phone.sentOfType("messages-list-threads").back()["requestId"].get<std::string>());
    };
    const SmsThreadSummary one{1, {"1"}, "one", 30, 0, {}, {}}, two{2, {"2"}, "two", 20, 0, {}, {}};
    model.receive(phone::threads(lastList(), {one, two}, MessagesCursor{20, 2}), device, channel);
    model.listThreads(device, true);
    auto changed = two;
    changed.snippet = "changed";
    const SmsThreadSummary three{3, {"3"}, "three", 10, 0, {}, {}};
    model.receive(phone::threads(lastList(), {changed, three}, std::nullopt), device, channel);
    const auto& d = model.devices->at(device);
    ASSERT_EQ(d.threads.size(), 3u);
    EXPECT_EQ(d.threads[1].snippet, "two");
    EXPECT_EQ(d.threads[2].id, 3);
    EXPECT_FALSE(d.threadsNext);
    // A refused following page only turns reading off.
    model.receive(phone::threads(lastList(), {one}, MessagesCursor{30, 1}), device, channel);  // stale id: ignored
    model.listThreads(device);
    model.receive(phone::threads(lastList(), {one}, MessagesCursor{30, 1}), device, channel);
    model.listThreads(device, true);
    model.receive(phone::error(lastList(), "permission-denied"), "fp-other", channel);
    EXPECT_TRUE(model.devices->at(device).capabilities->read);
    model.receive(phone::error(lastList(), "permission-denied"), device, channel);
    EXPECT_FALSE(model.devices->at(device).capabilities->read);
    EXPECT_EQ(model.devices->at(device).threadsLoad, Load::loaded());
}

TEST_F(MessagesDevicesTest, ANumberWithoutDigitsAdoptsNoThread) {
    model.connect(device, "Tab", channel, phone.sender());
    deliver();
    model.setVisible(true);
    deliver();
    model.startNewMessage();
    model.draftAddress = std::optional<std::string>("*#*");
    ASSERT_TRUE(model.send("hi"));
    deliver();
    EXPECT_FALSE(model.conversation.get());
    EXPECT_EQ(model.draftAddress.get(), std::optional<std::string>("*#*"));
}

TEST_F(MessagesDevicesTest, ConversationThatCannotBeListedSaysWhy) {
    model.connect(device, "Tab", channel, phone.sender());
    deliver();
    model.setVisible(true);
    deliver();
    model.open(1);
    deliver();
    model.disconnect(device, channel);
    model.select(device);
    model.open(2);
    ASSERT_TRUE(model.conversation.get());
    EXPECT_EQ(model.conversation.get()->load, Load::failed("Android isn\u2019t connected."));
    EXPECT_EQ(MessagesModel::reasonText(model.conversation.get()->load.reason), "Android isn\u2019t connected.");
}

}  // namespace messages_model_devices_test
}  // namespace tandril
