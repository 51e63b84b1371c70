#include "app/views/DeviceMenu.h"

#include "app/views/DesktopLimits.h"
#include "app/style/AppSymbols.h"
#include "app/roster/AndroidWait.h"
#include "app/usb/CableBaseLinkPolicy.h"
#include "app/views/DeviceMenuList.h"

#include "app/views/MenuButtonStyles.h"
#include "app/views/MenuWidgets.h"
#include "app/views/StepActions.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "support/widgets/ChildrenOfType.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/widgets/FakeMenuSource.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/PlainTextWalk.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QDialog>
#include <QPointer>
#include <QShortcut>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QAccessible>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

namespace tandril {
namespace {

using test::FakeMenuSource;
using test::phone;
using test::row;

// A click on a row of the device list, as the pointer gives it: pressed and released over the row.
void clickRow(DeviceMenu& m, int index) {
    DeviceMenuList* list = m.deviceRows();
    ASSERT_TRUE(list);
    ASSERT_LT(index, list->count());
    const QPoint at = list->rowRect(index).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, list->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, list->mapToGlobal(at), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list, &release);
}

// The device list's rows, top to bottom, by their entries' ids.
std::vector<std::string> rowIDs(const DeviceMenu& m) {
    std::vector<std::string> ids;
    for (int i = 0; m.deviceRows() && i < m.deviceRows()->count(); ++i) ids.push_back(m.deviceRows()->row(i).entry.id);
    return ids;
}

// The texts of the labels inside a widget.
QStringList labelsOf(const QWidget* widget) {
    QStringList texts;
    for (auto* label : widget->findChildren<QLabel*>()) texts << label->text();
    return texts;
}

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
        actions.showPermission = [this](const std::string& permission, const std::optional<std::string>& id) {
            opened.windows.push_back("permission " + permission + " " + id.value_or("-"));
        };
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
    // Offscreen no key reaches the shortcut map: the menu's own shortcuts are the ones pressed.
    opened.windows.clear();
    for (const auto& keys : {QKeySequence("Ctrl+,"), QKeySequence("Ctrl+Q")}) {
        QShortcut* shortcut = nullptr;
        for (auto* s : m.findChildren<QShortcut*>())
            if (s->key() == keys) shortcut = s;
        ASSERT_TRUE(shortcut) << keys.toString().toStdString();
        shortcut->activated();
    }
    EXPECT_EQ(opened.windows, (std::vector<std::string>{"settings ", "quit"}));

    // Return and the keypad's Enter press a focused button as Space does; with a modifier they do not.
    auto* pairing = m.findChild<QAbstractButton*>("showPairingEmpty");
    const auto press = [&](int key, Qt::KeyboardModifiers modifiers) {
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(pairing, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(pairing, &up);
    };
    opened.windows.clear();
    press(Qt::Key_Return, Qt::NoModifier);
    press(Qt::Key_Enter, Qt::KeypadModifier);
    press(Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(opened.windows, (std::vector<std::string>{"pairing", "pairing"}));
}

// The header names the app, except in a window whose title bar already does (the menu's own
// window where there is no tray).
TEST_F(MenuFixture, TheAppIsNamedOnceWhateverWindowHoldsTheMenu) {
    for (const bool titled : {false, true}) {
        SCOPED_TRACE(titled ? "titled window" : "frameless panel");
        QWidget frame(nullptr, titled ? Qt::WindowFlags(Qt::Window) : Qt::Tool | Qt::FramelessWindowHint);
        frame.setWindowTitle("Tandril");
        auto* held = new DeviceMenu(source, DeviceMenuActions{}, &frame);
        frame.show();
        held->refresh();
        settle();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the header it replaced
        int named = 0;
        for (auto* label : held->findChildren<QLabel*>()) named += label->text() == "Tandril";
        EXPECT_EQ(named, titled ? 0 : 1);
    }
}

// A phone's name, as long as a device row keeps, shows as written in the menu's rows, detail,
// tooltips and spoken names, however it looks like markup.
TEST_F(MenuFixture, APhonesNameShowsAsWritten) {
    for (const auto& hostile : test::hostileTexts()) {
        SCOPED_TRACE(hostile.name);
        const std::string name = test::upToBytes(hostile.text, DeviceRow::maximumNameBytes);
        source->rows = {row("L1", name, true), row("L2", name)};
        source->physical = {phone("local:1", name, "L1", std::nullopt), phone("local:2", name, "L2", std::nullopt)};
        auto& m = make();
        clickRow(m, 1);
        settle();
        const auto findings = test::markupFindings({{hostile.name, QString::fromStdString(name), false}});
        EXPECT_TRUE(findings.empty()) << findings.size() << " places, the first: " << findings.front();
        menu.reset();
        settle();
    }
}

// One phone over Wi-Fi and nothing chosen yet: the menu shows that phone, not a cable's placeholder,
// however many other paired phones are offline; two phones reached leave the choice to the person.
TEST_F(MenuFixture, TheOnlyNetworkPhoneReachedIsShownWithoutAClick) {
    struct Case {
        std::vector<DeviceRow> rows;
        QString title;
    };
    const std::vector<Case> cases{
        {{row("L1", "Phone 10", true)}, "Phone 10"},
        {{row("L1", "Phone 10", true), row("L2", "Phone 9")}, "Phone 10"},
        {{row("L2", "Phone 9"), row("L1", "Phone 10", true)}, "Phone 10"},
        {{row("L1", "Phone 10", true), row("L2", "Phone 9", true)}, "Select Android USB device"},
        {{row("L1", "Phone 10"), row("L2", "Phone 9")}, "Select Android USB device"},
    };
    for (const auto& c : cases) {
        source->rows = c.rows;
        source->physical.clear();
        for (const auto& r : c.rows) source->physical.push_back(phone("local:" + r.id.substr(1), r.name, r.id, std::nullopt));
        make();
        EXPECT_EQ(text("detailTitle"), c.title) << c.rows.size() << " rows, the first " << c.rows[0].name;
        menu.reset();
    }
}

TEST_F(MenuFixture, RowsSelectByClickAndArrowKeys) {
    source->rows = {row("L1", "Phone 10", true), row("L2", "Phone 9", true)};
    source->physical = {phone("local:1", "Phone 10", "L1", std::nullopt), phone("local:2", "Phone 9", "L2", std::nullopt)};
    auto& m = make();
    EXPECT_EQ(rowIDs(m), (std::vector<std::string>{"local:2", "local:1"}));  // numeric order
    EXPECT_EQ(m.deviceRows()->accessibleName(1), QString::fromUtf8("Phone 10, Wi\u2011Fi"));
    EXPECT_EQ(text("summary"), "2 devices");
    EXPECT_EQ(text("detailTitle"), "Select Android USB device");

    // A press that leaves the row before its release chooses nothing.
    DeviceMenuList* list = m.deviceRows();
    const QPoint on = list->rowRect(1).center(), off = list->rowRect(0).center();
    QMouseEvent press(QEvent::MouseButtonPress, on, list->mapToGlobal(on), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &press);
    QMouseEvent away(QEvent::MouseMove, off, list->mapToGlobal(off), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &away);
    QMouseEvent release(QEvent::MouseButtonRelease, off, list->mapToGlobal(off), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list, &release);
    settle();
    EXPECT_FALSE(list->row(0).selected || list->row(1).selected);

    clickRow(m, 1);
    settle();
    EXPECT_EQ(m.state().selectedID(), "L1");
    EXPECT_EQ(text("detailTitle"), "Phone 10");
    EXPECT_EQ(text("detailSubtitle"), "Paired");
    EXPECT_TRUE(list->row(1).selected);
    EXPECT_FALSE(list->row(0).selected);
    // A screen reader finds a button per row, named as the row reads, the chosen one selected; its
    // press chooses the row.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(list);
    ASSERT_TRUE(reader);
    ASSERT_EQ(reader->childCount(), 2);
    QAccessibleInterface* second = reader->child(1);
    EXPECT_EQ(second->role(), QAccessible::Button);
    EXPECT_EQ(second->text(QAccessible::Name), list->accessibleName(1));
    EXPECT_TRUE(second->state().selected);
    EXPECT_FALSE(reader->child(0)->state().selected);
    EXPECT_EQ(second->rect().size(), list->rowRect(1).size());
    reader->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(m.state().selectedID(), "L2");
    clickRow(m, 1);
    settle();

    m.deviceList()->setFocus();
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(m.deviceList(), &up);
    EXPECT_TRUE(up.isAccepted());
    settle();
    EXPECT_EQ(m.state().selectedID(), "L2");
    EXPECT_EQ(text("statusText"), "Offline");

    // The ring around the selected row shows while the keyboard brought the list its focus, and
    // goes with the focus or with a click.
    const auto focus = [&](QEvent::Type type, Qt::FocusReason reason) {
        QFocusEvent event(type, reason);
        QApplication::sendEvent(m.deviceList(), &event);
        return m.deviceRows()->focusRing();
    };
    EXPECT_TRUE(focus(QEvent::FocusIn, Qt::TabFocusReason));
    EXPECT_FALSE(focus(QEvent::FocusOut, Qt::TabFocusReason));
    EXPECT_TRUE(focus(QEvent::FocusIn, Qt::BacktabFocusReason));
    EXPECT_FALSE(focus(QEvent::FocusIn, Qt::MouseFocusReason));

    // The list's scroll area is no stop of its own: Tab from the list goes on to a control past it.
    QApplication::setActiveWindow(&m);
    m.deviceList()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), m.deviceList());
    auto* scroll = m.deviceList()->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(m.deviceList(), &tab);
    ASSERT_TRUE(QApplication::focusWidget());
    EXPECT_NE(QApplication::focusWidget(), m.deviceList());
    EXPECT_FALSE(QApplication::focusWidget() == scroll || m.deviceList()->isAncestorOf(QApplication::focusWidget()))
        << "Tab stopped inside the list on a " << QApplication::focusWidget()->metaObject()->className();
    save("device-menu-two-devices");
}

TEST_F(MenuFixture, ARefusedConnectionIsNotedForTenMinutesUntilAHeaderButtonClearsIt) {
    using std::chrono::seconds;
    const RefusedDeviceNotice::Date now{seconds(1'800'000'000)};
    auto& m = make();
    m.state().setWallClock([now] { return now; });
    const auto noted = [&] {
        for (auto* note : m.findChildren<QLabel*>("refusedNotice"))
            if (note->isVisibleTo(&m)) return true;
        return false;
    };
    struct Case {
        seconds ago;
        bool shows;
    };
    for (const Case& c : {Case{seconds(599), true}, Case{seconds(601), false}, Case{seconds(-2), false}, Case{seconds(0), true}}) {
        source->refused = RefusedDeviceNotice({{"AB12", now - c.ago}});
        source->poke();
        settle();
        EXPECT_EQ(noted(), c.shows) << c.ago.count();
    }
    // The note goes at the first look after the attempt turned ten minutes old.
    m.state().setWallClock([now] { return now + seconds(601); });
    source->poke();
    settle();
    EXPECT_FALSE(noted());
    m.state().setWallClock([now] { return now; });
    for (const char* button : {"showPairing", "report"}) {
        source->refused = RefusedDeviceNotice({{"AB12", now}});
        source->poke();
        settle();
        ASSERT_TRUE(noted());
        m.findChild<QAbstractButton*>(button)->click();
        settle();
        EXPECT_FALSE(noted()) << button;
    }
    EXPECT_EQ(opened.windows, (std::vector<std::string>{"pairing", "feedback"}));
}

// The list follows each redraw in place: a row's state line and microphone line change with the
// model, a renamed device moves and keeps the selection, and a device that leaves takes its row.
TEST_F(MenuFixture, TheListFollowsEachRedrawInPlace) {
    source->rows = {row("L1", "Ana", true), row("L2", "Bo")};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt), phone("local:2", "Bo", "L2", std::nullopt)};
    auto& m = make();
    DeviceMenuList* list = m.deviceRows();
    ASSERT_EQ(rowIDs(m), (std::vector<std::string>{"local:1", "local:2"}));

    // A session starts on Ana: her row says so.
    source->rows[0].enabled = true;
    source->rows[0].mode = BridgeMode::mirror;
    source->poke();
    settle();
    EXPECT_EQ(m.deviceRows(), list);
    EXPECT_EQ(list->accessibleName(0), QString::fromUtf8("Ana, Wi\u2011Fi, changing to Mirror"));
    EXPECT_TRUE(list->parts(0).spinner) << "a row that is changing turns a spinner";
    clickRow(m, 0);
    settle();
    EXPECT_TRUE(list->row(0).selected);

    // The microphone line joins the row when the phone's microphone goes live, and leaves again;
    // the row grows to hold it and the rows under it move down.
    const int shortRow = list->rowRect(0).height();
    EXPECT_FALSE(list->parts(0).micText);
    source->micLinks = {"L1"};
    source->poke();
    settle();
    ASSERT_TRUE(list->parts(0).micText);
    EXPECT_TRUE(list->rowRect(0).contains(list->parts(0).micText->toAlignedRect()));
    EXPECT_GT(list->rowRect(0).height(), shortRow);
    EXPECT_GT(list->rowRect(1).top(), list->rowRect(0).bottom());
    EXPECT_NE(list->accessibleName(0).indexOf("Phone microphone on"), -1);
    source->micLinks.clear();
    source->poke();
    settle();
    EXPECT_FALSE(list->parts(0).micText);
    EXPECT_EQ(list->rowRect(0).height(), shortRow);

    // A new name moves the row, and the selection stays on it.
    source->physical[0].name = "Cy";
    source->poke();
    settle();
    EXPECT_EQ(rowIDs(m), (std::vector<std::string>{"local:2", "local:1"}));
    EXPECT_TRUE(list->row(1).selected);
    EXPECT_FALSE(list->row(0).selected);

    // A device that leaves takes its row with it.
    source->rows.erase(source->rows.begin() + 1);
    source->physical.erase(source->physical.begin() + 1);
    source->poke();
    settle();
    EXPECT_EQ(rowIDs(m), (std::vector<std::string>{"local:1"}));
    EXPECT_EQ(m.deviceRows(), list);
}

TEST_F(MenuFixture, SessionEndedWithACauseOffersItsNextStep) {
    // The desktop's Settings, a stand-in that writes down how it was started.
    const test::TempFolder bin("tandril-menu-settings");
    const std::filesystem::path settings = bin / "gnome-control-center";
    std::ofstream(settings) << "#!/bin/sh\necho \"$*\" > \"$0.asked\"\n";
    ASSERT_EQ(::chmod(settings.c_str(), 0755), 0);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const std::string desktopWas = desktop ? desktop : "";
    ::setenv("PATH", bin.path().c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    source->outcomes.insert_or_assign("L1", SessionOutcome{"L1", "L1", 1, SessionEnd(SessionCause::pairingNoWifi), std::nullopt});
    auto& m = make();
    clickRow(m, 0);
    settle();
    const auto outcome = source->outcomes.at("L1");
    EXPECT_EQ(text("statusText").toStdString(), outcome.sentence("Mirror", "Ana"));
    const auto step = outcome.step("Mirror", "Ana");
    ASSERT_TRUE(step);
    EXPECT_EQ(text("stepText").toStdString(), step->label);
    save("device-menu-ended-with-cause");
    auto* button = test::named<CauseButton>(&m, "stepButton");
    ASSERT_TRUE(button);  // a step on this computer that leads somewhere is one button
    button->click();
    std::string asked;
    EXPECT_TRUE(test::waitUntil([&] { return bool(std::getline(std::ifstream(bin / "gnome-control-center.asked"), asked)); }))
        << "the desktop's Settings never started";
    EXPECT_EQ(asked, DesktopFacts::current().wireless ? "wifi" : "network");
    ::setenv("PATH", path.c_str(), 1);
    if (desktop) ::setenv("XDG_CURRENT_DESKTOP", desktopWas.c_str(), 1);
    else ::unsetenv("XDG_CURRENT_DESKTOP");

    m.findChild<QAbstractButton*>("dismiss")->click();
    EXPECT_EQ(source->calls.back(), "dismiss L1");
}

// Each next step of an ended session leads where it says: a paused link is turned back on (else
// the device's settings open), pairing opens the pairing window, the device's settings open for it.
TEST_F(MenuFixture, EachStepOfAnEndedSessionLeadsWhereItSays) {
    struct Case {
        const char* what;
        SessionCause::Case cause;
        bool paused;
        std::vector<std::string> calls, windows;
    };
    const std::vector<Case> cases{
        {"a paused link", SessionCause::linkPausedOnMac, true, {"toggle L1"}, {}},
        {"a link that is not paused", SessionCause::linkPausedOnMac, false, {}, {"settings L1"}},
        {"pairing", SessionCause::linkForgottenOnMac, false, {}, {"pairing"}},
        {"the device's settings", SessionCause::linkNotAccepted, false, {}, {"settings L1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        source = std::make_shared<FakeMenuSource>();
        opened = {};
        source->rows = {row("L1", "Ana", true)};
        source->rows[0].connectionPaused = c.paused;
        source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
        source->outcomes.insert_or_assign("L1", SessionOutcome{"L1", "L1", 1, SessionEnd(c.cause), std::nullopt});
        auto& m = make();
        clickRow(m, 0);
        settle();
        auto* button = test::named<CauseButton>(&m, "stepButton");
        ASSERT_TRUE(button);
        source->calls.clear();
        opened.windows.clear();
        button->click();
        settle();
        EXPECT_EQ(source->calls, c.calls);
        EXPECT_EQ(opened.windows, c.windows);
    }
}

// While the selected phone waits on the person at Android, the line says what to do there beside a
// spinner; while its link comes back, what is being done with a Stop; while the cable starts Tandril
// on the phone, that sentence beside a spinner.
TEST_F(MenuFixture, TheStatusLineWaitsOnAndroidReconnectsOrStartsTandril) {
    source->rows = {row("L1", "Ana", true)};
    source->rows[0].message = "Tap the notice on the phone";
    source->rows[0].awaitingAndroid = "Tap the notice on the phone";
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt, {"C1"})};
    auto& m = make();
    clickRow(m, 0);
    settle();
    const auto wait = AndroidWait::match("Tap the notice on the phone", true);
    ASSERT_TRUE(wait);
    auto* line = m.findChild<QWidget*>("statusLine");
    ASSERT_TRUE(line);
    EXPECT_EQ(text("statusText").toStdString(), wait->title("Ana"));
    EXPECT_EQ(line->toolTip(), "Tap the notice on the phone");
    EXPECT_TRUE(labelsOf(line).contains("Tap the notice on the phone")) << labelsOf(line).join("|").toStdString();
    EXPECT_TRUE(test::first<MenuSpinner>(line)) << "nothing shows that the wait goes on";
    // A wait for what a cause asks on Android names that step.
    source->rows[0].awaitingCause = SessionCause::notificationsOff;
    source->poke();
    settle();
    const auto caused = AndroidWait::forCause(SessionCause::notificationsOff, "Tap the notice on the phone");
    ASSERT_TRUE(caused);
    EXPECT_EQ(text("statusText").toStdString(), caused->title("Ana"));
    EXPECT_NE(caused->title("Ana"), wait->title("Ana"));
    source->rows[0].awaitingCause.reset();

    // The link comes back on its own: its line and cause, and a Stop that ends the tries.
    source->rows[0].message = "Offline";
    source->rows[0].awaitingAndroid.reset();
    source->resumes.insert_or_assign("L1", DeviceMenuResume{"L1", "Reconnecting to Ana\u2026", "The Wi\u2011Fi dropped.", false});
    source->poke();
    settle();
    EXPECT_EQ(text("statusText"), QString::fromUtf8("Reconnecting to Ana\u2026"));
    line = m.findChild<QWidget*>("statusLine");
    ASSERT_TRUE(line);
    EXPECT_TRUE(labelsOf(line).contains(QString::fromUtf8("The Wi\u2011Fi dropped."))) << labelsOf(line).join("|").toStdString();
    auto* stop = m.findChild<QAbstractButton*>("stopResuming");
    ASSERT_TRUE(stop);
    stop->click();
    EXPECT_EQ(source->calls.back(), "stop resuming L1");

    // The cable starts Tandril on the phone.
    source->resumes.clear();
    source->noted = {"C1"};
    source->poke();
    settle();
    const auto starting = CableBaseLinkPolicy::Decline(CableBaseLinkPolicy::Decline::notReady).sentence("Ana");
    ASSERT_TRUE(starting);
    EXPECT_EQ(text("statusText").toStdString(), *starting);
    line = m.findChild<QWidget*>("statusLine");
    ASSERT_TRUE(line);
    EXPECT_EQ(m.findChild<QLabel*>("statusText")->toolTip().toStdString(), *starting);
    EXPECT_TRUE(test::first<MenuSpinner>(line));

    // A plain line marks its words with the info sign, and stands empty without a sign when there
    // are none.
    source->noted.clear();
    std::map<std::string, std::size_t> icons;
    for (const std::string message : {"Offline", ""}) {
        SCOPED_TRACE(message);
        source->rows[0].message = message;
        source->poke();
        settle();
        line = m.findChild<QWidget*>("statusLine");
        ASSERT_TRUE(line);
        EXPECT_EQ(text("statusText").toStdString(), message);
        icons[message] = test::all<AppIcon>(line).size();
    }
    EXPECT_EQ(icons["Offline"], icons[""] + 1);

    // A file request that waits on the phone is the line's wait, over the row's own words.
    source->rows[0].message = "Offline";
    source->filesMessages["L1"] = "Choose a file on Android (up to 2 minutes).";
    source->poke();
    settle();
    const auto choosing = AndroidWait::match("Choose a file on Android (up to 2 minutes).");
    ASSERT_TRUE(choosing);
    EXPECT_EQ(text("statusText").toStdString(), choosing->title("Ana"));
}

TEST_F(MenuFixture, RunningSessionAndModelChangesRedrawOnce) {
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    auto& m = make();
    clickRow(m, 0);
    settle();
    source->rows[0].enabled = true;
    source->rows[0].connected = true;
    source->rows[0].mode = BridgeMode::mirror;
    source->rows[0].message = "Mirroring Ana";
    const auto asks = [&] { return source->gapsAskedFor.size(); };  // each redraw asks the same
    const auto beforeTwo = asks();
    source->poke();
    source->poke();  // two changes in one turn: one redraw
    settle();
    EXPECT_EQ(text("summary"), QString::fromUtf8("1 device \u00B7 1 active"));
    EXPECT_EQ(text("statusText"), "Mirroring Ana");
    const auto twoChanges = asks() - beforeTwo;
    source->poke();
    settle();
    const auto oneChange = asks() - beforeTwo - twoChanges;
    ASSERT_GT(oneChange, 0u);
    EXPECT_EQ(twoChanges, oneChange) << "two changes in one turn redrew the menu more than once";
    save("device-menu-session-running");
}

// A cable's error is said with its warning sign, also while a mode is changing: the spinner stands
// only for a change that goes well.
TEST_F(MenuFixture, ACablesErrorShowsItsWarningSignRatherThanTheSpinner) {
    source->cables = {{"C1", "Tab", true}};
    source->physical = {phone("usb:C1", "Tab", std::nullopt, std::nullopt, {"C1"})};
    source->statuses["C1"] = DeviceMenuCableStatus{BridgeMode::mirror, true, false, true, "Mirroring Tab", "The cable stopped answering."};
    auto& m = make();
    clickRow(m, 0);
    settle();
    ASSERT_EQ(m.state().selectedID(), "usb:C1");
    // The sign's cell, just before the line's text: whether a spinner turns in it.
    const auto turning = [&](const QString& said) -> std::optional<bool> {
        for (auto* text : m.findChildren<QLabel*>("statusText")) {
            if (text->text() != said) continue;
            QLayout* line = text->parentWidget()->layout();
            const int at = line ? line->indexOf(text) : -1;
            if (at > 0)
                if (QWidget* cell = line->itemAt(at - 1)->widget()) {
                    // The spinner has no meta-object of its own: found by its C++ type.
                    const auto children = cell->findChildren<QWidget*>();
                    return std::any_of(children.begin(), children.end(), [](QWidget* w) { return dynamic_cast<MenuSpinner*>(w); });
                }
        }
        return std::nullopt;
    };
    for (const bool changing : {false, true}) {
        SCOPED_TRACE(changing ? "a mode changing" : "steady");
        source->pending = changing ? std::set<std::string>{"usb:C1"} : std::set<std::string>{};
        source->poke();
        settle();
        EXPECT_EQ(turning("The cable stopped answering."), false);
    }
    // The same change with nothing wrong turns the spinner.
    source->statuses["C1"].error.reset();
    source->poke();
    settle();
    EXPECT_EQ(turning("Mirroring Tab"), true);
}

TEST_F(MenuFixture, ChoosingAModeStartsItThroughTheModel) {
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    auto& m = make();
    clickRow(m, 0);
    settle();
    auto* modes = test::named<lumo::LumoSegmented>(&m, "modes");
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
    modes = test::named<lumo::LumoSegmented>(&m, "modes");
    EXPECT_EQ(modes->selection(), QString::number(rawValue(BridgeMode::mirror)));
    auto* pause = m.findChild<QAbstractButton*>("pauseMode");
    EXPECT_EQ(pause->toolTip(), "Pause Mirror");
    pause->click();
    EXPECT_EQ(source->calls.back(), "pause L1");
    EXPECT_FALSE(m.findChild<QLabel*>("modeNotice"));  // no notice while a session runs
    EXPECT_FALSE(m.findChild<QLabel*>("modeCaption"));
    // The model reports the pause: the caption under the modes says how to go on.
    source->paused = {"L1"};
    source->poke();
    settle();
    EXPECT_EQ(text("modeCaption"), "Paused. Resume to use this device again.");
    // The round button now resumes the paused mode rather than pausing it again.
    pause = m.findChild<QAbstractButton*>("pauseMode");
    ASSERT_TRUE(pause);
    pause->click();
    EXPECT_EQ(source->calls.back(), "activate L1 Mirror");
    source->paused.clear();

    // Offline: every segment off and the reason said.
    source->rows[0] = row("L1", "Ana");
    source->poke();
    settle();
    EXPECT_EQ(text("modeNotice"), "This device is offline. Reconnect it to start Mirror.");
    modes = test::named<lumo::LumoSegmented>(&m, "modes");
    for (const auto& option : modes->options()) EXPECT_FALSE(option.isEnabled);
}

// An idle device that is not paused offers "Pause " and its mode's title, also after this computer's
// helper refused the phone's Duzu profile; pausing records the pause although no session runs.
TEST_F(MenuFixture, AfterTheHelperRefusedDuzuPauseIsStillOffered) {
    source->rows = {row("L1", "Ana", true)};
    source->rows[0].mode = BridgeMode::flow;
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    auto& m = make();
    clickRow(m, 0);
    settle();
    ASSERT_TRUE(m.findChild<QAbstractButton*>("pauseMode"));
    source->outcomes.insert_or_assign(
        "L1", SessionOutcome{"L1", "L1", rawValue(BridgeMode::flow),
                             SessionEnd::refusal(SessionCause::macHelperFailed, "Duzu stopped: this computer refused what Ana sent."),
                             std::nullopt});
    source->poke();
    settle();
    auto* pause = m.findChild<QAbstractButton*>("pauseMode");
    ASSERT_TRUE(pause) << "the refused mode's device offers no Pause";
    EXPECT_EQ(pause->toolTip(), "Pause Duzu");
    EXPECT_EQ(pause->accessibleName(), "Pause Duzu");
    EXPECT_TRUE(pause->isEnabled());
    pause->click();
    EXPECT_EQ(source->calls.back(), "pause L1");
    EXPECT_TRUE(test::named<lumo::LumoSegmented>(&m, "modes")->isEnabled()) << "another mode can still be chosen";
}

// A refusal too long for one line is read whole in the menu, wrapped inside the detail column.
TEST_F(MenuFixture, ALongRefusalWrapsInsideTheMenu) {
    source->rows = {row("L1", "Ana", true)};
    source->rows[0].mode = BridgeMode::flow;
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    const std::string sentence =
        "Duzu stopped: this computer refused what Ana sent (invalid Duzu display arrangement from the phone, please try again).";
    source->outcomes.insert_or_assign(
        "L1", SessionOutcome{"L1", "L1", rawValue(BridgeMode::flow), SessionEnd::refusal(SessionCause::macHelperFailed, sentence), std::nullopt});
    auto& m = make();
    clickRow(m, 0);
    settle();
    auto* said = m.findChild<QLabel*>("statusText");
    ASSERT_TRUE(said);
    ASSERT_EQ(said->text().toStdString(), sentence);
    const QRect inMenu(said->mapTo(&m, QPoint(0, 0)), said->size());
    EXPECT_LE(inMenu.right(), m.width()) << "the sentence runs past the menu's edge";
    EXPECT_GE(said->height(), said->heightForWidth(said->width())) << "the sentence is cut below";
    EXPECT_GT(said->height(), QFontMetrics(said->font()).height() * 3 / 2) << "on one line it cannot fit";
    save("device-menu-long-refusal");
}

TEST_F(MenuFixture, FeatureRowsActOnTheSelectedDevice) {
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    source->microphones["L1"] = false;
    auto& m = make();
    clickRow(m, 0);
    settle();
    auto* messages = m.findChild<QWidget*>("capability:Messages");
    ASSERT_TRUE(messages);
    for (auto* button : messages->findChildren<QAbstractButton*>()) button->click();
    EXPECT_EQ(source->calls.back(), "messages L1");
    for (auto* button : m.findChild<QWidget*>("capability:Notifications")->findChildren<QAbstractButton*>()) button->click();
    EXPECT_EQ(source->calls.back(), "notifications L1");
    for (auto* button : m.findChild<QWidget*>("capability:Files")->findChildren<QAbstractButton*>()) button->click();
    EXPECT_EQ(source->calls.back(), "files L1");
    auto* mic = test::first<lumo::LumoDesktopSwitch>(m.findChild<QWidget*>("capability:Phone microphone"));
    ASSERT_TRUE(mic);
    mic->click();
    EXPECT_EQ(source->calls.back(), "mic L1 on");
    save("device-menu-features");
}

TEST_F(MenuFixture, NoticesTakeOverTheirLinesAndTheirFixesAct) {
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    source->gaps[{MenuPermissionFeature::mirrorWiFi, MenuPermissionRoute::wifi}] = {
        DeviceMenuPermission{"macScreenRecording", false, "Screen Recording"}, std::nullopt};
    source->gaps[{MenuPermissionFeature::notifications, MenuPermissionRoute::wifi}] = {
        std::nullopt, DeviceMenuPermission{"androidNotificationAccess", true, "Notification Access"}};
    source->updates[{AppCompatibility::Feature::managedFiles, "L1"}] = "Ana";
    auto& m = make();
    clickRow(m, 0);
    settle();

    // The mode block: the notice with its fix, in place of the hint.
    EXPECT_EQ(text("modeNotice"), "Needs Screen Recording on this Mac.");
    EXPECT_TRUE(m.findChild<QWidget*>("noticeBlocking"));
    m.findChild<QWidget*>("noticeLine")->findChild<QAbstractButton*>("noticeFix")->click();
    EXPECT_EQ(opened.windows.back(), "permission macScreenRecording -");

    // A blocking notice replaces the Files line and its button.
    auto* files = m.findChild<QWidget*>("capability:Files");
    EXPECT_EQ(files->toolTip(), "Needs a newer Tandril on Ana.");
    auto buttons = files->findChildren<QAbstractButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->objectName(), "noticeFix");
    buttons[0]->click();
    EXPECT_EQ(source->calls.back(), "compatibility help managed-files L1");

    // A suggestion keeps the row's own button and makes the whole row its fix.
    auto* notifications = test::named<lumo::LumoListRow>(&m, "capability:Notifications");
    EXPECT_EQ(notifications->toolTip(), "Works better with Notification Access.");
    EXPECT_EQ(notifications->findChildren<QAbstractButton*>().size(), 1);
    notifications->click();
    EXPECT_EQ(opened.windows.back(), "permission androidNotificationAccess L1");
    save("device-menu-notices");

    // The camera row: its controls act on the phone.
    source->cameras["L1"] = {};
    source->cameras["L1"].switchOn = true;
    source->cameras["L1"].canStart = true;
    source->poke();
    settle();
    auto* camera = m.findChild<QWidget*>("capability:Camera");
    ASSERT_TRUE(camera);
    camera->findChild<QAbstractButton*>("camera:Start Camera")->click();
    EXPECT_EQ(source->calls.back(), "camera start L1");
    test::named<lumo::LumoDesktopSwitch>(camera, "cameraSwitch")->click();
    EXPECT_EQ(source->calls.back(), "camera switch L1 off");
}

// A cable phone whose cable camera another device holds says so in its camera row, in place of
// a Start it could not honour.
TEST_F(MenuFixture, ACableCameraInUseOnAnotherDeviceSaysSoInItsRow) {
    source->cables = {{"C1", "Ana", true}, {"C2", "Tab", true}};
    source->physical = {phone("usb:C1", "Ana", std::nullopt, std::nullopt, {"C1"}),
                        phone("usb:C2", "Tab", std::nullopt, std::nullopt, {"C2"})};
    source->host.usbOwned = true;
    source->host.activeUSBID = "C2";
    auto& m = make();
    const auto ids = rowIDs(m);
    const auto ana = std::find(ids.begin(), ids.end(), "usb:C1");
    ASSERT_NE(ana, ids.end());
    clickRow(m, int(ana - ids.begin()));
    settle();
    auto* camera = m.findChild<QWidget*>("capability:Camera");
    ASSERT_TRUE(camera);
    auto* inUse = camera->findChild<QLabel*>("cameraInUse");
    ASSERT_TRUE(inUse);
    EXPECT_EQ(inUse->text(), "In use on another device");
    EXPECT_FALSE(camera->findChild<QAbstractButton*>("camera:Start Camera"));
}

TEST_F(MenuFixture, ARunningSessionSaysItContinuedOnItsOtherRoute) {
    source->rows = {row("L1", "Ana", true, true)};
    source->rows[0].mode = BridgeMode::mirror;
    source->rows[0].message = "Mirroring Ana";
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    source->continued["L1"] = "Mirror continued on Wi\u2011Fi.";
    auto& m = make();
    clickRow(m, 0);
    settle();
    EXPECT_EQ(text("statusText"), QString::fromUtf8("Mirror continued on Wi\u2011Fi."));
    source->continued.clear();
    source->poke();
    settle();
    EXPECT_EQ(text("statusText"), "Mirroring Ana");
}

TEST_F(MenuFixture, DisplaySettingsPageShowsThePickerAndGoesBack) {
    source->rows = {row("L1", "Ana", true)};
    source->physical = {phone("local:1", "Ana", "L1", std::nullopt)};
    auto& m = make();
    clickRow(m, 0);
    settle();
    EXPECT_FALSE(m.findChild<QAbstractButton*>("displaySettings"));  // no mode report yet
    source->editors.insert_or_assign("L1", test::twoModesOffered());
    source->poke();
    settle();
    auto* open = m.findChild<QAbstractButton*>("displaySettings");
    ASSERT_TRUE(open);
    open->click();
    settle();
    EXPECT_EQ(m.state().page(), "display");
    ASSERT_TRUE(m.findChild<QWidget*>("displayModePicker"));
    auto* resolution = test::named<lumo::LumoDesktopPopUp>(&m, "resolution");
    ASSERT_TRUE(resolution);
    save("device-menu-display-settings");
    // Another resolution chosen goes to the model, for the device's display.
    QAction* other = nullptr;
    for (QAction* action : resolution->menu()->actions())
        if (!action->isChecked()) other = action;
    ASSERT_TRUE(other);
    other->trigger();
    ASSERT_FALSE(source->calls.empty());
    EXPECT_EQ(source->calls.back(), "choose L1 1920:1080:60:high");
    settle();
    // Not yet shown on the device, the report's mode waits for Apply, which goes to the model for the
    // same display.
    auto* apply = m.findChild<QWidget*>("displayModePicker")->findChild<QAbstractButton*>("apply");
    ASSERT_TRUE(apply) << "the picker has no Apply";
    ASSERT_TRUE(apply->isEnabled());
    apply->click();
    EXPECT_EQ(source->calls.back(), "apply L1");
    settle();
    m.findChild<QAbstractButton*>("back")->click();
    settle();
    EXPECT_EQ(m.state().page(), "home");
    EXPECT_FALSE(m.findChild<QWidget*>("displayModePicker"));

    // With no report and nothing running, the page says how to get one.
    source->editors.clear();
    m.state().setPage("display");
    m.refresh();
    EXPECT_EQ(text("pickerMessage"), "Start External Display to read this device’s supported resolutions and refresh rates.");
    // A redraw, with the page it replaced gone.
    const auto redraw = [&] {
        m.refresh();
        settle();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    EXPECT_FALSE(test::first<MenuSpinner>(m.findChild<QWidget*>("displayModePicker")));
    // While the report is being read, a spinner beside the words.
    DisplayModeEditor reading;
    reading.pending = true;
    source->editors.insert_or_assign("L1", reading);
    redraw();
    EXPECT_EQ(text("pickerMessage"), QString::fromUtf8("Reading the modes this device supports\u2026"));
    EXPECT_TRUE(test::first<MenuSpinner>(m.findChild<QWidget*>("displayModePicker")));

    // Another refresh rate of the chosen resolution goes to the model; a choice the device no longer
    // offers offers Android's current mode instead, which goes to the model too.
    DisplayModeEditor rates;
    rates.receive(DisplayModeInventory::check(R"({"version":5,"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",
        "nativeWidth":2400,"nativeHeight":1080,"zoomPercent":100,"route":"cable","phase":"offered","deviceName":"Pixel",
        "modes":[{"width":2400,"height":1080,"fps":60,"profile":"high"},{"width":2400,"height":1080,"fps":120,"profile":"high"}],
        "selectedWidth":2400,"selectedHeight":1080,"selectedFps":60,"selectedProfile":"high"})"));
    source->editors.insert_or_assign("L1", rates);
    redraw();
    auto* rate = test::named<lumo::LumoDesktopPopUp>(&m, "refreshRate");
    ASSERT_TRUE(rate);
    QAction* faster = nullptr;
    for (QAction* action : rate->menu()->actions())
        if (!action->isChecked()) faster = action;
    ASSERT_TRUE(faster);
    faster->trigger();
    EXPECT_EQ(source->calls.back(), "choose L1 2400:1080:120:high");
    EXPECT_FALSE(m.findChild<QAbstractButton*>("useCurrent"));
    rates.selected = DisplayModeChoice{1280, 720, 30, "high"};
    source->editors.insert_or_assign("L1", rates);
    redraw();
    auto* use = m.findChild<QAbstractButton*>("useCurrent");
    ASSERT_TRUE(use);
    EXPECT_TRUE(use->isEnabled());
    use->click();
    EXPECT_EQ(source->calls.back(), "choose L1 2400:1080:60:high");
}

TEST_F(MenuFixture, HostileNamesArePlainTextAndAHundredDevicesScroll) {
    for (int i = 0; i < 100; ++i) {
        const std::string id = std::string("L").append(std::to_string(i));
        const std::string name = i == 0 ? "<b>%1 &amp; %s</b>" : "Phone " + std::to_string(i);
        source->rows.push_back(row(id, name));
        source->physical.push_back(phone("local:" + std::to_string(i), name, id, std::nullopt));
    }
    auto& m = make();
    ASSERT_EQ(m.deviceRows()->count(), 100);
    EXPECT_LE(m.height(), 800);
    for (auto* label : m.findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
    // The list scrolls: its rows run past the column's sight, and those out of it say so.
    auto* scroll = m.deviceList()->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    EXPECT_GT(m.deviceRows()->height(), scroll->viewport()->height());
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(m.deviceRows());
    EXPECT_FALSE(reader->child(0)->state().offscreen);
    EXPECT_TRUE(reader->child(99)->state().offscreen);
    // The arrow keys walk down the list, and the row they reach comes into sight.
    clickRow(m, 0);
    settle();
    for (int i = 0; i < 30; ++i) {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(m.deviceList(), &down);
        settle();
    }
    const auto reached = m.deviceRows()->indexOf(m.state().selectedEntry()->id);
    ASSERT_TRUE(reached);
    EXPECT_EQ(*reached, 30);
    const QRect seen(m.deviceRows()->mapTo(scroll->viewport(), m.deviceRows()->rowRect(*reached).topLeft()),
                     m.deviceRows()->rowRect(*reached).size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(seen)) << seen.y() << " in a column " << scroll->viewport()->height() << " high";
    // The name that looks like markup is said as written.
    const auto hostile = m.deviceRows()->indexOf("local:0");
    ASSERT_TRUE(hostile);
    EXPECT_TRUE(m.deviceRows()->accessibleName(*hostile).startsWith("<b>%1 &amp; %s</b>, "));
}

}  // namespace
}  // namespace tandril

namespace tandril {
namespace {

// Every text of the menu that is cut stays inside what the person sees of it and ends in "…";
// a row is never wider than the column it stands in.
TEST_F(MenuFixture, LongNamesAndStatusLinesFitTheirColumnAndEndInAnEllipsis) {
    const std::string name = "Pixel 8 Pro of the kitchen table by the window";
    source->rows = {row("L1", name, true), row("L2", "Phone 9")};
    source->physical = {phone("local:1", name, "L1", std::nullopt), phone("local:2", "Phone 9", "L2", std::nullopt)};
    source->outcomes.insert_or_assign("L1", SessionOutcome{"L1", "L1", 1, SessionEnd(SessionCause::screenRecording), std::nullopt});
    auto& m = make();
    m.resize(m.width(), 600);
    settle();
    auto* scroll = m.deviceList()->findChild<QScrollArea*>();
    ASSERT_TRUE(scroll);
    const QRect column = scroll->viewport()->rect();
    save("device-menu-long-name");
    int cut = 0;
    DeviceMenuList* list = m.deviceRows();
    const auto inColumn = [&](const QRectF& r) { return QRectF(QPointF(list->mapTo(scroll->viewport(), QPoint())) + r.topLeft(), r.size()); };
    for (int i = 0; i < list->count(); ++i) {
        const auto parts = list->parts(i);
        EXPECT_LE(inColumn(QRectF(list->rowRect(i))).right(), column.right() + 1)
            << list->row(i).entry.id << " is " << list->width() << " wide in a " << column.width() << " column";
        struct Text {
            QRectF box;
            QString text;
            lumo::LumoTextStyle style;
        };
        for (const Text& t : {Text{parts.name, QString::fromStdString(list->row(i).entry.name), lumo::LumoType::secondary()},
                              Text{parts.status, list->statusText(i), lumo::LumoType::caption()}}) {
            if (t.text.trimmed().isEmpty()) continue;
            EXPECT_LE(inColumn(t.box).right(), column.right() + 1) << "'" << t.text.toStdString() << "' runs past the column";
            if (lumo::LumoText::width(t.text, t.style) > t.box.width()) ++cut;
        }
    }
    // The long name and its status line are cut (their label draws the "…" where it ends).
    EXPECT_GE(cut, 2);
}

// The device's actions menu and the Forget confirmation wear the house's chrome: the menu stands on
// the floating sheet's colour, and Ctrl+W closes the confirmation, keeping the phone.
TEST_F(MenuFixture, TheActionsMenuAndForgetConfirmationWearTheHousesChrome) {
    source->rows = {row("L1", "Pixel 8", true)};
    source->physical = {phone("local:1", "Pixel 8", "L1", std::nullopt)};
    auto& m = make();
    clickRow(m, 0);
    settle();
    auto* more = m.findChild<QAbstractButton*>("deviceActions");
    ASSERT_TRUE(more);
    more->click();
    settle();
    QMenu* actions = nullptr;
    for (auto* menu : m.findChildren<QMenu*>())
        if (menu->isVisible()) actions = menu;
    ASSERT_TRUE(actions) << "no actions menu";
    const auto env = lumo::LumoEnvironment::of(&m);
    EXPECT_EQ(actions->palette().color(QPalette::Window),
              env.theme.color("color-float-sheet", lumo::LumoColor::floatSheet().resolve(env.colorScheme)));
    QAction* forget = nullptr;
    QAction* settings = nullptr;
    QAction* disconnect = nullptr;
    for (auto* a : actions->actions()) {
        if (a->text() == QString::fromUtf8("Forget Device\u2026")) forget = a;
        if (a->text() == QString::fromUtf8("Device Settings\u2026")) settings = a;
        if (a->text() == "Disconnect") disconnect = a;
    }
    ASSERT_TRUE(forget);
    ASSERT_TRUE(settings);
    ASSERT_TRUE(disconnect);
    settings->trigger();
    EXPECT_EQ(opened.windows, (std::vector<std::string>{"settings L1"}));
    disconnect->trigger();
    EXPECT_EQ(source->calls, (std::vector<std::string>{"toggle L1"}));
    forget->trigger();
    actions->close();
    settle();
    QPointer<QDialog> box = m.forgetConfirmation();
    ASSERT_TRUE(box && box->isVisible()) << "no Forget confirmation";
    // The house's dialog, its answer starting on Cancel.
    ASSERT_FALSE(test::all<lumo::LumoDesktopButton>(box).empty()) << "the confirmation is a stock box";
    EXPECT_EQ(box->focusWidget() ? box->focusWidget()->accessibleName() : QString(), QStringLiteral("Cancel"));
    // Offscreen no key reaches the shortcut map: the box's own Ctrl+W is the one pressed.
    QShortcut* close = nullptr;
    for (auto* shortcut : box->findChildren<QShortcut*>())
        if (shortcut->key() == QKeySequence(Qt::CTRL | Qt::Key_W)) close = shortcut;
    ASSERT_TRUE(close) << "the confirmation has no Ctrl+W";
    close->activated();
    settle();
    EXPECT_TRUE(!box || !box->isVisible()) << "Ctrl+W left the confirmation open";
    for (const auto& call : source->calls) EXPECT_EQ(call.rfind("forget", 0), std::string::npos) << call;
}

// The Notifications row's state line is the presenter's sentence as it comes, however long: the row
// wraps it over as many lines as it takes, inside the menu, in Light and in Dark, never cut.
TEST_F(MenuFixture, TheNotificationsLineIsReadWholeOverAsManyLinesAsItTakes) {
    const QString sentence = QString::fromUtf8("No action result received; it will not be retried");
    source->rows = {row("L1", "Pixel 8", true)};
    source->physical = {phone("local:1", "Pixel 8", "L1", std::nullopt)};
    source->notificationStatuses["L1"] = sentence.toStdString();
    auto& m = make();
    clickRow(m, 0);
    settle();
    for (const auto scheme : {lumo::LumoColorScheme::light, lumo::LumoColorScheme::dark}) {
        const bool dark = scheme == lumo::LumoColorScheme::dark;
        SCOPED_TRACE(dark ? "Dark" : "Light");
        lumo::LumoAppearance::setColorScheme(scheme);
        m.update();
        settle();
        auto* row = test::named<lumo::LumoListRow>(&m, "capability:Notifications");
        ASSERT_TRUE(row);
        ASSERT_EQ(lumo::LumoEnvironment::of(row).colorScheme, scheme);
        EXPECT_NE(row->accessibleName().indexOf(sentence), -1);
        // The sentence takes more than one line at the row's width, and every line of it is drawn:
        // the row is as tall as its lines, and no line is left out or ended with "…".
        const QRectF line = row->subtitleRect();
        const int lines = lumo::LumoText::lineCount(sentence, lumo::LumoType::caption(), line.width(), 64);
        EXPECT_GE(lines, 2) << "the sentence fits one line; the test shows nothing";
        EXPECT_EQ(row->subtitleLineCount(), lines);
        EXPECT_GE(line.height() + 0.5, lumo::LumoText::height(lumo::LumoType::caption(), lines));
        EXPECT_GE(row->height(), row->heightForWidth(row->width()));
        EXPECT_TRUE(QRectF(row->rect()).contains(line));
        // Inside what the menu shows.
        EXPECT_TRUE(m.rect().contains(QRect(row->mapTo(&m, QPoint()), row->size())));
        // Each of its lines has ink on it, as the menu draws it.
        const QImage image = m.grab().toImage();
        const double ratio = image.devicePixelRatio();
        const QPointF origin = row->mapTo(&m, QPoint());
        const double step = line.height() / lines;
        for (int k = 0; k < lines; ++k) {
            const QRect band = QRectF(origin.x() + line.left(), origin.y() + line.top() + k * step, line.width(), step).toAlignedRect();
            const QColor paper = image.pixelColor(int(band.right() * ratio), int(band.center().y() * ratio));
            int inked = 0;
            for (int y = band.top(); y <= band.bottom(); ++y)
                for (int x = band.left(); x <= band.right(); ++x) {
                    const QColor c = image.pixelColor(int(x * ratio), int(y * ratio));
                    if (std::abs(c.lightness() - paper.lightness()) > 60) ++inked;
                }
            EXPECT_GT(inked, 20) << "line " << k + 1 << " of " << lines << " is blank";
        }
        save(dark ? "device-menu-notifications-line-dark" : "device-menu-notifications-line-light");
    }
    lumo::LumoAppearance::setColorScheme(lumo::LumoColorScheme::light);
}

// Why Duzu cannot start on this desktop is read whole in the menu, over as many lines as it takes,
// not cut to one line with the rest in a tooltip.
TEST_F(MenuFixture, TheDesktopsReasonDuzuCannotStartWrapsWhole) {
    DesktopLimits::pointerCaptureMissing = true;
    source->rows = {row("L1", "Pixel 8", true)};
    source->physical = {phone("local:1", "Pixel 8", "L1", std::nullopt)};
    auto& m = make();
    clickRow(m, 0);
    settle();
    QLabel* reason = nullptr;
    for (auto* label : m.findChildren<QLabel*>("modeNotice"))
        if (label->isVisibleTo(&m) && label->text() == QString::fromUtf8(DesktopLimits::pointerCaptureText)) reason = label;
    DesktopLimits::pointerCaptureMissing = false;
    ASSERT_TRUE(reason) << "the menu does not say why Duzu cannot start";
    save("device-menu-duzu-reason");
    EXPECT_TRUE(reason->wordWrap());
    EXPECT_GE(reason->height(), reason->heightForWidth(reason->width())) << "the reason is cut";
    EXPECT_GT(reason->height(), 2 * reason->fontMetrics().height() - 2) << "the reason is on one line";
    const QRect box(reason->mapTo(&m, QPoint()), reason->size());
    EXPECT_TRUE(m.rect().contains(box));
}

}  // namespace
}  // namespace tandril
