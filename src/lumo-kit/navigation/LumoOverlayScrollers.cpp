#include "lumo-kit/navigation/LumoOverlayScrollers.h"

#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "platform/defaults/UserDefaults.h"

#include <QEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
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
    explicit LumoOverlayScrollbar(QScrollArea* area) : QWidget(area), area_(area) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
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
        idle_.start();
        update();
    }
    bool recentlyScrolled() const { return recentlyScrolled_; }

protected:
    void paintEvent(QPaintEvent*) override {
        const QScrollBar* bar = area_->verticalScrollBar();
        const int range = bar->maximum() - bar->minimum();
        if (range <= 0) return;
        const double view = bar->pageStep(), total = range + view;
        const double h = std::max(24.0, height() * view / total);
        const double y = (height() - h) * (bar->value() - bar->minimum()) / range;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ink = LumoEnvironment::of(this).theme.ink3();
        ink.setAlphaF(ink.alphaF() * 0.6f);
        LumoPaint::fill(p, QRectF(2, y + 2, 5, std::max(0.0, h - 4)), 1e9, ink);
    }

private:
    QScrollArea* area_;
    QTimer idle_;
    bool recentlyScrolled_ = false;
};

LumoScrollArea::LumoScrollArea(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    bar_ = new LumoOverlayScrollbar(this);
    bar_->onIdle = [this] { refresh(); };
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { refresh(); });
    refresh();
}

void LumoScrollArea::setScrollerStyle(LumoScrollerStyle style) {
    ++writes_;
    style_ = style;
    setVerticalScrollBarPolicy(style == LumoScrollerStyle::overlay ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    refresh();
}

void LumoScrollArea::setAutohidesScrollers(bool on) {
    ++writes_;
    autohides_ = on;
    refresh();
}

bool LumoScrollArea::overlayBarVisible() const {
    if (style_ != LumoScrollerStyle::overlay) return false;
    if (verticalScrollBar()->maximum() <= verticalScrollBar()->minimum()) return false;
    return !autohides_ || bar_->recentlyScrolled();
}

void LumoScrollArea::refresh() {
    const QRect v = viewport()->geometry();
    bar_->setGeometry(v.right() - 8, v.top(), 9, v.height());
    bar_->setVisible(overlayBarVisible());
    bar_->raise();
    bar_->update();
}

void LumoScrollArea::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    refresh();
}

void LumoScrollArea::scrollContentsBy(int dx, int dy) {
    QScrollArea::scrollContentsBy(dx, dy);
    bar_->scrolled();
    refresh();
}

LumoOverlayScrollerHook::LumoOverlayScrollerHook(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(0, 0);
}

LumoOverlayScrollerHook::~LumoOverlayScrollerHook() { prune(); }

LumoScrollArea* LumoOverlayScrollerHook::enclosingScrollArea() const {
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = dynamic_cast<LumoScrollArea*>(w)) return area;
    }
    return nullptr;
}

void LumoOverlayScrollerHook::apply() {
    LumoScrollArea* area = enclosingScrollArea();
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

}  // namespace tandril::lumo
