#pragma once
// Small views of the device menu: plain-text labels in a design-system text style, the mini
// progress indicator, the app glyph on a tile and the device picture by kind.

#include "app/roster/AndroidModelCatalog.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "lumo-kit/views/LumoWaitingFrames.h"

#include <QImage>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>

namespace tandril {

// A label that shows its text as plain text only (a phone's words never become markup), in a text
// style and colour token, on one line cut at the end unless it wraps.
class MenuLabel : public QLabel {
public:
    MenuLabel(const QString& text, const lumo::LumoTextStyle& style, const lumo::LumoColorToken& color,
              bool wraps = false, QWidget* parent = nullptr);
    void setColor(const lumo::LumoColorToken& color);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // The colour of the token for the label's appearance now: a switch between Light and Dark
    // after the label was made is followed at the next paint.
    void applyColor();
    bool wraps_;
    lumo::LumoColorToken color_;
};

// Spinner squares of one widget that turn straight onto the window: what lies behind each is kept
// from a paint of the whole square that a step asked for and forgotten at any other paint of it;
// the steps after it are drawn over it and put onto the window without painting the widget or what
// is under it.
class SpinnerSquares {
public:
    // From the widget's paint, before it draws: keeps or forgets what lies behind the square.
    void painted(QWidget& widget, int key, const QRect& square, const QRegion& exposed);
    void forget(int key) { kept_.erase(key); }
    // One step of the square, drawn by `draw` in the widget's coordinates over what is kept;
    // false, with nothing shown, where it must be painted.
    bool turn(QWidget& widget, int key, const QRect& square, const std::function<void(QPainter&)>& draw);
    // Paints `region` of the widget at once, keeping what lies behind the squares in it.
    void repaintKeeping(QWidget& widget, const QRegion& region);

private:
    struct Kept {
        QRect square;
        QPoint inWindow;
        QImage backdrop;
    };
    std::map<int, Kept> kept_;
    bool keeping_ = false;
    lumo::LumoWaitingFrames frames_;
};

// The mini spinning progress indicator, 14 × 14 points, hidden from accessibility. Every spinner
// shown turns in step on one shared timer, so however many a menu shows, they wake the event loop
// once a step.
class MenuSpinner : public QWidget {
public:
    explicit MenuSpinner(QWidget* parent = nullptr);
    ~MenuSpinner() override;
    QSize sizeHint() const override { return {14, 14}; }
    // The spinner's look at the shared clock's step, its 14 × 14 square at `topLeft`.
    static void paint(QPainter& p, QPointF topLeft, const QColor& ink);
    // A view that paints spinners of its own turns them in step: `tick` runs at each step until
    // the view stops following.
    static void follow(const QObject* view, std::function<void()> tick);
    static void unfollow(const QObject* view);

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    SpinnerSquares squares_;
};

// The app glyph on a glyph tile: the header's mark.
class AppGlyphTile : public QWidget {
public:
    AppGlyphTile(double tile, double glyph, double radius, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    double tile_, glyph_, radius_;
};

// The device picture by kind, drawn at the smaller side it is given; heavier strokes below 24 points.
class DeviceGlyph : public QWidget {
public:
    explicit DeviceGlyph(AndroidDeviceKind kind, QWidget* parent = nullptr);
    AndroidDeviceKind kind() const { return kind_; }
    // What it draws in a frame of this size: the glyph's point size and stroke weight.
    static double pointSize(QSizeF frame);
    static double weight(QSizeF frame);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AndroidDeviceKind kind_;
};

}  // namespace tandril
