// The settings window on each of its pages, for one phone, and the pairing views a person goes
// through: the invitation's code, the approval of a cable device and the same-device question.
#include "Pictures.h"

#include "app/settings/DeviceSettingsPane.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/LocalPairingView.h"
#include "app/settings/PermissionsPane.h"
#include "app/settings/SettingsWindow.h"
#include "app/settings/SoftwareUpdatePane.h"
#include "app/style/PellionStyle.h"
#include "support/widgets/GeneralPageStandIn.h"

#include <QApplication>
#include <QVBoxLayout>

namespace tandril::pictures::settings {

using P = PermissionID;
using S = PermissionState;

// One phone on the cable, as every page of the window reads it.
struct OnePhone final : MacPermissionSetup, PermissionDeviceFacts, DevicePageConnection, DevicePageFiles {
    PermissionDevice device{"p1", "Pixel 8", std::nullopt, std::string("usb-1"), AndroidDeviceKind::phone};
    PermissionStates mac{{P::macLocalNetwork, S::allowed}, {P::macScreenRecording, S::needed},
                         {P::macAccessibility, S::allowed}, {P::macCameraExtension, S::needed},
                         {P::macNotifications, S::allowed}};
    PermissionStates phone{{P::androidAllFiles, S::needed}, {P::androidNotificationAccess, S::allowed}};

    PermissionStates states() const override { return mac; }
    void perform(P) override {}
    PermissionRepairPhase cameraPhase() const override { return {}; }
    std::vector<PermissionDevice> devices() const override { return {device}; }
    int outstanding(const PermissionDevice&) const override { return 1; }
    std::string status(const PermissionDevice&) const override { return "Connected by USB"; }
    bool canOpen(const PermissionDevice&) const override { return true; }
    PermissionStates states(const PermissionDevice&) const override { return phone; }
    void openOnAndroid(P, const PermissionDevice&) override {}
    std::optional<DevicePagePeer> peer(const PermissionDevice&) const override { return std::nullopt; }
    std::pair<std::string, std::optional<std::string>> cable(const PermissionDevice&) const override {
        return {"Mirroring over USB.", std::nullopt};
    }
    void toggleConnection(const std::string&) override {}
    void forget(const std::string&) override {}
    std::string detail(const PermissionDevice&) const override { return "Browse over the cable."; }
    std::string title(const PermissionDevice&) const override { return "Open Files\u2026"; }
    bool needsUpdate(const PermissionDevice&) const override { return false; }
    void perform(const PermissionDevice&) override {}
    void showHelp(const PermissionDevice&) override {}
};

class SettingsPictures : public ::testing::Test {
protected:
    void SetUp() override { ensureApp(); }

    SettingsContext context() {
        SettingsContext c;
        c.devices = [] { return std::vector<SettingsDevice>{{"p1", "Pixel 8", AndroidDeviceKind::phone}}; };
        c.deviceStatus = [](const SettingsDevice&) { return QStringLiteral("Connected by USB"); };
        c.outstandingPermissions = [] { return 1LL; };
        c.updateBadge = [] { return 0LL; };
        c.showPairing = [] {};
        c.makePage = [this](const SettingsPage& page, bool allow) -> SettingsScroll* {
            if (std::holds_alternative<SettingsPage::General>(page.value)) {
                // With the appearance picker, as the app's page has it.
                GeneralPageSource s = test::signedInGeneralPage();
                s.wallpaper = &PellionStyle::wallpaper();
                return new GeneralPane(s);
            }
            if (std::holds_alternative<SettingsPage::Permissions>(page.value)) {
                PermissionsPageSource s;
                s.mac = facts;
                s.devices = facts;
                s.showPairing = [] {};
                s.openDevice = [](const std::string&) {};
                return new PermissionsPane(s, focus, std::nullopt, allow);
            }
            if (std::holds_alternative<SettingsPage::SoftwareUpdate>(page.value)) {
                auto* pane = new SoftwareUpdatePane(SoftwareUpdateActions{[](UpdatePresentation::Action) {}, [](bool) {}}, allow);
                SoftwareUpdateFacts shown;
                shown.presentation = {"Tandril is up to date. Checked today at 9:41.", UpdatePresentation::Action::checkForUpdates,
                                      true, std::nullopt, false, std::nullopt};
                shown.title = "Tandril 1.4";
                shown.notes = "Pictures from the phone arrive faster over the cable.\nThe files window remembers its columns.";
                shown.notesVersion = "1.4";
                pane->present(shown);
                return pane;
            }
            if (page.deviceID()) {
                DevicePageSource s;
                s.connection = facts;
                s.permissions = facts;
                s.files = facts;
                s.showPairing = [] {};
                return new DeviceSettingsPane(facts->device, s, std::nullopt, allow);
            }
            return nullptr;
        };
        return c;
    }

    std::shared_ptr<OnePhone> facts = std::make_shared<OnePhone>();
    SettingsNavigator navigator;
    PermissionFocus focus;
};

TEST_F(SettingsPictures, EachPageOfTheWindow) {
    struct Case {
        const char* name;
        SettingsPage page;
        lumo::LumoColorScheme scheme;
    };
    const std::vector<Case> cases = {
        {"settings-general", SettingsPage::general(), lumo::LumoColorScheme::light},
        {"settings-general-dark", SettingsPage::general(), lumo::LumoColorScheme::dark},
        {"settings-permissions", SettingsPage::permissions(), lumo::LumoColorScheme::light},
        {"settings-software-update", SettingsPage::softwareUpdate(), lumo::LumoColorScheme::light},
        {"settings-device", SettingsPage::device("p1"), lumo::LumoColorScheme::light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scheme scheme(c.scheme);
        navigator.page = c.page;
        SettingsWindow window(navigator, focus, context());
        settle();
        EXPECT_TRUE(matchesReference(picture(window), c.name));
    }
}

const std::string candidate = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string desktop = "fedcba9876543210fedcba9876543210fedcba9876543210fedcba9876543210";

TEST_F(SettingsPictures, ThePairingViews) {
    const auto facts = [](auto change) {
        LocalPairingFacts f;
        f.macFingerprint = desktop;
        change(f);
        return f;
    };
    struct Case {
        const char* name;
        LocalPairingFacts facts;
        lumo::LumoColorScheme scheme;
    };
    const std::vector<Case> cases = {
        {"pairing-invitation", facts([](auto& f) { f.qrPayload = "tandril-pair:picture-of-the-code"; }), lumo::LumoColorScheme::light},
        {"pairing-cable-approval", facts([](auto& f) {
             f.candidateFingerprint = candidate;
             f.usbDeviceName = "Tab S9";
             f.usbReplacing = "Old Tab";
         }),
         lumo::LumoColorScheme::light},
        {"pairing-same-device", facts([](auto& f) {
             f.sameDeviceQuestion = LocalPairingController::SameDeviceQuestion{"new", "old", "Pixel 8"};
             f.candidateFingerprint = candidate;
         }),
         lumo::LumoColorScheme::light},
        {"pairing-same-device-dark", facts([](auto& f) {
             f.sameDeviceQuestion = LocalPairingController::SameDeviceQuestion{"new", "old", "Pixel 8"};
             f.candidateFingerprint = candidate;
         }),
         lumo::LumoColorScheme::dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scheme scheme(c.scheme);
        Page page(c.scheme);
        auto* layout = new QVBoxLayout(&page);
        layout->setContentsMargins(20, 20, 20, 20);
        auto* view = new LocalPairingView(LocalPairingActions{[] {}, [] {}, [] {}, [] {}, [](bool) {}});
        view->present(c.facts);
        layout->addWidget(view);
        const int width = 500;
        page.resize(width, page.hasHeightForWidth() ? page.heightForWidth(width) : page.sizeHint().height());
        EXPECT_TRUE(matchesReference(picture(page), c.name));
    }
}

}  // namespace tandril::pictures::settings
