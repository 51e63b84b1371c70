// The input model's encoders and geometry: the command frames, pointer mapping with crops and
// letterboxes, scroll units, and the input method's marked-text replacement.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "mirror/input/MirrorInput.h"
#include "mirror/input/MirrorKeys.h"
#include "mirror/input/MirrorSplitLayout.h"

#include <tuple>

using namespace tandril;
using namespace tandril::mirror;
namespace W = MirrorInputWire;

namespace {

Bytes hex(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

TEST(MirrorInputWireTest, FramesOfEveryOperation) {
    EXPECT_EQ(W::pointerDown(3, {4660, 65535}), hex({0x76, 1, 0, 0, 0, 3, 0x0A, 0x12, 0x34, 0xFF, 0xFF}));
    EXPECT_EQ(W::action(2, 8), hex({0x76, 1, 0, 0, 0, 2, 9, 8}));
    EXPECT_EQ(W::key(2, 21, 3), hex({0x76, 1, 0, 0, 0, 2, 8, 0, 0x15, 3}));
    EXPECT_EQ(W::navigation(7, W::Navigation::recents), hex({0x76, 1, 0, 0, 0, 7, 6, 3}));
    EXPECT_EQ(W::tap(1, {1, 2}, true), hex({0x76, 1, 0, 0, 0, 1, 1, 0, 1, 0, 2, 0x02, 0x58}));
    EXPECT_EQ(W::tap(1, {1, 2}, false), hex({0x76, 1, 0, 0, 0, 1, 1, 0, 1, 0, 2, 0x00, 0x32}));
    EXPECT_EQ(W::scroll(1, {0, 0}, -1, 22937), hex({0x76, 1, 0, 0, 0, 1, 3, 0, 0, 0, 0, 0xFF, 0xFF, 0x59, 0x99}));
    EXPECT_EQ(W::compose(1, ""), hex({0x76, 1, 0, 0, 0, 1, 7, 0}));
    EXPECT_EQ(W::compose(1, "가"), hex({0x76, 1, 0, 0, 0, 1, 7, 0, 0xEA, 0xB0, 0x80}));

    EXPECT_FALSE(W::text(1, ""));
    EXPECT_FALSE(W::text(1, std::string(1025, 'a')));
    EXPECT_FALSE(W::text(1, std::string("a\0b", 3)));
    EXPECT_EQ(W::text(1, std::string(1024, 'a'))->size(), 1031u);
    EXPECT_EQ(W::compose(1, std::string(1023, 'a'))->size(), 1031u);
    EXPECT_FALSE(W::compose(1, std::string(1024, 'a')));
}

TEST(MirrorInputWireTest, DragDurationsStayWithinTheDevicesBoundsWhateverTheInput) {
    struct Case {
        double seconds;
        int ms;
    };
    const Case cases[] = {{0.0004, 50}, {0.3004, 300}, {0.9996, 1000}, {5, 1000}, {-3, 50},
                          {kNaN, 50},    {kInf, 1000},   {-kInf, 50},     {1e300, 1000}};
    for (const auto& c : cases) {
        const Bytes frame = W::drag(1, {1, 2}, {3, 4}, c.seconds);
        ASSERT_EQ(frame.size(), 17u);
        EXPECT_EQ((frame[15] << 8) | frame[16], c.ms) << c.seconds;
    }
}

TEST(MirrorPointerMapping, CropsPlaceThePictureAndPointsMapIntoIt) {
    const MirrorRectF square{0, 0, 100, 100};
    // Top half of a tall picture fills the square, the bottom half hangs below it; and the reverse.
    EXPECT_EQ(videoFrame(square, {100, 200}, {0, 0, 1, 0.5}), (MirrorRectF{0, 0, 100, 200}));
    EXPECT_EQ(videoFrame(square, {100, 200}, {0, 0.5, 1, 0.5}), (MirrorRectF{0, -100, 100, 200}));
    EXPECT_EQ(videoFrame(square, {200, 100}, {0.5, 0, 0.5, 1}), (MirrorRectF{-100, 0, 200, 100}));

    const MirrorRectF tall{0, 0, 100, 200};
    EXPECT_EQ(mirrorInputPoint({50, 100}, tall, {100, 200}, mirrorFullCrop), (MirrorInputPoint{32768, 32768}));
    EXPECT_EQ(mirrorInputPoint({0, 0}, tall, {100, 200}, mirrorFullCrop), (MirrorInputPoint{0, 0}));
    EXPECT_EQ(mirrorInputPoint({100, 200}, tall, {100, 200}, mirrorFullCrop), (MirrorInputPoint{65535, 65535}));

    const MirrorRectF topHalf{0, 0, 1, 0.5};
    EXPECT_EQ(mirrorInputPoint({50, 50}, square, {100, 200}, topHalf), (MirrorInputPoint{32768, 16384}));
    EXPECT_EQ(mirrorInputPointClamped({50, 50}, square, {100, 200}, topHalf), (MirrorInputPoint{32768, 16384}));
    EXPECT_FALSE(mirrorInputPoint({50, 250}, square, {100, 200}, topHalf));
    EXPECT_EQ(mirrorInputPointClamped({50, 250}, square, {100, 200}, topHalf), (MirrorInputPoint{32768, 65535}));
    EXPECT_EQ(mirrorInputPointClamped({50, -150}, square, {100, 200}, topHalf), (MirrorInputPoint{32768, 0}));

    // Letterbox: a 100 x 200 picture in a 300 x 200 view leaves bars of 100 on each side.
    const MirrorRectF wide{0, 0, 300, 200};
    EXPECT_FALSE(mirrorInputPoint({20, 100}, wide, {100, 200}, mirrorFullCrop));
    EXPECT_EQ(mirrorInputPointClamped({20, 100}, wide, {100, 200}, mirrorFullCrop), (MirrorInputPoint{0, 32768}));

    // Nothing from a picture without size or a point that is not a number.
    for (const MirrorPointF p : {MirrorPointF{50, 50}, MirrorPointF{kNaN, 10}, MirrorPointF{10, kInf}}) {
        EXPECT_FALSE(mirrorInputPoint(p, square, {0, 0}, mirrorFullCrop));
        EXPECT_FALSE(mirrorInputPointClamped(p, square, {0, 0}, mirrorFullCrop));
    }
    EXPECT_FALSE(mirrorInputPoint({kNaN, 10}, square, {100, 100}, mirrorFullCrop));
    EXPECT_FALSE(mirrorInputPointClamped({kNaN, 10}, square, {100, 100}, mirrorFullCrop));
}

// At any pixel ratio the picture is painted at `videoPixelFrame` and a pointer on any device pixel
// of it maps to the phone pixel drawn under that pixel, within half a phone pixel; the frame's edges
// lie on whole device pixels, so no strip of black or of picture is lost at its sides.
TEST(MirrorPointerMapping, EveryDevicePixelOfThePictureMapsToThePhonePixelDrawnThere) {
    struct Case {
        double ratio;
        MirrorSizeF view;  // logical pixels
        MirrorSizeF phone;
    };
    const Case cases[] = {
        {1, {540, 1170}, {1080, 2340}}, {1, {400, 711}, {1080, 2340}},  {1, {333, 500}, {720, 1280}},
        {1.5, {500, 888}, {1080, 2340}}, {1.5, {450, 853}, {720, 1280}}, {1.5, {301, 777}, {1080, 2340}},
        {2, {295, 526}, {1080, 2340}},  {2, {400, 711}, {1080, 2340}},  {2, {360, 640}, {720, 1280}},
        {2, {900, 500}, {1080, 2340}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "ratio " << c.ratio << ", view " << c.view.width << "x" << c.view.height
                                          << ", phone " << c.phone.width << "x" << c.phone.height);
        const MirrorRectF bounds{0, 0, c.view.width, c.view.height};
        const MirrorRectF frame = videoPixelFrame(bounds, c.phone, mirrorFullCrop, c.ratio);
        // The painted rectangle in device pixels: whole pixels, and it fills the view on the fitted axis.
        const double left = frame.x * c.ratio, top = frame.y * c.ratio;
        const double width = frame.width * c.ratio, height = frame.height * c.ratio;
        for (const double edge : {left, top, width, height}) EXPECT_NEAR(edge, std::round(edge), 1e-9);
        EXPECT_TRUE(std::abs(width - std::round(c.view.width * c.ratio)) <= 0.5 ||
                    std::abs(height - std::round(c.view.height * c.ratio)) <= 0.5);
        // Each device pixel shows the phone at its centre's place in the painted rectangle; a pointer
        // there comes as the pixel's corner, in logical pixels.
        const auto worst = [&](double origin, double extent, double phone, bool horizontal) {
            double error = 0;
            const int first = int(std::lround(origin)), last = int(std::lround(origin + extent)) - 1;
            for (int pixel = first; pixel <= last; ++pixel) {
                const double at = pixel / c.ratio, across = (horizontal ? c.view.height : c.view.width) / 2;
                const MirrorPointF pointer = horizontal ? MirrorPointF{at, across} : MirrorPointF{across, at};
                const auto mapped = mirrorInputPointInFrame(mirrorPixelCentre(pointer, c.ratio), bounds, frame);
                if (!mapped) {
                    ADD_FAILURE() << "device pixel " << pixel << " of the picture maps to nothing";
                    continue;
                }
                const double got = (horizontal ? mapped->x : mapped->y) / 65535.0 * phone;
                const double shown = (pixel + 0.5 - origin) / extent * phone;
                error = std::max(error, std::abs(got - shown));
            }
            // Just outside the picture (a letterbox bar) nothing is under the pointer.
            if (origin >= 1) {
                const double at = (first - 1) / c.ratio, across = (horizontal ? c.view.height : c.view.width) / 2;
                EXPECT_FALSE(mirrorInputPointInFrame(
                    mirrorPixelCentre(horizontal ? MirrorPointF{at, across} : MirrorPointF{across, at}, c.ratio), bounds, frame));
            }
            return error;
        };
        EXPECT_LE(worst(left, width, c.phone.width, true), 0.5);
        EXPECT_LE(worst(top, height, c.phone.height, false), 0.5);
    }
}

TEST(MirrorPointerMapping, ScrollUnitsEdgesAndButtons) {
    using P = std::pair<std::int16_t, std::int16_t>;
    EXPECT_EQ(mirrorInputScroll(10, 0, true, {1000, 500}), (P{655, 0}));
    EXPECT_EQ(mirrorInputScroll(0, 1, false, {1000, 500}), (P{0, 3146}));
    EXPECT_EQ(mirrorInputScroll(0, -3, false, {1000, 400}), (P{0, -11796}));
    EXPECT_EQ(mirrorInputScroll(1000, 0, true, {100, 100}), (P{22937, 0}));
    EXPECT_EQ(mirrorInputScroll(kNaN, -kInf, true, {100, 100}), (P{0, 0}));
    EXPECT_EQ(mirrorInputScroll(1, 1, true, {0, 0}), (P{0, 0}));
    EXPECT_EQ(mirrorInputScroll(1e308, -1e308, false, {1e-300, 1e-300}), (P{22937, -22937}));

    for (const MirrorInputPoint p : {MirrorInputPoint{0, 30000}, MirrorInputPoint{30000, 65535},
                                     MirrorInputPoint{30000, 0}, MirrorInputPoint{2620, 30000}})
        EXPECT_TRUE(MirrorPointerStream::startsAtSystemGestureEdge(p));
    EXPECT_FALSE(MirrorPointerStream::startsAtSystemGestureEdge({32768, 58000}));
    EXPECT_FALSE(MirrorPointerStream::startsAtSystemGestureEdge({2621, 3277}));
    EXPECT_FALSE(MirrorPointerStream::shouldSendMove(1, 1.005));
    EXPECT_TRUE(MirrorPointerStream::shouldSendMove(1, 1.017));

    EXPECT_EQ(mirrorMouseNavigation(2), W::Navigation::back);
    EXPECT_EQ(mirrorMouseNavigation(3), W::Navigation::back);
    for (int button : {0, 1, 4}) EXPECT_FALSE(mirrorMouseNavigation(button));
}

TEST(MirrorMarkedTextTest, ReplacementFitsOrGivesNothing) {
    using R = MirrorTextRange;
    constexpr auto nf = R::notFound;
    auto whole = mirrorMarkedReplacement(u"ㅎ", u"하", {nf, 0}, {1, 0});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->text, u"하");
    EXPECT_EQ(whole->selection, (R{1, 0}));

    auto middle = mirrorMarkedReplacement(u"abcd", u"XY", {1, 2}, {0, 2});
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->text, u"aXYd");
    EXPECT_EQ(middle->selection, (R{1, 2}));

    EXPECT_FALSE(mirrorMarkedReplacement(u"ab", u"x", {1, 2}, {0, 0}));                 // past the text
    EXPECT_FALSE(mirrorMarkedReplacement(u"ab", u"x", {3, 0}, {0, 0}));
    EXPECT_FALSE(mirrorMarkedReplacement(u"ab", u"x", {1, nf}, {0, 0}));                // no wrap-around
    EXPECT_FALSE(mirrorMarkedReplacement(u"", std::u16string(4097, u'a'), {nf, 0}, {0, 0}));
    EXPECT_FALSE(mirrorMarkedReplacement(std::u16string(4096, u'a'), u"b", {0, 0}, {0, 0}));
    EXPECT_TRUE(mirrorMarkedReplacement(std::u16string(4096, u'a'), u"b", {0, 1}, {0, 0}));
    EXPECT_FALSE(mirrorMarkedReplacement(u"a", u"b", {nf, 0}, {nf, 0}));
    EXPECT_FALSE(mirrorMarkedReplacement(u"a", u"b", {nf, 0}, {1, 1}));
    EXPECT_FALSE(mirrorMarkedReplacement(u"a", u"b", {nf, 0}, {0, nf}));
}

namespace {

Bytes splitFrame(std::uint8_t status, std::vector<std::tuple<int, int, int, int, std::string>> panes) {
    Bytes out{0x78, 0x01, status, static_cast<std::uint8_t>(panes.size())};
    for (const auto& [l, t, r, b, label] : panes) {
        for (int v : {l, t, r, b}) out.push_back(static_cast<std::uint8_t>(v >> 8)), out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(label.size()));
        out.insert(out.end(), label.begin(), label.end());
    }
    return out;
}

}  // namespace

TEST(MirrorSplitLayoutTest, FramesParseIntoPanesAndReasons) {
    const auto sideBySide = MirrorSplitLayout::parse(splitFrame(0, {{0, 0, 4968, 10000, "Gmail"}, {5031, 0, 10000, 10000, "Chrome"}}));
    EXPECT_TRUE(sideBySide.canSplit());
    EXPECT_FALSE(sideBySide.unavailableReason());
    ASSERT_EQ(sideBySide.panes.size(), 2u);
    EXPECT_EQ(sideBySide.panes[1].label, "Chrome");
    EXPECT_NEAR(sideBySide.panes[1].crop.x, 0.5031, 1e-5);
    EXPECT_EQ(MirrorSplitLayout::parse(Bytes{0x78, 1, 0, 0}).unavailableReason(), "Android isn\u2019t in split screen");
    EXPECT_EQ(MirrorSplitLayout::parse(Bytes{0x78, 1, 1, 0}).unavailableReason(),
              "Turn on Tandril accessibility on Android to split");
    EXPECT_EQ(MirrorSplitLayout::unknown().unavailableReason(), "Waiting for Android\u2019s screen layout");
    EXPECT_EQ(MirrorSplitLayout::parse(splitFrame(0, {{0, 0, 10000, 10000, "Notes"}})).unavailableReason(),
              "Android isn\u2019t in split screen");
    EXPECT_EQ(MirrorSplitLayout::parse(splitFrame(0, {{0, 0, 10, 10, ""}})).panes[0].label, "");

    Bytes missing = splitFrame(0, {{0, 0, 10, 10, "a"}});
    missing[3] = 2;
    const Bytes refused[] = {
        Bytes{0x78, 1}, Bytes{0x78, 2, 0, 0}, Bytes{0x78, 1, 0, 7}, Bytes{0x78, 1, 0, 0, 9}, Bytes{0x78, 1, 2, 0},
        splitFrame(0, {{5000, 0, 5000, 10000, "x"}}), splitFrame(0, {{0, 5000, 10000, 5000, "x"}}),
        splitFrame(0, {{0, 6000, 10000, 5000, "x"}}), splitFrame(0, {{0, 0, 10001, 10000, "x"}}),
        splitFrame(0, {{0, 0, 10, 10, std::string(49, 'x')}}), splitFrame(0, {{0, 0, 10, 10, "\xC3\x28"}}), missing,
        Bytes{0x79, 1, 0, 0}};
    for (const auto& frame : refused) EXPECT_THROW(MirrorSplitLayout::parse(frame), MirrorSplitLayoutError);
}

TEST(MirrorSplitLayoutTest, PaneFramesKeepProportionsOrderAndTheScreen) {
    const auto sideBySide =
        MirrorSplitLayout::parse(splitFrame(0, {{0, 0, 4968, 10000, "Gmail"}, {5031, 0, 10000, 10000, "Chrome"}})).panes;
    const auto frames = mirrorSplitFrames(sideBySide, {1920, 1200}, {0, 0, 1440, 875}, {720, 437}, 28, 8);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_NEAR(frames[0].x, 76.800, 0.01);
    EXPECT_NEAR(frames[0].y, 24.0, 0.01);
    EXPECT_NEAR(frames[0].width, 635.109, 0.01);
    EXPECT_NEAR(frames[0].height, 827.0, 0.01);
    EXPECT_NEAR(frames[1].x, 727.963, 0.01);
    EXPECT_NEAR(frames[1].width, 635.237, 0.01);
    EXPECT_GT(frames[1].x, frames[0].maxX());

    const auto stacked =
        MirrorSplitLayout::parse(splitFrame(0, {{0, 0, 10000, 5000, "Messages"}, {0, 5000, 10000, 10000, "Maps"}})).panes;
    const auto pushed = mirrorSplitFrames(stacked, {1080, 2340}, {0, 0, 1440, 875}, {1400, 900}, 28, 8);
    ASSERT_EQ(pushed.size(), 2u);
    EXPECT_NEAR(pushed[0].x, 1063.846, 0.01);
    EXPECT_NEAR(pushed[0].y, 441.5, 0.01);
    EXPECT_NEAR(pushed[1].y, 24.0, 0.01);
    EXPECT_NEAR(pushed[1].height, 409.5, 0.01);
    EXPECT_NEAR(pushed[0].y - pushed[1].maxY(), 8, 0.01);

    // On a short, wide screen the panes that fill its height keep a twentieth of that height clear
    // above and below (the wide side's cap of 24 does not apply to the short one).
    const auto shortScreen = mirrorSplitFrames(stacked, {1080, 2340}, {0, 0, 1440, 400}, {720, 200}, 28, 8);
    ASSERT_EQ(shortScreen.size(), 2u);
    EXPECT_NEAR(shortScreen[1].y, 20.0, 0.01);
    EXPECT_NEAR(shortScreen[0].maxY(), 380.0, 0.01);

    EXPECT_TRUE(mirrorSplitFrames({}, {1920, 1200}, {0, 0, 1440, 875}, {0, 0}, 0).empty());
    EXPECT_TRUE(mirrorSplitFrames(sideBySide, {0, 1200}, {0, 0, 1440, 875}, {0, 0}, 0).empty());
}
