#include "lumo-kit/navigation/LumoPager.h"

#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/theme/LumoEnvironment.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWheelEvent>

#include <cmath>

namespace tandril::lumo {
namespace {

constexpr double slop = 8, window = 0.1, band = 0.11, commitAt = 0.4, velocity = 800, gap = 8;

int clampIndex(int index, int count) { return std::max(0, std::min(index, count - 1)); }

}  // namespace

void LumoSwipeTracker::sample(double t, double dx) {
    samples.emplace_back(t, dx);
    while (!samples.empty() && samples.front().first < t - window) samples.pop_front();
}

double LumoSwipeTracker::releaseSpeed() const {
    if (samples.size() < 2 || !(samples.front().first < samples.back().first)) return 0;
    double sum = 0;
    for (size_t i = 1; i < samples.size(); ++i) sum += samples[i].second;
    return sum / (samples.back().first - samples.front().first);
}

LumoSwipeTracker::Outcome LumoSwipeTracker::feed(const Event& e) {
    Outcome out;
    if (!e.precise) return out;
    if (e.momentum) {
        const bool wasHorizontal = axis == Axis::horizontal;
        if (e.momentumEnd) axis.reset();
        out.consumed = wasHorizontal;
        return out;
    }
    switch (e.phase) {
        case Phase::begin:
            axis.reset();
            travelX = travelY = 0;
            samples.clear();
            return out;
        case Phase::change:
            if (axis == Axis::horizontal) {
                sample(e.t, e.dx);
                out.swipe = e.dx;
                out.consumed = true;
                return out;
            }
            if (axis == Axis::vertical || !e.inside) return out;
            travelX += e.dx;
            travelY += e.dy;
            if (std::abs(travelX) <= slop && std::abs(travelY) <= slop) return out;
            if (std::abs(travelX) > std::abs(travelY)) {
                axis = Axis::horizontal;
                sample(e.t, travelX);
                out.swipe = travelX;  // the movement before the lock is not lost
                out.consumed = true;
            } else {
                axis = Axis::vertical;
            }
            return out;
        case Phase::end:
            if (axis == Axis::horizontal) {
                out.end = releaseSpeed();
                out.consumed = true;  // the axis stays, so the inertia that follows is swallowed
            } else {
                axis.reset();
            }
            return out;
        case Phase::cancel:
            if (axis == Axis::horizontal) {
                out.end = 0;
                out.consumed = true;
            }
            axis.reset();
            return out;
        case Phase::other: return out;
    }
    return out;
}

LumoPager::LumoPager(int count, int index, std::function<void(int)> onIndexChange, std::function<QWidget*(int)> page,
                     Options options, QWidget* parent)
    : QWidget(parent), count_(std::max(0, count)), index_(clampIndex(index, std::max(0, count))),
      onIndexChange_(std::move(onIndexChange)), options_(std::move(options)), strip_(0) {
    clip_ = new QWidget(this);
    stripWidget_ = new QWidget(clip_);
    stripWidget_->setLayoutDirection(Qt::LeftToRight);  // the strip is always laid out left to right
    for (int i = 0; i < count_; ++i) {
        QWidget* w = page ? page(i) : nullptr;
        if (!w) w = new QWidget;
        w->setParent(stripWidget_);
        pages_.push_back(w);
    }
    if (options_.dots && count_ > 1) {
        dots_ = new LumoPageDots(count_, index_, options_.done, [this](int i) { moveTo(i); }, this);
    }
    strip_.setOnFrame([this] { stripWidget_->move(int(std::round(strip_.value())), 0); });
    qApp->installEventFilter(this);
    // A click may rest the focus on the pages; Tab goes past them to their controls and the dots,
    // since the arrow keys reach the pager wherever the focus is free.
    setFocusPolicy(Qt::ClickFocus);
}

LumoPager::~LumoPager() { qApp->removeEventFilter(this); }

bool LumoPager::reduceMotion() const { return LumoEnvironment::of(this).reduceMotion; }

QRect LumoPager::pageArea() const {
    const int dotsHeight = dots_ ? int(LumoPageDotsGeometry::height + gap) : 0;
    return QRect(0, 0, width(), std::max(0, height() - dotsHeight));
}

void LumoPager::place(bool animated) {
    const QRect area = pageArea();
    clip_->setGeometry(area);
    const int w = area.width(), h = area.height();
    const bool reduce = reduceMotion();
    stripWidget_->resize(std::max(1, w * std::max(1, count_)), std::max(1, h));
    for (int i = 0; i < count_; ++i) {
        QWidget* p = pages_[size_t(i)];
        // Under reduce motion the pages lie on one another and only the current one shows.
        p->setGeometry(reduce ? 0 : w * slot(i), 0, w, h);
        p->setVisible(!reduce || i == index_);
    }
    const double target = reduce ? 0 : drag_ - double(w) * slot(index_);
    strip_.set(target, animated ? LumoRecipe::PageSwipe::settle().animation(reduce) : std::nullopt);
    stripWidget_->move(int(std::round(strip_.value())), 0);
    if (dots_) {
        dots_->setIndex(index_);
        dots_->move((width() - dots_->width()) / 2, area.bottom() + 1 + int(gap));
    }
}

void LumoPager::setIndex(int index) {
    const int next = clampIndex(index, count_);
    if (next == index_) return;
    index_ = next;
    place(true);
}

void LumoPager::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    place(false);
}

void LumoPager::changeEvent(QEvent* e) {
    if (e->type() == QEvent::LayoutDirectionChange) place(false);
    QWidget::changeEvent(e);
}

double LumoPager::banded(double x, double w) const {
    const double o = x - w * slot(index_);
    const double lo = -(count_ - 1) * w;
    if (o > 0) return band * o + w * slot(index_);
    if (o < lo) return lo + band * (o - lo) + w * slot(index_);
    return x;
}

void LumoPager::swipe(double dx) {
    const double w = pageArea().width();
    drag_ = reduceMotion() ? drag_ + dx : banded(drag_ + dx, w);
    if (!reduceMotion()) {
        strip_.set(drag_ - w * slot(index_), std::nullopt);
        stripWidget_->move(int(std::round(strip_.value())), 0);
    }
}

void LumoPager::release(double speed) {
    const double w = pageArea().width();
    if (w <= 0) return;
    const int dir = direction();
    const double v = -dir * speed;
    const double d = -dir * drag_ / w;
    const int target = LumoPageDotsGeometry::target(index_, count_, d, v, commitAt, velocity);
    drag_ = 0;
    place(true);
    if (target != index_ && count_ > 0 && onIndexChange_) onIndexChange_(target);
}

void LumoPager::arrow(bool right) {
    if (count_ <= 0) return;
    const int target = clampIndex(index_ + (right ? 1 : -1) * direction(), count_);
    if (target != index_ && onIndexChange_) onIndexChange_(target);
}

void LumoPager::moveTo(int i) {
    if (count_ <= 0) return;
    const int target = clampIndex(i, count_);
    if (target != index_ && onIndexChange_) onIndexChange_(target);
}

bool LumoPager::takesArrow(QObject* watched, QEvent* event) const {
    auto* key = static_cast<QKeyEvent*>(event);
    if (!options_.arrowKeys || !isVisible()) return false;
    if (key->key() != Qt::Key_Left && key->key() != Qt::Key_Right) return false;
    if (key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != window() || !window()->isActiveWindow()) return false;
    // Text editing and list navigation keep their arrow keys.
    QWidget* focus = QApplication::focusWidget();
    if (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus) ||
        qobject_cast<QAbstractItemView*>(focus)) {
        return false;
    }
    return true;
}

bool LumoPager::eventFilter(QObject* watched, QEvent* event) {
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != window()) return QWidget::eventFilter(watched, event);
    if (event->type() == QEvent::KeyPress && takesArrow(watched, event)) {
        arrow(static_cast<QKeyEvent*>(event)->key() == Qt::Key_Right);
        return true;
    }
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // An unhandled wheel event travels on to the parents: feed each one once, where it arrives
        // first. That is the deepest widget under the pointer when a gesture begins; the rest of the
        // gesture goes to the same widget (the pages move under the pointer meanwhile).
        QWidget* top = window();
        QWidget* deepest = top->childAt(top->mapFromGlobal(wheel->globalPosition().toPoint()));
        if (!deepest) deepest = top;
        if (wheel->phase() == Qt::ScrollBegin || wheel->phase() == Qt::NoScrollPhase || !gestureTarget_) {
            if (target != deepest) return QWidget::eventFilter(watched, event);
            gestureTarget_ = target;
        } else if (target != gestureTarget_) {
            return QWidget::eventFilter(watched, event);
        }
        LumoSwipeTracker::Event e;
        e.t = double(wheel->timestamp()) / 1000.0;
        e.dx = wheel->pixelDelta().x();
        e.dy = wheel->pixelDelta().y();
        e.precise = !wheel->pixelDelta().isNull() || wheel->phase() != Qt::NoScrollPhase;
        e.inside = isVisible() && pageArea().contains(mapFromGlobal(wheel->globalPosition().toPoint()));
        switch (wheel->phase()) {
            case Qt::ScrollBegin: e.phase = LumoSwipeTracker::Phase::begin; break;
            case Qt::ScrollUpdate: e.phase = LumoSwipeTracker::Phase::change; break;
            case Qt::ScrollEnd: e.phase = LumoSwipeTracker::Phase::end; break;
            case Qt::ScrollMomentum: e.momentum = true; break;
            default: e.phase = LumoSwipeTracker::Phase::other; break;
        }
        const LumoSwipeTracker::Outcome out = tracker_.feed(e);
        if (out.swipe) swipe(*out.swipe);
        if (out.end) release(*out.end);
        if (out.consumed) return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tandril::lumo
