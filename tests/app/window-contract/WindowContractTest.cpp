// Every window of the app held to the one contract a person relies on: each control takes the
// pointer at its centre, resizing keeps the content drawn, without a compositor the window is
// opaque, it closes by its control, Escape (panels) and Ctrl+W, its top strip moves it, Tab walks its
// controls and shows where the focus is, it opens centred and on screen, its texts keep 4.5:1 in
// Light and Dark, and every control reads out a name. Screenshots go under the build folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QDialog>
#include <QVBoxLayout>

#include "ContractTest.h"
#include "WindowContract.h"
#include "app/compatibility-panel/AppCompatibilityPanel.h"
#include "app/feedback/FeedbackForm.h"
#include "app/messages-window/MessagesWindow.h"
#include "app/messages/MessagesModel.h"
#include "app/notification-settings/NotificationSettingsViews.h"
#include "app/onboarding/MacOnboarding.h"
#include "app/onboarding/OnboardingWindow.h"
#include "app/reports/DiagnosticReportCenter.h"
#include "app/reports/MachineFacts.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/PairingWindow.h"
#include "app/settings/SettingsBlocks.h"
#include "app/settings/SettingsWindow.h"
#include "app/style/GlassWindows.h"
#include "app/style/PellionStyle.h"
#include "app/notification-settings/NotificationAppRows.h"
#include "lumo-kit/navigation/LumoSidebarRow.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/observable/Published.h"
#include "support/areas/FakeCableFacts.h"
#include "support/widgets/GeneralPageStandIn.h"
#include "support/areas/FakeCameraRepair.h"
#include "support/areas/FakeDeviceDirectory.h"
#include "support/areas/FakeDevicePermissionReports.h"
#include "support/areas/FakeLocalRouteFacts.h"
#include "support/areas/FakeModeOperations.h"
#include "support/areas/FakeScreenAccess.h"
#include "support/messages/MessagesPhone.h"
#include "support/app/Xdotool.h"
#include "support/widgets/ChildrenOfType.h"
#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoFocusMark.h"
#include "lumo-kit/containers/LumoGroup.h"
#include "platform/observable/Published.h"

namespace tandril {
namespace {

using test::WindowContract;
using test::WindowUnderTest;

class Contract : public test::ContractTest {
protected:
    Contract() : ContractTest("tandril-contract") {}
};

TEST_F(Contract, MessagesWindow) {
    MainQueue queue;
    MessagesModel model(queue);
    testing::MessagesPhone phone;
    phone.threads = {SmsThreadSummary{7, {"+15550107"}, "See you at six", 5000, 1, {"Ann"}, {}}};
    phone.messages[7] = {SmsMessage{71, 7, "+15550107", "Hi there", 4000, SmsBox::inbox, true, false, {}}};
    const Uuid channel = Uuid::random();
    model.connect("fp-1", "Pixel 7", channel, phone.sender());
    phone.deliver(model, "fp-1", channel);
    MessagesWindowController controller(model);
    expectKept({"messages", [&]() -> QWidget* {
                    controller.show("Messages \u00b7 Pixel 7");
                    phone.deliver(model, "fp-1", channel);
                    return controller.window();
                }});
}

TEST_F(Contract, SettingsWindow) {
    Signal<> changed;
    SettingsContext context;
    context.devices = [] { return std::vector<SettingsDevice>{}; };
    context.deviceStatus = [](const SettingsDevice&) { return QString(); };
    context.outstandingPermissions = [] { return 0LL; };
    context.updateBadge = [] { return 0LL; };
    context.makePage = [](const SettingsPage&, bool) -> SettingsScroll* {
        auto* scroll = new SettingsScroll;
        auto* block = new QWidget;
        block->setFixedHeight(300);
        scroll->addContent(block);
        return scroll;
    };
    context.watch = [&](std::function<void()> onChange) {
        std::vector<Connection> connections;
        connections.push_back(changed.connect(std::move(onChange)));
        return connections;
    };
    expectKept({"settings", [&]() -> QWidget* {
                    SettingsWindows::show(context);
                    return SettingsWindows::window();
                }});
}

// The General page with every row it can have but the appearance picker: open at login, pairing,
// Remote Mac's switch, the account and the log.
TEST_F(Contract, SettingsGeneralPage) {
    bool remote = false;
    SettingsContext context;
    context.devices = [] { return std::vector<SettingsDevice>{}; };
    context.deviceStatus = [](const SettingsDevice&) { return QString(); };
    context.outstandingPermissions = [] { return 0LL; };
    context.updateBadge = [] { return 0LL; };
    context.makePage = [&](const SettingsPage&, bool) -> SettingsScroll* {
        GeneralPageSource source = test::signedInGeneralPage();
        source.showPairing = [] {};
        source.remoteEnabled = [&] { return remote; };
        source.setRemoteEnabled = [&](bool on) { remote = on; };
        return new GeneralPane(std::move(source));
    };
    expectKept({"settings-general", [&]() -> QWidget* {
                    SettingsWindows::show(context);
                    return SettingsWindows::window();
                }});
}

TEST_F(Contract, PairingWindow) {
    MainQueue main;
    Published<std::shared_ptr<LocalPairingController>> pairing;
    Published<std::optional<std::string>> pairingError;
    auto controller = LocalPairingController::create(crypto::P256SigningKey::generate(), {},
                                                     [](const TrustedConnectionPeer&) {}, [](const std::string&) {}, main);
    controller->networks = [] { return std::vector<std::string>{"192.168.7.2/24"}; };
    pairing.set(controller);
    const PairingSource source{&pairing, &pairingError};
    expectKept({"pairing", [&]() -> QWidget* {
                    PairingWindows::showPairing(source, true);
                    return PairingWindows::pairingWindow();
                }, true});
}

TEST_F(Contract, ReportAProblemWindow) {
    MainQueue main;
    MachineFacts facts;
    facts.model = "Laptop 7";
    facts.osName = "Debian GNU/Linux";
    facts.osVersion = "12";
    facts.arch = "x86_64";
    auto center = offlineReportCenter(main, facts);
    FeedbackWindow window(center, FeedbackFacts{"Laptop 7 \u00b7 Debian GNU/Linux 12", "2.1"});
    expectKept({"report-a-problem", [&]() -> QWidget* {
                    window.present();
                    return &window;
                }, true});
}

// A notifications source with no device: the setup window with nothing chosen.
class NoDevices final : public NotificationSettingsSource {
public:
    const std::map<std::string, Device>& devices() const override { return devices_; }
    const std::string& permission() const override { return permission_; }
    bool authorized() const override { return true; }
    bool requesting(const std::string&) const override { return false; }
    std::vector<Connection> observe(std::function<void()>) override { return {}; }
    void setEnabled(const std::string&, bool) override {}
    void setPreviews(const std::string&, bool) override {}
    void setOnlyChosen(const std::string&, bool) override {}
    void setConversations(const std::string&, bool) override {}
    void setAllowed(const std::string&, const std::string&, bool) override {}
    void setBlocked(const std::string&, const std::string&, bool) override {}
    void requestApps(const std::string&) override {}
    void openSettings() override {}

private:
    std::map<std::string, Device> devices_;
    std::string permission_ = "Mac notifications are allowed";
};

TEST_F(Contract, AndroidNotificationsWindow) {
    auto source = std::make_shared<NoDevices>();
    expectKept({"android-notifications", [&]() -> QWidget* { return NotificationSetupWindow::show(source, std::nullopt); }});
}

// One phone whose settings the window's switches change, as the presenter publishes them.
class OnePhone final : public NotificationSettingsSource {
public:
    explicit OnePhone(std::vector<InstalledApp> installed = {}) {
        Device d;
        d.installed = std::move(installed);
        if (!d.installed.empty()) d.preferences.onlyChosen = true;
        d.id = "phone-1";
        d.name = "Pixel 7";
        d.status = "Ready";
        d.connected = d.supported = true;
        d.preferences.enabled = true;
        devices_.set({{d.id, d}});
    }
    const std::map<std::string, Device>& devices() const override { return devices_.get(); }
    const std::string& permission() const override { return permission_; }
    bool authorized() const override { return true; }
    bool requesting(const std::string&) const override { return false; }
    std::vector<Connection> observe(std::function<void()> changed) override {
        std::vector<Connection> out;
        out.push_back(devices_.observe([changed](const auto&) { changed(); }));
        return out;
    }
    void setEnabled(const std::string& id, bool on) override {
        devices_.modify([&](auto& all) { all[id].preferences.enabled = on; });
    }
    void setPreviews(const std::string& id, bool on) override {
        devices_.modify([&](auto& all) { all[id].preferences.previews = on; });
    }
    void setOnlyChosen(const std::string&, bool) override {}
    void setConversations(const std::string&, bool) override {}
    void setAllowed(const std::string&, const std::string&, bool) override {}
    void setBlocked(const std::string&, const std::string&, bool) override {}
    void requestApps(const std::string&) override {}
    void openSettings() override {}
    bool enabled() const { return devices_->at("phone-1").preferences.enabled; }
    static bool showsText(const QWidget* in, const QString& text) {
        for (auto* label : in->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text) return true;
        return false;
    }

private:
    Published<std::map<std::string, Device>> devices_;
    std::string permission_ = "Mac notifications are allowed";
};

// Space on a device's switch or disclosure rebuilds its group with the keyboard still on that
// control: a second Space flips it back, and Tab goes on to the next control, not to the window's
// first.
TEST_F(Contract, SpaceInANotificationsGroupKeepsTheKeyboardOnTheControl) {
    auto source = std::make_shared<OnePhone>();
    QWidget* window = NotificationSetupWindow::show(source, std::nullopt);
    ASSERT_TRUE(test::qtUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed() && window->isActiveWindow(); }, 10));
    test::Xdotool xdo(std::getenv("DISPLAY"));
    const auto focusedName = [] {
        QWidget* w = QApplication::focusWidget();
        if (!w) return std::string("nothing");
        if (!w->accessibleName().isEmpty()) return w->accessibleName().toStdString();
        auto* button = qobject_cast<QAbstractButton*>(w);
        return button ? button->text().toStdString() : std::string(w->metaObject()->className());
    };
    const auto tabTo = [&](const std::string& name) {
        for (int i = 0; i < 30 && focusedName() != name; ++i) {
            const std::string before = focusedName();
            xdo.key("Tab");
            test::qtUntil([&] { return focusedName() != before; }, 2);
        }
        return focusedName() == name;
    };
    ASSERT_TRUE(tabTo("Notifications")) << "Tab never reached the switch";
    xdo.key("space");
    ASSERT_TRUE(test::qtUntil([&] { return !source->enabled(); }, 5)) << "Space did not turn notifications off";
    EXPECT_TRUE(test::qtUntil([&] { return focusedName() == "Notifications"; }, 5)) << "after Space the keys are on " << focusedName();
    xdo.key("space");
    EXPECT_TRUE(test::qtUntil([&] { return source->enabled(); }, 5)) << "a second Space did nothing";

    ASSERT_TRUE(tabTo("Privacy & apps"));
    // The window opens its devices' sections disclosed: Space closes this one.
    const auto disclosed = [&] { return OnePhone::showsText(window, "Include message previews"); };
    ASSERT_TRUE(disclosed());
    xdo.key("space");
    EXPECT_TRUE(test::qtUntil([&] { return !disclosed(); }, 5)) << "the disclosure did not close";
    EXPECT_TRUE(test::qtUntil([&] { return focusedName() == "Privacy & apps"; }, 5)) << "after Space the keys are on " << focusedName();
    auto* ring = dynamic_cast<lumo::LumoControl*>(QApplication::focusWidget());
    EXPECT_TRUE(ring && ring->showsFocusRing()) << "the focus shows no ring";
    WindowContract::settledScreen().value_or(WindowContract::screen()).copy(window->frameGeometry()).save(
        QString::fromStdString((WindowContract::screenshotFolder() / "android-notifications-closed-by-space.png").string()));
    // Every event the key brought has been handled once the X server has answered a round trip and
    // the loop has run what came before the answer.
    QApplication::sync();
    QApplication::processEvents();
    EXPECT_FALSE(disclosed()) << "the disclosure opened again";
    xdo.key("Tab");
    EXPECT_TRUE(test::qtUntil([&] { return focusedName() != "Privacy & apps"; }, 5));
    QWidget* next = QApplication::focusWidget();
    EXPECT_TRUE(next && window->isAncestorOf(next) && next->mapTo(window, QPoint(0, 0)).y() > 0) << "Tab went to " << focusedName();
    EXPECT_NE(focusedName(), "Notifications") << "Tab started the page again";
    window->close();
}

// The app list's letter tiles, for apps whose icons the phone has not sent, read in Light and Dark.
TEST_F(Contract, AppListLetterTilesRead) {
    auto source = std::make_shared<OnePhone>(std::vector<InstalledApp>{{"com.chat", "Chat"}, {"com.maps", "Maps"}});
    QWidget* window = NotificationSetupWindow::show(source, std::nullopt);
    ASSERT_TRUE(test::qtUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10));
    test::Xdotool xdo(std::getenv("DISPLAY"));
    QAbstractButton* listButton = nullptr;
    ASSERT_TRUE(test::qtUntil([&] {
        for (auto* b : window->findChildren<QAbstractButton*>())
            if (b->isVisible() && b->accessibleName() == "App list") listButton = b;
        return listButton != nullptr;
    }, 5)) << "no App list button";
    xdo.click(listButton->mapToGlobal(listButton->rect().center()));
    NotificationAppRows* rows = nullptr;
    ASSERT_TRUE(test::qtUntil([&] {
        rows = test::first<NotificationAppRows>(window);
        return rows && rows->isVisible() && rows->model()->rowCount() == 2 &&
               rows->model()->icon(0) == NotificationAppModel::Icon::tile;
    }, 10)) << "the app list did not show its letter tiles";
    for (const auto choice : {lumo::LumoAppearance::Choice::light, lumo::LumoAppearance::Choice::dark}) {
        const std::string scheme = choice == lumo::LumoAppearance::Choice::dark ? "dark" : "light";
        PellionStyle::wallpaper().setAppearance(choice);
        const auto shot = WindowContract::settledScreen();
        ASSERT_TRUE(shot);
        shot->copy(window->frameGeometry()).save(
            QString::fromStdString((WindowContract::screenshotFolder() / ("android-notifications-app-list-" + scheme + ".png")).string()));
        const QRect line = rows->rowRect(0);
        const int well = int(lumo::LumoDensity::desktopRowWell);
        // Inside the tile, clear of its rounded edge: the letter against the tile's fill.
        const QRect tile(rows->mapToGlobal(QPoint(line.left() + 4, line.center().y() - well / 2 + 4)), QSize(well - 8, well - 8));
        EXPECT_GE(WindowContract::textContrast(*shot, tile), 4.5) << "the letter tile in " << scheme;
    }
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
    window->close();
}

// The settings sidebar's device row: its status under the name reads in Light and Dark.
TEST_F(Contract, SettingsSidebarSubtitlesRead) {
    Signal<> changed;
    SettingsContext context;
    context.devices = [] { return std::vector<SettingsDevice>{{"p1", "Pixel 7", AndroidDeviceKind::phone}}; };
    context.deviceStatus = [](const SettingsDevice&) { return QString("Connected over Wi\u2011Fi"); };
    context.outstandingPermissions = [] { return 0LL; };
    context.updateBadge = [] { return 0LL; };
    context.makePage = [](const SettingsPage&, bool) -> SettingsScroll* { return new SettingsScroll; };
    context.watch = [&](std::function<void()> onChange) {
        std::vector<Connection> connections;
        connections.push_back(changed.connect(std::move(onChange)));
        return connections;
    };
    SettingsWindows::show(context);
    QWidget* window = SettingsWindows::window();
    ASSERT_TRUE(test::qtUntil([&] { return window && window->windowHandle() && window->windowHandle()->isExposed(); }, 10));
    lumo::LumoSidebarRow* row = nullptr;
    for (auto* r : test::all<lumo::LumoSidebarRow>(window))
        if (r->isVisible() && r->text() == "Pixel 7") row = r;
    ASSERT_TRUE(row) << "no sidebar row for the device";
    for (const auto choice : {lumo::LumoAppearance::Choice::light, lumo::LumoAppearance::Choice::dark}) {
        const std::string scheme = choice == lumo::LumoAppearance::Choice::dark ? "dark" : "light";
        PellionStyle::wallpaper().setAppearance(choice);
        const auto shot = WindowContract::settledScreen();
        ASSERT_TRUE(shot);
        shot->copy(window->frameGeometry()).save(
            QString::fromStdString((WindowContract::screenshotFolder() / ("settings-sidebar-device-" + scheme + ".png")).string()));
        const QRectF title = row->titleRect();
        const QRect under(row->mapToGlobal(QPoint(int(title.left()), int(title.bottom()) + 1)), QSize(int(title.width()), 12));
        EXPECT_GE(WindowContract::textContrast(*shot, under), 4.5) << "the device's status in " << scheme;
    }
    PellionStyle::wallpaper().setAppearance(lumo::LumoAppearance::Choice::light);
    window->close();
}

// A device whose Android app is older than this computer's needs.
class OlderPhone final : public CompatibilitySource {
public:
    using Resolution = AppCompatibilityPolicy::Resolution;
    std::optional<std::string> peerName(const std::string&) const override { return "Pixel 8"; }
    Resolution resolution(Feature, const std::string&) const override { return Resolution::compatible(1); }
    bool featureReady(Feature, const std::string&) const override { return false; }
    std::optional<Check> check(const std::string&) const override { return std::nullopt; }
    std::optional<std::pair<Feature, AppCompatibilityPolicy::Update>> pendingUpdate(const std::string&) const override {
        AppCompatibilityPolicy::Update update;
        update.target = AppCompatibilityPolicy::Target::peer;
        update.endpoint = {AppCompatibility::Platform::android, "Pixel 8", "1.0"};
        return std::pair{Feature::mirror, update};
    }
    std::optional<std::string> workingText(const std::string&, Feature) const override { return std::nullopt; }
    std::optional<AppCompatibility::Manifest> peerManifest(const std::string&) const override { return std::nullopt; }
    AppCompatibility::Manifest macManifest() const override {
        return {AppCompatibility::Endpoint{AppCompatibility::Platform::mac, "Studio", "3.1"}, 40,
                *AppCompatibility::RevisionRange::make(1, 1), {}};
    }
    std::vector<Connection> observe(std::function<void()>) override { return {}; }
    void checkAgain(const std::string&) override {}
    void showHelp(Feature, const std::string&) override {}
};

TEST_F(Contract, CompatibilityPanel) {
    auto source = std::make_shared<OlderPhone>();
    expectKept({"compatibility", [&]() -> QWidget* {
                    AppCompatibilityWindow::show(source, "p1", AppCompatibility::Feature::mirror);
                    return AppCompatibilityWindow::window("p1", AppCompatibility::Feature::mirror);
                }, true});
}

TEST_F(Contract, SetupWindow) {
    MainQueue main;
    UserDefaults defaults{"test", std::make_shared<MemoryDefaultsStore>()};
    auto pairing = LocalPairingController::create(crypto::P256SigningKey::generate(), {},
                                                  [](const TrustedConnectionPeer&) {}, [](const std::string&) {}, main);
    pairing->networks = [] { return std::vector<std::string>{"192.168.7.2/24"}; };
    // No phone yet: setup opens on its Connect page.
    test::FakeDeviceDirectory devices;
    test::FakeCameraRepair camera;
    test::FakeCableFacts cables;
    test::FakeLocalRouteFacts local;
    local.pairingController = pairing;
    test::FakeModeOperations modes;
    test::FakeScreenAccess screen;
    screen.capture = screen.input = false;
    test::FakeDevicePermissionReports reports;
    MacSetup::Services services{main, defaults, devices, camera, cables, local, modes, screen, reports};
    services.localNetworkAllowed = [] { return false; };
    services.showPermissions = [] {};
    auto setup = MacSetup::create(std::move(services));
    expectKept({"setup", [&]() -> QWidget* {
                    MacOnboarding::open(*setup, false);
                    return MacOnboarding::window();
                }});
    MacOnboarding::close();
}

// A device's notification section between two other controls: after Space has rebuilt it, Tab
// walks its new controls and then goes on to the control below it, as the window reads, not back
// to the window's first control; the ring runs inside the group's rounded edge.
TEST_F(Contract, ARebuiltNotificationSectionKeepsItsPlaceInTheTabOrder) {
    auto source = std::make_shared<OnePhone>();
    QWidget window;
    window.setWindowTitle("Section between controls");
    pellionWindowGlass(&window);
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new lumo::LumoDesktopButton("Above"));
    auto* group = new lumo::LumoGroup(QString("Pixel 7"), std::nullopt, true);
    auto* section = new NotificationDeviceControls(source, "phone-1", false);
    group->addRow(section);
    column->addWidget(group);
    column->addWidget(new lumo::LumoDesktopButton("Below"));
    window.resize(520, 420);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(test::qtUntil([&] { return window.windowHandle()->isExposed() && window.isActiveWindow(); }, 10));
    test::Xdotool xdo(std::getenv("DISPLAY"));
    const auto name = [] {
        QWidget* w = QApplication::focusWidget();
        if (!w) return std::string("nothing");
        if (!w->accessibleName().isEmpty()) return w->accessibleName().toStdString();
        auto* button = qobject_cast<QAbstractButton*>(w);
        return button ? button->text().toStdString() : std::string(w->metaObject()->className());
    };
    const auto tab = [&] {
        const QWidget* before = QApplication::focusWidget();
        xdo.key("Tab");
        test::qtUntil([&] { return QApplication::focusWidget() != before; }, 2);
    };
    for (int i = 0; i < 20 && name() != "Privacy & apps"; ++i) tab();
    ASSERT_EQ(name(), "Privacy & apps");
    for (const char* step : {"opened", "closed"}) {
        SCOPED_TRACE(step);
        // Guarded: the rebuilt row is often made where the one it replaces stood.
        const QPointer<QWidget> pressed = QApplication::focusWidget();
        xdo.key("space");
        ASSERT_TRUE(test::qtUntil([&] { return pressed.isNull() && name() == "Privacy & apps"; }, 5))
            << "after Space the keys are on " << name();
        const auto* row = dynamic_cast<const lumo::LumoControl*>(QApplication::focusWidget());
        ASSERT_TRUE(row && row->showsFocusRing());
        // The ring keeps inside the group: its corner pixels outside the rounded highlight stay the group's.
        const auto shot = WindowContract::settledScreen();
        ASSERT_TRUE(shot);
        shot->copy(window.frameGeometry()).save(QString::fromStdString(
            (WindowContract::screenshotFolder() / (std::string("notification-section-ring-") + step + ".png")).string()));
        const QRect bounds(QApplication::focusWidget()->mapToGlobal(QPoint(0, 0)), QApplication::focusWidget()->size());
        const QRgb corner = shot->pixel(bounds.right() - 1, bounds.top() + 1);
        const QRgb edge = shot->pixel(bounds.center().x(), bounds.center().y());  // the row's empty middle
        const int apart = std::abs(qRed(corner) - qRed(edge)) + std::abs(qGreen(corner) - qGreen(edge)) + std::abs(qBlue(corner) - qBlue(edge));
        EXPECT_LE(apart, 30) << "the ring runs to the row's square corner: " << QColor(corner).name().toStdString() << " against the group's "
                             << QColor(edge).name().toStdString();
        // Tab walks the section's controls below the row, then leaves it downwards.
        std::string left;
        for (int i = 0; i < 20; ++i) {
            tab();
            QWidget* now = QApplication::focusWidget();
            if (!now || !section->isAncestorOf(now)) {
                left = name();
                break;
            }
            EXPECT_GT(now->mapTo(&window, QPoint(0, 0)).y(), bounds.top() - window.mapToGlobal(QPoint(0, 0)).y())
                << name() << " stands above the row Tab came from";
        }
        EXPECT_EQ(left, "Below");
        // Back to the row for the next round.
        for (int i = 0; i < 20 && name() != "Privacy & apps"; ++i) tab();
        ASSERT_EQ(name(), "Privacy & apps");
    }
}

// Escape on Report a Problem with a note typed asks first, in the house's dialog, with the keyboard
// on Keep Editing: Escape or Return there keeps the note, Discard closes the window; with nothing
// typed Escape closes it at once.
TEST_F(Contract, EscapeOnAReportWithANoteAsksBeforeDroppingIt) {
    MainQueue main;
    auto center = offlineReportCenter(main);
    FeedbackWindow window(center, FeedbackFacts{"Laptop 7", "2.1"});
    window.present();
    ASSERT_TRUE(test::qtUntil([&] { return window.isActiveWindow() && window.windowHandle()->isExposed(); }, 10));
    test::Xdotool xdo(std::getenv("DISPLAY"));
    auto* form = test::first<FeedbackForm>(&window);
    ASSERT_TRUE(form);
    form->noteField()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(xdo.type("The mirror froze"));
    ASSERT_TRUE(test::qtUntil([&] { return form->note() == QStringLiteral("The mirror froze"); }, 5));
    const auto question = [] { return qobject_cast<QDialog*>(QApplication::activeModalWidget()); };
    // Answered from inside the question's own loop: Escape and Return keep the note, then Discard.
    for (const char* answer : {"Escape", "Return", "Discard"}) {
        SCOPED_TRACE(answer);
        bool asked = false, houseLook = false;
        std::string startsOn;
        QTimer drive;
        drive.setInterval(50);
        QObject::connect(&drive, &QTimer::timeout, [&] {
            QDialog* dialog = question();
            // Keys go to the question once it has the keyboard.
            if (!dialog || !dialog->windowHandle() || !dialog->windowHandle()->isExposed() || !dialog->isActiveWindow() || asked)
                return;
            asked = true;
            houseLook = !test::all<lumo::LumoDesktopButton>(dialog).empty();
            if (QWidget* focus = QApplication::focusWidget()) startsOn = focus->accessibleName().toStdString();
            WindowContract::screen().copy(dialog->frameGeometry()).save(
                QString::fromStdString((WindowContract::screenshotFolder() / "report-a-problem-discard.png").string()));
            if (std::string(answer) == "Discard") {
                for (auto* button : test::all<lumo::LumoDesktopButton>(dialog))
                    if (button->accessibleName() == QStringLiteral("Discard")) button->click();
            } else {
                xdo.key(answer);
            }
        });
        drive.start();
        xdo.key("Escape");
        test::qtUntil([&] { return asked && !question(); }, 10);
        drive.stop();
        EXPECT_TRUE(asked) << "Escape dropped the note without asking";
        EXPECT_TRUE(houseLook) << "the question is a stock box";
        EXPECT_EQ(startsOn, "Keep Editing") << "the question starts on the answer that throws the note away";
        if (std::string(answer) != "Discard") {
            EXPECT_TRUE(window.isVisible());
            EXPECT_EQ(form->note(), QStringLiteral("The mirror froze"));
        } else {
            EXPECT_TRUE(test::qtUntil([&] { return !window.isVisible(); }, 5)) << "Discard kept the window";
        }
    }
    // Nothing typed: Escape closes at once.
    window.present();
    ASSERT_TRUE(test::qtUntil([&] { return window.isActiveWindow(); }, 10));
    xdo.key("Escape");
    EXPECT_TRUE(test::qtUntil([&] { return !window.isVisible(); }, 5));
    EXPECT_FALSE(question());
}


// Setup's "Try it now?" page reads its two choices before the control that starts the one chosen:
// Tab walks the page, then the dock below it.
TEST_F(Contract, SetupsTryItPageTabsThroughItsChoicesBeforeStart) {
    MainQueue main;
    UserDefaults defaults{"test", std::make_shared<MemoryDefaultsStore>()};
    auto pairing = LocalPairingController::create(crypto::P256SigningKey::generate(), {},
                                                  [](const TrustedConnectionPeer&) {}, [](const std::string&) {}, main);
    test::FakeDeviceDirectory devices;
    test::FakeCameraRepair camera;
    test::FakeCableFacts cables;
    test::FakeLocalRouteFacts local;
    local.pairingController = pairing;
    test::FakeModeOperations modes;
    test::FakeScreenAccess screen;
    test::FakeDevicePermissionReports reports;
    MacSetup::Services services{main, defaults, devices, camera, cables, local, modes, screen, reports};
    services.localNetworkAllowed = [] { return true; };
    services.showPermissions = [] {};
    auto setup = MacSetup::create(std::move(services));
    MacOnboarding::open(*setup, false, OnboardingStage::tryIt);
    QWidget* window = MacOnboarding::window();
    ASSERT_TRUE(window);
    ASSERT_TRUE(test::qtUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 10));
    QApplication::processEvents();
    std::vector<std::string> order;
    for (QWidget* w = window->nextInFocusChain(); w && w != window; w = w->nextInFocusChain()) {
        auto* button = qobject_cast<QAbstractButton*>(w);
        if (!button || !button->isVisibleTo(window) || !lumo::lumoIsTabStop(w)) continue;
        // The two choices are the page's checkable tiles.
        if (button->isCheckable()) order.push_back("choice");
        else if (button->text() == QStringLiteral("Start Mirror")) order.push_back("Start Mirror");
    }
    EXPECT_EQ(order, (std::vector<std::string>{"choice", "choice", "Start Mirror"}));
    MacOnboarding::discard();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace
}  // namespace tandril
