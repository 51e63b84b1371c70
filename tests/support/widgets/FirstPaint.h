#pragma once
// The limits the window benchmarks measure against: an empty window of the same size, shown and
// painted whole, and the same rows in a plain Qt view. Header only; GUI thread.
#include <QApplication>
#include <QListView>
#include <QSize>
#include <QStandardItemModel>
#include <QStringList>
#include <QStyle>
#include <QTableView>
#include <QWidget>

#include <chrono>
#include <vector>

namespace tandril::test {

// Seconds from showing an empty window of `size` to the end of its first paint.
inline double emptyWindowFirstPaint(QSize size, Qt::WindowFlags flags = {}) {
    const auto start = std::chrono::steady_clock::now();
    QWidget window(nullptr, flags);
    window.resize(size);
    window.show();
    window.repaint();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QApplication::processEvents();
    return took;
}

// The same rows in a plain item model, in a QTableView, or with `icons` in a QListView of icons
// with the first column under each. Not shown until the caller shows `view()`.
class PlainRowsView {
public:
    PlainRowsView(const std::vector<QStringList>& rows, bool icons) {
        static const QIcon icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        model_.setColumnCount(rows.empty() ? 1 : static_cast<int>(rows.front().size()));
        for (const QStringList& texts : rows) {
            QList<QStandardItem*> row;
            for (const QString& text : texts) row.append(new QStandardItem(text));
            if (icons && !row.isEmpty()) row.front()->setIcon(icon);
            model_.appendRow(row);
        }
        if (icons) {
            list_.setViewMode(QListView::IconMode);
            list_.setResizeMode(QListView::Adjust);
            list_.setUniformItemSizes(true);
            view_ = &list_;
        }
        view_->setModel(&model_);
    }
    QAbstractItemView& view() { return *view_; }

private:
    QStandardItemModel model_;
    QTableView table_;
    QListView list_;
    QAbstractItemView* view_ = &table_;
};

// Seconds from building a plain item model of `rows` (each a row's column texts) and showing it in a
// QTableView of `size` (a QListView of icons, the first column under each, when `icons`) to the end
// of its first paint.
inline double plainViewFirstPaint(QSize size, const std::vector<QStringList>& rows, bool icons = false) {
    const auto start = std::chrono::steady_clock::now();
    PlainRowsView plain(rows, icons);
    QAbstractItemView& view = plain.view();
    view.resize(size);
    view.show();
    view.repaint();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QApplication::processEvents();
    return took;
}

}  // namespace tandril::test
