#include "app/files-window/ManagedFilesList.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QItemSelectionModel>
#include <QDateTime>
#include <QLocale>
#include <QPainter>

#include "app/files-window/FilesMetrics.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

namespace tandril {

using namespace lumo;

namespace {

// The date in its full form while the widest full date fits the column, else its numeric date:
// every row switches at the same width.
QString dateText(const ManagedFileItem& item, double width) {
    const QLocale locale;
    static const QString widestFull = [] {
        const QDateTime widest(QDate(2026, 12, 28), QTime(22, 58));
        const QLocale here;
        return here.toString(widest.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
               here.toString(widest.time(), QLocale::ShortFormat);
    }();
    if (LumoText::width(widestFull, LumoType::secondary()) <= width) return QString::fromStdString(item.modifiedText());
    if (!item.modified) return QStringLiteral("--");
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(qint64(*item.modified * 1000));
    return locale.toString(t.date(), QLocale::ShortFormat);
}

}  // namespace

ManagedFilesListDelegate::ManagedFilesListDelegate(std::function<const ManagedFileItem*(int row)> entry, QObject* parent)
    : QStyledItemDelegate(parent), entry_(std::move(entry)) {}

QSize ManagedFilesListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return {QStyledItemDelegate::sizeHint(option, index).width(), int(rowHeight)};
}

void ManagedFilesListDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* view = option.widget;
    const LumoEnvironment env = view ? LumoEnvironment::of(view) : LumoEnvironment{};
    const auto& theme = env.theme;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF cell(option.rect);
    const int columns = index.model() ? index.model()->columnCount() : 1;
    // One wash across the row, rounded at its two ends.
    std::optional<QColor> wash;
    if (option.state & QStyle::State_Selected) wash = LumoColor::rowSelected().resolve(env.colorScheme);
    else if (option.state & QStyle::State_MouseOver) wash = LumoColor::stateHover().resolve(env.colorScheme);
    if (wash) {
        const double r = LumoRadius::sm;
        QRectF shape = cell;
        if (index.column() == 0) shape.setRight(shape.right() + r);
        if (index.column() == columns - 1) shape.setLeft(shape.left() - r);
        if (index.column() != 0 && index.column() != columns - 1) shape.adjust(-r, 0, r, 0);
        p->setClipRect(cell);
        LumoPaint::fill(*p, shape, r, *wash);
        p->setClipping(false);
    }
    const double pad = LumoSpace::space8;
    const QRectF inner = cell.adjusted(pad, 0, -pad, 0);
    const QString text = index.data(Qt::DisplayRole).toString();
    const ManagedFileItem* item = entry_ ? entry_(index.row()) : nullptr;
    if (index.column() == 0) {
        double left = inner.left();
        if (item) {
            const QRectF glyph(left, cell.center().y() - glyphSize / 2, glyphSize, glyphSize);
            LumoSymbol::paint(*p, glyph, FilesSymbol::file(*item).name, LumoNumber::symbolWeightRegular,
                              item->folder ? theme.keyInk() : theme.ink3());
            left += glyphSize + LumoSpace::space8;
        }
        const QFont font = LumoText::font(LumoType::secondary());
        const QRectF name(left, cell.top(), std::max(0.0, inner.right() - left), cell.height());
        const QString shown = QFontMetricsF(font).elidedText(text, Qt::ElideMiddle, name.width());
        LumoText::draw(*p, name, shown, LumoType::secondary(), theme.ink(), Qt::AlignLeft | Qt::AlignVCenter);
    } else {
        const auto align = index.data(Qt::TextAlignmentRole);
        const Qt::Alignment a = align.isValid() ? Qt::Alignment(align.toInt()) : (Qt::AlignLeft | Qt::AlignVCenter);
        QString shown = text;
        if (index.column() == 1 && item) shown = dateText(*item, inner.width());
        LumoTextStyle style = LumoType::secondary();
        // Sizes line up digit under digit.
        style.tabular = (a & Qt::AlignRight) != 0;
        LumoText::draw(*p, inner, shown, style, theme.ink3(), a);
    }
    p->restore();
}

ManagedFilesListHeader::ManagedFilesListHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    setSectionsClickable(true);
    setHighlightSections(false);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    setFont(LumoText::font(LumoType::secondary(), LumoFontWeight::medium));
}

QSize ManagedFilesListHeader::sizeHint() const { return {QHeaderView::sizeHint().width(), int(height)}; }

void ManagedFilesListHeader::paintEvent(QPaintEvent*) {
    // No fill of its own: the titles stand on the glass, as the rows do.
    QPainter p(viewport());
    for (int visual = 0; visual < count(); ++visual) {
        const int logical = logicalIndex(visual);
        if (isSectionHidden(logical)) continue;
        const QRect section(sectionViewportPosition(logical), 0, sectionSize(logical), viewport()->height());
        if (section.right() < 0 || section.left() > viewport()->width()) continue;
        paintSection(&p, section, logical);
    }
    const LumoEnvironment env = LumoEnvironment::of(this);
    p.fillRect(QRectF(0, viewport()->height() - LumoSize::borderHairline, viewport()->width(), LumoSize::borderHairline),
               env.theme.separator());
}

void ManagedFilesListHeader::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const {
    const LumoEnvironment env = LumoEnvironment::of(this);
    const auto& theme = env.theme;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QString title = model() ? model()->headerData(logicalIndex, orientation(), Qt::DisplayRole).toString() : QString();
    const bool sorted = isSortIndicatorShown() && sortIndicatorSection() == logicalIndex;
    const double pad = LumoSpace::space8;
    const double chevron = 10;
    const auto alignment = model() ? model()->headerData(logicalIndex, orientation(), Qt::TextAlignmentRole) : QVariant();
    const bool right = alignment.isValid() && (alignment.toInt() & Qt::AlignRight);
    QRectF text = QRectF(rect).adjusted(pad, 0, -pad - (sorted ? chevron + LumoSpace::space4 : 0), 0);
    LumoText::draw(*p, text, title, LumoType::secondary(), theme.ink2(), (right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                   1, LumoFontWeight::medium);
    if (sorted) {
        const QRectF glyph(rect.right() - pad - chevron, rect.center().y() - chevron / 2, chevron, chevron);
        p->save();
        p->translate(glyph.center());
        // The chevron points up while the order runs upwards.
        if (sortIndicatorOrder() == Qt::AscendingOrder) p->rotate(180);
        p->translate(-glyph.center());
        LumoSymbol::paint(*p, glyph, LumoSymbolName::navChevronDown, LumoNumber::symbolWeightRegular, theme.ink2());
        p->restore();
    }
    // A faint divider between titles, as the columns resize there.
    if (logicalIndex != count() - 1) {
        p->fillRect(QRectF(rect.right(), rect.top() + 7, LumoSize::borderHairline, rect.height() - 14), theme.separator());
    }
    p->restore();
}

QModelIndex ManagedFilesTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    if ((action == MoveHome || action == MoveEnd) && model() && model()->rowCount(rootIndex()) > 0) {
        const int row = action == MoveHome ? 0 : model()->rowCount(rootIndex()) - 1;
        const int column = currentIndex().isValid() ? currentIndex().column() : 0;
        return model()->index(row, column, rootIndex());
    }
    return QTableView::moveCursor(action, modifiers);
}

void ManagedFilesTable::focusInEvent(QFocusEvent* event) {
    // The row comes back before the stock view would pick a first one of its own.
    if (away_.isValid() && !currentIndex().isValid() && selectionModel())
        selectionModel()->setCurrentIndex(away_, QItemSelectionModel::NoUpdate);
    away_ = QPersistentModelIndex();
    QTableView::focusInEvent(event);
}

void ManagedFilesTable::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    if (!selectionModel() || !currentIndex().isValid()) return;
    away_ = currentIndex();
    selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
}

}  // namespace tandril
