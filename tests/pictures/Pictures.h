#pragma once
// Reference pictures: views rendered offscreen on the tests' own frame clock, with every animation
// run to its end, in UTC and the English (US) locale, text in the bundle's pinned faces; each
// rendering compared pixel by pixel with a PNG under tests/pictures/reference.
//
// A run renders at the screen's scale: 1, or 2 under QT_SCALE_FACTOR=2 (one test runs the whole
// program again so). With TANDRIL_PICTURES_UPDATE=1 the references are written instead of compared
// (refused under CI=true). A mismatch leaves the rendering and a picture of the difference under
// the build folder's pictures-failures/.

#include <QImage>
#include <QRect>
#include <QWidget>

#include <string>

#include <gtest/gtest.h>

#include "lumo-kit/tokens/LumoColor.h"
#include "platform/dispatch/Clock.h"

namespace tandril::pictures {

// Every channel of every pixel may differ from its reference by this much. With none allowed, every
// picture matched in runs one after another, three at once and on one processor alone: nothing
// parts from run to run here. 2 leaves room for a blend rounded otherwise by another build of the
// libraries, while an edge moved by one point or a mark left out changes channels by far more.
constexpr int tolerance = 2;

// The application, made once, its frame clock on `frameClock()`.
void ensureApp();
tandril::ManualClock& frameClock();
// Runs the event loop's pending work and every animation of the frame clock to its end.
void settle();
// The device pixel ratio this run renders at.
int scale();

// The widget shown offscreen (at `size` when given, else as it stands or at its size hint),
// settled and grabbed at the run's scale.
QImage picture(QWidget& widget, QSize size = {});

// The pixels of two pictures that part by more than `tolerance` in a channel.
struct Difference {
    long pixels = 0;
    QRect box;
    int worst = 0;
    bool sizes = true;  // false: the pictures' sizes differ (every pixel counts)
};
Difference difference(const QImage& actual, const QImage& reference, int tolerance);

// Compares `image` with the reference `name` (name@2x at scale 2), or writes it when updating.
::testing::AssertionResult matchesReference(const QImage& image, const std::string& name);

// A plain page in the scheme's own ground, for controls that stand on one.
class Page : public QWidget {
public:
    explicit Page(lumo::LumoColorScheme scheme, QWidget* parent = nullptr);
};

// Sets the app's colour scheme for the scope, light again afterwards.
class Scheme {
public:
    explicit Scheme(lumo::LumoColorScheme scheme);
    ~Scheme();
    Scheme(const Scheme&) = delete;
    Scheme& operator=(const Scheme&) = delete;
};

}  // namespace tandril::pictures
