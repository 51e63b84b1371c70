#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "flow/FlowTextInput.h"
#include "support/widgets/OffscreenApp.h"

using namespace tandril::flow;

namespace {

struct Panel {
    struct App {
        App() { tandril::test::ensureOffscreenApp(); }
    } app;
    FlowTextInput input;
    QRect visible() const { return QGuiApplication::primaryScreen()->availableGeometry(); }
};

}  // namespace

TEST(FlowTextInput, OpensBesideTheDevicesEdgeInsideTheScreen) {
    Panel p;
    const QRect visible = p.visible();
    ASSERT_TRUE(p.input.begin(std::nullopt, std::nullopt, "top"));
    QWidget* panel = p.input.panel();
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->windowTitle(), "Android Input");
    EXPECT_EQ(panel->frameGeometry().top(), visible.top() + 24);
    EXPECT_NEAR(panel->frameGeometry().center().x(), visible.center().x(), 1);
    EXPECT_TRUE(p.input.view().ready);
    EXPECT_EQ(p.input.usableFrame(), visible.adjusted(16, 16, -16, -16));

    // A second begin changes nothing.
    EXPECT_TRUE(p.input.begin(QPointF(0, 0), std::nullopt, "left"));
    EXPECT_EQ(panel->frameGeometry().top(), visible.top() + 24);

    p.input.end(false, std::string("typed"));
    EXPECT_FALSE(p.input.ownsFocus());
    EXPECT_FALSE(p.input.view().ready);
    EXPECT_FALSE(p.input.heldText());
    EXPECT_FALSE(panel->isVisible());

    // The same panel again, at the left side, its centre at the point, pulled inside near a corner.
    ASSERT_TRUE(p.input.begin(QPointF(visible.left() + 5, visible.top() + 5), std::nullopt, "left"));
    EXPECT_EQ(p.input.panel(), panel);
    EXPECT_EQ(panel->frameGeometry().left(), visible.left() + 24);
    EXPECT_EQ(panel->frameGeometry().top(), visible.top() + 16);

    // Growing past the usable width ends flush with its right side.
    p.input.view().setMarkedText(QString(10, 'W'), {0, 0});
    panel->resize(visible.width(), panel->height());
    p.input.view().ready = true;
    p.input.view().setMarkedText(QString(400, 'W'), {0, 0});
    const QRect usable = *p.input.usableFrame();
    EXPECT_LE(panel->frameGeometry().left() + panel->frameGeometry().width(), usable.left() + usable.width());
    EXPECT_GE(panel->frameGeometry().left(), usable.left());
}

TEST(FlowTextInput, ClosingThePanelOnlyTellsItsOwner) {
    Panel p;
    int cancelled = 0;
    p.input.cancelled = [&] { ++cancelled; };
    ASSERT_TRUE(p.input.begin(std::nullopt, std::nullopt, "right"));
    p.input.panel()->close();
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(p.input.ownsFocus());
    EXPECT_EQ(p.input.panel()->frameGeometry().right(), p.visible().right() - 24);
}

TEST(FlowTextInput, GivesTheFocusBackOnlyWhenThePanelHadIt) {
    Panel p;
    std::vector<std::uint64_t> activated;
    p.input.activate = [&](std::uint64_t window, int) { activated.push_back(window); };
    p.input.frontWindow = [] { return std::optional(std::pair<std::uint64_t, int>{77, 1}); };
    ASSERT_TRUE(p.input.begin(std::nullopt, std::nullopt, "left"));
    const bool focused = p.input.isFocused();
    p.input.end(true);
    EXPECT_EQ(activated, focused ? std::vector<std::uint64_t>{77} : std::vector<std::uint64_t>{});
    ASSERT_TRUE(p.input.begin(std::nullopt, std::nullopt, "left"));
    p.input.end(false);
    EXPECT_EQ(activated.size(), focused ? 1u : 0u);
}
