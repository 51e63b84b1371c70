#pragma once
// The paged container: one page of a caller-built sequence at a time, its neighbours lying beside it
// outside the clipped frame. Pages change with a horizontal two-finger swipe (wheel events with
// pixel deltas and scroll phases), the left and right arrow keys, or the page dots. The caller owns
// the index: the pager asks through onIndexChange and shows the new page when the caller calls
// setIndex. Main thread only (an application event filter sees the wheel and key events first).

#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/navigation/LumoPageDots.h"

#include <QPointer>
#include <QWidget>

#include <deque>
#include <functional>
#include <optional>
#include <set>

namespace tandril::lumo {

// The per-gesture state of the swipe recogniser (pure; the pager feeds it wheel events).
struct LumoSwipeTracker {
    enum class Axis { horizontal, vertical };
    enum class Phase { begin, change, end, cancel, other };
    struct Event {
        double t = 0;  // seconds
        double dx = 0, dy = 0;
        Phase phase = Phase::other;
        bool momentum = false;      // inertia after the fingers lifted
        bool momentumEnd = false;   // the last inertia event
        bool precise = true;        // pixel deltas (trackpad), not wheel notches
        bool inside = true;
    };
    struct Outcome {
        bool consumed = false;
        std::optional<double> swipe;  // horizontal delta for onSwipe
        std::optional<double> end;    // release speed for onSwipeEnd
    };

    std::optional<Axis> axis;
    double travelX = 0, travelY = 0;
    std::deque<std::pair<double, double>> samples;  // (t, dx) of the last 0.1 s

    Outcome feed(const Event& e);
    double releaseSpeed() const;

private:
    void sample(double t, double dx);
};

class LumoPager : public QWidget {
public:
    struct Options {
        std::set<int> done = {};
        bool dots = true;
        bool arrowKeys = true;
    };
    LumoPager(int count, int index, std::function<void(int)> onIndexChange, std::function<QWidget*(int)> page,
              Options options, QWidget* parent = nullptr);
    ~LumoPager() override;

    int count() const { return count_; }
    int index() const { return index_; }
    // The caller's new index (clamped); the strip settles onto it with the page-swipe motion.
    void setIndex(int index);
    double drag() const { return drag_; }
    // The strip's current horizontal offset and the area the pages show in.
    double stripOffset() const { return strip_.value(); }
    QRect pageArea() const;
    QWidget* page(int i) const { return i >= 0 && i < int(pages_.size()) ? pages_[size_t(i)] : nullptr; }
    LumoPageDots* dots() const { return dots_; }

    // The gesture and key rules, exposed for callers and tests.
    int direction() const { return layoutDirection() == Qt::RightToLeft ? -1 : 1; }
    int slot(int i) const { return direction() < 0 ? count_ - 1 - i : i; }
    double banded(double x, double width) const;
    void swipe(double dx);
    void release(double speed);
    void arrow(bool right);
    void moveTo(int i);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent*) override;
    void changeEvent(QEvent*) override;

private:
    bool reduceMotion() const;
    void place(bool animated);
    bool takesArrow(QObject* watched, QEvent* event) const;

    int count_, index_;
    std::function<void(int)> onIndexChange_;
    Options options_;
    std::vector<QWidget*> pages_;
    QWidget* clip_;
    QWidget* stripWidget_;
    LumoPageDots* dots_ = nullptr;
    double drag_ = 0;
    LumoAnimatedValue strip_;
    LumoSwipeTracker tracker_;
    QPointer<QWidget> gestureTarget_;
};

}  // namespace tandril::lumo
