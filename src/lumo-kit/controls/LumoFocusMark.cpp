#include "lumo-kit/controls/LumoFocusMark.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLayout>
#include <QPointer>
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
    // Inside a field that hands its focus to its editor; a container whose focus goes elsewhere
    // (a page that gives it to its sidebar) leaves its stops their own.
    for (const QWidget* up = w->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
        if (const QWidget* proxy = up->focusProxy(); proxy && up->isAncestorOf(proxy)) return false;
    return true;
}

void laidOut(const QLayout* layout, const QWidget* parent, std::vector<QWidget*>& out) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* w = item->widget(); w && w->parentWidget() == parent)
            out.push_back(w);
        else if (const QLayout* inner = item->layout())
            laidOut(inner, parent, out);
    }
}

// Every widget under `parent` as the window reads: a widget's children in the order its layout
// places them, then those no layout places, in the order they were made. The children list alone is
// the order of making and moving, so a row made afresh or moved into a new group would read last.
void asRead(const QWidget* parent, std::vector<QWidget*>& out) {
    std::vector<QWidget*> children;
    if (const QLayout* layout = parent->layout()) laidOut(layout, parent, children);
    for (QObject* child : parent->children())
        if (auto* w = qobject_cast<QWidget*>(child); w && std::find(children.begin(), children.end(), w) == children.end())
            children.push_back(w);
    for (QWidget* w : children) {
        out.push_back(w);
        asRead(w, out);
    }
}

bool handsItsFocusIn(const QWidget* w) {
    const QWidget* proxy = w->focusProxy();
    return proxy && w->isAncestorOf(proxy);
}

// The widgets of a unit in the Tab order: the unit itself, and for a field that hands its focus to
// its editor, the stops inside it as they read. Qt moves such a field with the run of its own
// stops that follows its editor, which is the wrong run once the field was moved to a new parent
// or its editor went elsewhere in the order; each is linked on its own instead (see below).
std::vector<QWidget*> links(QWidget* unit) {
    if (!handsItsFocusIn(unit)) return {unit};
    std::vector<QWidget*> under;
    asRead(unit, under);
    std::vector<QWidget*> out{unit};
    for (QWidget* w : under)
        if (w->window() == unit->window() && lumoIsTabStop(w)) out.push_back(w);
    return out;
}

}  // namespace

void lumoChainInTreeOrder(QWidget* root) {
    if (!root) return;
    QWidget* window = root->window();
    std::vector<QWidget*> inside;
    std::vector<QWidget*> under;
    asRead(root, under);
    for (QWidget* w : under)
        if (w->window() == window && chainUnit(w))
            for (QWidget* link : links(w)) inside.push_back(link);
    if (inside.empty()) return;
    // The stop before the part; for a part at the start, the window's last stop, from which Tab
    // wraps round to it. A stop the part sits in (a scrolling page) is one before it, as the page
    // reads: linked after a widget that hands its focus to no stop inside it, the part follows that
    // widget at once (only a field that hands its focus in moves with its own run of stops, and no
    // stop inside such a field is a unit of its own here).
    QWidget* before = nullptr;
    QWidget* lastOutside = nullptr;
    bool passed = false;
    if (window != root) {
        std::vector<QWidget*> all;
        asRead(window, all);
        for (QWidget* w : all) {
            if (w == root) {
                passed = true;
                continue;
            }
            if (w->window() != window || root->isAncestorOf(w) || !chainUnit(w)) continue;
            const auto linked = links(w);
            if (linked.empty()) continue;
            if (!passed) before = linked.back();
            lastOutside = linked.back();
        }
    }
    if (!before) before = lastOutside;
    // Fields that hand their focus on are plain Tab stops while they are linked: Qt then moves each
    // widget alone (a field that takes no focus itself would not move at all, and Tab reaching it
    // where it was left would jump into its editor from there).
    struct Field {
        QWidget* field;
        QPointer<QWidget> proxy;
        Qt::FocusPolicy policy;
    };
    std::vector<Field> fields;
    for (QWidget* w : inside)
        if (handsItsFocusIn(w)) {
            fields.push_back({w, w->focusProxy(), w->focusPolicy()});
            w->setFocusProxy(nullptr);
            w->setFocusPolicy(Qt::TabFocus);
        }
    QWidget* previous = before;
    for (QWidget* w : inside) {
        if (previous) QWidget::setTabOrder(previous, w);
        previous = w;
    }
    for (const Field& f : fields) {
        f.field->setFocusPolicy(f.policy);
        if (f.proxy) f.field->setFocusProxy(f.proxy);
    }
}

}  // namespace tandril::lumo
