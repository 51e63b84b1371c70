#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "app/settings/SettingsBlocks.h"
#include "app/settings/SettingsWindow.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/navigation/LumoSidebarRow.h"
#include "support/widgets/OffscreenApp.h"
#include "support/widgets/ChildrenOfType.h"

namespace tandril {
namespace settings_window_test {

using P = SettingsPage;

class SettingsWindowTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureOffscreenApp(); }
    void TearDown() override {
        if (auto* window = SettingsWindows::window()) window->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SettingsWindows::navigator().page = P::general();
    }

    SettingsContext context() {
        SettingsContext c;
        c.devices = [this] { return devices; };
        c.deviceStatus = [](const SettingsDevice& d) { return QString::fromStdString(d.name) + " online"; };
        c.outstandingPermissions = [this] { return outstanding; };
        c.updateBadge = [] { return 1; };
        c.showPairing = [this] { ++pairings; };
        c.makePage = [this](const P& page, bool allow) -> SettingsScroll* {
            pagesMade.push_back({page, allow});
            auto* scroll = new SettingsScroll;
            auto* block = new QWidget;
            block->setFixedHeight(pageContent);
            scroll->addContent(block);
            return scroll;
        };
        c.refreshPermissions = [this] { ++refreshes; };
        c.startSetup = [this] { ++starts; };
        c.stopSetup = [this] { ++stops; };
        c.watch = [this](std::function<void()> onChange) {
            std::vector<Connection> connections;
            connections.push_back(changed.connect(std::move(onChange)));
            return connections;
        };
        return c;
    }
    static QString title(QWidget* row) {
        if (auto* r = dynamic_cast<lumo::LumoSidebarRow*>(row)) return r->accessibleName();
        if (auto* l = dynamic_cast<QLabel*>(row)) return l->text();
        return {};
    }
    // Runs the main queue's pending turn.
    static void turn() { QApplication::processEvents(); }

    std::vector<SettingsDevice> devices;
    long long outstanding = 0;
    int pageContent = 400;
    int pairings = 0, refreshes = 0, starts = 0, stops = 0;
    std::vector<std::pair<P, bool>> pagesMade;
    Signal<> changed;  // the model published a change
    SettingsNavigator navigator;
    PermissionFocus focus;
};

TEST_F(SettingsWindowTest, SidebarListsAppPagesDevicesAndPairing) {
    SettingsRoot empty(navigator, focus, context());
    ASSERT_EQ(empty.sidebarRows().size(), 6u);
    EXPECT_EQ(dynamic_cast<QLabel*>(empty.sidebarRows()[4])->text(), "Devices");
    EXPECT_EQ(empty.findChild<QWidget*>("permissionsBadge"), nullptr);
    // With nothing to count permissions by, no count is claimed either.
    auto uncounted = context();
    uncounted.outstandingPermissions = nullptr;
    SettingsRoot bare(navigator, focus, uncounted);
    EXPECT_EQ(bare.findChild<QWidget*>("permissionsBadge"), nullptr);

    devices = {{"p1", "Pixel", AndroidDeviceKind::phone}, {"t1", "Tab", AndroidDeviceKind::tablet}};
    outstanding = 1;
    SettingsRoot root(navigator, focus, context(), false);
    const auto rows = root.sidebarRows();
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_TRUE(dynamic_cast<SidebarDeviceRow*>(rows[5]) && dynamic_cast<SidebarDeviceRow*>(rows[6]));
    EXPECT_EQ(dynamic_cast<SidebarDeviceRow*>(rows[6])->options().subtitle, "Tab online");
    EXPECT_FALSE(rows[7]->isEnabled());
    auto* badge = test::named<lumo::LumoTag>(&root, "permissionsBadge");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->title(), "1");
    EXPECT_EQ(badge->accessibleName(), "1 to allow");
    EXPECT_FALSE(pagesMade.back().second);
}

// Screen readers hear the page's title and the devices' label as headings, named by their text.
TEST_F(SettingsWindowTest, ThePageTitleAndTheDevicesLabelAreHeadings) {
    devices = {{"p1", "Pixel", AndroidDeviceKind::phone}};
    SettingsRoot root(navigator, focus, context());
    navigator.page = P::device("p1");
    for (QWidget* heading : {static_cast<QWidget*>(root.header()), root.sidebarRows()[4]}) {
        auto* accessible = QAccessible::queryAccessibleInterface(heading);
        ASSERT_TRUE(accessible);
        EXPECT_EQ(accessible->role(), QAccessible::Heading);
        EXPECT_EQ(accessible->text(QAccessible::Name), dynamic_cast<QLabel*>(heading)->text());
    }
    EXPECT_EQ(QAccessible::queryAccessibleInterface(root.header())->text(QAccessible::Name), "Pixel");
}

TEST_F(SettingsWindowTest, GoneDevicePageShowsPermissionsAndArrowsWalkTheOrder) {
    devices = {{"p1", "Pixel", AndroidDeviceKind::phone}};
    SettingsRoot root(navigator, focus, context());
    navigator.page = P::device("gone");
    EXPECT_EQ(root.shownPage(), P::permissions());
    EXPECT_EQ(root.header()->text(), "Permissions");
    EXPECT_TRUE(dynamic_cast<lumo::LumoSidebarRow*>(root.sidebarRows()[2])->options().selected);

    navigator.page = P::arrangement();
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QApplication::sendEvent(root.sidebar(), &down);
    EXPECT_EQ(*navigator.page, P::device("p1"));
    EXPECT_EQ(root.header()->text(), "Pixel");
    QApplication::sendEvent(root.sidebar(), &down);
    EXPECT_EQ(*navigator.page, P::device("p1"));
    EXPECT_EQ(pagesMade.back().first, P::device("p1"));
}

// Tab goes between the sidebar, one stop, and the page; inside the sidebar the arrows walk the pages
// and then rest on Pair Android…, which Return opens.
TEST_F(SettingsWindowTest, TheSidebarIsOneTabStopWhoseRowsTheArrowsWalk) {
    devices = {{"p1", "Pixel", AndroidDeviceKind::phone}};
    auto c = context();
    c.makePage = [](const P&, bool) -> SettingsScroll* {
        auto* scroll = new SettingsScroll;
        scroll->addContent(new QPushButton(QStringLiteral("First")));
        scroll->addContent(new QPushButton(QStringLiteral("Second")));
        return scroll;
    };
    SettingsRoot root(navigator, focus, c);
    root.resize(760, 520);
    root.show();
    QApplication::setActiveWindow(&root);
    turn();
    root.sidebar()->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), root.sidebar());

    std::vector<QWidget*> stops{root.sidebar()};
    for (int i = 0; i < 20; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == root.sidebar()) break;
        stops.push_back(QApplication::focusWidget());
    }
    ASSERT_EQ(QApplication::focusWidget(), root.sidebar());  // Tab comes round again
    int inSidebar = 0;
    for (auto* stop : stops) inSidebar += stop == root.sidebar() || root.sidebar()->isAncestorOf(stop);
    EXPECT_EQ(inSidebar, 1);
    EXPECT_EQ(stops.size(), 3u);  // the sidebar and the page's two buttons

    navigator.page = P::device("p1");  // the last page
    turn();  // the new page shows
    auto* pair = dynamic_cast<lumo::LumoSidebarRow*>(root.sidebarRows().back());
    ASSERT_TRUE(pair);
    QTest::keyClick(root.sidebar(), Qt::Key_Down);
    EXPECT_TRUE(root.pairCursor());
    pair = dynamic_cast<lumo::LumoSidebarRow*>(root.sidebarRows().back());
    EXPECT_TRUE(pair->keyboardCurrent());
    EXPECT_EQ(*navigator.page, P::device("p1"));
    QTest::keyClick(root.sidebar(), Qt::Key_Up);
    EXPECT_FALSE(root.pairCursor());
    EXPECT_EQ(*navigator.page, P::device("p1"));
    EXPECT_EQ(pairings, 0);
    QTest::keyClick(root.sidebar(), Qt::Key_Down);
    QTest::keyClick(root.sidebar(), Qt::Key_Return);
    EXPECT_EQ(pairings, 1);
    EXPECT_FALSE(root.pairCursor());

    // Leaving the sidebar takes the cursor with it.
    QTest::keyClick(root.sidebar(), Qt::Key_Down);
    ASSERT_TRUE(root.pairCursor());
    QTest::keyClick(root.sidebar(), Qt::Key_Tab);
    EXPECT_NE(QApplication::focusWidget(), root.sidebar());
    EXPECT_FALSE(root.pairCursor());
}

TEST_F(SettingsWindowTest, HighlightLastsUntilOneTurnAfterThePageChanges) {
    SettingsRoot root(navigator, focus, context());
    navigator.highlight = PermissionID::macScreenRecording;
    navigator.page = P::general();  // the page already shown
    turn();
    EXPECT_EQ(*navigator.highlight, PermissionID::macScreenRecording);
    navigator.page = P::permissions();
    EXPECT_EQ(*navigator.highlight, PermissionID::macScreenRecording);
    turn();
    EXPECT_EQ(*navigator.highlight, std::nullopt);
}

TEST_F(SettingsWindowTest, APermissionNamedWhileItsPageIsShownRebuildsThatPageOnce) {
    navigator.page = P::permissions();
    SettingsRoot root(navigator, focus, context());
    ASSERT_EQ(pagesMade.size(), 1u);
    // Named while the page is shown: built again with it, and the highlight stays.
    navigator.highlight = PermissionID::macScreenRecording;
    turn();
    ASSERT_EQ(pagesMade.size(), 2u);
    EXPECT_EQ(pagesMade.back().first, P::permissions());
    EXPECT_EQ(*navigator.highlight, PermissionID::macScreenRecording);
    turn();
    EXPECT_EQ(pagesMade.size(), 2u);
    // Named together with another page: only that page is built, and the highlight goes a turn later.
    navigator.highlight = PermissionID::androidCamera;
    navigator.page = P::general();
    turn();
    turn();
    // Clearing it builds nothing.
    EXPECT_EQ(pagesMade.size(), 3u);
    EXPECT_EQ(pagesMade.back().first, P::general());
    EXPECT_EQ(*navigator.highlight, std::nullopt);
}

TEST_F(SettingsWindowTest, HeightFollowsThePageWithinItsBounds) {
    std::vector<double> heights;
    pageContent = 330;  // 330 + 36 of padding = 366, exactly the smallest window
    SettingsRoot root(navigator, focus, context(), true, [&](double h) { heights.push_back(h); });
    ASSERT_FALSE(heights.empty());
    EXPECT_EQ(heights.back(), 420);
    pageContent = 2000;
    navigator.page = P::arrangement();
    EXPECT_EQ(heights.back(), 740);
}

TEST_F(SettingsWindowTest, OneWindowStartsTheRefreshAndClosingStopsIt) {
    devices = {{"p1", "Pixel", AndroidDeviceKind::phone}};
    SettingsWindows::show(context());
    auto* window = SettingsWindows::window();
    ASSERT_TRUE(window);
    EXPECT_EQ(window->width(), 920);
    EXPECT_EQ(window->windowTitle(), "General");
    SettingsWindows::showPermission(PermissionID::androidCamera, "p1", context());
    EXPECT_EQ(SettingsWindows::window(), window);
    EXPECT_EQ(window->windowTitle(), "Pixel");
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(refreshes, 2);

    // A permission of this computer opens the permissions page, not the device's.
    SettingsWindows::showPermission(PermissionID::macScreenRecording, "p1", context());
    EXPECT_EQ(*SettingsWindows::navigator().page, P::permissions());
    EXPECT_EQ(SettingsWindows::focus().destination->scope, PermissionDestination::Scope::mac);

    window->close();
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(SettingsWindows::window());
    // Reopening builds a new window on the page the navigator holds, and starts the refresh again.
    SettingsWindows::show(context(), 3);
    ASSERT_TRUE(SettingsWindows::window());
    EXPECT_EQ(SettingsWindows::window()->root()->shownPage(), P::arrangement());
    EXPECT_EQ(starts, 2);
}

TEST_F(SettingsWindowTest, OpenWindowFollowsDevicesAndBadgesAsTheyChange) {
    devices = {{"p1", "Pixel", AndroidDeviceKind::phone}};
    SettingsWindows::show(context(), 0, std::nullopt, std::string("p1"));
    auto* window = SettingsWindows::window();
    ASSERT_TRUE(window);
    auto* root = window->root();
    ASSERT_EQ(root->sidebarRows().size(), 7u);
    EXPECT_EQ(window->windowTitle(), "Pixel");
    const auto madeBefore = pagesMade.size();

    // A second phone pairs and a permission goes missing: one redraw on the next turn, the page kept.
    devices.push_back({"t1", "Tab", AndroidDeviceKind::tablet});
    outstanding = 3;
    changed();
    changed();
    turn();
    ASSERT_EQ(root->sidebarRows().size(), 8u);
    EXPECT_EQ(dynamic_cast<SidebarDeviceRow*>(root->sidebarRows()[6])->options().subtitle, "Tab online");
    auto* badge = test::named<lumo::LumoTag>(root, "permissionsBadge");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->title(), "3");
    EXPECT_EQ(pagesMade.size(), madeBefore);
    // A change that alters nothing the sidebar shows keeps its rows, so a click in progress lands.
    const auto rowsBefore = root->sidebarRows();
    changed();
    turn();
    EXPECT_EQ(root->sidebarRows(), rowsBefore);

    // The shown phone is renamed, then leaves: header and window title follow, then Permissions shows.
    devices[0].name = "Pixel 8";
    changed();
    turn();
    EXPECT_EQ(root->header()->text(), "Pixel 8");
    EXPECT_EQ(window->windowTitle(), "Pixel 8");
    devices.erase(devices.begin());
    changed();
    turn();
    EXPECT_EQ(root->shownPage(), P::permissions());
    EXPECT_EQ(window->windowTitle(), "Permissions");
    EXPECT_EQ(pagesMade.back().first, P::permissions());
    EXPECT_TRUE(dynamic_cast<lumo::LumoSidebarRow*>(root->sidebarRows()[2])->options().selected);
}

}  // namespace settings_window_test
}  // namespace tandril
