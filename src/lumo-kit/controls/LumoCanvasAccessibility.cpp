#include "lumo-kit/controls/LumoCanvasAccessibility.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <map>
#include <set>

namespace tandril::lumo {

namespace {

struct Registration {
    QAccessible::Role role;
    QString name;
    // Either the whole list at once, or a count and one item at a time.
    std::function<std::vector<LumoCanvasItem>()> items;
    std::function<int()> count;
    std::function<LumoCanvasItem(int)> itemAt;
    std::function<void(const LumoCanvasItem&, const QString&)> act;
    std::function<std::optional<int>()> focusedAt;

    std::size_t size() const { return count ? std::size_t(std::max(0, count())) : items().size(); }
    std::optional<LumoCanvasItem> at(std::size_t index) const {
        if (count) return index < size() ? std::optional(itemAt(int(index))) : std::nullopt;
        auto all = items();
        return index < all.size() ? std::optional(std::move(all[index])) : std::nullopt;
    }
    std::optional<std::size_t> focused() const {
        if (count && focusedAt) {
            const auto index = focusedAt();
            if (index && *index >= 0 && std::size_t(*index) < size()) return std::size_t(*index);
            return std::nullopt;
        }
        if (count) {
            for (std::size_t i = 0, n = size(); i < n; ++i)
                if (itemAt(int(i)).focused) return i;
            return std::nullopt;
        }
        const auto all = items();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].focused) return i;
        return std::nullopt;
    }
};

std::map<const QObject*, Registration>& registry() {
    static std::map<const QObject*, Registration> map;
    return map;
}

class CanvasItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    CanvasItemAccessible(QWidget* canvas, std::size_t index) : canvas_(canvas), index_(index) {}
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override {
        const auto i = item();
        return i ? i->actions : QStringList();
    }
    void doAction(const QString& action) override {
        const auto i = item();
        if (!i || !i->actions.contains(action) || !canvas_) return;
        const auto it = registry().find(canvas_.data());
        if (it != registry().end() && it->second.act) it->second.act(*i, action);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
    const QWidget* canvas() const { return canvas_.data(); }
    std::size_t index() const { return index_; }
    bool isValid() const override { return item().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return canvas_ && canvas_->window() ? canvas_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return canvas_ ? QAccessible::queryAccessibleInterface(canvas_.data()) : nullptr; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        const auto i = item();
        if (!i) return {};
        if (t == QAccessible::Name) return i->name;
        if (t == QAccessible::Description) return i->description;
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        const auto i = item();
        if (!i || !canvas_) return {};
        return QRect(canvas_->mapToGlobal(i->rect.topLeft()), i->rect.size());
    }
    QAccessible::Role role() const override {
        const auto i = item();
        return i ? i->role : QAccessible::NoRole;
    }
    QAccessible::State state() const override {
        QAccessible::State st;
        const auto i = item();
        if (!i) return st;
        st.readOnly = !i->checkable;
        st.selectable = i->selectable;
        st.selected = i->selected;
        st.checkable = i->checkable;
        st.checked = i->checked;
        st.focusable = i->focusable;
        st.focused = i->focused;
        st.offscreen = i->offscreen;
        return st;
    }

private:
    std::optional<LumoCanvasItem> item() const {
        if (!canvas_) return std::nullopt;
        const auto it = registry().find(canvas_.data());
        if (it == registry().end()) return std::nullopt;
        return it->second.at(index_);
    }
    QPointer<QWidget> canvas_;
    std::size_t index_;
};

class CanvasAccessible : public QAccessibleWidget {
public:
    CanvasAccessible(QWidget* canvas, const Registration& r) : QAccessibleWidget(canvas, r.role), canvas_(canvas) {}
    ~CanvasAccessible() override {
        for (const auto id : ids_) QAccessible::deleteAccessibleInterface(id);
    }
    int childCount() const override {
        // A canvas out of sight (its window closed, its page not shown) has nothing to read.
        if (!canvas_->isVisible()) return 0;
        const auto it = registry().find(canvas_);
        return it == registry().end() ? 0 : int(it->second.size());
    }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        // One element per position, made on first use; each reads its item afresh when asked.
        while (ids_.size() <= std::size_t(index))
            ids_.push_back(QAccessible::registerAccessibleInterface(new CanvasItemAccessible(canvas_, ids_.size())));
        return QAccessible::accessibleInterface(ids_[std::size_t(index)]);
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        // Each element knows its own place: no walk over the elements made so far.
        const auto* item = dynamic_cast<const CanvasItemAccessible*>(child);
        if (!item || item->canvas() != canvas_ || item->index() >= ids_.size()) return -1;
        if (QAccessible::accessibleInterface(ids_[item->index()]) != child) return -1;
        return int(item->index()) < childCount() ? int(item->index()) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        for (int i = 0; i < childCount(); ++i)
            if (auto* c = child(i); c && c->rect().contains(x, y)) return c;
        return nullptr;
    }
    QAccessibleInterface* focusChild() const override {
        const auto it = registry().find(canvas_);
        if (it != registry().end())
            if (const auto focused = it->second.focused()) return child(int(*focused));
        return QAccessibleWidget::focusChild();
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) {
            const auto it = registry().find(canvas_);
            if (it != registry().end()) return it->second.name;
        }
        return QAccessibleWidget::text(t);
    }

private:
    QWidget* canvas_;
    mutable std::vector<QAccessible::Id> ids_;
};

std::set<const QObject*>& shownOnly() {
    static std::set<const QObject*> set;
    return set;
}

// A plain widget's element with its hidden child widgets left out.
class ShownChildrenAccessible : public QAccessibleWidget {
public:
    explicit ShownChildrenAccessible(QWidget* widget) : QAccessibleWidget(widget) {}
    int childCount() const override { return int(shown().size()); }
    QAccessibleInterface* child(int index) const override {
        const auto list = shown();
        return index >= 0 && index < int(list.size()) ? QAccessible::queryAccessibleInterface(list[std::size_t(index)]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        const auto list = shown();
        const auto at = std::find(list.begin(), list.end(), child->object());
        return at == list.end() ? -1 : int(at - list.begin());
    }

private:
    std::vector<QObject*> shown() const {
        std::vector<QObject*> out;
        if (!widget()->isVisible()) return out;
        for (QObject* o : widget()->children())
            if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow() && w->isVisible()) out.push_back(w);
        return out;
    }
};

QAccessibleInterface* canvasFactory(const QString&, QObject* object) {
    if (shownOnly().count(object)) return new ShownChildrenAccessible(static_cast<QWidget*>(object));
    const auto it = registry().find(object);
    if (it == registry().end()) return nullptr;
    auto* widget = qobject_cast<QWidget*>(object);
    return widget ? new CanvasAccessible(widget, it->second) : nullptr;
}

void installFactory() {
    static const bool installed = [] {
        QAccessible::installFactory(canvasFactory);
        return true;
    }();
    (void)installed;
}

void enroll(QWidget* widget, Registration registration) {
    installFactory();
    registry()[widget] = std::move(registration);
    QObject::connect(widget, &QObject::destroyed, [widget] { registry().erase(widget); });
}

}  // namespace

void lumoCanvasAccessibility(QWidget* widget, QAccessible::Role role, QString name,
                             std::function<std::vector<LumoCanvasItem>()> items,
                             std::function<void(const LumoCanvasItem& item, const QString& action)> act) {
    enroll(widget, Registration{role, std::move(name), std::move(items), {}, {}, std::move(act), {}});
}

void lumoCanvasAccessibility(QWidget* widget, QAccessible::Role role, QString name, std::function<int()> count,
                             std::function<LumoCanvasItem(int index)> item,
                             std::function<void(const LumoCanvasItem& item, const QString& action)> act,
                             std::function<std::optional<int>()> focused) {
    enroll(widget, Registration{role, std::move(name), {}, std::move(count), std::move(item), std::move(act), std::move(focused)});
}

void lumoShownChildrenOnly(QWidget* widget) {
    installFactory();
    shownOnly().insert(widget);
    QObject::connect(widget, &QObject::destroyed, [widget] { shownOnly().erase(widget); });
}

void lumoCanvasItemFocused(QWidget* widget, int index) {
    QAccessibleEvent focus(widget, QAccessible::Focus);
    focus.setChild(index);
    QAccessible::updateAccessibility(&focus);
}

void lumoCanvasItemChecked(QWidget* widget, int index) {
    QAccessible::State checked;
    checked.checked = true;
    QAccessibleStateChangeEvent changed(widget, checked);
    changed.setChild(index);
    QAccessible::updateAccessibility(&changed);
}

}  // namespace tandril::lumo
