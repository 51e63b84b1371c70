#include "app/views/DeviceMenu.h"

#include "app/views/MenuButtonStyles.h"
#include "app/views/StepActions.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "platform/url-opener/UrlOpener.h"

#include "support/widgets/FakeMenuSource.h"
#include "support/widgets/OffscreenApp.h"

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>

#include <gtest/gtest.h>

namespace tandril {
namespace {

using test::FakeMenuSource;
using test::phone;
using test::row;

struct Opened {
    std::vector<std::string> windows;
};

struct MenuFixture : ::testing::Test {
    std::shared_ptr<FakeMenuSource> source = std::make_shared<FakeMenuSource>();
    Opened opened;
    std::unique_ptr<DeviceMenu> menu;

    void SetUp() override { test::ensureOffscreenApp(); }

    DeviceMenu& make() {
        DeviceMenuActions actions;
        actions.showPairing = [this] { opened.windows.push_back("pairing"); };
        actions.showFeedback = [this] { opened.windows.push_back("feedback"); };
        actions.showSettings = [this](const std::optional<std::string>& id) {
            opened.windows.push_back("settings " + id.value_or(""));
        };
        actions.quit = [this] { opened.windows.push_back("quit"); };
        menu = std::make_unique<DeviceMenu>(source, actions);
        menu->show();
        settle();
        return *menu;
    }
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    QString text(const char* name) const {
        auto* label = menu->findChild<QLabel*>(name);
        return label ? label->text() : QString("<none>");
    }
    void save(const char* name) {
        const QString dir = QString(TANDRIL_BUILD_DIR) + "/screenshots";
        QDir().mkpath(dir);
        menu->grab().save(dir + "/" + name + ".png");
    }
};

TEST_F(MenuFixture, EmptyMenuInvitesAFirstDevice) {
    auto& m = make();
    EXPECT_EQ(m.size(), QSize(720, int(m.state().panelHeight(m.screen()->availableGeometry().height()))));
    EXPECT_LE(m.height(), 360);
    EXPECT_FALSE(m.deviceList());
    EXPECT_EQ(text("summary"), "No devices");
    bool invitation = false;
    for (auto* label : m.findChildren<QLabel*>()) invitation |= label->text() == "Add your first Android device";
    EXPECT_TRUE(invitation);
    save("device-menu-empty");
    m.findChild<QAbstractButton*>("showPairingEmpty")->click();
    m.findChild<QAbstractButton*>("quit")->click();
    EXPECT_EQ(opened.windows, (std::vector<std::string>{"pairing", "quit"}));
}

TEST_F(MenuFixture, RowsSelectByClickAndArrowKeys) {
    source->rows = {row("L1", "Phone 10", true), row("L2", "Phone 9")};
    source->physical = {phone("local:1", "Phone 10", "L1", std::nullopt), phone("local:2", "Phone 9", "L2", std::nullopt)};
    auto& m = make();
    auto rows = m.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->objectName(), "row:local:2");  // numeric order
    EXPECT_EQ(rows[1]->accessibleName(), QString::fromUtf8("Phone 10, Wi\u2011Fi"));
    EXPECT_EQ(text("summary"), "2 devices");
    EXPECT_EQ(text("detailTitle"), "Select Android USB device");

    rows[1]->click();
    settle();
    EXPECT_EQ(m.state().selectedID(), "L1");
    EXPECT_EQ(text("detailTitle"), "Phone 10");
    EXPECT_EQ(text("detailSubtitle"), "Paired");
    EXPECT_TRUE(m.rows()[1]->selected());
    EXPECT_FALSE(m.rows()[0]->selected());

    m.deviceList()->setFocus();
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(m.deviceList(), &up);
    EXPECT_TRUE(up.isAccepted());
    settle();
    EXPECT_EQ(m.state().selectedID(), "L2");
    EXPECT_EQ(text("statusText"), "Offline");
    save("device-menu-two-devices");
}

TEST_F(MenuFixture, SessionEndedWithACauseOffersItsNextStep) {
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    source->outcomes.insert_or_assign("L1", SessionOutcome{"L1", "L1", 1, SessionEnd(SessionCause::screenRecording), std::nullopt});
    MemoryUrlOpener opener;
    UrlOpener::setShared(&opener);
    auto& m = make();
    m.rows()[0]->click();
    settle();
    const auto outcome = source->outcomes.at("L1");
    EXPECT_EQ(text("statusText").toStdString(), outcome.sentence("Mirror", "Ana"));
    const auto step = outcome.step("Mirror", "Ana");
    ASSERT_TRUE(step);
    EXPECT_EQ(text("stepText").toStdString(), step->label);
    save("device-menu-ended-with-cause");
    auto* button = m.findChild<CauseButton*>("stepButton");
    ASSERT_TRUE(button);  // a step on this computer that leads somewhere is one button
    button->click();
    UrlOpener::setShared(nullptr);
    EXPECT_EQ(opener.opened, (std::vector<std::string>{std::string(StepSettingsPages::screenRecording)}));

    m.findChild<QAbstractButton*>("dismiss")->click();
    EXPECT_EQ(source->calls.back(), "dismiss L1");
}

TEST_F(MenuFixture, RunningSessionAndModelChangesRedrawOnce) {
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    auto& m = make();
    m.rows()[0]->click();
    settle();
    source->rows[0].enabled = true;
    source->rows[0].connected = true;
    source->rows[0].mode = BridgeMode::mirror;
    source->rows[0].message = "Mirroring Ana";
    source->poke();
    source->poke();  // two changes in one turn: one redraw
    settle();
    EXPECT_EQ(text("summary"), QString::fromUtf8("1 device \u00B7 1 active"));
    EXPECT_EQ(text("statusText"), "Mirroring Ana");
    save("device-menu-session-running");
}

TEST_F(MenuFixture, ChoosingAModeStartsItThroughTheModel) {
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    auto& m = make();
    m.rows()[0]->click();
    settle();
    auto* modes = m.findChild<lumo::LumoSegmented*>("modes");
    ASSERT_TRUE(modes);
    EXPECT_TRUE(modes->isEnabled());
    EXPECT_FALSE(modes->selection());
    modes->activate(1);  // Mirror
    EXPECT_EQ(source->calls.back(), "activate L1 Mirror");

    // The model reports the session running: Mirror is selected and the pause button pauses it.
    source->rows[0].enabled = true;
    source->rows[0].mode = BridgeMode::mirror;
    source->poke();
    settle();
    modes = m.findChild<lumo::LumoSegmented*>("modes");
    EXPECT_EQ(modes->selection(), QString::number(rawValue(BridgeMode::mirror)));
    auto* pause = m.findChild<QAbstractButton*>("pauseMode");
    EXPECT_EQ(pause->toolTip(), "Pause Mirror");
    pause->click();
    EXPECT_EQ(source->calls.back(), "pause L1");
    EXPECT_FALSE(m.findChild<QLabel*>("modeNotice"));  // no notice while a session runs

    // Offline: every segment off and the reason said.
    source->rows[0] = row("L1", "Ana");
    source->poke();
    settle();
    EXPECT_EQ(text("modeNotice"), "This device is offline. Reconnect it to start Mirror.");
    modes = m.findChild<lumo::LumoSegmented*>("modes");
    for (const auto& option : modes->options()) EXPECT_FALSE(option.isEnabled);
}

TEST_F(MenuFixture, FeatureRowsActOnTheSelectedDevice) {
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    source->microphones["L1"] = false;
    auto& m = make();
    m.rows()[0]->click();
    settle();
    auto* messages = m.findChild<QWidget*>("capability:Messages");
    ASSERT_TRUE(messages);
    for (auto* button : messages->findChildren<QAbstractButton*>()) button->click();
    EXPECT_EQ(source->calls.back(), "messages L1");
    for (auto* button : m.findChild<QWidget*>("capability:Notifications")->findChildren<QAbstractButton*>()) button->click();
    EXPECT_EQ(source->calls.back(), "notifications L1");
    for (auto* button : m.findChild<QWidget*>("capability:Files")->findChildren<QAbstractButton*>()) button->click();
    EXPECT_EQ(source->calls.back(), "files L1");
    auto* mic = m.findChild<QWidget*>("capability:Phone microphone")->findChild<lumo::LumoDesktopSwitch*>();
    ASSERT_TRUE(mic);
    mic->click();
    EXPECT_EQ(source->calls.back(), "mic L1 on");
    save("device-menu-features");
}

TEST_F(MenuFixture, DisplaySettingsPageShowsThePickerAndGoesBack) {
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    auto& m = make();
    m.rows()[0]->click();
    settle();
    EXPECT_FALSE(m.findChild<QAbstractButton*>("displaySettings"));  // no mode report yet
    DisplayModeEditor editor;
    editor.receive(DisplayModeInventory::check(R"({"version":5,"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",
        "nativeWidth":2400,"nativeHeight":1080,"zoomPercent":100,"route":"cable","phase":"offered","deviceName":"Pixel",
        "modes":[{"width":2400,"height":1080,"fps":60,"profile":"high"},{"width":1920,"height":1080,"fps":60,"profile":"high"}],
        "selectedWidth":2400,"selectedHeight":1080,"selectedFps":60,"selectedProfile":"high"})"));
    source->editors.insert_or_assign("L1", editor);
    source->poke();
    settle();
    auto* open = m.findChild<QAbstractButton*>("displaySettings");
    ASSERT_TRUE(open);
    open->click();
    settle();
    EXPECT_EQ(m.state().page(), "display");
    ASSERT_TRUE(m.findChild<QWidget*>("displayModePicker"));
    auto* resolution = m.findChild<lumo::LumoDesktopPopUp*>("resolution");
    ASSERT_TRUE(resolution);
    save("device-menu-display-settings");
    m.findChild<QAbstractButton*>("back")->click();
    settle();
    EXPECT_EQ(m.state().page(), "home");
    EXPECT_FALSE(m.findChild<QWidget*>("displayModePicker"));

    // With no report and nothing running, the page says how to get one.
    source->editors.clear();
    m.state().setPage("display");
    m.refresh();
    EXPECT_EQ(text("pickerMessage"), "Start External Display to read this device’s supported resolutions and refresh rates.");
}

TEST_F(MenuFixture, HostileNamesArePlainTextAndAHundredDevicesScroll) {
    for (int i = 0; i < 100; ++i) {
        const std::string id = "L" + std::to_string(i);
        const std::string name = i == 0 ? "<b>%1 &amp; %s</b>" : "Phone " + std::to_string(i);
        source->rows.push_back(row(id, name));
        source->physical.push_back(phone("local:" + std::to_string(i), name, id, std::nullopt));
    }
    auto& m = make();
    EXPECT_EQ(m.rows().size(), 100u);
    EXPECT_LE(m.height(), 800);
    for (auto* label : m.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    bool shownAsIs = false;
    for (auto* label : m.findChildren<QLabel*>()) shownAsIs |= label->text() == "<b>%1 &amp; %s</b>";
    EXPECT_TRUE(shownAsIs);
}

}  // namespace
}  // namespace tandril
