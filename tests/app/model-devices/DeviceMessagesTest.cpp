// Device messages through the real model and a phone over loopback: capability announcements,
// device information, session requests against the peer clock, and pauses that outlive a restart.
#include <gtest/gtest.h>

#include "app/model/ModelFixture.h"
#include "app/devices/Devices.h"
#include "app/camera/area/CameraArea.h"
#include "app/link/ControlChannels.h"
#include "app/messages/MessagesModel.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/sessions/SessionOutcome.h"
#include "control-link/LinkClosing.h"
#include "platform/crypto/Uuid.h"

namespace tandril::model_test {
namespace {

using Clock = std::chrono::system_clock;

struct DeviceMessages : ModelFixture {
    test::DeviceIdentity phone = trust("Pixel 8");
    std::optional<test::DeviceControlChannel> channel;

    void SetUp() override {
        start();
        channel = link(phone);
        ASSERT_TRUE(channel);
    }

    // Sends the messages, then a marker whose answer proves every message before it was handled.
    void handled(const std::vector<Json>& messages) {
        for (const auto& message : messages) ASSERT_TRUE(channel->send(message));
        ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
        // What the messages themselves caused (a session's start and stop, say) may come first.
        for (int i = 0; i < 16; ++i) {
            const auto marker = next(*channel);
            ASSERT_TRUE(marker);
            if ((*marker)["type"] == "mode-resume-capabilities") return;
        }
        FAIL() << "no answer to the marker";
    }
    std::string fp() const { return phone.fingerprint(); }
};

TEST_F(DeviceMessages, FilesCapabilitiesAreRecordedAndAnswered) {
    handled({{{"type", "file-manager-capabilities"}, {"version", 2}},
             {{"type", "file-manager-capabilities"}, {"version", 1}, {"more", 1}},
             {{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", 1024}},
             {{"type", "files-capabilities"}, {"version", true}, {"maxFileBytes", 1073741824u}}});
    EXPECT_FALSE(row(fp())->fileManagerSupported);
    EXPECT_FALSE(row(fp())->filesSupported);

    handled({{{"type", "file-manager-capabilities"}, {"version", 1}}});
    EXPECT_TRUE(row(fp())->fileManagerSupported);

    ASSERT_TRUE(channel->send({{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", 1073741824u}}));
    const auto reply = next(*channel);
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, (Json{{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", 1073741824u}}));
    EXPECT_TRUE(row(fp())->filesSupported);

    // Signed out, an identity-link announcement is recorded but nothing is asked of the phone.
    handled({{{"type", "device-identity-link-capabilities"}, {"version", 2}, {"x", 1}}});
    EXPECT_TRUE(model->controlChannels().state().identityLinkCapable.empty());
    handled({{{"type", "device-identity-link-capabilities"}, {"version", 2}}});
    EXPECT_EQ(model->controlChannels().state().identityLinkCapable.size(), 1u);

    // A link that does not verify is not answered and stores nothing.
    handled({{{"type", "device-identity-link"}, {"version", 1}, {"local", fp()}, {"account", std::string(64, 'c')}}});
    EXPECT_FALSE(defaults->contains("device-associations.v1"));
}

TEST_F(DeviceMessages, DeviceInfoAnswersTheKeyAndRecordsTheUSBHost) {
    const std::string key(64, 'a');
    const auto macKey = model->devices().deviceKey(fp());
    handled({{{"type", "device-info"}, {"version", 1}, {"name", "SM-F966B"}, {"deviceKey", std::string(64, 'A')}},
             {{"type", "device-info"}, {"version", 1}, {"name", "SM-F966B"}, {"deviceKey", std::string(63, 'a')}}});
    EXPECT_EQ(row(fp())->displayName(), "Galaxy Z Fold7");

    ASSERT_TRUE(channel->send({{"type", "device-info"}, {"version", 1}, {"name", "SM-F966B"}, {"deviceKey", key}}));
    if (macKey) {
        const auto reply = next(*channel);
        ASSERT_TRUE(reply);
        EXPECT_EQ(*reply, (Json{{"type", "mac-device-info"}, {"version", 1}, {"deviceKey", *macKey}}));
    }

    const auto reportAfter = [&](const Json& host) {
        handled({{{"type", "device-info"}, {"version", 1}, {"name", "Pixel"}, {"usbHost", host}}});
        const auto& reports = model->cableArea().state().usbHostReports.get();
        const auto found = reports.find(fp());
        return found == reports.end() ? std::nullopt : std::optional(found->second);
    };
    const auto before = Clock::now();
    auto report = reportAfter({{"connected", true}, {"agoMs", 90000000}});
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->connected);
    EXPECT_LE(report->since, before - std::chrono::hours(24) + std::chrono::seconds(1));
    EXPECT_GE(report->since, before - std::chrono::hours(24) - std::chrono::seconds(30));
    report = reportAfter({{"connected", false}, {"agoMs", -5}});
    ASSERT_TRUE(report);
    EXPECT_FALSE(report->connected);
    EXPECT_GE(report->since, before);
    report = reportAfter({{"connected", "yes"}, {"agoMs", 1e308}});
    EXPECT_FALSE(report->connected);  // unchanged
    report = reportAfter({{"connected", true}, {"agoMs", -1e308}});
    EXPECT_TRUE(report->connected);

    // The report goes with the connection.
    channel->stopReading();
    ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.empty(); }, 15));
    EXPECT_TRUE(model->cableArea().state().usbHostReports->empty());
}

// Messages lists a linked phone under its row's name, also when the phone's own report renames the
// row after the link.
TEST_F(DeviceMessages, MessagesTakesTheNameTheDeviceReportGivesTheRow) {
    const auto listed = [&] {
        const auto& devices = model->messages().devices.get();
        const auto found = devices.find(fp());
        return found == devices.end() ? std::string("(not listed)") : found->second.name;
    };
    EXPECT_EQ(listed(), row(fp())->displayName());
    handled({{{"type", "device-info"}, {"version", 1}, {"name", "SM-F966B"}}});
    ASSERT_EQ(row(fp())->displayName(), "Galaxy Z Fold7");
    EXPECT_EQ(listed(), "Galaxy Z Fold7");
}

TEST_F(DeviceMessages, ABackgroundProblemBecomesTheDevicesOutcomeUntilItClears) {
    const auto info = [](std::optional<std::string> cause) {
        Json message{{"type", "device-info"}, {"version", 1}, {"name", "Pixel"}};
        if (cause) message["background"] = {{"cause", *cause}};
        return message;
    };
    handled({info("storage-full")});  // not a background cause
    EXPECT_FALSE(model->outcome(fp()));
    handled({info("battery-restricted")});
    ASSERT_TRUE(model->outcome(fp()));
    EXPECT_EQ(model->outcome(fp())->cause(), SessionCause::batteryRestricted);
    // The same cause again changes nothing; another replaces it; none clears it.
    handled({info("battery-restricted"), info("notifications-off")});
    EXPECT_EQ(model->outcome(fp())->cause(), SessionCause::notificationsOff);
    handled({info(std::nullopt)});
    EXPECT_FALSE(model->outcome(fp()));
}

TEST_F(DeviceMessages, SessionRequestsAreAgedByThePeerClock) {
    const auto request = [](std::int64_t sentAt) {
        return Json{{"type", "session-request"}, {"version", 1}, {"requestId", Uuid::random().lower()}, {"mode", "mirror"},
                    {"sentAt", sentAt}};
    };
    const std::int64_t mac = SessionOutcomeWire::wallClockMillis();
    // Never announced its clock: a request stamped 8 s ago on a phone 5 s behind ages 13 s.
    handled({request(mac - 5000 - 8000)});
    EXPECT_NE(log().find("[one-session] ignored stale request route=link"), std::string::npos);
    EXPECT_EQ(log().find("[one-session] request mode="), std::string::npos);

    ASSERT_TRUE(channel->send({{"type", "session-outcome-capabilities"}, {"version", 1}, {"now", mac - 5000}}));
    const auto clock = next(*channel);
    ASSERT_TRUE(clock);
    EXPECT_EQ((*clock)["type"], "session-outcome-capabilities");
    handled({request(SessionOutcomeWire::wallClockMillis() - 5000 - 8000)});
    // Aged by the announced clock it is 8 s old: admitted, not refused as stale again.
    const std::string text = log();
    const std::string stale = "[one-session] ignored stale request route=link";
    const auto first = text.find(stale);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(stale, first + 1), std::string::npos);

    // Clock values at the ends of the range neither stop the app nor pass as fresh.
    ASSERT_TRUE(channel->send({{"type", "session-outcome-capabilities"}, {"version", 1}, {"now", -9.2e18}}));
    ASSERT_TRUE(next(*channel));
    handled({request(std::numeric_limits<std::int64_t>::max()), request(1)});
}

TEST_F(ModelFixture, APausedPhoneIsRefusedAtOnceAndAfterARestart) {
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    model->devices().toggleLocalConnection(phone.fingerprint());
    EXPECT_TRUE(onPhone([&] { return channel->closedByMac(5); }));
    EXPECT_EQ(onPhone([&] { return test::linkDevice(port(), phone, std::nullopt, 15); }).outcome.verdict,
              test::DeviceIdentityHandshake::Verdict::paused);

    model->quit();
    model.reset();
    main.drain();
    start();
    EXPECT_TRUE(row(phone.fingerprint())->connectionPaused);
    EXPECT_EQ(row(phone.fingerprint())->message, "Disconnected");
    EXPECT_EQ(onPhone([&] { return test::linkDevice(port(), phone, std::nullopt, 15); }).outcome.verdict,
              test::DeviceIdentityHandshake::Verdict::paused);

    // Forgetting outlives a restart too, and takes the device's Duzu memory with it.
    defaults->setObject("flow-clipboard-verified", Json::array({phone.fingerprint(), std::string(64, 'f')}));
    defaults->setObject("sound-lane-verified", Json::array({std::string(64, 'f')}));
    defaults->set("peer-manifest." + phone.fingerprint(), "{}");
    model->devices().forget(phone.fingerprint());
    EXPECT_EQ(defaults->object("flow-clipboard-verified"), Json::array({std::string(64, 'f')}));
    EXPECT_EQ(defaults->object("sound-lane-verified"), Json::array({std::string(64, 'f')}));
    EXPECT_FALSE(defaults->contains("peer-manifest." + phone.fingerprint()));
    model->quit();
    model.reset();
    main.drain();
    start();
    EXPECT_EQ(row(phone.fingerprint()), nullptr);
    EXPECT_EQ(onPhone([&] { return test::linkDevice(port(), phone, std::nullopt, 15); }).outcome.verdict,
              test::DeviceIdentityHandshake::Verdict::unknownPeer);
}

TEST_F(DeviceMessages, StatusTextsNeverReachTheLogAsSent) {
    handled({{{"type", "cable-mode-status"}, {"state", "con\nnected\u202e"}, {"message", "x"}},
             {{"type", "cable-mode-status"}, {"state", "starting"}, {"cause", "android-locked"}},
             {{"type", "cable-mode-status"}, {"message", "no state"}}});
    const std::string text = log();
    EXPECT_EQ(text.find("con\nnected"), std::string::npos);
    EXPECT_EQ(text.find("\u202e"), std::string::npos);

    // A messages lane type is logged as the phone sent it only when it is short and printable.
    ASSERT_TRUE(channel->send({{"type", "messages-sync"}}));
    ASSERT_TRUE(channel->send({{"type", "messages-\nforged"}}));
    ASSERT_TRUE(main.runUntil([&] { return log().find("[messages] rx ? bytes=") != std::string::npos; }, 10));
    ASSERT_TRUE(main.runUntil([&] { return log().find("[messages] rx messages-sync bytes=") != std::string::npos; }, 10));
    EXPECT_EQ(log().find("messages-\nforged"), std::string::npos);
}

TEST_F(ModelFixture, AnUndeliveredCameraRosterIsLoggedOncePerStreak) {
    start();
    for (int i = 0; i < 3; ++i) model->publishCameraRoster();
    const std::string text = log();
    const std::string line = "camera list not delivered to the camera extension yet";
    const auto first = text.find(line);
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find(line, first + 1), std::string::npos);
    EXPECT_EQ(model->camera().state().cameraRosterSendLogged, true);
}

// A camera system that takes the camera apps' list, or refuses it, and counts what it was handed.
struct RosterTaker final : CameraSystem {
    bool takes = true;
    int handed = 0;
    bool isPresent() override { return true; }
    std::vector<std::uint32_t> deviceIDs() override { return {}; }
    std::optional<std::uint32_t> findDevice(const std::optional<std::string>&) override { return std::nullopt; }
    std::optional<int> viewers(std::uint32_t) override { return std::nullopt; }
    bool publishRoster(const std::vector<CameraRosterEntry>&) override {
        ++handed;
        return takes;
    }
    std::optional<int> programProcess() override { return std::nullopt; }
    bool watch(std::function<void()>) override { return false; }
    void unwatch() override {}
};

TEST_F(ModelFixture, ARefusedCameraListIsOfferedAgainAtOnceAndATakenOneIsNotRewritten) {
    start();
    auto system = std::make_shared<RosterTaker>();
    system->takes = false;
    model->camera().setCameraSystem(system);
    model->publishCameraRoster();
    ASSERT_EQ(system->handed, 1);
    system->takes = true;
    model->publishCameraRoster();
    EXPECT_EQ(system->handed, 2) << "the list the camera system refused is offered again";
    model->publishCameraRoster();
    EXPECT_EQ(system->handed, 2) << "the same list, taken a moment ago, is not written again";
}

TEST(DisplayDensity, PointsPerInchOfTheMainDisplay) {
    EXPECT_EQ(SleepWake::pointsPerInch({1512, 302}), 127.2);
    EXPECT_EQ(SleepWake::pointsPerInch({1000, 254}), 100.0);
    EXPECT_EQ(SleepWake::pointsPerInch({1512, 0}), std::nullopt);
    EXPECT_EQ(SleepWake::pointsPerInch({1512, -3}), std::nullopt);
    EXPECT_EQ(SleepWake::pointsPerInch({1512, std::numeric_limits<double>::quiet_NaN()}), std::nullopt);
}

}  // namespace
}  // namespace tandril::model_test
