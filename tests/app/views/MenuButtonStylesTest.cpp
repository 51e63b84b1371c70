#include "app/style/LumoButtonStyle.h"
#include "app/views/MenuButtonStyles.h"

#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/theme/LumoEnvironment.h"

#include "platform/dispatch/Clock.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "support/widgets/OffscreenApp.h"

#include <gtest/gtest.h>

#include <memory>

namespace tandril {
namespace {

using namespace lumo;


tandril::ManualClock& frames() {
    static tandril::ManualClock clock(100.0);
    return clock;
}

void ensureApp() {
    test::ensureOffscreenApp();
    LumoFrameClock::shared().setClock(&frames());
}

// Lets every hover and press animation finish.
void settle() { frames().advance(1.0); }

// A label of an exact size.
class FixedLabel : public QWidget {
public:
    explicit FixedLabel(QSize size) : size_(size) {}
    QSize sizeHint() const override { return size_; }

private:
    QSize size_;
};

TEST(CauseButtonGeometry, HighlightOverhangsWhileTheLabelStaysInLine) {
    struct Case {
        QSizeF label;
        double highlightHeight, above;
    };
    for (const Case& c : {Case{{100, 12}, 24, 6}, Case{{100, 20}, 28, 4}, Case{{40, 16}, 24, 4}}) {
        const auto g = CauseButtonGeometry::forLabel(c.label);
        EXPECT_DOUBLE_EQ(g.highlight.height(), c.highlightHeight) << c.label.height();
        EXPECT_DOUBLE_EQ(g.label.top() - g.highlight.top(), c.above);
        EXPECT_DOUBLE_EQ(g.highlight.bottom() - g.label.bottom(), c.above);
        EXPECT_DOUBLE_EQ(g.label.left() - g.highlight.left(), 8);
        EXPECT_DOUBLE_EQ(g.highlight.right() - g.label.right(), 8);
        EXPECT_DOUBLE_EQ(g.layout.left(), g.label.left());
        EXPECT_DOUBLE_EQ(g.layout.width(), c.label.width() + 8);
        // The ring: 2 points wide, 2 points outside the highlight.
        EXPECT_DOUBLE_EQ(g.highlight.left() - g.ringStroke.left(), 3);
        EXPECT_DOUBLE_EQ(g.highlight.left() - g.widget.left(), 4);
    }
    EXPECT_DOUBLE_EQ(MenuHighlight::radius(), 10);
}

QImage renderOf(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(CauseButton, FocusRingAndForcedHoverFromAncestors) {
    ensureApp();
    QWidget page;
    page.resize(400, 120);
    auto* line = new QWidget(&page);
    line->setGeometry(40, 40, 300, 40);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* button = new CauseButton(new FixedLabel({120, 12}));
    auto* slot = new CauseButtonSlot(button, line);
    layout->addWidget(slot);
    layout->addStretch();
    page.show();
    QApplication::processEvents();

    // The label lines up with the slot; the highlight reaches 8 points before it.
    const QRect labelInLine(button->label()->mapTo(line, QPoint(0, 0)), button->label()->size());
    EXPECT_EQ(labelInLine.left(), slot->geometry().left());
    EXPECT_EQ(slot->sizeHint(), QSize(128, 16));
    EXPECT_EQ(button->geometry().left(), slot->geometry().left() - 12);

    button->clearFocus();
    EXPECT_FALSE(button->ringShown());
    const auto ringPixel = [&] {
        const QImage image = renderOf(*button);
        const auto g = button->parts();
        return image.pixelColor(int(g.ringStroke.left() - g.widget.left()), image.height() / 2);
    };
    EXPECT_EQ(ringPixel().alpha(), 0);  // laid out but transparent
    setCauseShowsFocus(&page, true);
    EXPECT_TRUE(button->ringShown());
    EXPECT_GT(ringPixel().alpha(), 100);
    setCauseShowsFocus(&page, std::nullopt);
    EXPECT_FALSE(button->ringShown());
    button->setFocus();
    EXPECT_TRUE(button->ringShown());
    button->clearFocus();
    EXPECT_EQ(button->size(), button->sizeHint());  // showing the ring never changes the layout

    EXPECT_FALSE(button->hoverShown());
    LumoEnvironment::setShowsHover(&page, true);
    EXPECT_TRUE(button->hoverShown());
    button->repaint();
    settle();
    EXPECT_EQ(button->currentFill(), LumoListRowMetrics::fill(false, true, false, LumoColorScheme::light));
}

TEST(LumoButtonStyle, ProminentAndPlainDifferOnlyInKind) {
    ensureApp();
    std::unique_ptr<LumoDesktopButton> prominent(LumoButtonStyle{true}.make("Pair"));
    std::unique_ptr<LumoDesktopButton> plain(LumoButtonStyle{false}.make("Pair"));
    EXPECT_EQ(prominent->kind(), LumoDesktopButton::Kind::primary);
    EXPECT_EQ(plain->kind(), LumoDesktopButton::Kind::glass);
    for (auto* b : {prominent.get(), plain.get()}) {
        EXPECT_EQ(b->sizeHint().height(), 24);
        EXPECT_DOUBLE_EQ(b->padding(), 12);
        EXPECT_FALSE(b->fixedWidth());
        EXPECT_EQ(b->tint(), LumoDesktopButton::Tint::ink2);
    }
}

}  // namespace
}  // namespace tandril
