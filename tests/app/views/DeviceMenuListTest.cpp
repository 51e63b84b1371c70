#include "app/views/DeviceMenuList.h"

#include "app/views/MenuButtonStyles.h"
#include "app/views/MenuWidgets.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"

#include "platform/dispatch/Clock.h"

#include "support/widgets/OffscreenApp.h"

#include <QApplication>
#include <QBackingStore>
#include <QElapsedTimer>
#include <QPainter>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QToolTip>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace tandril {
namespace device_menu_list_test {

using namespace lumo;
using Row = DeviceMenuList::Row;

tandril::ManualClock& frames() {
    static tandril::ManualClock clock(100.0);
    return clock;
}

struct DeviceListFixture : ::testing::Test {
    std::vector<std::string> chosen;
    bool app = (test::ensureOffscreenApp(), true);  // before the list
    DeviceMenuList list{[this](const DeviceMenuState::DeviceEntry& entry) { chosen.push_back(entry.id); }};

    void SetUp() override {
        LumoFrameClock::shared().setClock(&frames());
        list.resize(250, 200);
    }
    // Every hover animation ends, and every paint asked for is done.
    void settle() {
        frames().advance(1.0);
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    static Row device(const std::string& id, const std::string& name) {
        Row row;
        row.entry.id = id;
        row.entry.name = name;
        row.entry.networkID = id;
        row.icons = {{"wifi", "Available on Wi\u2011Fi"}};
        row.state.text = "Paired";
        return row;
    }
    void mouse(QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
        QMouseEvent e(type, at, list.mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(&list, &e);
    }
    QColor fill(bool selected, bool hovered, bool pressed) const {
        return LumoListRowMetrics::fill(selected, hovered, pressed, LumoEnvironment::of(&list).colorScheme);
    }
};

// The pointer's row wears the hover wash, a held row the pressed one, the chosen row the selected
// one; a release over the pressed row chooses it, and the wash leaves with the pointer.
TEST_F(DeviceListFixture, TheHighlightFollowsThePointerAndAClickChoosesTheRow) {
    list.setRows({device("a", "Ana"), device("b", "Bo")});
    list.show();
    settle();
    EXPECT_EQ(list.fillOf(0), QColor(Qt::transparent));
    const QPoint a = list.rowRect(0).center(), b = list.rowRect(1).center();
    mouse(QEvent::MouseMove, a, Qt::NoButton);
    settle();
    EXPECT_EQ(list.fillOf(0), fill(false, true, false));
    EXPECT_EQ(list.fillOf(1), QColor(Qt::transparent));
    mouse(QEvent::MouseButtonPress, a, Qt::LeftButton);
    EXPECT_EQ(list.fillOf(0), fill(false, false, true));
    // Pressed wins over selected.
    auto rows = std::vector{device("a", "Ana"), device("b", "Bo")};
    rows[0].selected = true;
    list.setRows(rows);
    EXPECT_EQ(list.fillOf(0), fill(false, false, true));
    mouse(QEvent::MouseButtonRelease, a, Qt::NoButton);
    EXPECT_EQ(chosen, std::vector<std::string>{"a"});
    // Selected wins over hovered.
    EXPECT_EQ(list.fillOf(0), fill(true, false, false));

    // The pointer moves on: the wash goes with it.
    mouse(QEvent::MouseMove, b, Qt::NoButton);
    settle();
    EXPECT_EQ(list.fillOf(1), fill(false, true, false));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&list, &leave);
    settle();
    EXPECT_EQ(list.fillOf(1), QColor(Qt::transparent));
    // Between two rows lies no row: a click there chooses nothing.
    const QPoint gap(b.x(), list.rowRect(0).bottom() + 1);
    ASSERT_FALSE(list.rowAt(gap));
    mouse(QEvent::MouseButtonPress, gap, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, gap, Qt::NoButton);
    EXPECT_EQ(chosen, std::vector<std::string>{"a"});

    // A held row dragged off lets go of its pressed wash and takes it back when the pointer returns;
    // let go over another row, it chooses nothing.
    mouse(QEvent::MouseButtonPress, b, Qt::LeftButton);
    EXPECT_EQ(list.fillOf(1), fill(false, false, true));
    mouse(QEvent::MouseMove, a, Qt::LeftButton);
    settle();
    EXPECT_NE(list.fillOf(1), fill(false, false, true));
    mouse(QEvent::MouseMove, b, Qt::LeftButton);
    settle();
    EXPECT_EQ(list.fillOf(1), fill(false, false, true));
    mouse(QEvent::MouseMove, a, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, a, Qt::NoButton);
    EXPECT_EQ(chosen, std::vector<std::string>{"a"});
}

// A redraw in which one device changed paints that row again and no other.
TEST_F(DeviceListFixture, ARedrawPaintsOnlyTheRowsThatChanged) {
    std::vector<Row> rows{device("a", "Ana"), device("b", "Bo"), device("c", "Cy")};
    list.setRows(rows);
    list.show();
    settle();
    struct Watch : QObject {
        QRegion painted;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted += static_cast<QPaintEvent*>(e)->region();
            return false;
        }
    } watch;
    list.installEventFilter(&watch);
    list.setRows(rows);
    settle();
    EXPECT_TRUE(watch.painted.isEmpty()) << "the same rows again painted " << watch.painted.boundingRect().height() << " rows of pixels";

    rows[1].state.text = "Mirroring";
    list.setRows(rows);
    settle();
    EXPECT_EQ(watch.painted.boundingRect(), list.rowRect(1));
}

// Waits for steps of the spinners' clock, on its own timer, followed here too.
bool spinnerSteps(int wanted) {
    int steps = 0;
    QObject probe;
    MenuSpinner::follow(&probe, [&] { ++steps; });
    QElapsedTimer waited;
    waited.start();
    while (steps < wanted && waited.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    MenuSpinner::unfollow(&probe);
    return steps >= wanted;
}

struct PaintWatch : QObject {
    std::map<QObject*, std::vector<QRegion>> painted;
    bool eventFilter(QObject* target, QEvent* e) override {
        if (e->type() == QEvent::Paint) painted[target].push_back(static_cast<QPaintEvent*>(e)->region());
        return false;
    }
};

struct Ground : QWidget {
    using QWidget::QWidget;
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(226, 232, 240)); }
};

// A spinner of its own, in a pane of a window, turns without painting itself, the pane or the window
// after its first step, and shows what a paint would.
TEST(MenuSpinnerTest, ItTurnsWithoutPaintingWhatIsUnderIt) {
    test::ensureOffscreenApp();
    Ground window;
    window.resize(120, 80);
    Ground pane(&window);
    pane.setGeometry(10, 10, 100, 60);
    MenuSpinner spinner(&pane);
    spinner.move(20, 20);
    window.show();
    QApplication::processEvents();
    PaintWatch watch;
    for (QWidget* w : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&pane), static_cast<QWidget*>(&spinner)})
        w->installEventFilter(&watch);
    ASSERT_TRUE(spinnerSteps(6));
    for (QWidget* w : {static_cast<QWidget*>(&window), static_cast<QWidget*>(&pane), static_cast<QWidget*>(&spinner)})
        EXPECT_LE(watch.painted[w].size(), 1u) << "the steps painted " << (w == &spinner ? "the spinner" : "what is under it");
    const QRect square(spinner.mapTo(&window, QPoint()), spinner.size());
    const auto* stored = static_cast<const QImage*>(window.backingStore()->paintDevice());
    EXPECT_EQ(stored->copy(square).convertToFormat(QImage::Format_RGB32),
              window.grab(square).toImage().convertToFormat(QImage::Format_RGB32));
}

// The spinners of the rows that are changing turn without painting the list or the window under it,
// save the first step, one paint of their squares alone, which keeps what lies behind them; each
// step shows what a paint of the whole list would, the highlight under a selected row's included.
TEST_F(DeviceListFixture, TheSpinnersTurnWithoutPaintingWhatIsUnderThem) {
    Ground window;
    // The list is the fixture's: it leaves the window before the window goes.
    struct Unparent {
        DeviceMenuList& list;
        ~Unparent() { list.setParent(nullptr); }
    } unparent{list};
    list.setParent(&window);
    list.move(10, 10);
    std::vector<Row> rows{device("a", "Ana"), device("b", "Bo"), device("c", "Cy"), device("d", "Di")};
    for (const int i : {0, 3}) {
        rows[std::size_t(i)].state.text = "Connecting";
        rows[std::size_t(i)].state.working = true;
    }
    rows[0].selected = true;
    list.setRows(rows);
    list.resize(250, list.sizeHint().height());
    window.resize(270, list.height() + 20);
    window.show();
    settle();
    QRegion spinners;
    for (int i = 0; i < list.count(); ++i)
        if (const auto spinner = list.parts(i).spinner) spinners += spinner->toAlignedRect();
    ASSERT_EQ(spinners.rectCount(), 2);
    PaintWatch watch;
    list.installEventFilter(&watch);
    window.installEventFilter(&watch);
    ASSERT_TRUE(spinnerSteps(6));
    EXPECT_LE(watch.painted[&list].size(), 1u) << "the steps painted the list";
    EXPECT_LE(watch.painted[&window].size(), 1u) << "the steps painted the window under the list";
    for (const QRegion& r : watch.painted[&list]) EXPECT_EQ(r, spinners) << "a step painted more than the spinners' squares";
    for (const QRegion& r : watch.painted[&window]) EXPECT_EQ(r, spinners.translated(list.pos()));
    // What the window holds after the last step is what a paint of it gives at the same step.
    const auto* stored = static_cast<const QImage*>(window.backingStore()->paintDevice());
    const QImage now = stored->copy(list.geometry()).convertToFormat(QImage::Format_RGB32);
    const QImage painted = window.grab(list.geometry()).toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(now, painted);
}

// A route icon says what it stands for, a state line that reports a problem reads whole, and the
// rest of a row has no tooltip.
TEST_F(DeviceListFixture, RouteIconsAndAProblemsStateLineHaveTooltips) {
    auto problem = device("a", "Ana");
    problem.state = {"Could not connect <b>now</b>", false, true, false};
    problem.icons.push_back({"cable.connector", "Connected by USB"});
    list.setRows({problem, device("b", "Bo")});
    list.show();
    settle();
    const auto tipAt = [&](QPointF point) {
        const QPoint at = point.toPoint();
        QHelpEvent help(QEvent::ToolTip, at, list.mapToGlobal(at));
        QApplication::sendEvent(&list, &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    const auto first = list.parts(0), second = list.parts(1);
    ASSERT_EQ(first.icons.size(), 2u);
    EXPECT_TRUE(first.warning);
    EXPECT_EQ(tipAt(second.status.center()), QString());
    EXPECT_EQ(tipAt(first.name.center()), QString());
    EXPECT_EQ(tipAt(first.icons[0].center()), QString::fromUtf8("Available on Wi\u2011Fi"));
    EXPECT_EQ(tipAt(first.icons[1].center()), "Connected by USB");
    // Shown as written, not read as markup.
    EXPECT_NE(tipAt(first.status.center()).indexOf("&lt;b&gt;now"), -1);
    QToolTip::hideText();
}

// The rows are painted in the appearance's inks: the chosen row's highlight, the picture's tile and
// the name, in Light and in Dark.
TEST_F(DeviceListFixture, TheRowsArePaintedInTheAppearancesInks) {
    auto chosenRow = device("a", "Ana Lopez");
    chosenRow.selected = true;
    list.setRows({chosenRow, device("b", "Bo Diaz")});
    list.show();
    settle();
    const auto near = [](QColor a, QColor b) {
        return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    };
    const auto over = [](QColor top, QColor under) {
        const double a = top.alphaF();
        return QColor::fromRgbF(float(top.redF() * a + under.redF() * (1 - a)), float(top.greenF() * a + under.greenF() * (1 - a)),
                                float(top.blueF() * a + under.blueF() * (1 - a)));
    };
    for (const auto scheme : {LumoColorScheme::light, LumoColorScheme::dark}) {
        SCOPED_TRACE(scheme == LumoColorScheme::light ? "light" : "dark");
        LumoEnvironment::setColorScheme(&list, scheme);
        const auto theme = LumoEnvironment::of(&list).theme;
        QColor base = theme.pane();
        base.setAlpha(255);
        QImage image(list.size(), QImage::Format_ARGB32);
        image.fill(base);
        list.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        const auto a = list.parts(0), b = list.parts(1);
        // The highlight, beside the tile; none on the other row.
        const QPoint beside(int(a.row.left()) + 4, int(a.row.center().y()));
        EXPECT_LE(near(image.pixelColor(beside), over(MenuHighlight::fill(true, 0, false, scheme), base)), 3);
        EXPECT_LE(near(image.pixelColor(int(b.row.left()) + 4, int(b.row.center().y())), base), 3);
        EXPECT_LE(near(image.pixelColor(int(b.tile.left()) + 3, int(b.tile.center().y())), over(theme.control(), base)), 6);
        int closest = 255;
        for (int y = int(b.name.top()); y < int(b.name.bottom()); ++y)
            for (int x = int(b.name.left()); x < int(b.name.left()) + 40; ++x)
                closest = std::min(closest, near(image.pixelColor(x, y), LumoColor::ink().resolve(scheme)));
        EXPECT_LE(closest, 40);
    }
}

}  // namespace device_menu_list_test
}  // namespace tandril
