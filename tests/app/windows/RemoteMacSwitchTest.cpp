// Remote Mac's switch on the General page as the app makes it over the real central model: off
// until the person turns it on, and while it is off a phone's request is refused; turned on, the
// phone's next request starts a Remote Mac session, and the setting is stored for the next launch;
// turned off again, the session stops.
#include <gtest/gtest.h>

#include <QApplication>

#include <algorithm>

#include "app/account-route/AccountRoute.h"
#include "app/main/windows/AppWindows.h"
#include "app/sleep-wake/SleepWake.h"
#include "app/model/OrchestrationFixture.h"
#include "app/settings/GeneralPane.h"
#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "platform/crypto/Uuid.h"
#include "platform/defaults/UserDefaults.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/ChildrenOfType.h"

namespace tandril {
namespace {

using Json = nlohmann::json;

struct AppRemoteMac : model_test::ModelFixture {
    void SetUp() override { test::ensureOffscreenApp(); }

    std::unique_ptr<GeneralPane> generalPage(AppWindows& windows) {
        auto* made = windows.settingsContext().makePage(SettingsPage::general(), true);
        return std::unique_ptr<GeneralPane>(dynamic_cast<GeneralPane*>(made));
    }

    // The phone's request for Remote Mac as the control dispatcher hands it on from the account
    // route (a local link's "remote-start" is refused before it, see below); the model's answer,
    // if it refused.
    std::optional<Json> request(test::DeviceControlChannel& channel, const std::string& requestId) {
        const auto held = model->controlChannels().state().current.at(fingerprint);
        model->sessionStarts().startRemote(held, requestId);
        // A marker the model answers after the request: nothing about the request came before it.
        EXPECT_TRUE(channel.send({{"type", "mode-resume-capabilities"}}));
        for (;;) {
            auto message = next(channel);
            if (!message || (*message)["type"] == "mode-resume-capabilities") return std::nullopt;
            if ((*message)["type"] == "remote-error") return message;
        }
    }
    std::string fingerprint;
};

TEST_F(AppRemoteMac, TurnedOnInSettingsAPhonesRequestStartsASessionAndTurnedOffItStops) {
    const auto phone = trust("Pixel 8");
    start();
    auto launcher = std::make_shared<orchestration_test::FakeLauncher>();
    model->orchestration().launcher = launcher;
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    fingerprint = phone.fingerprint();
    {
        AppWindows windows(model);
        // This build has no account connection, the only route that asks for Remote Mac: the row
        // says so and its switch cannot be turned on.
        {
            auto idle = generalPage(windows);
            ASSERT_TRUE(idle && idle->remoteSwitch());
            EXPECT_FALSE(idle->remoteSwitch()->isEnabled());
            const auto rows = test::all<lumo::LumoListRow>(idle.get());
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const lumo::LumoListRow* row) {
                return row->accessibleName() == QString("Remote Mac, ") + QString::fromUtf8(GeneralPane::noRemoteRequests);
            })) << "no row says that nothing in this build asks for Remote Mac";
        }
        // A build whose account connection can ask.
        model->accountRoute().state().configured = true;
        auto page = generalPage(windows);
        ASSERT_TRUE(page && page->remoteSwitch());
        EXPECT_TRUE(page->remoteSwitch()->isEnabled());
        EXPECT_EQ(page->remoteSwitch()->accessibleName(), "Remote Mac");
        EXPECT_FALSE(page->remoteSwitch()->isOn()) << "Remote Mac is on before anyone turned it on";

        const std::string refused = Uuid::random().upper();
        const auto refusal = request(*channel, refused);
        ASSERT_TRUE(refusal) << "a request while the switch is off was not refused";
        EXPECT_EQ(*refusal, Json({{"type", "remote-error"}, {"requestId", refused},
                                  {"message", "Remote Mac is turned off on your Mac."}}));
        EXPECT_TRUE(launcher->made.empty());

        page->remoteSwitch()->click();
        main.drain();
        EXPECT_TRUE(page->remoteSwitch()->isOn());
        EXPECT_EQ(defaults->boolValue("remote-enabled"), true);

        const std::string accepted = Uuid::random().upper();
        EXPECT_EQ(request(*channel, accepted), std::nullopt);
        ASSERT_TRUE(main.runUntil([&] { return !launcher->made.empty(); }, 10)) << "no Remote Mac session started";
        const auto session = launcher->made.back();
        EXPECT_EQ(session->mode(), BridgeMode::remote);
        EXPECT_EQ(session->requestId_, accepted);

        // A page made afresh shows the stored state.
        auto again = generalPage(windows);
        ASSERT_TRUE(again && again->remoteSwitch());
        EXPECT_TRUE(again->remoteSwitch()->isOn());

        again->remoteSwitch()->click();
        main.drain();
        EXPECT_FALSE(again->remoteSwitch()->isOn());
        EXPECT_EQ(defaults->boolValue("remote-enabled"), false);
        EXPECT_TRUE(session->stopRequested()) << "turning Remote Mac off left its session running";
        session->exit();
        main.drain();

        // On a local link the phone's own request is refused whatever the switch says: Remote Mac
        // comes over the account route only.
        again->remoteSwitch()->click();
        main.drain();
        ASSERT_TRUE(channel->send({{"type", "remote-start"}, {"requestId", "r1"}}));
        const auto local = onPhone([&] { return channel->receiveType("remote-error", 10); });
        ASSERT_TRUE(local);
        EXPECT_EQ((*local)["message"], "Remote access is not enabled for this local connection.");
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The Remote Mac group says what remote access can do now, and says it again when that changes.
TEST_F(AppRemoteMac, TheRemoteMacGroupShowsTheRemoteAccessLineAsItChanges) {
    start();
    {
        AppWindows windows(model);
        auto page = generalPage(windows);
        ASSERT_TRUE(page && page->remoteSwitch());
        const auto shows = [&](const std::string& line) {
            const auto widgets = page->findChildren<QWidget*>();
            return std::any_of(widgets.begin(), widgets.end(), [&](QWidget* widget) {
                const auto* caption = dynamic_cast<lumo::LumoCaption*>(widget);
                return caption && caption->text().toStdString() == line;
            });
        };
        EXPECT_TRUE(shows(model->accountRoute().state().remoteMessage.get()));
        EXPECT_TRUE(shows("Remote access from another network is not available in this release."));
        model->sleepWake().systemWillSleep();
        main.drain();
        EXPECT_TRUE(shows(AccountRoute::asleepRemoteMessage)) << "the page kept the line from before the sleep";
    }
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tandril
