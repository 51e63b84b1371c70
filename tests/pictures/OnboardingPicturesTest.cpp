// The setup window's pages for a phone on the cable, as a person steps through them: the welcome,
// what to allow, the first try and the Done page with the tray it pictures.
#include "Pictures.h"

#include "app/onboarding/MacOnboarding.h"
#include "app/onboarding/OnboardingWindow.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "support/RefusingDefaults.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeCameraRepair.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/areas/FakeDevicePermissionReports.h"
#include "support/areas/FakeLocalRouteFacts.h"
#include "support/areas/FakeModeOperations.h"
#include "support/areas/FakeScreenAccess.h"

namespace tandril::pictures::onboarding {

class OnboardingPictures : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApp();
        pairing = LocalPairingController::create(crypto::P256SigningKey::generate(), {},
                                                 [](const TrustedConnectionPeer&) {}, [](const std::string&) {}, main);
        pairing->networks = [] { return std::vector<std::string>{"192.168.7.2/24"}; };
        local.pairingController = pairing;
        screen.capture = screen.input = false;
        // The phone on the cable, known by its local id, its row available and not started.
        PhysicalDevice phone;
        phone.id = "L1";
        phone.name = "Pixel";
        phone.localID = "L1";
        phone.usbIDs = phone.presentUSBIDs = {"u1"};
        devices.physicalDevices = {phone};
        devices.rows["L1"].available = true;
        MacSetup::Services s{main, defaults, devices, camera, cables, local, modes, screen, reports};
        s.localNetworkAllowed = [] { return true; };
        s.showPermissions = [] {};
        setup = MacSetup::create(std::move(s));
    }
    void TearDown() override {
        MacOnboarding::close();
        settle();
    }

    MainQueue main;
    std::shared_ptr<test::RefusingDefaultsStore> backing = std::make_shared<test::RefusingDefaultsStore>();
    UserDefaults defaults{"test", backing};
    std::shared_ptr<LocalPairingController> pairing;
    std::shared_ptr<MacSetup> setup;
    test::FakeDeviceDirectory devices;
    test::FakeCameraRepair camera;
    test::FakeScreenAccess screen;
    test::FakeDevicePermissionReports reports;
    test::FakeCableFacts cables;
    test::FakeLocalRouteFacts local;
    test::FakeModeOperations modes;
};

TEST_F(OnboardingPictures, EachPageOfTheSetupWindow) {
    struct Case {
        const char* name;
        OnboardingStage stage;
        lumo::LumoColorScheme scheme;
    };
    const std::vector<Case> cases = {
        {"onboarding-welcome", OnboardingStage::welcome, lumo::LumoColorScheme::light},
        {"onboarding-allow", OnboardingStage::allow, lumo::LumoColorScheme::light},
        {"onboarding-try-it", OnboardingStage::tryIt, lumo::LumoColorScheme::light},
        {"onboarding-done", OnboardingStage::done, lumo::LumoColorScheme::light},
        {"onboarding-done-dark", OnboardingStage::done, lumo::LumoColorScheme::dark},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scheme scheme(c.scheme);
        MacOnboarding::open(*setup, true);
        settle();
        OnboardingWindow* window = MacOnboarding::window();
        ASSERT_TRUE(window);
        window->setStage(c.stage);
        settle();
        ASSERT_EQ(window->stage(), c.stage);
        EXPECT_TRUE(matchesReference(picture(*window), c.name));
        MacOnboarding::close();
        settle();
    }
}

}  // namespace tandril::pictures::onboarding
