// A start that fails is said in the device menu when it is on screen, and as a desktop
// notification only while the menu is hidden: the model asks the status panel controller that
// main() builds over it.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>

#include <memory>

#include "app/main/windows/AppWindows.h"
#include "app/model/OrchestrationFixture.h"
#include "app/views/StatusPanelController.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril::orchestration_test {
namespace {

struct MenuOutcome : LinkedPhoneFixture {
    void SetUp() override {
        test::ensureOffscreenApp();
        center->settings.authorizationStatus = notify::AuthorizationStatus::authorized;
        LinkedPhoneFixture::SetUp();
    }

    // A Mirror start from the menu whose helper does not launch.
    void failedStart() {
        refreshLink(*channel);
        launcher->failNext = true;
        model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr);
        main.drain();
        QApplication::processEvents();
        ASSERT_TRUE(model->outcome(fp));
        EXPECT_EQ(model->outcome(fp)->cause(), SessionCause::macHelperFailed);
        model->dismissOutcome(fp);
    }
};

TEST_F(MenuOutcome, AFailedStartIsANotificationOnlyWhileTheMenuIsHidden) {
    AppWindows windows(model);
    auto controller = std::make_unique<StatusPanelController>(model, windows.menuWindows());
    ASSERT_FALSE(controller->panelVisible());
    failedStart();
    ASSERT_EQ(center->delivered().size(), 1u) << "the menu is hidden: the failure is a notification";
    center->removeAllDelivered();

    controller->show();
    QApplication::processEvents();
    ASSERT_TRUE(controller->panelVisible());
    failedStart();
    EXPECT_TRUE(center->delivered().empty()) << "the open menu shows the failure: no notification beside it";

    // With the menu gone (the app closing down), a failure is a notification again.
    controller.reset();
    failedStart();
    EXPECT_EQ(center->delivered().size(), 1u) << "a menu that is gone still counts as on screen";
}

// The open menu's line for a failed start has a Dismiss button, and pressing it clears the
// failure in the model, so the menu stops saying it.
TEST_F(MenuOutcome, TheOpenMenusDismissClearsTheFailedStart) {
    AppWindows windows(model);
    StatusPanelController controller(model, windows.menuWindows());
    controller.show();
    QApplication::processEvents();
    ASSERT_TRUE(controller.panelVisible());
    refreshLink(*channel);
    launcher->failNext = true;
    model->modeSwitch().activate(fp, BridgeMode::mirror, "menu", nullptr);
    main.drain();
    ASSERT_TRUE(model->outcome(fp));
    QAbstractButton* dismiss = nullptr;
    ASSERT_TRUE(main.runUntil(
        [&] {
            QApplication::processEvents();
            dismiss = controller.panel()->findChild<QAbstractButton*>("dismiss");
            return dismiss != nullptr;
        },
        15))
        << "the open menu shows no Dismiss beside the failure";
    dismiss->click();
    main.drain();
    EXPECT_FALSE(model->outcome(fp)) << "Dismiss left the failure in the model";
}

}  // namespace
}  // namespace tandril::orchestration_test
