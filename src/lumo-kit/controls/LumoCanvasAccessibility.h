#pragma once
// Screen-reader elements for what a widget paints itself: a canvas of bubbles, cells or tiles has
// no child widgets, so it tells its items (role, name, place, state) through a callback and each
// becomes an element of its own, a child of the widget's element. GUI thread only.

#include <QAccessible>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace tandril::lumo {

struct LumoCanvasItem {
    QAccessible::Role role = QAccessible::StaticText;
    QString name;
    QRect rect;  // in the widget's coordinates
    bool selectable = false;
    bool selected = false;
    // A check box or switch the widget paints: a checkable item is not read-only.
    bool checkable = false;
    bool checked = false;
    // An item the keyboard can be on; the focused one is the widget's focus child while the widget
    // has the focus. An item scrolled out of the widget's sight is offscreen.
    bool focusable = false;
    bool focused = false;
    bool offscreen = false;
    QString description;
    // Named actions a screen reader may run on the item ("Quick Look"), and what tells the item
    // apart when one is run.
    QStringList actions;
    QVariant key;
    bool operator==(const LumoCanvasItem&) const = default;
};

// The widget's element takes `role` and `name`; its children are what `items` returns at the time
// they are asked for, and none while the widget is not shown (a hidden window's canvas offers
// nothing to read). The registration ends with the widget.
void lumoCanvasAccessibility(QWidget* widget, QAccessible::Role role, QString name,
                             std::function<std::vector<LumoCanvasItem>()> items,
                             std::function<void(const LumoCanvasItem& item, const QString& action)> act = {});
// The same for a long list: `count` says how many items there are and `item` reads one of them, so
// that each element reads only its own item; `focused`, when given, says which item the keyboard is
// on (none: nullopt), so the widget's focus child is found without reading every item.
void lumoCanvasAccessibility(QWidget* widget, QAccessible::Role role, QString name, std::function<int()> count,
                             std::function<LumoCanvasItem(int index)> item,
                             std::function<void(const LumoCanvasItem& item, const QString& action)> act = {},
                             std::function<std::optional<int>()> focused = {});

// The widget's element lists only its child widgets that are shown, and none while the widget itself
// is not: a window kept hidden for its next opening, or a view standing in for another, leaves
// nothing to walk (a hidden table would still offer every cell). For a widget with plain children
// that has no element of its own kind.
void lumoShownChildrenOnly(QWidget* widget);

// Tell assistive technologies that the keyboard is now on the item at `index` of `widget`.
void lumoCanvasItemFocused(QWidget* widget, int index);
// Tell them that the checked state of the item at `index` changed.
void lumoCanvasItemChecked(QWidget* widget, int index);

}  // namespace tandril::lumo
