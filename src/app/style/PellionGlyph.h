#pragma once
// The app's own glyph: a rounded screen with a notch bitten out of its right edge and a phone in
// front of its left edge, parted from it by a thin gap. It is one colour; the notch and the gap are
// transparent. Also the status item's template image, with or without the microphone mark.

#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

class QPainter;

namespace tandril {

// A monochrome image the desktop tints to suit its bar: drawn in black at `scale` pixels per point,
// `points` large.
struct TemplateImage {
    QImage image;
    QSizeF points;
    double scale = 2;
    bool isTemplate = true;

    // The image in another colour (its alpha kept), for a bar that does not tint by itself.
    QImage tinted(const QColor& ink) const;
};

class PellionGlyph : public QWidget {
public:
    explicit PellionGlyph(double size = 24, QWidget* parent = nullptr);
    double size() const { return size_; }
    void setColor(const QColor& color);
    QSize sizeHint() const override;

    // Draws the glyph in a square of side `side` at `origin`, in `ink`, over what the painter holds.
    static void paint(QPainter& painter, QPointF origin, double side, const QColor& ink);

    // The bar's image, points × points.
    static TemplateImage templateImage(double points = 18);
    // With the microphone mark: the glyph, 2 points of space, then the filled microphone glyph at
    // 0.8 × points; points + 2 + 0.8 × points wide. Without it, the plain image.
    static TemplateImage templateImage(double points, bool microphone);
    // The tray's image, points × points: the plain image, or with the microphone mark inside the
    // square as `outline(true)` places it (a tray shrinks a wider image to its square).
    static TemplateImage trayImage(double points, bool microphone);

    // The app's icon for the desktop's list of applications: the glyph in the key's ink on a rounded
    // square of the key colour, `pixels` square.
    static QImage appIcon(int pixels = 256);

    // The glyph as one filled outline on its 24-unit grid (the notch and the gap cut out), for a
    // vector picture of it.
    static QPainterPath outline();
    // With the microphone mark inside the same 24-unit square: the glyph shrunk to the top left and
    // the mark in the bottom right corner, as a tray's square item can show it.
    static QPainterPath outline(bool microphone);

    // Pixels per point for the bar's images: the primary screen's, or 2 without a screen.
    static double renderScale();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double size_;
    QColor color_ = Qt::black;
};

}  // namespace tandril
