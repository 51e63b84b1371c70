#include "lumo-kit/controls/LumoFocusMark.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <vector>

#include "lumo-kit/controls/LumoControl.h"

namespace tandril::lumo {

namespace {

// The stops a person can reach now, in tree order.
std::vector<QWidget*> reachableStops(QWidget* root) {
    std::vector<QWidget*> out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->window() == root->window() && lumoIsTabStop(w) && w->isVisible() && w->isEnabled()) out.push_back(w);
    return out;
}

}  // namespace

bool lumoIsTabStop(const QWidget* w) { return (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !w->focusProxy(); }

LumoFocusMark::LumoFocusMark(QWidget* root, const QWidget* skip, bool park) {
    QWidget* focus = QApplication::focusWidget();
    if (!root || !focus || !root->isAncestorOf(focus)) return;
    if (skip && (focus == skip || skip->isAncestorOf(focus))) return;
    kind_ = focus->metaObject()->className();
    objectName_ = focus->objectName();
    name_ = nameOf(focus);
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w == focus) break;
        if (same(w)) ++nth_;
        if (w->window() == root->window() && lumoIsTabStop(w) && w->isVisible() && w->isEnabled()) ++stop_;
    }
    // The ring shows again where it showed: a keyboard focus stays one.
    const auto* control = dynamic_cast<const LumoControl*>(focus);
    reason_ = control && control->showsFocusRing() ? Qt::TabFocusReason : Qt::OtherFocusReason;
    root_ = root;
    if (park) root->setFocus(Qt::OtherFocusReason);
}

QString LumoFocusMark::nameOf(const QWidget* w) {
    if (!w->accessibleName().isEmpty()) return w->accessibleName();
    if (const auto* button = qobject_cast<const QAbstractButton*>(w)) return button->text();
    return {};
}

// A control named in code is its twin whatever it reads now (Pause that became Resume); others
// by what they say.
bool LumoFocusMark::same(const QWidget* w) const {
    if (w->metaObject()->className() != kind_) return false;
    if (!objectName_.isEmpty()) return w->objectName() == objectName_;
    return w->objectName().isEmpty() && nameOf(w) == name_;
}

bool LumoFocusMark::give(QWidget* w) const {
    if (!w->isVisible() || !w->isEnabled() || w->focusPolicy() == Qt::NoFocus) return false;
    w->setFocus(reason_);
    return true;
}

bool LumoFocusMark::giveTwin() const {
    int nth = nth_;
    for (QWidget* w : root_->findChildren<QWidget*>()) {
        if (!same(w) || nth-- > 0) continue;
            return give(w);
    }
    return false;
}

bool LumoFocusMark::giveItsPlace() const {
    const auto stops = reachableStops(root_);
    return !stops.empty() && give(stops[std::size_t(std::min<int>(stop_, int(stops.size()) - 1))]);
}

void LumoFocusMark::restore(int turns) const {
    if (!root_) return;
    QTimer::singleShot(0, root_, [mark = *this, turns] {
        if (!mark.root_) return;
        QWidget* focus = QApplication::focusWidget();
        // The person (or the view) already put the keyboard somewhere in the part.
        if (focus && focus != mark.root_ && mark.root_->isAncestorOf(focus)) return;
        if (mark.giveTwin()) return;
        // Not shown yet, or gone: wait for the shows, then take the control at its place.
        if (turns > 0)
            mark.restore(turns - 1);
        else
            mark.giveItsPlace();
    });
}

namespace {

// A Tab stop, or a widget that hands its focus to a stop inside it (a field around its editor):
// the widget is what moves in the Tab order, with everything inside it.
bool chainUnit(const QWidget* w) {
    if (const QWidget* proxy = w->focusProxy()) return w->isAncestorOf(proxy);
    if (!lumoIsTabStop(w)) return false;
    for (const QWidget* up = w->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
        if (up->focusProxy() && up->isAncestorOf(w)) return false;
    return true;
}

}  // namespace

void lumoChainInTreeOrder(QWidget* root) {
    if (!root) return;
    QWidget* window = root->window();
    std::vector<QWidget*> inside;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (w->window() == window && chainUnit(w)) inside.push_back(w);
    if (inside.empty()) return;
    // The stop before the part; for a part at the start, the window's last stop, from which Tab
    // wraps round to it.
    QWidget* before = nullptr;
    QWidget* lastOutside = nullptr;
    bool passed = false;
    if (window != root) {
        for (QWidget* w : window->findChildren<QWidget*>()) {
            if (w == root) {
                passed = true;
                continue;
            }
            if (w->window() != window || root->isAncestorOf(w) || !chainUnit(w)) continue;
            if (!passed) before = w;
            lastOutside = w;
        }
    }
    if (!before) before = lastOutside;
    QWidget* previous = before;
    for (QWidget* w : inside) {
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

}  // namespace tandril::lumo
