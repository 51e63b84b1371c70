#pragma once
// A row of an app list as a person and a screen reader meet it: found by its app's label, its switch
// read as assistive technologies read it and clicked with the pointer at its middle. Header only.
#include <QAccessible>
#include <QApplication>
#include <QMouseEvent>

#include <cstddef>

#include "app/notification-settings/NotificationAppRows.h"
#include "support/widgets/ChildrenOfType.h"

namespace tandril::test {

struct AppRow {
    NotificationAppRows* view = nullptr;
    int row = -1;

    explicit operator bool() const { return view != nullptr; }
    QAccessibleInterface* element() const { return QAccessible::queryAccessibleInterface(view)->child(row); }
    bool isOn() const { return element()->state().checked; }
    void click() const {
        const QPointF at = QRectF(view->switchRect(row)).center();
        const QPointF global = view->mapToGlobal(at);
        QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(view, &release);
    }
};

// The row whose switch assistive technologies name `label`, in any app list inside `in`.
inline AppRow appRow(const QObject* in, const QString& label) {
    for (auto* view : all<NotificationAppRows>(in)) {
        auto* list = QAccessible::queryAccessibleInterface(view);
        for (int i = 0; i < list->childCount(); ++i)
            if (list->child(i)->text(QAccessible::Name) == label) return {view, i};
    }
    return {};
}

// The switches assistive technologies find in the app lists inside `in`.
inline std::size_t appSwitches(const QObject* in) {
    std::size_t count = 0;
    for (auto* view : all<NotificationAppRows>(in)) {
        auto* list = QAccessible::queryAccessibleInterface(view);
        for (int i = 0; i < list->childCount(); ++i)
            if (list->child(i)->role() == QAccessible::CheckBox && list->child(i)->state().checkable) ++count;
    }
    return count;
}

// The rows whose icon well shows `icon`.
inline std::size_t appIcons(const QObject* in, NotificationAppModel::Icon icon) {
    std::size_t count = 0;
    for (auto* view : all<NotificationAppRows>(in))
        for (int i = 0; i < view->model()->rowCount(); ++i)
            if (view->model()->icon(i) == icon) ++count;
    return count;
}

}  // namespace tandril::test
