#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/settings/LocalPairingView.h"
#include "app/settings/PairingWindow.h"
#include "app/style/GlassWindows.h"
#include "pairing/LocalPairingController.h"
#include "platform/dispatch/MainQueue.h"
#include "support/TempHome.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

// A real pairing controller on a main queue of its own, behind the model's two published values.
class PairingWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureOffscreenApp();
        AppDiagnostics::setObserver([this](const std::string& c, const std::string& m) { logged.push_back(c + ":" + m); });
    }
    void TearDown() override {
        if (auto* window = PairingWindows::pairingWindow()) window->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        AppDiagnostics::setObserver({});
    }

    std::shared_ptr<LocalPairingController> makeController() {
        auto made = LocalPairingController::create(
            crypto::P256SigningKey::generate(), {}, [](const TrustedConnectionPeer&) {}, [](const std::string&) {}, main);
        made->networks = [] { return std::vector<std::string>{"192.168.7.2/24"}; };
        return made;
    }
    PairingSource source() { return {&pairing, &pairingError}; }

    test::TempHome home;
    MainQueue main;
    Published<std::shared_ptr<LocalPairingController>> pairing;
    Published<std::optional<std::string>> pairingError;
    std::vector<std::string> logged;
};

TEST_F(PairingWindowTest, OneWindowThatStartsOneInvitationAndCancelsOnClose) {
    pairing = makeController();
    auto& controller = *pairing.get();
    PairingWindows::showPairing(source());
    auto* window = PairingWindows::pairingWindow();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width(), 420);
    const auto first = *controller.qrPayload;
    ASSERT_TRUE(first);

    // Asking again fronts the same window and keeps the invitation that is showing.
    PairingWindows::showPairing(source());
    EXPECT_EQ(PairingWindows::pairingWindow(), window);
    EXPECT_EQ(*controller.qrPayload, first);
    EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1);
    auto* content = dynamic_cast<PairingSettingsContent*>(window->content());
    ASSERT_TRUE(content && content->pairingView());
    EXPECT_TRUE(content->pairingView()->codeView());

    window->close();
    EXPECT_FALSE(PairingWindows::pairingWindow());
    EXPECT_FALSE(controller.qrPayload->has_value());
    EXPECT_EQ(*controller.status, LocalPairingController::cancelledStatus);
    EXPECT_EQ(logged, std::vector<std::string>{"pairing:window_closed"});

    // Without asking for an invitation the window only opens; asked again, a new one starts.
    PairingWindows::showPairing(source(), false);
    EXPECT_FALSE(controller.qrPayload->has_value());
    PairingWindows::pairingWindow()->close();
    PairingWindows::showPairing(source());
    ASSERT_TRUE(controller.qrPayload->has_value());
    EXPECT_NE(*controller.qrPayload, first);
}

TEST_F(PairingWindowTest, WithoutAControllerItExplainsAndFollowsTheModel) {
    PairingSettingsContent content(source());
    ASSERT_TRUE(content.messageLabel());
    EXPECT_EQ(content.messageLabel()->text(), "Local pairing is unavailable. Reopen Tandril and try again.");
    pairingError = std::string("Local pairing could not start.");
    ASSERT_TRUE(content.messageLabel());
    EXPECT_EQ(content.messageLabel()->text(), "Local pairing could not start.");

    // A controller arriving replaces the explanation, whatever the error says.
    pairing = makeController();
    EXPECT_FALSE(content.messageLabel());
    ASSERT_TRUE(content.pairingView());

    // Closing with no controller still logs, and starts nothing.
    pairing = nullptr;
    PairingWindows::showPairing(source());
    ASSERT_TRUE(PairingWindows::pairingWindow());
    PairingWindows::pairingWindow()->close();
    EXPECT_EQ(logged, std::vector<std::string>{"pairing:window_closed"});
}

}  // namespace
}  // namespace tandril
