// The chrome's fade: elements paint at their own alpha through QWidget::render, move there on the
// motion clock, stay in the widget tree when faded out and let clicks through below half alpha.
#include <gtest/gtest.h>

#include <QPainter>
#include <cmath>
#include <QWidget>

#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorGlass.h"
#include "mirror/window/MirrorWindow.h"
#include "platform/dispatch/Clock.h"
#include "support/widgets/OffscreenApp.h"

using namespace tandril;
using namespace tandril::mirror;

namespace {

class Solid final : public QWidget {
public:
    explicit Solid(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::red); }
};

// What the review renderer does: the widget and its children into an image of ratio 2.
QImage picture(QWidget& widget) {
    QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class ChromeFade : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureOffscreenApp();
        lumo::LumoFrameClock::shared().setClock(&clock);
    }
    void TearDown() override { lumo::LumoFrameClock::shared().setClock(nullptr); }
    ManualClock clock;
};

TEST_F(ChromeFade, SubtreePaintsAtTheViewsAlphaAlongTheHoverMotion) {
    QWidget page;
    page.resize(60, 40);
    auto* fade = new MirrorFadeView(&page);
    fade->setGeometry(10, 10, 40, 20);
    new Solid(new Solid(fade));  // nested, so a grandchild's own painting is held too
    for (auto* child : fade->findChildren<QWidget*>()) child->setGeometry(0, 0, 40, 20);
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.show();
    auto alphaAt = [&] { return picture(page).pixelColor(60, 40).alpha(); };

    EXPECT_EQ(alphaAt(), 255);
    fade->setAlpha(0);  // no motion: at once
    EXPECT_EQ(alphaAt(), 0);
    EXPECT_FALSE(fade->isHidden());
    EXPECT_TRUE(fade->testAttribute(Qt::WA_TransparentForMouseEvents));

    lumo::withLumoMotion(lumo::LumoRecipe::Hover::in(), false, [&] { fade->setAlpha(1); });
    EXPECT_FALSE(fade->testAttribute(Qt::WA_TransparentForMouseEvents));  // hit testing follows the target
    clock.advance(0.05);
    const int midway = alphaAt();
    EXPECT_GT(midway, 10);
    EXPECT_LT(midway, 245);
    clock.advance(5);
    EXPECT_EQ(alphaAt(), 255);
    EXPECT_EQ(fade->paintedAlpha(), 1.0);

    for (double bad : {std::nan(""), -3.0, 7.0}) {
        fade->setAlpha(bad);
        EXPECT_GE(fade->alpha(), 0.0);
        EXPECT_LE(fade->alpha(), 1.0);
    }
}

TEST_F(ChromeFade, PointerOverTheWindowFadesCapsuleAndButtonsInAndOut) {
    MirrorWindow* window = makeMirrorWindow(QRect(0, 0, 400, 300));
    auto* chrome = new MirrorChromeView(QRect(0, 0, 400, 300), false, nullptr);
    window->setContentView(chrome);
    window->setAttribute(Qt::WA_DontShowOnScreen);
    window->show();
    MirrorFadeView* capsule = chrome->capsule();
    const QPoint inCapsule = capsule->geometry().center();
    auto capsuleAlpha = [&] { return picture(*chrome).pixelColor(inCapsule * 2).alpha(); };

    EXPECT_EQ(capsuleAlpha(), 0);
    EXPECT_FALSE(window->buttonsVisible());
    chrome->setHovering(true, true);
    EXPECT_TRUE(window->buttonsVisible());
    clock.advance(5);
    EXPECT_GT(capsuleAlpha(), 200);
    EXPECT_EQ(capsule->paintedAlpha(), 1.0);

    chrome->setHovering(false, true);
    EXPECT_EQ(capsule->alpha(), 0.0);
    EXPECT_GT(capsule->paintedAlpha(), 0.0);  // still on its way out
    clock.advance(5);
    EXPECT_EQ(capsuleAlpha(), 0);
    EXPECT_FALSE(capsule->isHidden());
    EXPECT_FALSE(window->buttonsVisible());
    delete window;
}

}  // namespace
