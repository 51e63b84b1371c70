#pragma once
// The transport bar for one audio item on a floating glass capsule: a round play/pause button, the
// elapsed time, a scrub track, the remaining time (or the caller's text for an unavailable item)
// and a button that cycles the playback rate. The bar owns no player and no playback state: the
// caller hands it the position, duration, playing flag and rate on every change and receives the
// user's requests through three callbacks, every seek already clamped to 0 … duration. With focus,
// the arrow keys step 5 s (50 s with Shift) and Space plays or pauses. Main thread only: the
// callbacks run there, synchronously, from the event that caused them.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/motion/LumoAnimator.h"

#include <QWidget>

#include <array>
#include <functional>
#include <optional>

namespace tandril::lumo {

class LumoDesktopButton;

// What the caller passes on every update; stored as given, clamped only when drawn or requested.
struct LumoAudioPlayerState {
    double position = 0;  // seconds, as last reported by the player
    double duration = 0;  // seconds
    bool playing = false;
    double rate = 1;
    std::optional<QString> unavailable = {};  // shown in place of the remaining time when present
    bool operator==(const LumoAudioPlayerState&) const = default;
};

class LumoAudioPlayerBar : public QWidget, public LumoAccessibleInfo {
public:
    static constexpr std::array<double, 4> rates = {1.0, 1.25, 1.5, 2.0};
    static constexpr double keyStep = 5;
    static constexpr double barHeight = 60;

    struct Callbacks {
        std::function<void(double)> onSeek;
        std::function<void()> onToggle;
        std::function<void(double)> onRate;
    };

    // The rate after `rate` in the cycle; a rate matching no entry (within 0.001) gives 1.
    static double nextRate(double rate);
    // "%g" of the rate followed by "×".
    static QString rateLabel(double rate);
    // The position the bar shows: position and duration raised to at least 0 (not a number: 0),
    // the smaller of the two.
    static double shownPosition(double position, double duration);
    // A request kept within 0 … duration (a negative or not-a-number duration counts as 0, a
    // not-a-number request as 0).
    static double clampedSeek(double seconds, double duration);

    LumoAudioPlayerBar(LumoAudioPlayerState state, Callbacks callbacks, QWidget* parent = nullptr);

    const LumoAudioPlayerState& state() const { return state_; }
    // A new state from the caller; hover, drag and focus carry over.
    void setState(LumoAudioPlayerState state);

    // The texts as shown.
    QString elapsedText() const;
    QString trailingText() const;

    class PlayPause;
    class ScrubTrack;
    PlayPause* playPause() const { return playPause_; }
    ScrubTrack* track() const { return track_; }
    LumoDesktopButton* rateButton() const { return rate_; }

    QSize sizeHint() const override;
    QAccessible::Role lumoRole() const override { return QAccessible::Grouping; }

    // Sends a seek through the clamp (every part of the bar asks through here).
    void seek(double seconds) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class TimeLabel;
    // Handles a move or Space key; true when the key was the bar's.
    bool handleKey(QKeyEvent* e);
    void refresh();

    LumoAudioPlayerState state_;
    Callbacks callbacks_;
    PlayPause* playPause_;
    TimeLabel* elapsed_;
    ScrubTrack* track_;
    TimeLabel* trailing_;
    LumoDesktopButton* rate_;
};

// The round play/pause button: 44 points of key glass, the pause and play glyphs cross-fading and
// scaling into each other when `playing` changes.
class LumoAudioPlayerBar::PlayPause : public LumoControl {
public:
    static constexpr double diameter = 44;
    explicit PlayPause(bool playing, QWidget* parent = nullptr);
    bool playing() const { return playing_; }
    void setPlaying(bool playing);
    // 0 shows the play glyph, 1 the pause glyph; in between while the glyphs morph.
    double morph() const { return morph_.value(); }
    // The state layer: pressed (while enabled), else hover (faded by the hover motion), else none.
    std::optional<QColor> stateLayer(const LumoEnvironment& env) const;
    QSize sizeHint() const override { return {int(diameter), int(diameter)}; }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override;
    QPainterPath hitShape() const override;

private:
    bool playing_;
    LumoAnimatedValue morph_;
};

// The scrub track: a 4-point rail with the played part and a knob that shows while the pointer is
// over the track or dragging. A press seeks to its point at once; dragging seeks from there, at a
// quarter of the speed while the pointer is more than 48 points above or below the press.
// The widget reaches `overhang` points beyond the 24-point strip on each side and is as tall as the
// bar's row, so the knob and its shadow are not cut at the ends; only the strip takes presses.
class LumoAudioPlayerBar::ScrubTrack : public QWidget {
public:
    static constexpr double trackHeight = 24, minimumWidth = 48, railHeight = 4, knobSize = 12;
    static constexpr double overhang = 12, canvasHeight = 44;
    ScrubTrack(LumoAudioPlayerBar* bar, double position, double duration);
    void setValues(double position, double duration);
    double position() const { return position_; }
    double duration() const { return duration_; }
    // The played fraction, 0 … 1 (0 without a positive duration).
    double fraction() const;
    bool hovered() const { return hovered_; }
    bool dragging() const { return dragging_; }
    double knobOpacity() const { return knobOpacity_.value(); }
    double knobScale() const { return knobScale_.value(); }
    QRectF knobRect() const;  // at scale 1, in widget coordinates
    QRectF strip() const;     // the track itself, in widget coordinates
    // The assistive adjustments: 5 s either way.
    void increment() const;
    void decrement() const;

    QSize sizeHint() const override { return {int(minimumWidth + 2 * overhang), int(canvasHeight)}; }
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Test and container hook: what the pointer entering or leaving would do.
    void setPointerInside(bool inside);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    double trackWidth() const { return std::max(1.0, strip().width()); }
    void dragTo(QPointF point);
    void endDrag();
    void retarget(const LumoMotionPhase& phase);

    LumoAudioPlayerBar* bar_;
    double position_;
    double duration_;
    bool hovered_ = false;
    bool dragging_ = false;
    struct Start {
        QPointF point;
        double time;
    };
    std::optional<Start> dragStart_;
    LumoAnimatedValue knobOpacity_;
    LumoAnimatedValue knobScale_;
};

}  // namespace tandril::lumo
