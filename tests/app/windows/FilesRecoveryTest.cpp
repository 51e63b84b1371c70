// The Files entry's recovery alert as the app shows it over the real central model: a paired phone
// that is not linked, its settings page's Files button pressed, the alert answered as a person does.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main/windows/AppWindows.h"
#include "app/model/ModelFixture.h"
#include "app/settings/DeviceSettingsPane.h"
#include "app/settings/PairingWindow.h"
#include "app/settings/SettingsWindow.h"
#include "pairing/LocalPairingController.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/WhenModalUp.h"

namespace tandril {
namespace {

// What the alert showed: its texts and whether each is plain, its buttons, the one Return presses.
struct Shown {
    std::vector<std::string> texts;
    bool plain = true;
    std::vector<std::string> buttons;
    std::string focused;
};

Shown read(QWidget& alert) {
    Shown shown;
    for (auto* label : alert.findChildren<QLabel*>()) {
        shown.texts.push_back(label->text().toStdString());
        shown.plain = shown.plain && label->textFormat() == Qt::PlainText;
    }
    for (auto* button : alert.findChildren<QAbstractButton*>()) shown.buttons.push_back(button->accessibleName().toStdString());
    if (auto* focus = alert.focusWidget()) shown.focused = focus->accessibleName().toStdString();
    return shown;
}

struct FilesRecovery : model_test::ModelFixture {
    void SetUp() override { test::ensureOffscreenApp(); }
    void TearDown() override {
        if (auto* window = PairingWindows::pairingWindow()) window->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<DeviceSettingsPane> page(AppWindows& windows, const std::string& fingerprint) {
        for (const auto& device : model->permissionDevices())
            if (device.networkID == fingerprint) {
                auto* made = windows.settingsContext().makePage(SettingsPage::device(device.id), true);
                return std::unique_ptr<DeviceSettingsPane>(dynamic_cast<DeviceSettingsPane*>(made));
            }
        return nullptr;
    }
};

TEST_F(FilesRecovery, TheAlertShowsItsTextsAndShowPairingQROpensPairing) {
    const auto phone = trust("Pixel 8");
    start();
    main.drain();
    AppWindows windows(model);
    auto shownPage = page(windows, phone.fingerprint());
    ASSERT_TRUE(shownPage && shownPage->filesButton());
    ASSERT_EQ(shownPage->filesButton()->text().toStdString(), "Reconnect…");
    auto* pairing = model->localRoute().state().pairing.get().get();
    ASSERT_TRUE(pairing);
    const auto& recovery = model->deviceFiles().entryState().recovery;

    const auto click = [](const char* name) {
        return [name](QWidget& alert) {
            for (auto* button : alert.findChildren<QAbstractButton*>())
                if (button->accessibleName() == QString::fromUtf8(name)) return button->click();
            ADD_FAILURE() << "the alert has no " << name;
            alert.close();
        };
    };
    struct Case {
        const char* name;
        std::function<void(QWidget&)> answer;
        bool pairs;  // the pairing window opens with a fresh invitation
    };
    for (const Case& c : {Case{"OK", click("OK"), false}, Case{"Show Pairing QR", click("Show Pairing QR"), true}}) {
        SCOPED_TRACE(c.name);
        if (auto* window = PairingWindows::pairingWindow()) window->close();
        QApplication::processEvents();
        ASSERT_FALSE(pairing->qrPayload->has_value());

        Shown shown;
        test::whenModalUp([&](QWidget& alert) {
            shown = read(alert);
            c.answer(alert);
        });
        shownPage->filesButton()->click();
        // The alert waits for the turn after the press.
        EXPECT_TRUE(recovery.get());
        EXPECT_FALSE(QApplication::activeModalWidget());
        ASSERT_TRUE(main.runUntil(
            [&] {
                QApplication::processEvents();
                return !recovery.get();
            },
            15))
            << "no window showed the recovery alert";

        EXPECT_EQ(shown.texts, (std::vector<std::string>{
                                   "Reconnect to Browse Files",
                                   "Open Tandril on your Android device and connect both devices to the same Wi‑Fi. Files "
                                   "becomes available when the paired connection is ready. To use only a cable, select the "
                                   "USB device and choose Open Files."}));
        EXPECT_TRUE(shown.plain);
        EXPECT_EQ(shown.buttons, (std::vector<std::string>{"Show Pairing QR", "OK"}));
        EXPECT_EQ(shown.focused, "OK");
        auto* window = PairingWindows::pairingWindow();
        EXPECT_EQ(window && window->isVisible(), c.pairs);
        EXPECT_EQ(pairing->qrPayload->has_value(), c.pairs);
    }
}

}  // namespace
}  // namespace tandril
