#pragma once
// The edges of the messages window's scroll views (the conversation list and the transcript): the
// content fades out towards an edge wherever more lies beyond it, and a thin indicator of our own
// drawing shows at the trailing edge while the user scrolls, fading 0.6 s after the last step. The
// system's scroll bars are switched off for these views. GUI thread only.

#include "lumo-kit/motion/LumoAnimator.h"

#include <QObject>
#include <QRectF>
#include <QTimer>

#include <optional>

class QAbstractScrollArea;
class QGraphicsOpacityEffect;
class QWidget;

namespace tandril {

class MessagesScrollEdges : public QObject {
public:
    // The three lengths the edges follow, in points.
    struct Metrics {
        double offset = 0;    // how far the content is scrolled down from its top
        double content = 0;   // the scrollable height
        double viewport = 0;  // the visible height
        bool operator==(const Metrics&) const = default;
    };
    // Heights of the top fade (at most 20) and the bottom fade (at most 28).
    static double topFade(const Metrics& m);
    static double bottomFade(const Metrics& m);
    // Only an offset change at unchanged sizes is a scroll step: a resize never shows the indicator.
    static bool isScrollStep(const Metrics& before, const Metrics& after);
    // The indicator's frame in the scroll view of the given width, or none when there is less than a
    // point to scroll.
    static std::optional<QRectF> indicator(const Metrics& m, double width);

    // Gives the scroll view its edges and switches its own scroll bars off. The edges live as long as
    // the view.
    static MessagesScrollEdges* install(QAbstractScrollArea* area);

    const Metrics& metrics() const { return metrics_; }
    bool showing() const { return showing_; }
    int scrolls() const { return scrolls_; }
    // Milliseconds until the indicator fades, or -1 when no hold runs.
    int holdRemaining() const { return hold_.remainingTime(); }
    // The indicator's opacity now (0 hidden, 1 shown; in between while it fades).
    double indicatorOpacity() const { return opacity_.value(); }
    // The overlay that draws the indicator (takes no pointer input).
    QWidget* overlay() const { return overlay_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit MessagesScrollEdges(QAbstractScrollArea* area);
    void measure();
    void measureSoon();
    void hide();
    void applyMask();

    QAbstractScrollArea* area_;
    QWidget* overlay_;
    QGraphicsOpacityEffect* mask_ = nullptr;
    QTimer hold_;
    Metrics metrics_;
    bool showing_ = false;
    bool pending_ = false;
    int scrolls_ = 0;
    lumo::LumoAnimatedValue opacity_;
};

}  // namespace tandril
