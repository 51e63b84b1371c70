// The view that paints a display layer, on the offscreen platform: pictures that come faster than
// the view paints still each reach the screen, in order.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QObject>

#include "mirror/media/MirrorVideoView.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "support/Wait.h"

using namespace tandril;
using namespace tandril::mirror;

namespace {

std::shared_ptr<const QImage> solid(QRgb colour) {
    auto image = std::make_shared<QImage>(40, 80, QImage::Format_RGB32);
    image->fill(colour);
    return image;
}

// The colour of the layer's picture at each paint of the view.
class PaintLog final : public QObject {
public:
    PaintLog(MirrorVideoView& view) : view_(view) { view.installEventFilter(this); }
    std::vector<QRgb> colours;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint && view_.layer()->picture()) colours.push_back(view_.layer()->picture()->pixel(0, 0));
        return false;
    }

private:
    MirrorVideoView& view_;
};

// A view on screen showing its layer, with a log of its paints.
struct ShownView {
    MainQueue main;
    std::shared_ptr<MirrorVideoLayer> layer = std::make_shared<MirrorVideoLayer>(main);
    MirrorVideoView view{layer};
    PaintLog log{view};

    ShownView() {
        view.resize(120, 240);
        view.show();
    }
    void turn() {
        main.drain();
        QCoreApplication::processEvents();
    }
    bool shown() {
        return test::waitUntil([&] {
            turn();
            return view.isVisible();
        }, 5);
    }
};

}  // namespace

TEST(MirrorVideoViewPacing, APictureThatComesBeforeTheLastWasPaintedWaitsForThatPaint) {
    ShownView on;
    ASSERT_TRUE(on.shown());
    auto& [main, layer, view, log] = on;
    auto turn = [&] { on.turn(); };
    const QRgb red = qRgb(220, 0, 0), green = qRgb(0, 220, 0), blue = qRgb(0, 0, 220), white = qRgb(255, 255, 255);
    // Two pictures before the view has painted either: both are painted, in order.
    auto paintedInTurn = [&](std::vector<QRgb> wanted) {
        log.colours.clear();
        for (QRgb c : wanted) layer->present(solid(c));
        test::waitUntil([&] {
            turn();
            return !log.colours.empty() && log.colours.back() == wanted.back();
        }, 5);
        std::vector<QRgb> distinct;
        for (QRgb c : log.colours)
            if (distinct.empty() || distinct.back() != c) distinct.push_back(c);
        return distinct;
    };
    EXPECT_EQ(paintedInTurn({red, green}), (std::vector<QRgb>{red, green}));
    // A longer burst (a main thread held up on a loaded machine): none is replaced unseen.
    const QRgb yellow = qRgb(220, 220, 0);
    EXPECT_EQ(paintedInTurn({blue, white, red, green, yellow}), (std::vector<QRgb>{blue, white, red, green, yellow}));

    // A hidden view holds nothing back: the newest picture is the layer's at once.
    view.hide();
    turn();
    layer->present(solid(white));
    layer->present(solid(green));
    ASSERT_TRUE(layer->picture());
    EXPECT_EQ(layer->picture()->pixel(0, 0), green);
}

// A picture reaches the screen when it is presented, not at the event loop's next turn: a main
// thread kept busy between its events would otherwise add its slice to every picture's way.
TEST(MirrorVideoViewPacing, APresentedPictureIsPaintedBeforeTheEventLoopTurnsAgain) {
    ShownView on;
    ASSERT_TRUE(on.shown());
    auto& [main, layer, view, log] = on;
    log.colours.clear();
    const QRgb red = qRgb(220, 0, 0), green = qRgb(0, 220, 0);
    layer->present(solid(red));
    EXPECT_EQ(log.colours, (std::vector<QRgb>{red}));
    // The next one, once this one is painted, goes the same way.
    layer->present(solid(green));
    EXPECT_EQ(log.colours, (std::vector<QRgb>{red, green}));

    // A hidden view paints nothing; the layer takes the picture all the same.
    view.hide();
    log.colours.clear();
    layer->present(solid(red));
    EXPECT_TRUE(log.colours.empty());
    EXPECT_EQ(layer->picture()->pixel(0, 0), red);
}

TEST(MirrorVideoViewPacing, AViewThatStopsPaintingHoldsOnlyTheStreamsLastTenthOfASecond) {
    ManualClock clock;
    MainQueue main(clock);
    auto layer = std::make_shared<MirrorVideoLayer>(main);
    // A view shows the layer but never paints, as a covered window the compositor stopped drawing.
    layer->viewShown(true);
    const QRgb red = qRgb(220, 0, 0), green = qRgb(0, 220, 0), blue = qRgb(0, 0, 220), white = qRgb(255, 255, 255);
    layer->present(solid(red));
    const QImage* onShow = layer->picture().get();
    for (QRgb c : {green, blue}) {
        layer->present(solid(c));
        clock.advance(MirrorVideoLayer::maximumHold / 2);
    }
    clock.advance(MirrorVideoLayer::maximumHold);
    layer->present(solid(white));
    EXPECT_EQ(layer->picture().get(), onShow);
    // Painting again, it sees the picture on show, then only what came within the hold of the newest.
    std::vector<QRgb> seen;
    for (int paint = 0; paint < 4; ++paint) {
        seen.push_back(layer->picture()->pixel(0, 0));
        layer->painted(layer->picture().get());
        main.drain();
    }
    EXPECT_EQ(seen, (std::vector<QRgb>{red, white, white, white}));
    layer->viewShown(false);
}
