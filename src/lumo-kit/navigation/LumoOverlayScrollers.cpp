#include "lumo-kit/navigation/LumoOverlayScrollers.h"

#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "platform/defaults/UserDefaults.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace tandril::lumo {
namespace {

constexpr const char* kShowScrollBars = "AppleShowScrollBars";
constexpr int idleHideMs = 900;

std::shared_ptr<UserDefaults>& preferenceDefaults() {
    static std::shared_ptr<UserDefaults> defaults;
    return defaults;
}

std::vector<QPointer<LumoOverlayScrollerHook>>& observers() {
    static std::vector<QPointer<LumoOverlayScrollerHook>> list;
    return list;
}

void prune() {
    auto& list = observers();
    list.erase(std::remove_if(list.begin(), list.end(), [](const auto& h) { return h.isNull(); }), list.end());
}

}  // namespace

bool lumoWantsOverlayScrollers(const UserDefaults& defaults) {
    const auto value = defaults.string(kShowScrollBars);
    if (value) return *value != "Always";
    const char* gtk = std::getenv("GTK_OVERLAY_SCROLLING");
    return !(gtk && std::strcmp(gtk, "0") == 0);
}

void LumoScrollerPreference::setDefaults(std::shared_ptr<UserDefaults> defaults) {
    preferenceDefaults() = std::move(defaults);
}

bool LumoScrollerPreference::wantsOverlay() {
    std::shared_ptr<UserDefaults> defaults = preferenceDefaults();
    if (!defaults) defaults = UserDefaults::standard();
    return lumoWantsOverlayScrollers(*defaults);
}

void LumoScrollerPreference::notifyChanged() {
    prune();
    for (const auto& hook : observers()) {
        QTimer::singleShot(0, hook.data(), [h = hook] {
            if (h) h->apply();
        });
    }
}

int LumoScrollerPreference::observerCount() {
    prune();
    return int(observers().size());
}

// The overlay bar: a thin capsule over the viewport's trailing edge.
class LumoOverlayScrollbar : public QWidget {
public:
    explicit LumoOverlayScrollbar(QAbstractScrollArea* area) : QWidget(area), area_(area) {
        setFocusPolicy(Qt::NoFocus);
        idle_.setSingleShot(true);
        idle_.setInterval(idleHideMs);
        QObject::connect(&idle_, &QTimer::timeout, this, [this] {
            recentlyScrolled_ = false;
            if (onIdle) onIdle();
            update();
        });
    }
    // Run when the scrolling has rested: the area hides the bar then if it autohides.
    std::function<void()> onIdle;
    void scrolled() {
        recentlyScrolled_ = true;
        // Held or under the pointer, the bar stays until it is let go.
        if (!held_ && !hovered_) idle_.start();
        update();
    }
    bool recentlyScrolled() const { return recentlyScrolled_; }
    // The pointer rests on the bar or holds its thumb.
    bool underPointer() const { return isVisible() && (held_ || hovered_); }

protected:
    void paintEvent(QPaintEvent*) override {
        const QRectF thumb = this->thumb();
        if (thumb.isEmpty()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ink = LumoEnvironment::of(this).theme.ink3();
        ink.setAlphaF(ink.alphaF() * (held_ ? 0.9f : 0.6f));
        LumoPaint::fill(p, QRectF(2, thumb.top() + 2, 5, std::max(0.0, thumb.height() - 4)), 1e9, ink);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton) return QWidget::mousePressEvent(e);
        const QRectF thumb = this->thumb();
        QScrollBar* bar = area_->verticalScrollBar();
        if (thumb.contains(QPointF(thumb.center().x(), e->position().y()))) {
            held_ = true;
            grab_ = e->position().y() - thumb.top();
            idle_.stop();
            update();
        } else {
            bar->triggerAction(e->position().y() < thumb.top() ? QAbstractSlider::SliderPageStepSub
                                                                 : QAbstractSlider::SliderPageStepAdd);
        }
        e->accept();
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!held_) return QWidget::mouseMoveEvent(e);
        QScrollBar* bar = area_->verticalScrollBar();
        const double travel = height() - thumb().height();
        if (travel <= 0) return;
        const double at = std::clamp((e->position().y() - grab_) / travel, 0.0, 1.0);
        bar->setValue(bar->minimum() + int(std::lround(at * (bar->maximum() - bar->minimum()))));
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (e->button() != Qt::LeftButton || !held_) return QWidget::mouseReleaseEvent(e);
        held_ = false;
        if (!hovered_) idle_.start();
        update();
        e->accept();
    }
    void enterEvent(QEnterEvent*) override {
        hovered_ = true;
        idle_.stop();
    }
    void leaveEvent(QEvent*) override {
        hovered_ = false;
        if (!held_ && recentlyScrolled_) idle_.start();
    }
    void hideEvent(QHideEvent*) override {
        hovered_ = false;
        held_ = false;
    }

private:
    // The thumb in the bar's own coordinates; empty when there is nothing to scroll.
    QRectF thumb() const {
        const QScrollBar* bar = area_->verticalScrollBar();
        const int range = bar->maximum() - bar->minimum();
        if (range <= 0) return {};
        const double view = bar->pageStep(), total = range + view;
        const double h = std::max(24.0, height() * view / total);
        const double y = (height() - h) * (bar->value() - bar->minimum()) / range;
        return QRectF(0, y, width(), h);
    }

    QAbstractScrollArea* area_;
    QTimer idle_;
    bool recentlyScrolled_ = false;
    bool held_ = false;
    bool hovered_ = false;
    double grab_ = 0;
};

LumoOverlayScroller* LumoOverlayScroller::find(const QAbstractScrollArea* area) {
    if (!area) return nullptr;
    for (QObject* child : area->children()) {
        if (auto* scroller = dynamic_cast<LumoOverlayScroller*>(child)) return scroller;
    }
    return nullptr;
}

LumoOverlayScroller* LumoOverlayScroller::of(QAbstractScrollArea* area) {
    if (LumoOverlayScroller* existing = find(area)) return existing;
    return new LumoOverlayScroller(area);
}

LumoOverlayScroller::LumoOverlayScroller(QAbstractScrollArea* area)
    : QObject(area), area_(area), viewport_(area->viewport()), vertical_(area->verticalScrollBar()),
      legacyPolicy_(area->verticalScrollBarPolicy()) {
    bar_ = new LumoOverlayScrollbar(area);
    bar_->onIdle = [this] { refresh(); };
    QScrollBar* vertical = vertical_;
    connect(vertical, &QScrollBar::rangeChanged, this, [this] { refresh(); });
    connect(vertical, &QScrollBar::valueChanged, this, [this] {
        bar_->scrolled();
        refresh();
        // A view finds what lies under the pointer again after each scroll, not knowing the bar
        // covers it there: a row under the bar would show as hovered while the bar is dragged.
        if (bar_->underPointer() && viewport_) {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(viewport_, &leave);
        }
    });
    viewport_->installEventFilter(this);
    refresh();
}

void LumoOverlayScroller::setScrollerStyle(LumoScrollerStyle style) {
    ++writes_;
    style_ = style;
    area_->setVerticalScrollBarPolicy(style == LumoScrollerStyle::overlay ? Qt::ScrollBarAlwaysOff : legacyPolicy_);
    refresh();
}

void LumoOverlayScroller::setAutohidesScrollers(bool on) {
    ++writes_;
    autohides_ = on;
    refresh();
}

bool LumoOverlayScroller::overlayBarVisible() const {
    if (style_ != LumoScrollerStyle::overlay) return false;
    if (!vertical_ || vertical_->maximum() <= vertical_->minimum()) return false;
    return !autohides_ || bar_->recentlyScrolled();
}

QRect LumoOverlayScroller::barGeometry() const { return bar_->geometry(); }

bool LumoOverlayScroller::eventFilter(QObject* watched, QEvent* event) {
    // The viewport is laid out after the area's own resize, so its size is the one to follow.
    if (watched == viewport_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) refresh();
    return false;
}

void LumoOverlayScroller::refresh() {
    if (!viewport_) return;
    const QRect v = viewport_->geometry();
    bar_->setGeometry(v.right() - 8, v.top(), 9, v.height());
    bar_->setVisible(overlayBarVisible());
    bar_->raise();
    bar_->update();
}

LumoScrollArea::LumoScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroller_ = LumoOverlayScroller::of(this);
}

LumoOverlayScrollerHook::LumoOverlayScrollerHook(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
}

LumoOverlayScrollerHook::~LumoOverlayScrollerHook() { prune(); }

LumoOverlayScroller* LumoOverlayScrollerHook::enclosingScroller() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QAbstractScrollArea*>(w)) {
            if (LumoOverlayScroller* scroller = LumoOverlayScroller::find(area)) return scroller;
        }
    }
    return nullptr;
}

LumoScrollArea* LumoOverlayScrollerHook::enclosingScrollArea() const {
    LumoOverlayScroller* scroller = enclosingScroller();
    return scroller ? dynamic_cast<LumoScrollArea*>(scroller->area()) : nullptr;
}

void LumoOverlayScrollerHook::apply() {
    LumoOverlayScroller* area = enclosingScroller();
    if (!area) return;
    if (!LumoScrollerPreference::wantsOverlay()) return;
    if (area->scrollerStyle() != LumoScrollerStyle::overlay) area->setScrollerStyle(LumoScrollerStyle::overlay);
    if (!area->autohidesScrollers()) area->setAutohidesScrollers(true);
}

bool LumoOverlayScrollerHook::event(QEvent* e) {
    const bool result = QWidget::event(e);
    switch (e->type()) {
    case QEvent::Show:
    case QEvent::ParentChange:
    case QEvent::Polish:
        apply();
        if (!observing_ && window() && window()->isVisible()) {
            observing_ = true;
            observers().emplace_back(this);
        }
        break;
    default:
        break;
    }
    return result;
}

LumoOverlayScrollerHook* lumoOverlayScrollers(QWidget* content) {
    auto* hook = new LumoOverlayScrollerHook(content);
    hook->move(content->width() / 2, content->height() / 2);
    hook->show();
    return hook;
}

LumoOverlayScrollerHook* lumoViewOverlayScrollers(QAbstractScrollArea* view) {
    LumoOverlayScroller::of(view);
    auto* hook = new LumoOverlayScrollerHook(view);
    hook->show();
    return hook;
}

}  // namespace tandril::lumo
