#pragma once
#include <QHeaderView>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QTableView>
#include <functional>

#include "app/files/ManagedFileItem.h"

namespace tandril {

// The list's rows drawn in the design system's look: the entry's glyph beside its name (cut in the
// middle), the other columns in the quiet ink, the selection and hover as the Lumo row washes.
class ManagedFilesListDelegate : public QStyledItemDelegate {
public:
    static constexpr double rowHeight = 28;
    static constexpr double glyphSize = 16;

    // `entry` gives the entry of a row, or null for a row no longer listed.
    explicit ManagedFilesListDelegate(std::function<const ManagedFileItem*(int row)> entry, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    std::function<const ManagedFileItem*(int row)> entry_;
};

// The list of entries: Home and End go to the first and last entry (the stock table's go to the first
// and last column of the row), Shift extending as with the arrows. The row the keyboard is on is
// current only while the list has the keyboard, so a screen reader hears no focused cell in a list
// whose window is in the background.
class ManagedFilesTable : public QTableView {
public:
    explicit ManagedFilesTable(QWidget* parent = nullptr) : QTableView(parent) {}

protected:
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QPersistentModelIndex away_;  // the current row while the keyboard is elsewhere
};

// The list's column titles on the window's glass: the titles in the second ink, the sorted column's
// chevron, a hairline under the row; a click on a title sorts by it as before.
class ManagedFilesListHeader : public QHeaderView {
public:
    static constexpr double height = 28;
    explicit ManagedFilesListHeader(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
};

}  // namespace tandril
