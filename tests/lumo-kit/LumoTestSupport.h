#pragma once
// Offscreen rendering for the design-system tests: one QApplication on the offscreen platform, a
// manual frame clock, widgets rendered into images at scale 1, and the images kept as PNGs under
// the build folder (build/.../lumo-kit-renders) for a reviewer to look at.

#include "platform/dispatch/Clock.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QWidget>

#include <memory>
#include <string>

namespace tandril::lumo::test {

// The application, created once; all widget tests call this first.
void ensureApp();

// Animations in the test run on this clock; tests advance it.
tandril::ManualClock& testClock();

// Shows the widget offscreen at its size hint (or its current size) and renders it, with a margin of
// empty pixels around it, onto a background colour. Saves the image as <name>.png.
QImage render(QWidget& widget, const std::string& name, int margin = 8, QColor background = QColor(Qt::transparent));

// The pixel at (x, y) of the widget's own coordinates inside an image made by render().
QColor sample(const QImage& image, double x, double y, int margin = 8);

// True when two colours differ by at most tolerance in every channel (0-255).
bool near(const QColor& a, const QColor& b, int tolerance = 6);

// The bounding box of pixels whose alpha exceeds the threshold (image coordinates).
QRect opaqueBounds(const QImage& image, int threshold = 8);
// Share of the image's pixels that are painted (alpha above threshold).
double coverage(const QImage& image, int threshold = 8);

// The colour a translucent colour gives over an opaque background.
QColor over(const QColor& top, const QColor& background);

}  // namespace tandril::lumo::test
