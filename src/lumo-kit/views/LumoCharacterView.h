#pragma once
// Draws a character in a square of a given side and plays a still, a loop or a one-time motion on
// it. While it animates it repaints at the motion's frame period from the play's start; it shows one
// fixed picture instead whenever it is hidden, the application is not visible, a one-time play has
// run its course, or reduce motion is on. Main thread only: the timers and the clock's listener
// run there.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/views/LumoCharacterArt.h"

#include <QTimer>
#include <QWidget>

#include <cstddef>
#include <optional>

namespace tandril {
class Clock;
}

namespace tandril::lumo {

class LumoCharacterView : public QWidget, public LumoAccessibleInfo {
public:
    // The clock the play is timed on (null: the system uptime clock). With a manual clock the
    // view follows its advances instead of real timers.
    LumoCharacterView(LumoCharacterArt art, LumoCharacterPlay play, double side, QWidget* parent = nullptr,
                      tandril::Clock* clock = nullptr);
    ~LumoCharacterView() override;

    const LumoCharacterArt& art() const { return art_; }
    const LumoCharacterPlay& play() const { return play_; }
    double side() const { return side_; }
    // A new art keeps the play's clock and any running one-time timer.
    void setArt(LumoCharacterArt art);
    // A play that differs from the current one starts over: the finished mark clears, the clock restarts.
    void setPlay(LumoCharacterPlay play);
    void setSide(double side);
    // The application's visibility changed (the view follows the application state by itself; this
    // is also the hook for a caller that knows better): the loop pauses while nothing of the app shows.
    void setApplicationVisible(bool visible);
    // Reads reduce motion again (containers call it when the setting changes; paints do too).
    void refresh();

    bool onScreen() const { return onScreen_; }
    bool applicationVisible() const { return appVisible_; }
    bool finishedOnce() const { return finished_; }
    bool paused() const { return !onScreen_ || !appVisible_ || finished_; }
    bool animates() const;
    // The timeline that repaints at the frame period is running.
    bool ticking() const { return ticking_; }
    // The one-time timer is waiting.
    bool timerPending() const { return onceDeadline_.has_value(); }

    // The frame shown now, and the picture for a frame at a display scale (null: nothing to draw).
    LumoCharacterFrame currentFrame() const;
    const QImage* picture(const LumoCharacterFrame& frame, double displayScale) const;

    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::Graphic; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    double now() const;
    void restartTimer();   // the one-time timer, whenever the play, its start or onScreen changes
    void armOnceTimer();
    void syncTimeline();   // starts or stops the frame-period repaint
    void armTick();
    void onClockMoved();
    void onTick();
    // The shadow image for a picture drawn at the given pixel side (none in dark appearance).
    QImage shadowFor(const QImage& picture, int pixels, LumoColorScheme scheme) const;

    tandril::Clock* clock_;
    LumoCharacterArt art_;
    LumoCharacterPlay play_;
    double side_;
    double startedAt_;
    bool onScreen_ = false;
    bool appVisible_ = true;
    bool finished_ = false;
    bool reduceMotion_ = false;
    bool ticking_ = false;
    std::optional<double> onceDeadline_;
    std::optional<LumoCharacterFrame> shown_;
    struct ShadowCache {
        qint64 key = 0;
        int pixels = 0;
        LumoColorScheme scheme = LumoColorScheme::light;
        QImage image;
    };
    mutable ShadowCache shadowCache_;
    std::size_t listener_ = 0;
    QTimer tick_;
    QTimer once_;
};

}  // namespace tandril::lumo
