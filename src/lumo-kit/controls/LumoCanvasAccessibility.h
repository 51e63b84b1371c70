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
    QString description;
    // Named actions a screen reader may run on the item ("Quick Look"), and what tells the item
    // apart when one is run.
    QStringList actions;
    QVariant key;
    bool operator==(const LumoCanvasItem&) const = default;
};

// The widget's element takes `role` and `name`; its children are what `items` returns at the time
// they are asked for. The registration ends with the widget.
void lumoCanvasAccessibility(QWidget* widget, QAccessible::Role role, QString name,
                             std::function<std::vector<LumoCanvasItem>()> items,
                             std::function<void(const LumoCanvasItem& item, const QString& action)> act = {});

}  // namespace tandril::lumo
