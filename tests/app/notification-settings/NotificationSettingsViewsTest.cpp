// The notification settings views over a source the test drives: which rows show for a device's
// state, what each control calls, the disclosure and app-list state across rebuilds, the block
// entry's limits, and the setup page's groups.
#include <gtest/gtest.h>
#include <QAccessible>
#include <QMouseEvent>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QLayout>
#include <QScrollArea>
#include <QTest>
#include <QScrollBar>
#include <QWheelEvent>

#include "app/notification-settings/NotificationSettingsViews.h"
#include "app/notification-settings/NotificationTexts.h"
#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "platform/defaults/UserDefaults.h"
#include "lumo-kit/navigation/LumoOverlayScrollers.h"
#include "platform/observable/Published.h"
#include "support/widgets/ChildrenOfType.h"
#include "AppRows.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/PlainTextWalk.h"

namespace tandril {
namespace {

using Device = NotificationSettingsSource::Device;

// A presenter stand-in: published values the test sets, and a log of the operations called.
class RecordingSource final : public NotificationSettingsSource {
public:
    Published<std::map<std::string, Device>> devicesValue;
    Published<std::string> permissionValue{"Mac notifications are allowed"};
    Published<bool> authorizedValue{true};
    Published<std::set<std::string>> requestingValue;
    std::vector<std::string> calls;

    const std::map<std::string, Device>& devices() const override { return devicesValue.get(); }
    const std::string& permission() const override { return permissionValue.get(); }
    bool authorized() const override { return authorizedValue.get(); }
    bool requesting(const std::string& d) const override { return requestingValue->contains(d); }
    std::vector<Connection> observe(std::function<void()> changed) override {
        std::vector<Connection> out;
        out.push_back(devicesValue.observe([changed](const auto&) { changed(); }));
        out.push_back(permissionValue.observe([changed](const auto&) { changed(); }));
        out.push_back(authorizedValue.observe([changed](const auto&) { changed(); }));
        out.push_back(requestingValue.observe([changed](const auto&) { changed(); }));
        return out;
    }
    void record(std::string call) { calls.push_back(std::move(call)); }
    void setEnabled(const std::string& d, bool on) override { record("enabled " + d + " " + std::to_string(on)); }
    void setPreviews(const std::string& d, bool on) override { record("previews " + d + " " + std::to_string(on)); }
    void setOnlyChosen(const std::string& d, bool on) override { record("onlyChosen " + d + " " + std::to_string(on)); }
    void setConversations(const std::string& d, bool on) override { record("conversations " + d + " " + std::to_string(on)); }
    void setAllowed(const std::string& d, const std::string& p, bool on) override {
        record("allowed " + d + " " + p + " " + std::to_string(on));
    }
    void setBlocked(const std::string& d, const std::string& p, bool on) override {
        record("blocked " + d + " " + p + " " + std::to_string(on));
        if (on) devicesValue.modify([&](auto& all) { all[d].preferences.blockedApps.insert(p); });
    }
    void requestApps(const std::string& d) override { record("requestApps " + d); }
    void openSettings() override { record("openSettings"); }
};

using test::all;
using test::first;

const std::string phone = "phone-1";

Device device(const std::string& id, const std::string& name) {
    Device d;
    d.id = id;
    d.name = name;
    d.status = "Ready";
    d.preferences.enabled = true;
    return d;
}

class NotificationViewsTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureOffscreenApp(); }
    std::shared_ptr<RecordingSource> source = std::make_shared<RecordingSource>();

    void add(Device d) {
        source->devicesValue.modify([&](auto& all) { all[d.id] = d; });
    }
    static void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    static std::vector<lumo::LumoListRow*> rows(QWidget* w) {
        std::vector<lumo::LumoListRow*> out;
        for (auto* r : all<lumo::LumoListRow>(w)) out.push_back(r);
        return out;
    }
    static lumo::LumoListRow* row(QWidget* w, const QString& title) {
        for (auto* r : rows(w))
            if (r->text() == title) return r;
        return nullptr;
    }
    static lumo::LumoDesktopSwitch* toggle(QWidget* w, const QString& label) {
        for (auto* s : all<lumo::LumoDesktopSwitch>(w))
            if (s->accessibleName() == label) return s;
        return nullptr;
    }
    static lumo::LumoDesktopButton* button(QWidget* w, const QString& title) {
        for (auto* b : all<lumo::LumoDesktopButton>(w))
            if (b->text() == title || b->accessibleName() == title) return b;
        return nullptr;
    }
    static bool showsText(QWidget* w, const QString& text) {
        for (auto* l : w->findChildren<QLabel*>())
            if (l->text() == text) return true;
        return false;
    }
    static void waitForIcons(NotificationAppList* list) {
        QElapsedTimer waited;
        waited.start();
        while (!list->complete() && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    static QString summary(QWidget* w) {
        auto* l = w->findChild<QLabel*>("appSummary");
        return l ? l->text() : QString();
    }
};

TEST_F(NotificationViewsTest, UnknownDeviceShowsOneRowUntilItsRecordArrives) {
    NotificationDeviceControls controls(source, phone);
    ASSERT_EQ(rows(&controls).size(), 1u);
    EXPECT_EQ(rows(&controls)[0]->accessibleName(),
              "Notifications, Not set up for this device yet. Open Tandril on it to set them up.");
    EXPECT_TRUE(all<lumo::LumoDesktopSwitch>(&controls).empty());
    add(device(phone, "Pixel"));
    settle();
    EXPECT_NE(toggle(&controls, "Notifications"), nullptr);
    EXPECT_NE(row(&controls, "Privacy & apps"), nullptr);
}

TEST_F(NotificationViewsTest, WaitingForPermissionDisablesTheSwitch) {
    add(device(phone, "Pixel"));
    NotificationDeviceControls controls(source, phone);
    source->requestingValue = std::set<std::string>{phone};
    settle();
    EXPECT_EQ(row(&controls, "Notifications")->accessibleName().toStdString(),
              "Notifications, Waiting for Mac notification permission\u2026");
    EXPECT_FALSE(toggle(&controls, "Notifications")->isEnabled());
    source->requestingValue = std::set<std::string>{};
    settle();
    // The switch is named as its row: said once.
    EXPECT_EQ(row(&controls, "Notifications")->accessibleName(), "Notifications, Ready");
    auto* on = toggle(&controls, "Notifications");
    ASSERT_TRUE(on->isEnabled());
    on->click();
    EXPECT_EQ(source->calls, (std::vector<std::string>{"enabled phone-1 0"}));
}

TEST_F(NotificationViewsTest, DisclosureOpensWhenAskedAndTogglesBack) {
    add(device(phone, "Pixel"));
    NotificationDeviceControls closed(source, phone);
    closed.show();
    settle();
    EXPECT_FALSE(closed.disclosure());
    EXPECT_EQ(row(&closed, "Privacy & apps")->lumoValue(), "Collapsed");
    EXPECT_EQ(row(&closed, "Privacy & apps")->parentWidget()->layout()->contentsMargins().left(), 32);

    NotificationDeviceControls open(source, phone, true);
    open.show();
    settle();
    ASSERT_TRUE(open.disclosure());
    EXPECT_EQ(row(&open, "Privacy & apps")->lumoValue(), "Expanded");
    EXPECT_NE(toggle(&open, "Include message previews"), nullptr);
    row(&open, "Privacy & apps")->click();
    settle();
    EXPECT_FALSE(open.disclosure());
    EXPECT_EQ(toggle(&open, "Include message previews"), nullptr);
    row(&open, "Privacy & apps")->click();
    settle();
    EXPECT_TRUE(open.disclosure());
    EXPECT_TRUE(source->calls.empty());
}

TEST_F(NotificationViewsTest, ConversationsRowFollowsOnlyChosen) {
    auto d = device(phone, "Pixel");
    d.preferences.onlyChosen = false;
    d.preferences.conversations = true;
    add(d);
    NotificationDeviceControls controls(source, phone);
    EXPECT_EQ(row(&controls, "Messages and Calls from Any App"), nullptr);
    source->devicesValue.modify([](auto& all) { all[phone].preferences.onlyChosen = true; });
    settle();
    ASSERT_NE(row(&controls, "Messages and Calls from Any App"), nullptr);
    toggle(&controls, "Messages and Calls from Any App")->click();
    EXPECT_EQ(source->calls, (std::vector<std::string>{"conversations phone-1 0"}));
}

TEST_F(NotificationViewsTest, PrivacySectionShowsTheStateAndCallsThePresenter) {
    auto d = device(phone, "Pixel");
    d.status = "Needs notification access on Android";
    d.preferences.onlyChosen = false;
    d.preferences.blockedApps = {"com.a", "com.b"};
    add(d);
    source->authorizedValue = false;
    NotificationDeviceControls controls(source, phone, true);
    controls.show();
    settle();
    EXPECT_TRUE(showsText(&controls, "Mac notifications are allowed"));
    EXPECT_TRUE(showsText(&controls, QString::fromUtf8("On Android, open Tandril \u2192 Notifications \u2192 Open notification access, then allow Tandril.")));
    EXPECT_TRUE(showsText(&controls, QString::fromUtf8("Every app may notify this Mac; turn off the ones you don\u2019t want.")));
    EXPECT_EQ(summary(&controls), "All apps except 2");
    button(&controls, "Open Mac Notification Settings")->click();
    toggle(&controls, "Include message previews")->click();
    auto* choice = first<lumo::LumoSegmented>(&controls);
    ASSERT_NE(choice, nullptr);
    choice->activate(0);
    EXPECT_EQ(source->calls, (std::vector<std::string>{"openSettings", "previews phone-1 1", "onlyChosen phone-1 1"}));

    source->authorizedValue = true;
    source->devicesValue.modify([](auto& all) { all[phone].status = "Ready"; });
    settle();
    EXPECT_EQ(button(&controls, "Open Mac Notification Settings"), nullptr);
    EXPECT_FALSE(showsText(&controls, QString::fromUtf8("On Android, open Tandril \u2192 Notifications \u2192 Open notification access, then allow Tandril.")));
}

TEST_F(NotificationViewsTest, BlockEntryTakesOnlyValidPackagesBelowTheLimit) {
    add(device(phone, "Pixel"));
    NotificationDeviceControls controls(source, phone, true);
    controls.show();
    settle();
    auto field = [&] { return all<lumo::LumoTextField>(&controls).front(); };
    auto block = [&] { return button(&controls, "Block"); };
    EXPECT_FALSE(block()->isEnabled());
    for (const char* bad : {"com example", "com-example", "caf\u00e9.app", ""}) {
        field()->setText(QString::fromUtf8(bad));
        EXPECT_FALSE(block()->isEnabled()) << bad;
    }
    field()->setText(QString(256, u'a'));
    EXPECT_FALSE(block()->isEnabled());
    field()->setText("com.example.app");
    ASSERT_TRUE(block()->isEnabled());
    block()->click();
    settle();
    EXPECT_EQ(source->calls, (std::vector<std::string>{"blocked phone-1 com.example.app 1"}));
    EXPECT_TRUE(source->devices().at(phone).preferences.blockedApps.contains("com.example.app"));
    EXPECT_EQ(field()->text(), "");
    EXPECT_TRUE(controls.package().isEmpty());

    source->devicesValue.modify([](auto& all) {
        for (int i = 0; i < 128; ++i) all[phone].preferences.blockedApps.insert("com.full.a" + std::to_string(i));
    });
    settle();
    field()->setText("com.other.app");
    EXPECT_FALSE(block()->isEnabled());
}

TEST_F(NotificationViewsTest, AppListShowsAsksThePhoneAndSwitchesByMode) {
    auto d = device(phone, "Pixel");
    d.installed = {{"com.chat", "Chat"}, {"com.maps", "Maps"}};
    d.appIcons["com.chat"] = Bytes{'b', 'o', 'g', 'u', 's'};
    {
        QImage png(48, 48, QImage::Format_ARGB32);
        png.fill(Qt::blue);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        png.save(&buffer, "PNG");
        d.appIcons["com.maps"] = Bytes(bytes.begin(), bytes.end());
    }
    d.preferences.onlyChosen = true;
    d.preferences.allowedApps = {"com.maps"};
    d.installedComplete = false;
    add(d);
    NotificationDeviceControls controls(source, phone, true);
    controls.show();
    settle();
    auto* listButton = button(&controls, "App list");
    ASSERT_NE(listButton, nullptr);
    EXPECT_EQ(listButton->lumoValue(), "Collapsed");
    EXPECT_EQ(summary(&controls), "Messages and calls + 1 app");
    {
        // The summary stands on one line, whole, inside its button.
        auto* line = controls.findChild<QLabel*>("appSummary");
        ASSERT_TRUE(line);
        const int height = line->hasHeightForWidth() ? line->heightForWidth(line->width()) : line->sizeHint().height();
        EXPECT_LE(height, line->fontMetrics().height() + 2);
        EXPECT_GE(line->width(), line->fontMetrics().horizontalAdvance(line->text()));
        EXPECT_TRUE(listButton->rect().contains(line->geometry()));
    }
    listButton->click();
    settle();
    EXPECT_TRUE(controls.showApps());
    EXPECT_EQ(button(&controls, "App list")->lumoValue(), "Expanded");
    EXPECT_EQ(source->calls, (std::vector<std::string>{"requestApps phone-1"}));
    auto* list = first<NotificationAppList>(&controls);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(showsText(list, "Showing the first apps Android reported; search to find others that have notified."));
    waitForIcons(list);
    EXPECT_EQ(test::appIcons(list, NotificationAppModel::Icon::tile), 1u);  // bogus icon bytes: letter tile
    EXPECT_EQ(test::appIcons(list, NotificationAppModel::Icon::picture), 1u);
    EXPECT_TRUE(test::appRow(list, "Maps").isOn());
    test::appRow(list, "Chat").click();
    EXPECT_EQ(source->calls.back(), "allowed phone-1 com.chat 1");

    // A rebuild keeps the list and its search, and does not ask the phone again.
    list->setSearch(" maps ");
    source->devicesValue.modify([](auto& all) { all[phone].preferences.onlyChosen = false; });
    settle();
    list = first<NotificationAppList>(&controls);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->search(), " maps ");
    EXPECT_FALSE(test::appRow(list, "Chat"));
    test::appRow(list, "Maps").click();
    EXPECT_EQ(source->calls.back(), "blocked phone-1 com.maps 1");
    EXPECT_EQ(std::count(source->calls.begin(), source->calls.end(), "requestApps phone-1"), 1);

    // Hidden and shown again: an empty search and a new request.
    button(&controls, "App list")->click();
    settle();
    button(&controls, "App list")->click();
    settle();
    EXPECT_EQ(first<NotificationAppList>(&controls)->search(), "");
    EXPECT_EQ(std::count(source->calls.begin(), source->calls.end(), "requestApps phone-1"), 2);
}

// A phone with hundreds of apps: the list opens with the rows a window shows and fills in the rest,
// with every icon (or letter tile) and switch, on the turns after.
TEST_F(NotificationViewsTest, ALongAppListOpensWithAWindowOfRowsAndFillsAfter) {
    auto d = device(phone, "Pixel");
    QByteArray png;
    {
        QImage image(48, 48, QImage::Format_ARGB32);
        image.fill(Qt::red);
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    const int apps = 300;
    for (int i = 0; i < apps; ++i) {
        const std::string package = "com.app" + std::to_string(i);
        d.installed.push_back({package, "App " + std::to_string(i)});
        if (i % 2 == 0) d.appIcons[package] = Bytes(png.begin(), png.end());
        if (i % 3 == 0) d.preferences.allowedApps.insert(package);
    }
    d.preferences.onlyChosen = true;
    NotificationAppList list(source, phone, d);
    EXPECT_LT(std::size_t(apps) - test::appIcons(&list, NotificationAppModel::Icon::waiting), std::size_t(apps) / 4);
    EXPECT_FALSE(list.complete());
    list.resize(400, 600);
    list.show();
    QElapsedTimer waited;
    waited.start();
    while (!list.complete() && waited.elapsed() < 20000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    ASSERT_TRUE(list.complete());
    EXPECT_EQ(test::appSwitches(&list), std::size_t(apps));
    EXPECT_EQ(test::appIcons(&list, NotificationAppModel::Icon::picture), std::size_t(apps) / 2);
    EXPECT_EQ(test::appIcons(&list, NotificationAppModel::Icon::tile), std::size_t(apps) / 2);
    EXPECT_TRUE(test::appRow(&list, "App 297").isOn());
    EXPECT_FALSE(test::appRow(&list, "App 299").isOn());
    test::appRow(&list, "App 298").click();
    EXPECT_EQ(source->calls.back(), "allowed phone-1 com.app298 1");
}

// The app list button shows and hides the list where it stands: the section's other controls are
// the same widgets before and after, so nothing the person was at is rebuilt under them.
TEST_F(NotificationViewsTest, TheAppListOpensAndClosesInPlace) {
    auto d = device(phone, "Pixel");
    d.installed = {{"com.chat", "Chat"}};
    add(d);
    NotificationDeviceControls controls(source, phone, true);
    controls.show();
    settle();
    const QPointer<lumo::LumoDesktopSwitch> previews = toggle(&controls, "Include message previews");
    const QPointer<lumo::LumoDesktopButton> listButton = button(&controls, "App list");
    ASSERT_TRUE(previews && listButton);
    listButton->click();
    settle();
    ASSERT_TRUE(previews && listButton);
    EXPECT_EQ(toggle(&controls, "Include message previews"), previews.data());
    EXPECT_EQ(listButton->lumoValue(), "Expanded");
    auto* list = first<NotificationAppList>(&controls);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->isVisible());
    // Below the button, above the package block.
    EXPECT_GT(list->mapTo(&controls, QPoint()).y(), listButton->mapTo(&controls, QPoint()).y());
    EXPECT_LT(list->mapTo(&controls, QPoint()).y(), button(&controls, "Block")->mapTo(&controls, QPoint()).y());
    listButton->click();
    settle();
    ASSERT_TRUE(previews && listButton);
    EXPECT_EQ(listButton->lumoValue(), "Collapsed");
    EXPECT_FALSE(list->isVisible());
}

// The rows as a column of switches to the keyboard: Tab and Shift+Tab stop at each row's switch and
// leave the list past its ends, the arrows move too, Space flips the switch under the ring, the page
// scrolls to the row, and a screen reader hears which row has the focus.
TEST_F(NotificationViewsTest, TheKeyboardStepsThroughTheRowsAndFlipsThem) {
    auto d = device(phone, "Pixel");
    for (int i = 0; i < 40; ++i) d.installed.push_back({"com.app" + std::to_string(i), "App " + std::to_string(i)});
    d.preferences.onlyChosen = true;
    add(d);
    QScrollArea window;
    window.setWidgetResizable(true);
    auto* controls = new NotificationDeviceControls(source, phone, true);
    window.setWidget(controls);
    window.resize(480, 400);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    settle();
    button(controls, "App list")->click();
    settle();
    auto* list = first<NotificationAppList>(controls);
    ASSERT_NE(list, nullptr);
    auto* rows = list->rows();
    auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        QKeyEvent down(QEvent::KeyPress, key, modifiers);
        QApplication::sendEvent(focus, &down);
        QKeyEvent up(QEvent::KeyRelease, key, modifiers);
        QApplication::sendEvent(focus, &up);
        settle();
    };
    auto focusedName = [&] {
        auto* element = QAccessible::queryAccessibleInterface(rows)->focusChild();
        return element ? element->text(QAccessible::Name) : QString();
    };
    auto* field = all<lumo::LumoTextField>(list).front();
    field->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    ASSERT_TRUE(rows->hasFocus());
    EXPECT_TRUE(rows->showsFocusRing());
    EXPECT_EQ(focusedName(), "App 0");
    press(Qt::Key_Tab);
    press(Qt::Key_Down);
    EXPECT_EQ(focusedName(), "App 2");
    press(Qt::Key_Space);
    EXPECT_EQ(source->calls.back(), "allowed phone-1 com.app2 1");
    // The model reads each row's switch as a check state a view may set; setting what it already
    // says asks nothing of the presenter.
    {
        auto* model = rows->model();
        const QModelIndex two = model->index(2), three = model->index(3);
        EXPECT_TRUE(model->flags(two) & Qt::ItemIsUserCheckable);
        EXPECT_EQ(model->flags(QModelIndex()), Qt::NoItemFlags);
        EXPECT_EQ(model->data(two, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        EXPECT_EQ(model->data(three, Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
        EXPECT_FALSE(model->data(model->index(model->rowCount()), Qt::DisplayRole).isValid());
        const auto calls = source->calls.size();
        EXPECT_TRUE(model->setData(two, int(Qt::Checked), Qt::CheckStateRole));
        EXPECT_FALSE(model->setData(three, int(Qt::Checked), Qt::DisplayRole));
        EXPECT_EQ(source->calls.size(), calls);
        EXPECT_TRUE(model->setData(three, int(Qt::Checked), Qt::CheckStateRole));
        EXPECT_EQ(source->calls.back(), "allowed phone-1 com.app3 1");
        EXPECT_EQ(model->data(three, Qt::CheckStateRole).toInt(), int(Qt::Checked));
        // A screen reader's toggle flips the row it names.
        QAccessible::queryAccessibleInterface(rows)->child(4)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(source->calls.back(), "allowed phone-1 com.app4 1");
        // A press beside the switch, and a release with no press before it, flip nothing.
        const auto before = source->calls.size();
        const QPoint beside(rows->rowRect(5).left() + 4, rows->rowRect(5).center().y());
        ASSERT_FALSE(rows->switchRect(5).contains(beside));
        QMouseEvent down(QEvent::MouseButtonPress, beside, rows->mapToGlobal(beside), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(rows, &down);
        const QPointF middle = QRectF(rows->switchRect(5)).center();
        QMouseEvent up(QEvent::MouseButtonRelease, middle, rows->mapToGlobal(middle), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(rows, &up);
        EXPECT_EQ(source->calls.size(), before);
    }
    // The presenter's new snapshot rebuilds the section and sorts the allowed app first: the
    // keyboard stays on it.
    source->devicesValue.modify([](auto& all) { all[phone].preferences.allowedApps.insert("com.app2"); });
    settle();
    ASSERT_TRUE(rows->hasFocus());
    EXPECT_EQ(focusedName(), "App 2");
    EXPECT_EQ(rows->currentRow(), 0);
    source->devicesValue.modify([](auto& all) { all[phone].preferences.allowedApps.clear(); });
    settle();
    ASSERT_TRUE(rows->hasFocus());
    EXPECT_EQ(focusedName(), "App 2");
    press(Qt::Key_Up);
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusedName(), "App 0");
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(rows->hasFocus());

    // To the last row and past it: the page has scrolled to it, and the next stop is below the list.
    rows->setFocus(Qt::TabFocusReason);
    press(Qt::Key_End);
    EXPECT_EQ(focusedName(), "App 39");
    const QRect last = rows->rowRect(rows->currentRow());
    const QPoint top = rows->mapTo(window.viewport(), last.topLeft());
    EXPECT_GE(top.y(), 0);
    EXPECT_LE(top.y() + last.height(), window.viewport()->height());
    press(Qt::Key_Tab);
    EXPECT_FALSE(rows->hasFocus());
    EXPECT_FALSE(list->isAncestorOf(QApplication::focusWidget()));
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_TRUE(rows->hasFocus());
    EXPECT_EQ(rows->currentRow(), rows->model()->rowCount() - 1);
}

// The painted rows wear the house's inks in Light and in Dark: the name in ink, an allowed app's
// switch in the on fill, an app left off in the off fill, a letter tile on a wash of ink 3.
TEST_F(NotificationViewsTest, TheRowsArePaintedInTheAppearancesInks) {
    auto d = device(phone, "Pixel");
    d.installed = {{"com.chat", "Chat"}, {"com.maps", "Maps"}};
    d.preferences.onlyChosen = true;
    d.preferences.allowedApps = {"com.chat"};
    NotificationAppList list(source, phone, d);
    list.resize(360, 160);
    list.show();
    waitForIcons(&list);
    ASSERT_TRUE(list.complete());
    auto* rows = list.rows();
    auto near = [](QColor a, QColor b) {
        return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    };
    for (const auto scheme : {lumo::LumoColorScheme::light, lumo::LumoColorScheme::dark}) {
        SCOPED_TRACE(scheme == lumo::LumoColorScheme::light ? "light" : "dark");
        lumo::LumoEnvironment::setColorScheme(&list, scheme);
        const auto theme = lumo::LumoEnvironment::of(rows).theme;
        QImage image(rows->size(), QImage::Format_ARGB32);
        image.fill(theme.pane());
        rows->render(&image);
        const QRect on = rows->switchRect(0), off = rows->switchRect(1);
        EXPECT_LE(near(image.pixelColor(on.left() + 8, on.center().y()), theme.color("color-switch-on", lumo::LumoColor::switchOn())), 3);
        EXPECT_LE(near(image.pixelColor(off.right() - 6, off.center().y()), theme.color("color-switch-off", lumo::LumoColor::switchOff())), 3);
        // A letter tile: a wash of ink 3 over the row's ground beside it.
        const int y = rows->rowRect(1).center().y() - 6;
        QImage tile(1, 1, QImage::Format_ARGB32);
        tile.fill(image.pixelColor(int(lumo::LumoDensity::desktopRowWell) + 2, y));
        {
            QPainter wash(&tile);
            QColor ink3 = theme.ink3();
            ink3.setAlphaF(float(ink3.alphaF() * NotificationAppRows::tileWash));
            wash.fillRect(0, 0, 1, 1, ink3);
        }
        EXPECT_LE(near(image.pixelColor(6, y), tile.pixelColor(0, 0)), 3);
        int closest = 255;
        for (int y = 0; y < int(NotificationAppRows::rowHeight); ++y)
            for (int x = 32; x < 120; ++x) closest = std::min(closest, near(image.pixelColor(x, y), theme.ink()));
        EXPECT_LE(closest, 40);
    }
}

// The disclosure chevrons are drawn in the ink of the appearance, so they show in Dark too.
TEST_F(NotificationViewsTest, TheChevronsWearTheAppearancesInk) {
    add(device(phone, "Pixel"));
    NotificationDeviceControls controls(source, phone, true);
    controls.resize(480, 700);
    controls.show();
    settle();
    const auto chevrons = all<lumo::LumoSymbolView>(&controls);
    ASSERT_GE(chevrons.size(), 2u);  // "Privacy & apps" and the app list button
    for (const auto scheme : {lumo::LumoColorScheme::light, lumo::LumoColorScheme::dark}) {
        SCOPED_TRACE(scheme == lumo::LumoColorScheme::light ? "light" : "dark");
        lumo::LumoEnvironment::setColorScheme(&controls, scheme);
        for (auto* chevron : chevrons) {
            const auto theme = lumo::LumoEnvironment::of(chevron).theme;
            QImage image(chevron->QWidget::size(), QImage::Format_ARGB32);
            image.fill(theme.pane());
            chevron->render(&image);
            chevron->render(&image);  // a glyph that changed its ink paints again
            int closest = 255;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y), ink = theme.ink();
                    closest = std::min(closest, std::max({std::abs(c.red() - ink.red()), std::abs(c.green() - ink.green()),
                                                          std::abs(c.blue() - ink.blue())}));
                }
            EXPECT_LE(closest, 60);
        }
    }
}

// The phone's name and the apps' labels it reports, as long as the wire lets them be, show as written
// in the device's controls and its app list, however they look like markup.
TEST_F(NotificationViewsTest, PhoneTextsShowAsWritten) {
    std::vector<test::HostileText> fed;
    auto d = device(phone, "Pixel");
    int n = 0;
    for (const auto& hostile : test::hostileTexts()) {
        fed.push_back({hostile.name, QString::fromStdString(test::upToBytes(hostile.text, 240)), false});
        d.installed.push_back({"com.app" + std::to_string(++n), fed.back().text.toStdString()});
    }
    d.name = fed[1].text.toStdString();
    d.preferences.onlyChosen = true;
    add(d);
    NotificationDeviceControls controls(source, phone, true);
    controls.show();
    settle();
    button(&controls, "App list")->click();
    settle();
    ASSERT_NE(first<NotificationAppList>(&controls), nullptr);
    ASSERT_TRUE(test::appRow(first<NotificationAppList>(&controls), fed[0].text));
    const auto findings = test::markupFindings(fed);
    EXPECT_TRUE(findings.empty()) << findings.size() << " places, the first: " << findings.front();
}

TEST_F(NotificationViewsTest, SetupPageGroupsDevicesByName) {
    NotificationSetupView empty(source);
    const QString hint = QString::fromUtf8(
        "Pair Android from the Tandril menu. USB pairing or Scan Mac QR can establish local trust. Google sign-in is optional.");
    EXPECT_TRUE(showsText(&empty, hint));
    EXPECT_TRUE(all<lumo::LumoGroup>(&empty).empty());
    EXPECT_GE(empty.minimumWidth(), 340);
    EXPECT_GE(empty.minimumHeight(), 340);

    add(device("a", "Phone 10"));
    auto second = device("b", "Phone 2");
    second.connected = true;
    add(second);
    settle();
    auto groups = all<lumo::LumoGroup>(&empty);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_FALSE(showsText(&empty, hint));
    std::vector<QString> order;
    auto group = [&](const QString& name) -> lumo::LumoGroup* {
        for (auto* g : all<lumo::LumoGroup>(empty.widget()))
            if (g->objectName() == name) return g;
        return nullptr;
    };
    for (auto* g : all<lumo::LumoGroup>(empty.widget())) order.push_back(g->objectName());
    empty.resize(500, 800);
    empty.show();
    settle();
    // Layout order, not creation order.
    std::sort(order.begin(), order.end(), [&](const QString& x, const QString& y) {
        return group(x)->y() < group(y)->y();
    });
    EXPECT_EQ(order, (std::vector<QString>{"b", "a"}));
    auto* controls = first<NotificationDeviceControls>(group("b"));
    ASSERT_NE(controls, nullptr);
    EXPECT_TRUE(controls->disclosure());
    EXPECT_EQ(group("b")->footer()->text(), "Authenticated connection");

    // Losing the route keeps the group and its controls, a section the user closed included;
    // only the footer changes.
    row(controls, "Privacy & apps")->click();
    settle();
    ASSERT_FALSE(controls->disclosure());
    source->devicesValue.modify([](auto& all) { all["b"].connected = false; });
    settle();
    EXPECT_EQ(first<NotificationDeviceControls>(group("b")), controls);
    EXPECT_FALSE(controls->disclosure());
    EXPECT_EQ(group("b")->footer()->text(), "Not connected");
    EXPECT_EQ(group("b")->header()->text(), "Phone 2");

    NotificationSetupView one(source, std::string("a"));
    EXPECT_EQ(all<lumo::LumoGroup>(&one).size(), 1u);
    NotificationSetupView none(source, std::string("zzz"));
    EXPECT_TRUE(showsText(&none, hint));
}

// The page's title and the pairing hint stand in the ink of text, the introduction under the title
// in the secondary ink, in either appearance.
TEST_F(NotificationViewsTest, TheSetupPagesTextsWearTheirInks) {
    NotificationSetupView view(source);
    view.resize(500, 600);
    view.show();
    settle();
    const auto label = [&](const char* text) -> QLabel* {
        for (auto* l : view.findChildren<QLabel*>())
            if (l->text() == QString::fromUtf8(text)) return l;
        return nullptr;
    };
    namespace texts = notification_texts;
    for (const auto scheme : {lumo::LumoColorScheme::light, lumo::LumoColorScheme::dark}) {
        SCOPED_TRACE(scheme == lumo::LumoColorScheme::light ? "light" : "dark");
        lumo::LumoEnvironment::setColorScheme(&view, scheme);
        view.grab();  // a drawing, as the window's next one would be
        const auto theme = lumo::LumoEnvironment::of(view.widget()).theme;
        ASSERT_NE(theme.ink(), theme.ink2());
        for (const auto& [text, ink] : {std::pair{texts::setupTitle, theme.ink()}, std::pair{texts::setupIntro, theme.ink2()},
                                        std::pair{texts::pairHint, theme.ink()}}) {
            auto* shown = label(text);
            ASSERT_NE(shown, nullptr) << text;
            EXPECT_EQ(shown->palette().color(QPalette::WindowText), ink) << text;
        }
    }
}

TEST_F(NotificationViewsTest, SetupWindowIsOneWindowFrontedAgain) {
    add(device(phone, "Pixel"));
    auto* window = NotificationSetupWindow::show(source);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Android notifications");
    EXPECT_GE(window->minimumSizeHint().width(), NotificationSetupView::minimumSide);
    EXPECT_EQ(NotificationSetupWindow::show(source), window);
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(NotificationSetupWindow::current(), nullptr);

    // Asked again before a closed window is deleted: a fresh window shows and stays.
    NotificationSetupWindow::show(source)->close();
    auto* again = NotificationSetupWindow::show(source);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_EQ(NotificationSetupWindow::current(), again);
    EXPECT_TRUE(again->isVisible());
    again->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A page longer than its window scrolls with the design system's overlay scroller, not the toolkit's
// bar: no stock bar takes the trailing edge, and a turn of the wheel shows the thin bar there until
// the page rests.
TEST_F(NotificationViewsTest, SetupWindowScrollsWithTheOverlayScroller) {
    auto defaults = std::make_shared<UserDefaults>("scrollers", std::make_shared<MemoryDefaultsStore>());
    lumo::LumoScrollerPreference::setDefaults(defaults);
    for (const char* id : {"a", "b", "c", "d"}) add(device(id, std::string("Phone ") + id));
    auto* window = NotificationSetupWindow::show(source);
    window->resize(NotificationSetupWindow::initialWidth, 400);
    settle();
    QScrollArea* page = window->page();
    auto* lumoArea = dynamic_cast<lumo::LumoScrollArea*>(page);
    ASSERT_NE(lumoArea, nullptr) << "the page scrolls in a plain scroll area";
    QScrollBar* stock = page->verticalScrollBar();
    ASSERT_GT(stock->maximum(), 0) << "the page fits its window";
    EXPECT_FALSE(stock->isVisible());
    EXPECT_EQ(lumoArea->scrollerStyle(), lumo::LumoScrollerStyle::overlay);
    EXPECT_FALSE(lumoArea->overlayBarVisible());
    // The trailing strip where a bar would stand, as the window paints it.
    const auto strip = [&] {
        const QRect place(page->mapTo(window, QPoint(page->viewport()->width() - 8, 0)), QSize(8, page->viewport()->height()));
        return window->grab().toImage().copy(place);
    };

    const QPointF at(page->viewport()->width() / 2.0, page->viewport()->height() / 2.0);
    QWheelEvent wheel(at, page->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(page->viewport(), &wheel);
    settle();
    EXPECT_GT(stock->value(), 0);
    EXPECT_FALSE(stock->isVisible());
    EXPECT_TRUE(lumoArea->overlayBarVisible());
    const QImage scrolling = strip();
    // At rest again, the bar hides; what it covered is the page alone.
    QElapsedTimer clock;
    clock.start();
    while (lumoArea->overlayBarVisible() && clock.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_FALSE(lumoArea->overlayBarVisible());
    settle();
    const QImage resting = strip();
    ASSERT_EQ(scrolling.size(), resting.size());
    int bar = 0;
    for (int y = 0; y < scrolling.height(); ++y)
        for (int x = 0; x < scrolling.width(); ++x)
            if (scrolling.pixel(x, y) != resting.pixel(x, y)) ++bar;
    EXPECT_GT(bar, 3 * 24) << "no bar drawn at the trailing edge while scrolling";
    window->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    lumo::LumoScrollerPreference::setDefaults(nullptr);
}

}  // namespace
}  // namespace tandril
