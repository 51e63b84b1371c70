// The setup window over a real checklist model and a real pairing controller, offscreen.
#include <gtest/gtest.h>

#include <QDir>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QString>
#include <QTest>

#include <algorithm>
#include <memory>

#include "app/devices/DeviceRow.h"
#include "app/onboarding/MacOnboarding.h"
#include "app/onboarding/OnboardingBlocks.h"
#include "app/onboarding/OnboardingWindow.h"
#include "app/settings/SettingsBlocks.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/navigation/LumoPager.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/views/LumoWaitingOn.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/SettingSaves.h"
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
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/PlainTextWalk.h"

namespace tandril {
namespace {

using P = PermissionID;
using S = PermissionState;

// Every text a page or the dock shows, in order.
std::vector<QString> texts(const QWidget* root) {
    std::vector<QString> out;
    for (auto* label : root->findChildren<QLabel*>())
        if (label->isVisibleTo(root->window()) && !label->text().isEmpty()) out.push_back(label->text());
    // The design system's widgets carry no meta-object of their own: found by their C++ type.
    for (auto* widget : root->findChildren<QWidget*>())
        if (!widget->isVisibleTo(root->window())) {
            continue;
        } else if (auto* caption = dynamic_cast<lumo::LumoCaption*>(widget)) {
            out.push_back(caption->text());
        } else if (auto* tag = dynamic_cast<lumo::LumoTag*>(widget)) {
            out.push_back(tag->title());
        }
    return out;
}
bool shows(const QWidget* root, const QString& text) {
    const auto all = texts(root);
    return std::find(all.begin(), all.end(), text) != all.end();
}
QAbstractButton* button(const QWidget* root, const QString& name) {
    for (auto* b : root->findChildren<QAbstractButton*>())
        if (b->accessibleName() == name && b->isVisibleTo(root->window())) return b;
    return nullptr;
}
void settle(int ms = 0) {
    // Redraws run on the next turn and show their widgets on the turn after: a few turns.
    QElapsedTimer timer;
    timer.start();
    int turns = 0;
    do {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    } while (++turns < 4 || timer.elapsed() < ms);
}

class SetupWindow : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureOffscreenApp();
        pairing = LocalPairingController::create(crypto::P256SigningKey::generate(), {},
                                                 [](const TrustedConnectionPeer&) {}, [](const std::string&) {}, main);
        pairing->networks = [] { return std::vector<std::string>{"192.168.7.2/24"}; };
        local.pairingController = pairing;
        screen.capture = screen.input = false;
    }
    void TearDown() override {
        MacOnboarding::close();
        settle();
    }

    std::shared_ptr<MacSetup> make() {
        MacSetup::Services s{main, defaults, devices, camera, cables, local, modes, screen, reports};
        s.localNetworkAllowed = [this] { return localNetwork; };
        s.showPermissions = [this] { ++permissionsShown; };
        setup = MacSetup::create(std::move(s));
        return setup;
    }
    // The status of the phone's cable: started, connected, and the error its run ended with.
    void cable(bool enabled, bool connected, std::optional<std::string> error = std::nullopt) {
        auto& status = cables.statuses["u1"];
        status.enabled = enabled;
        status.connected = connected;
        status.error = std::move(error);
    }
    // The phone, known by its local id or only by its cable.
    void phone(std::optional<std::string> localID, std::vector<std::string> usbIDs) {
        PhysicalDevice phone;
        phone.id = localID.value_or("usb:u1");
        phone.name = "Pixel";
        phone.localID = std::move(localID);
        phone.usbIDs = phone.presentUSBIDs = std::move(usbIDs);
        devices.physicalDevices = {phone};
    }
    // The phone's row in the menu, available and not started.
    void showRow() {
        devices.rows.clear();
        devices.rows["L1"].available = true;
    }
    void onCable() {
        phone("L1", {"u1"});
        showRow();
    }
    OnboardingWindow& opened_window() {
        auto* window = MacOnboarding::window();
        EXPECT_TRUE(window);
        settle();
        return *window;
    }
    void key(QWidget& window, int k) {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
        QApplication::sendEvent(&window, &press);
        settle();
    }

    MainQueue main;
    std::shared_ptr<test::RefusingDefaultsStore> backing = std::make_shared<test::RefusingDefaultsStore>();
    UserDefaults defaults{"test", backing};
    std::shared_ptr<LocalPairingController> pairing;
    std::shared_ptr<MacSetup> setup;
    bool localNetwork = false;
    test::FakeDeviceDirectory devices;
    test::FakeCameraRepair camera;
    test::FakeScreenAccess screen;
    test::FakeDevicePermissionReports reports;
    test::FakeCableFacts cables;
    test::FakeLocalRouteFacts local;
    test::FakeModeOperations modes;
    int permissionsShown = 0;
};

TEST_F(SetupWindow, OpensAtConnectPagesByTheRulesAndEveryCloseMarksSetupDone) {
    make();
    MacOnboarding::open(*setup, false);
    auto& window = opened_window();
    EXPECT_EQ(window.windowTitle(), "Tandril Setup");
    EXPECT_EQ(window.size(), QSize(1000, 600));
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    EXPECT_EQ(window.stage(), OnboardingStage::connect);
    EXPECT_TRUE(setup->isStarted());

    // No device: a jump to Done stops at Connect; going back is always allowed.
    window.requestPage(4);
    EXPECT_EQ(window.stage(), OnboardingStage::connect);
    auto* continueButton = button(window.dock(), "Continue");
    ASSERT_TRUE(continueButton);
    EXPECT_FALSE(continueButton->isEnabled());
    EXPECT_TRUE(shows(window.dock(), "Waiting for the cable. Plug your Android into this Mac"));
    window.requestPage(0);
    settle();
    EXPECT_EQ(window.stage(), OnboardingStage::welcome);
    EXPECT_TRUE(shows(window.dock(), "No account needed."));
    EXPECT_TRUE(shows(window.page(OnboardingStage::welcome), "Your Android, on your Mac"));
    ASSERT_TRUE(button(window.dock(), "Skip"));
    EXPECT_FALSE(button(window.dock(), "Skip")->toolTip().isEmpty());
    key(window, Qt::Key_Return);  // Get Started
    EXPECT_EQ(window.stage(), OnboardingStage::connect);

    // The arrow keys page too, by the same rules.
    window.activateWindow();
    settle();
    key(window, Qt::Key_Right);
    EXPECT_EQ(window.stage(), OnboardingStage::connect) << "no device: Connect cannot be left";
    key(window, Qt::Key_Left);
    EXPECT_EQ(window.stage(), OnboardingStage::welcome);
    key(window, Qt::Key_Right);
    EXPECT_EQ(window.stage(), OnboardingStage::connect);

    // Asking again fronts the same window at its stage.
    MacOnboarding::open(*setup, true);
    EXPECT_EQ(MacOnboarding::window(), &window);
    EXPECT_EQ(window.stage(), OnboardingStage::connect);

    // Escape skips: the window closes, setup counts as done, the refresh ends.
    key(window, Qt::Key_Escape);
    EXPECT_FALSE(MacOnboarding::window());
    EXPECT_TRUE(setup->setupDone());
    EXPECT_FALSE(setup->isStarted());
}

TEST_F(SetupWindow, AFinishedSetupTheDiskRefusesToRecordIsSaid) {
    onCable();
    localNetwork = true;
    make();
    std::vector<std::string> told;
    SettingSaves::setTeller([&](const std::string& sentence) { told.push_back(sentence); });
    backing->refusing = true;
    MacOnboarding::open(*setup, true);
    (void)opened_window();
    MacOnboarding::window()->close();
    settle();
    SettingSaves::setTeller(nullptr);
    EXPECT_FALSE(setup->setupDone());
    EXPECT_EQ(told, std::vector<std::string>{SettingSaves::notSavedSentence});
}

TEST_F(SetupWindow, TheCloseButtonMarksDoneAndReopeningResumesWhereSetupStands) {
    onCable();
    localNetwork = true;
    make();
    MacOnboarding::open(*setup, true);
    EXPECT_EQ(opened_window().stage(), OnboardingStage::tryIt);
    MacOnboarding::window()->close();
    settle();
    EXPECT_FALSE(MacOnboarding::window());
    EXPECT_TRUE(setup->setupDone());
    MacOnboarding::open(*setup, true);
    EXPECT_EQ(opened_window().stage(), OnboardingStage::done);
    EXPECT_TRUE(shows(MacOnboarding::window()->page(OnboardingStage::done),
                      "Pixel is ready. Tandril lives in the system tray."));
    {
        const QString dir = QString(TANDRIL_BUILD_DIR) + "/screenshots";
        QDir().mkpath(dir);
        MacOnboarding::window()->grab().save(dir + "/setup-done.png");
    }
    // The permissions link opens the settings; Done finishes.
    auto* link = button(MacOnboarding::window()->page(OnboardingStage::done), QString::fromUtf8("Change what\u2019s allowed"));
    ASSERT_TRUE(link);
    link->click();
    EXPECT_EQ(permissionsShown, 1);
    button(MacOnboarding::window()->dock(), "Done")->click();
    settle();
    EXPECT_FALSE(MacOnboarding::window());
}

TEST_F(SetupWindow, AllowAsksForTheLocalNetworkAndListsWhatTheDeviceStillNeeds) {
    onCable();
    reports.byDevice["L1"] = {{P::androidInput, S::needed}, {P::androidAllFiles, S::needed}, {P::androidCamera, S::needed},
                     {P::androidPostNotifications, S::unknown}};
    make();
    MacOnboarding::open(*setup, true);
    auto& window = opened_window();
    EXPECT_EQ(window.stage(), OnboardingStage::allow);
    auto* page = window.page(OnboardingStage::allow);
    EXPECT_TRUE(shows(page, "0 of 1"));
    EXPECT_TRUE(shows(page, "1 of 3 allowed"));
    EXPECT_FALSE(button(window.dock(), "Continue")->isEnabled());
    EXPECT_TRUE(shows(window.dock(), "Allow Local Network above"));

    auto* ask = button(page, "Continue");
    ASSERT_TRUE(ask);
    ask->click();
    settle();
    page = window.page(OnboardingStage::allow);
    EXPECT_TRUE(shows(page, "1 of 1"));
    EXPECT_TRUE(shows(page, "Asked"));
    EXPECT_TRUE(button(window.dock(), "Continue")->isEnabled());

    // One row per essential permission still needed, each with its button to the phone.
    std::vector<QAbstractButton*> showOn;
    for (auto* b : page->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "Show on Phone") showOn.push_back(b);
    ASSERT_EQ(showOn.size(), 2u);
    showOn[1]->click();
    ASSERT_EQ(reports.opened.size(), 1u);
    EXPECT_EQ(reports.opened.front().permission, P::androidAllFiles);

    // Unplugged: the banner shows and the buttons wait for the phone.
    devices.physicalDevices[0].presentUSBIDs.clear();
    devices.rows.clear();
    setup->refresh();
    settle();
    page = window.page(OnboardingStage::allow);
    EXPECT_TRUE(shows(page, "Pixel disconnected"));
    for (auto* b : page->findChildren<QAbstractButton*>()) {
        if (b->accessibleName() == "Show on Phone") {
            EXPECT_FALSE(b->isEnabled());
        }
    }
}

// Asked but not granted, the Allow page offers to go on without what the permission unlocks, and that
// button moves on to Try It; Skip ends setup from any page that shows it.
TEST_F(SetupWindow, AskedButRefusedOffersToGoOnWithoutItAndSkipEndsSetup) {
    onCable();
    backing->refusedKeys = {MacSetup::localNetworkKey};  // the ask is made, the grant never lands
    make();
    MacOnboarding::open(*setup, true);
    auto& window = opened_window();
    ASSERT_EQ(window.stage(), OnboardingStage::allow);
    const QString without = QString::fromUtf8("Continue Without Wi\u2011Fi");
    EXPECT_FALSE(button(window.dock(), without)) << "offered before anything was asked";
    auto* ask = button(window.page(OnboardingStage::allow), "Continue");
    ASSERT_TRUE(ask);
    ask->click();
    settle();
    EXPECT_FALSE(button(window.dock(), "Continue")->isEnabled());
    auto* moveOn = button(window.dock(), without);
    ASSERT_TRUE(moveOn) << "no way on past a permission asked and not granted";
    moveOn->click();
    settle();
    EXPECT_EQ(window.stage(), OnboardingStage::tryIt);

    window.requestPage(0);
    settle();
    ASSERT_EQ(window.stage(), OnboardingStage::welcome);
    auto* skip = button(window.dock(), "Skip");
    ASSERT_TRUE(skip);
    skip->click();
    settle();
    EXPECT_FALSE(MacOnboarding::window()) << "Skip left the window open";
    EXPECT_TRUE(setup->setupDone());
    EXPECT_FALSE(setup->isStarted());
}

TEST_F(SetupWindow, TryItStartsTheRunFollowsItAndMovesToDone) {
    onCable();
    localNetwork = true;
    make();
    MacOnboarding::open(*setup, true);
    auto& window = opened_window();
    ASSERT_EQ(window.stage(), OnboardingStage::tryIt);
    // On the cable, Mirror: the phone asks to open the app and to share its screen.
    bool note = false;
    for (auto* label : window.page(OnboardingStage::tryIt)->findChildren<QLabel*>())
        note = note || label->accessibleName() == "Your phone asks two things, once. Tick Always Open and choose OK, "
                                                  "then choose Entire Screen and Start Now.";
    EXPECT_TRUE(note);
    // Beside the note, the phone's glyph: a square of the body text's size, in the secondary ink of the
    // window's own theme, as the texts around it are.
    lumo::LumoSymbolView* glyph = nullptr;
    for (auto* widget : window.page(OnboardingStage::tryIt)->findChildren<QWidget*>())
        if (auto* g = dynamic_cast<lumo::LumoSymbolView*>(widget); g && g->size() == lumo::LumoType::body().size) glyph = g;
    ASSERT_TRUE(glyph);
    EXPECT_EQ(glyph->QWidget::size(), QSize(15, 15));
    {
        const auto drawn = [](QWidget& view) {
            QImage image(view.QWidget::size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            view.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            return image;
        };
        lumo::LumoSymbolView inked(glyph->name(), glyph->size(), glyph->weight());
        inked.setColor(lumo::LumoEnvironment::of(glyph).theme.ink2());
        inked.resize(glyph->QWidget::size());
        const QImage expected = drawn(inked);
        QImage blank(expected.size(), expected.format());
        blank.fill(Qt::transparent);
        ASSERT_NE(expected, blank);
        EXPECT_EQ(drawn(*glyph), expected);
    }
    // The start button is as wide as its title, not a circle made before the title was set.
    auto* start = window.startControl()->content();
    ASSERT_TRUE(start);
    EXPECT_GT(start->width(), 2 * start->height());
    EXPECT_EQ(window.startControl()->size(), start->size());
    key(window, Qt::Key_Return);  // Start Mirror
    EXPECT_EQ(std::ranges::count(modes.calls, std::string("enable-usb u1")), 1);
    EXPECT_EQ(window.startControl()->state().kind, lumo::LumoConfirmState::Case::working);
    EXPECT_EQ(window.startControl()->state().text, "Starting Mirror on Pixel");

    cable(true, true);
    setup->refresh();
    settle();
    EXPECT_EQ(window.startControl()->state().kind, lumo::LumoConfirmState::Case::done);
    // The control holds its done state, then setup moves on to Done.
    QElapsedTimer timer;
    timer.start();
    while (window.stage() != OnboardingStage::done && timer.elapsed() < 10000) settle(20);
    settle();
    EXPECT_EQ(window.stage(), OnboardingStage::done);
    EXPECT_TRUE(shows(window.dock(), "Mirror is running."));
    EXPECT_FALSE(button(window.dock(), "Skip"));

    // Choosing the other mode keeps a running run; a failed one is cleared.
    window.setStage(OnboardingStage::tryIt);
    settle();
    auto* displayTile = button(window.page(OnboardingStage::tryIt), "External Display");
    ASSERT_TRUE(displayTile);
    displayTile->click();
    EXPECT_EQ(window.trying(), BridgeMode::display);
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::running());
    cable(false, false, "The cable was unplugged.");
    setup->refresh();
    EXPECT_EQ(setup->trial.get().kind, OnboardingTrial::Kind::failed);
    settle();
    // Why it failed shows in words beside the control, not only in its tooltip.
    ASSERT_TRUE(window.startFailure());
    EXPECT_TRUE(window.startFailure()->isVisible());
    EXPECT_FALSE(window.startFailure()->text().isEmpty());
    EXPECT_EQ(window.startFailure()->text(), window.startControl()->toolTip());
    window.choose(BridgeMode::mirror);
    EXPECT_EQ(setup->trial.get(), OnboardingTrial::idle());
}

TEST_F(SetupWindow, TheDeviceCardWaitsForTheDeviceThenAsksForItsReport) {
    onCable();
    localNetwork = true;
    make();
    MacOnboarding::open(*setup, true);
    auto& window = opened_window();
    window.setStage(OnboardingStage::allow);
    settle();
    const auto waitingTitle = [&] {
        for (auto* widget : window.page(OnboardingStage::allow)->findChildren<QWidget*>())
            if (auto* waiting = dynamic_cast<lumo::LumoWaitingOn*>(widget)) return waiting->model().title;
        return QString();
    };
    // Neither reported nor reachable: the waiting card, and no count yet.
    EXPECT_EQ(waitingTitle(), "Continue on Pixel");
    EXPECT_FALSE(shows(window.page(OnboardingStage::allow), "0 of 3 allowed"));
    // Reported, nothing needed: one row says so.
    reports.byDevice["L1"] = {{P::androidInput, S::allowed}};
    setup->refresh();
    settle();
    EXPECT_EQ(waitingTitle(), QString());
    EXPECT_TRUE(shows(window.page(OnboardingStage::allow), "3 of 3 allowed"));
    EXPECT_TRUE(shows(window.page(OnboardingStage::allow), "Allowed"));
}

// A phone's name, as long as a device row keeps, shows as written on every page of the window,
// however it looks like markup.
TEST_F(SetupWindow, APhonesNameShowsAsWrittenOnEveryPage) {
    std::vector<test::HostileText> fed;
    for (const auto& hostile : test::hostileTexts())
        fed.push_back({hostile.name, QString::fromStdString(test::upToBytes(hostile.text, DeviceRow::maximumNameBytes)), false});
    for (const auto& name : fed) {
        SCOPED_TRACE(name.name);
        onCable();
        devices.physicalDevices.front().name = name.text.toStdString();
        make();
        MacOnboarding::open(*setup, true);
        auto& window = opened_window();
        for (const auto stage : {OnboardingStage::welcome, OnboardingStage::connect, OnboardingStage::allow,
                                 OnboardingStage::tryIt, OnboardingStage::done}) {
            window.setStage(stage);
            settle();
            const auto findings = test::markupFindings(fed);
            EXPECT_TRUE(findings.empty()) << findings.size() << " places, the first: " << findings.front();
        }
        window.close();
        settle();
    }
}

// The cable checklist's markers, in order: which rows are done.
std::vector<bool> markers(const QWidget* page) {
    std::vector<bool> done;
    for (auto* widget : page->findChildren<QWidget*>())
        if (auto* marker = dynamic_cast<onboarding::StepMarker*>(widget); marker && marker->isVisibleTo(page->window()))
            done.push_back(marker->done());
    return done;
}

TEST_F(SetupWindow, CableRowsTurnDoneAsTheDeviceAppearsPlugsInAndPairs) {
    make();
    MacOnboarding::open(*setup, false);
    auto& window = opened_window();
    auto* page = window.page(OnboardingStage::connect);
    EXPECT_EQ(markers(page), (std::vector<bool>{false, false, false}));
    EXPECT_TRUE(shows(page, "Plug it in first."));
    bool installCode = false;
    for (auto* widget : page->findChildren<QWidget*>())
        installCode = installCode || widget->accessibleName() == "Code to install Tandril on your Android";
    EXPECT_TRUE(installCode);

    // On the cable, not paired yet: the first two rows are done and the third offers Pair.
    phone(std::nullopt, {"u1"});
    setup->refresh();
    settle();
    page = window.page(OnboardingStage::connect);
    EXPECT_EQ(markers(page), (std::vector<bool>{true, true, false}));
    EXPECT_TRUE(shows(page, "Connected by USB"));
    EXPECT_TRUE(shows(page, "For texts, calls, notifications and Files."));
    ASSERT_TRUE(button(page, "Pair"));
    EXPECT_TRUE(button(window.dock(), "Continue")->isEnabled());

    // Paired on the cable: every row is done, and the page stays on the cable route.
    phone("L1", {"u1"});
    showRow();
    setup->refresh();
    settle();
    page = window.page(OnboardingStage::connect);
    EXPECT_EQ(markers(page), (std::vector<bool>{true, true, true}));

    // Unplugged, still on the network: the cable row is no longer done, the pairing it made is.
    phone("L1", {});
    setup->refresh();
    settle();
    EXPECT_EQ(window.route(), 0);
    page = window.page(OnboardingStage::connect);
    EXPECT_EQ(markers(page), (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(shows(page, "Connected over Wi‑Fi"));

    // Gone: setup keeps it, the banner goes, the first row stays done.
    devices.physicalDevices.clear();
    devices.rows.clear();
    setup->refresh();
    settle();
    page = window.page(OnboardingStage::connect);
    EXPECT_EQ(markers(page), (std::vector<bool>{true, false, true}));
    EXPECT_FALSE(shows(page, "Connected over Wi‑Fi"));
}

lumo::LumoSegmented* routeControl(const QWidget* page) {
    for (auto* widget : page->findChildren<QWidget*>())
        if (auto* control = dynamic_cast<lumo::LumoSegmented*>(widget)) return control;
    return nullptr;
}

// A phone paired over Wi-Fi and never on a cable: setup opens on Wi-Fi, and the cable route, once
// chosen, shows its pairing step still to do.
TEST_F(SetupWindow, APhonePairedOverWifiOpensOnWifiAndItsCableStepsAreNotDone) {
    phone("L1", {});
    showRow();
    make();
    MacOnboarding::open(*setup, false, OnboardingStage::connect);
    auto& window = opened_window();
    auto* page = window.page(OnboardingStage::connect);
    auto* routes = routeControl(page);
    ASSERT_TRUE(routes);
    EXPECT_EQ(routes->selection(), QStringLiteral("1"));
    EXPECT_TRUE(button(page, "Show Pairing Code"));
    EXPECT_FALSE(shows(page, "Pair over the cable"));

    QTest::mouseClick(routes->segment(0), Qt::LeftButton, {}, routes->segment(0)->rect().center());
    settle();
    page = window.page(OnboardingStage::connect);
    EXPECT_EQ(routeControl(page)->selection(), QStringLiteral("0"));
    EXPECT_EQ(markers(page), (std::vector<bool>{true, false, false}));
    EXPECT_TRUE(shows(page, "Pair over the cable"));
    EXPECT_TRUE(shows(page, "Plug it in first."));

    // The person's choice holds while the phone comes and goes.
    devices.physicalDevices.clear();
    setup->refresh();
    settle();
    EXPECT_EQ(window.route(), 0);
}

TEST_F(SetupWindow, WifiShowsThePairingCodeFromTheSharedController) {
    make();
    MacOnboarding::open(*setup, false);
    auto& window = opened_window();
    window.setRoute(1);
    settle();
    auto* tile = button(window.page(OnboardingStage::connect), "Show Pairing Code");
    ASSERT_TRUE(tile);
    EXPECT_TRUE(shows(window.dock(), "Show Pairing Code, then scan it with Tandril on your Android"));
    // The tile's glyph and words stand together in its middle.
    {
        lumo::LumoSymbolView* glyph = nullptr;
        for (auto* widget : tile->findChildren<QWidget*>())
            if (auto* view = dynamic_cast<lumo::LumoSymbolView*>(widget);
                view && view->name() == lumo::LumoSymbolName::objectQrScan && view->isVisibleTo(tile))
                glyph = view;
        QLabel* words = nullptr;
        for (auto* label : tile->findChildren<QLabel*>())
            if (label->text() == "Show Pairing Code" && label->isVisibleTo(tile)) words = label;
        ASSERT_TRUE(glyph && words);
        const int top = glyph->mapTo(tile, QPoint(0, 0)).y();
        const int bottom = tile->height() - (words->mapTo(tile, QPoint(0, 0)).y() + words->height());
        EXPECT_LE(std::abs(top - bottom), 1) << "above " << top << ", below " << bottom;
        EXPECT_GT(top, 0);
    }
    // Beside it, what to do on the phone, step by step.
    for (const char* step : {"Open Tandril on your Android", "Choose Scan the code on your Mac", "Point it at this code"})
        EXPECT_TRUE(shows(window.page(OnboardingStage::connect), step)) << step;
    key(window, Qt::Key_Return);  // the tile answers Return while Connect is in front
    ASSERT_TRUE(pairing->qrPayload.get());
    settle();
    std::vector<onboarding::QrCodeView*> codes;
    for (auto* widget : window.page(OnboardingStage::connect)->findChildren<QWidget*>())
        if (auto* code = dynamic_cast<onboarding::QrCodeView*>(widget); code && code->isVisibleTo(&window))
            codes.push_back(code);
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_FALSE(codes[0]->image().isNull());
    EXPECT_EQ(codes[0]->size(), QSize(168, 168));
    EXPECT_TRUE(shows(window.dock(), "Waiting for your Android to scan the code"));
    button(window.page(OnboardingStage::connect), "Cancel")->click();
    settle();
    EXPECT_FALSE(pairing->qrPayload.get());
    EXPECT_TRUE(button(window.page(OnboardingStage::connect), "Show Pairing Code"));
}

// A phone that scanned the code waits on the Wi-Fi card for approval: the card names it, and shows
// the first sixteen digits of its fingerprint in fixed-width digits, spoken with what they are.
TEST_F(SetupWindow, WifiAsksToApproveTheScannedAndroidByItsShortFingerprint) {
    make();
    MacOnboarding::open(*setup, false);
    auto& window = opened_window();
    window.setRoute(1);
    settle();
    pairing->candidateFingerprint = std::string("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    settle();
    auto* page = window.page(OnboardingStage::connect);
    EXPECT_TRUE(shows(page, "Approve the Android that just scanned?"));
    EXPECT_TRUE(shows(page, QString::fromUtf8("It’s waiting for you. Check that its screen shows this same code.")));
    QLabel* fingerprint = nullptr;
    for (auto* label : page->findChildren<QLabel*>())
        if (label->accessibleName() == "Android fingerprint 0123 4567 89ab cdef" && label->isVisibleTo(&window)) fingerprint = label;
    ASSERT_TRUE(fingerprint);
    EXPECT_EQ(fingerprint->text(), "0123 4567 89ab cdef");
    EXPECT_TRUE(QFontInfo(fingerprint->font()).fixedPitch()) << QFontInfo(fingerprint->font()).family().toStdString();
    EXPECT_TRUE(button(page, "Approve Android"));
    EXPECT_TRUE(button(page, "Decline"));
    pairing->usbDeviceName = std::string("Pixel");
    settle();
    EXPECT_TRUE(shows(window.page(OnboardingStage::connect), "Approve Pixel?"));
}

// On the cable, Pair makes a code the phone reads over the cable and says to tap Pair there; the
// phone that answers is asked to be approved by its name and short fingerprint, and Decline refuses it.
TEST_F(SetupWindow, TheCablePairStepPairsAndAsksToApproveThePhoneByItsFingerprint) {
    phone(std::nullopt, {"u1"});
    make();
    MacOnboarding::open(*setup, false, OnboardingStage::connect);
    auto& window = opened_window();
    ASSERT_EQ(window.route(), 0);
    auto* pair = button(window.page(OnboardingStage::connect), "Pair");
    ASSERT_TRUE(pair);
    pair->click();
    settle();
    ASSERT_TRUE(pairing->qrPayload.get());
    auto* page = window.page(OnboardingStage::connect);
    EXPECT_TRUE(shows(page, "Tap Pair on your Android."));
    EXPECT_FALSE(button(page, "Pair"));

    const std::string fingerprint = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    pairing->candidateFingerprint = fingerprint;
    settle();
    page = window.page(OnboardingStage::connect);
    EXPECT_TRUE(shows(page, "Approve this Android? Its screen shows " + QString::fromStdString(LocalPairingController::shortFingerprint(fingerprint)) + "."))
        << QStringList(texts(page).begin(), texts(page).end()).join("|").toStdString();
    pairing->usbDeviceName = std::string("Pixel");
    settle();
    page = window.page(OnboardingStage::connect);
    EXPECT_TRUE(shows(page, "Approve Pixel? Its screen shows " + QString::fromStdString(LocalPairingController::shortFingerprint(fingerprint)) + "."));
    ASSERT_TRUE(button(page, "Approve"));
    auto* decline = button(page, "Decline");
    ASSERT_TRUE(decline);
    decline->click();
    settle();
    EXPECT_EQ(pairing->status.get(), std::optional<std::string>("Connection declined. Create a new code to try again."));
}

// Without a pairing controller yet, the Wi-Fi card still says what to do on the phone, beside a
// spinner where the code will stand.
TEST_F(SetupWindow, WifiWithoutAPairingControllerShowsItsStepsBesideASpinner) {
    local.pairingController = nullptr;
    make();
    MacOnboarding::open(*setup, false, OnboardingStage::connect);
    auto& window = opened_window();
    window.setRoute(1);
    settle();
    auto* page = window.page(OnboardingStage::connect);
    for (const char* step : {"Open Tandril on your Android", "Choose Scan the code on your Mac", "Point it at this code"})
        EXPECT_TRUE(shows(page, step)) << step;
    EXPECT_FALSE(button(page, "Show Pairing Code"));
    bool spinner = false;
    for (auto* widget : page->findChildren<QWidget*>())
        spinner = spinner || (dynamic_cast<SettingsSpinner*>(widget) && widget->isVisibleTo(&window));
    EXPECT_TRUE(spinner);
}

// Whatever shows a keyboard ring in the window: the stops that hold the ring's mark, and the plain
// buttons drawing their own.
std::vector<QWidget*> ringed(const QWidget& window) {
    std::vector<QWidget*> out;
    for (auto* widget : window.findChildren<QWidget*>()) {
        auto* plain = dynamic_cast<onboarding::PlainButton*>(widget);
        if ((plain && plain->ringShown()) || (!plain && keyboardFocusShown(*widget))) out.push_back(widget);
    }
    return out;
}

// A click is not the keyboard: the tile it presses takes no focus, and when the tile goes away no
// other stop (the page dots among them) is left showing a ring. A stop reached by Tab shows one for
// as long as it holds the focus, across the redraws a change of page makes.
TEST_F(SetupWindow, TheKeyboardRingShowsOnlyWhereTheKeyboardBroughtTheFocus) {
    make();
    MacOnboarding::open(*setup, false, OnboardingStage::connect);
    auto& window = opened_window();
    QApplication::setActiveWindow(&window);
    window.setRoute(1);
    settle();
    auto* tile = button(window.page(OnboardingStage::connect), "Show Pairing Code");
    ASSERT_TRUE(tile);
    QTest::mouseClick(tile, Qt::LeftButton, {}, tile->rect().center());
    settle();
    ASSERT_TRUE(pairing->qrPayload.get());
    EXPECT_TRUE(ringed(window).empty());

    auto* dots = window.pager()->dots();
    ASSERT_TRUE(dots);
    for (int i = 0; i < 40 && QApplication::focusWidget() != dots; ++i) key(window, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), dots);
    EXPECT_EQ(ringed(window), std::vector<QWidget*>{dots});
    key(*dots, Qt::Key_Left);  // to Welcome, and the pages are drawn again
    EXPECT_EQ(window.stage(), OnboardingStage::welcome);
    EXPECT_EQ(QApplication::focusWidget(), dots);
    EXPECT_EQ(ringed(window), std::vector<QWidget*>{dots});
    key(window, Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), dots);
    EXPECT_FALSE(keyboardFocusShown(*dots));
}

// Every page takes the column's full width (centred in the window) and the page's full height, so
// what it holds keeps the room its texts need: no two texts of the Allow page overlap.
TEST_F(SetupWindow, EachPageFillsItsColumnSoNothingOnItIsSqueezed) {
    onCable();
    reports.byDevice["L1"] = {{P::androidInput, S::needed}, {P::androidAllFiles, S::needed}};
    make();
    MacOnboarding::open(*setup, true);
    auto& window = opened_window();
    ASSERT_EQ(window.stage(), OnboardingStage::allow);
    for (const auto stage : {OnboardingStage::connect, OnboardingStage::allow, OnboardingStage::tryIt}) {
        QWidget* content = window.page(stage);
        ASSERT_TRUE(content);
        QWidget* host = content->parentWidget();
        EXPECT_EQ(content->width(), 840) << "stage " << int(stage);
        EXPECT_EQ(content->x(), (host->width() - 840) / 2);
        EXPECT_EQ(content->y(), 54);
        EXPECT_EQ(content->geometry().bottom(), host->rect().bottom());
    }
    std::vector<std::pair<QString, QRect>> placed;
    for (auto* label : window.page(OnboardingStage::allow)->findChildren<QLabel*>())
        if (label->isVisibleTo(&window) && !label->text().isEmpty())
            placed.emplace_back(label->text(), QRect(label->mapTo(&window, QPoint(0, 0)), label->size()));
    ASSERT_GE(placed.size(), 6u);
    for (std::size_t i = 0; i < placed.size(); ++i)
        for (std::size_t j = i + 1; j < placed.size(); ++j)
            EXPECT_FALSE(placed[i].second.intersects(placed[j].second))
                << placed[i].first.toStdString() << " overlaps " << placed[j].first.toStdString();
}

// The window's glass shows through the Allow page's scrolling column (no opaque box behind its
// content), and a stage's title starts where the text under it starts.
TEST_F(SetupWindow, TheAllowPageShowsTheWindowsGlassAndItsTitleLinesUpWithItsText) {
    onCable();
    make();
    MacOnboarding::open(*setup, true);
    auto& window = opened_window();
    ASSERT_EQ(window.stage(), OnboardingStage::allow);
    settle(100);
    const QImage shot = window.grab().toImage();
    const auto at = [&](QPoint p) { return QColor(shot.pixel(p * shot.devicePixelRatio())); };
    QWidget* content = window.page(OnboardingStage::allow);
    const QRect column(content->mapTo(&window, QPoint(0, 0)), content->size());
    const int y = column.bottom() - 20;
    const QColor inside = at(QPoint(column.center().x(), y)), margin = at(QPoint(column.left() - 20, y));
    EXPECT_LE(std::abs(inside.red() - margin.red()) + std::abs(inside.green() - margin.green()) +
                  std::abs(inside.blue() - margin.blue()),
              12)
        << "the column is painted over the glass: " << inside.name().toStdString() << " against "
        << margin.name().toStdString();

    // The first column of a text's ink within its widget.
    const auto inkStart = [&](const QWidget* widget) {
        const QRect r(widget->mapTo(&window, QPoint(0, 0)), widget->size());
        const QColor ground = at(QPoint(r.right() - 1, r.top() + 1));
        for (int x = r.left(); x < r.right(); ++x)
            for (int yy = r.top(); yy <= r.bottom(); ++yy)
                if (std::abs(at(QPoint(x, yy)).lightness() - ground.lightness()) > 60) return x;
        return -1;
    };
    const QWidget *title = nullptr, *subtitle = nullptr;
    for (auto* w : content->findChildren<QWidget*>()) {
        if (w->accessibleName() == "Allow what connecting needs?") title = w;
        if (auto* l = qobject_cast<QLabel*>(w); l && l->text() == "Anything else is asked the first time you use it.") subtitle = w;
    }
    ASSERT_TRUE(title && subtitle);
    EXPECT_NEAR(inkStart(title), inkStart(subtitle), 3);
}

// The window's first paint waits only for the page in sight; the two a swipe can bring in are drawn
// on the turn after it, laid out like the current one.
TEST_F(SetupWindow, ThePagesBesideTheCurrentOneAreDrawnAfterTheFirstPaint) {
    onCable();
    make();
    OnboardingWindow window(*setup, OnboardingStage::allow, false, [] {});
    std::vector<bool> drawnAtFirstPaint;
    window.onFirstPaint = [&] {
        for (const auto stage : {OnboardingStage::connect, OnboardingStage::allow, OnboardingStage::tryIt})
            drawnAtFirstPaint.push_back(window.page(stage) != nullptr);
    };
    window.show();
    QElapsedTimer timer;
    timer.start();
    while (drawnAtFirstPaint.empty() && timer.elapsed() < 5000) QApplication::processEvents();
    EXPECT_EQ(drawnAtFirstPaint, (std::vector<bool>{false, true, false}));
    settle();
    for (const auto stage : {OnboardingStage::connect, OnboardingStage::tryIt}) {
        ASSERT_TRUE(window.page(stage)) << "stage " << int(stage);
        EXPECT_EQ(window.page(stage)->width(), 840) << "stage " << int(stage);
        EXPECT_TRUE(window.page(stage)->isVisibleTo(&window));
    }
    EXPECT_FALSE(window.page(OnboardingStage::done));
}

TEST_F(SetupWindow, TabReachesEveryControlOfThePageAndTheDock) {
    onCable();
    reports.byDevice["L1"] = {{P::androidInput, S::needed}};
    make();
    MacOnboarding::open(*setup, true);
    auto& window = opened_window();
    window.activateWindow();
    std::set<QWidget*> wanted;
    for (QWidget* root : {static_cast<QWidget*>(window.page(OnboardingStage::allow)), window.dock()})
        for (auto* b : root->findChildren<QAbstractButton*>())
            if (b->isVisibleTo(&window) && b->isEnabled() && b->focusPolicy() != Qt::NoFocus) wanted.insert(b);
    ASSERT_GE(wanted.size(), 3u);  // Skip, Continue (disabled is skipped), the row's Continue, Show on Phone
    std::set<QWidget*> reached;
    QWidget* at = window.nextInFocusChain();
    for (int i = 0; i < 500 && at != &window; ++i, at = at->nextInFocusChain())
        if (wanted.count(at) && at->isEnabledTo(&window)) reached.insert(at);
    EXPECT_EQ(reached, wanted);

    // Drawn again (the page and the dock made afresh), Tab still reads the page, then the dock.
    window.redraw();
    settle();
    std::vector<bool> inDock;
    at = window.nextInFocusChain();
    for (int i = 0; i < 500 && at != &window; ++i, at = at->nextInFocusChain())
        if (auto* b = qobject_cast<QAbstractButton*>(at); b && b->isVisibleTo(&window) && b->isEnabled() && b->focusPolicy() != Qt::NoFocus)
            if (window.page(OnboardingStage::allow)->isAncestorOf(b) || window.dock()->isAncestorOf(b))
                inDock.push_back(window.dock()->isAncestorOf(b));
    EXPECT_TRUE(std::is_sorted(inDock.begin(), inDock.end())) << "a dock control comes before one of the page";
    EXPECT_TRUE(std::count(inDock.begin(), inDock.end(), false) > 0 && std::count(inDock.begin(), inDock.end(), true) > 0);
}

}  // namespace
}  // namespace tandril

namespace tandril {
namespace {

// A page's text is measured once for its words, font and margins, and measured again for new ones.
TEST(SetupText, AWrappingTextsHeightFollowsANewTextFontOrMargin) {
    test::ensureOffscreenApp();
    QLabel* label = onboarding::text("Finds your Android.", lumo::LumoType::body(), lumo::LumoInkRole::ink, std::nullopt, true);
    std::unique_ptr<QLabel> owned(label);
    const int one = label->heightForWidth(200);
    EXPECT_EQ(label->heightForWidth(200), one);
    label->setText("Finds your Android on the same Wi-Fi, and keeps finding it while this computer moves from one "
                   "network to another, so long as both stay on it.");
    const int more = label->heightForWidth(200);
    EXPECT_GT(more, one);
    EXPECT_GT(label->sizeHint().height(), 0);
    QFont bigger = label->font();
    if (bigger.pixelSize() > 0) bigger.setPixelSize(bigger.pixelSize() * 2);
    else bigger.setPointSizeF(bigger.pointSizeF() * 2);
    label->setFont(bigger);
    EXPECT_GT(label->heightForWidth(200), more);
    label->setFont(lumo::LumoText::font(lumo::LumoType::body()));
    EXPECT_EQ(label->heightForWidth(200), more);
    label->setContentsMargins(0, 10, 0, 10);
    EXPECT_EQ(label->heightForWidth(200), more + 20);
}

// A page's text draws as the toolkit's own label draws it: wrapped or on one line, in each
// alignment, enabled or not.
TEST(SetupText, APagesTextDrawsAsAPlainLabelWould) {
    test::ensureOffscreenApp();
    const QString words = "Finds your Android on the same Wi-Fi, and keeps finding it while this computer moves.";
    for (const bool wrap : {true, false})
        for (const Qt::Alignment align : {Qt::AlignLeft | Qt::AlignVCenter, Qt::AlignHCenter | Qt::AlignTop,
                                          Qt::AlignRight | Qt::AlignBottom})
            for (const bool enabled : {true, false}) {
                SCOPED_TRACE(testing::Message() << "wrap " << wrap << " align " << int(align) << " enabled " << enabled);
                std::unique_ptr<QLabel> ours(onboarding::text(words, lumo::LumoType::caption(), lumo::LumoInkRole::ink2,
                                                              std::nullopt, wrap));
                QLabel plain(words);
                for (QLabel* label : {ours.get(), &plain}) {
                    label->setFont(ours->font());
                    label->setPalette(ours->palette());
                    label->setWordWrap(wrap);
                    label->setAlignment(align);
                    label->setEnabled(enabled);
                    label->setContentsMargins(3, 2, 5, 4);
                    label->resize(240, 80);
                }
                const QImage mine = ours->grab().toImage(), theirs = plain.grab().toImage();
                ASSERT_EQ(mine.size(), theirs.size());
                int differing = 0;
                for (int y = 0; y < mine.height(); ++y)
                    for (int x = 0; x < mine.width(); ++x) differing += mine.pixel(x, y) != theirs.pixel(x, y);
                EXPECT_EQ(differing, 0);
            }
}

}  // namespace
}  // namespace tandril
