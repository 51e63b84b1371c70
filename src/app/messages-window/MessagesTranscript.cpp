#include "app/messages-window/MessagesTranscript.h"

#include "app/messages-window/MessagesLayout.h"
#include "app/messages-window/MessagesScrollEdges.h"
#include "app/messages-window/MessagesViewSupport.h"
#include "app/messages/MessagesModel.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/controls/LumoCanvasAccessibility.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/views/LumoResourceChip.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDrag>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>
#include <QUrl>

#include <utility>

namespace tandril {

using namespace lumo;
using namespace messagesview;

namespace {

using Row = MessagesTranscript::Row;
constexpr double tileMin = 72, tileMax = 220;
constexpr double fileRowWidth = 240, fileRowHeight = 40;
constexpr double ringSide = 40;
constexpr double asideMark = 24;

bool hasAttachments(const Row& r) { return !r.parts.empty() || !r.placeholders.empty(); }
// A message with attachments and no text shows its attachments alone.
bool showsBubble(const Row& r) { return !r.text.isEmpty() || r.truncated || !hasAttachments(r); }
QString shownText(const Row& r) { return r.truncated ? r.text + QChar(0x2026) : r.text; }
const std::optional<AttachmentState>& stateAt(const std::vector<std::optional<AttachmentState>>& list, std::size_t i) {
    static const std::optional<AttachmentState> none;
    return i < list.size() ? list[i] : none;
}
QString placeholderText(const QString& phone) {
    return q(AttachmentProblems::text(AttachmentProblem::updatePhone, "file", phone.toStdString()));
}
LumoSymbolName placeholderGlyph(const std::string& kind) {
    return kind == "photo" ? LumoSymbolName::objectPhoto : kind == "video" ? LumoSymbolName::objectFilm : LumoSymbolName::objectDocument;
}

class TranscriptCanvas : public QWidget {
public:
    explicit TranscriptCanvas(MessagesTranscript* owner) : owner_(owner) {
        spinner_.setInterval(50);
        QObject::connect(&spinner_, &QTimer::timeout, this, [this] {
            spin_ = (spin_ + 30) % 360;
            for (const auto& placed : placed_)
                for (const auto& tile : placed.tiles)
                    if (tile.spinning) update(tile.rect.toAlignedRect());
        });
        // A click previews only once no second click can make it a double click: the panel opened
        // at once would stand over the tile and take the second click, which must open the file.
        clickWait_.setSingleShot(true);
        QObject::connect(&clickWait_, &QTimer::timeout, this, [this] {
            const auto part = std::exchange(clicked_, std::nullopt);
            if (part && owner_->onPart) owner_->onPart(part->first, part->second, MessagesTranscript::PartAction::preview);
        });
    }
    struct Tile {
        QRectF rect;
        QRectF stop;       // the stop button while the full file comes; null otherwise
        QRectF tryAgain;   // the notice's "Try Again"; null otherwise
        QRectF saved;      // "Saved to …" under the tile; null until saved here
        QRectF reveal;     // its "Show in Files"
        bool visual = false;
        bool spinning = false;  // the thumbnail is still to come: the small mark turns
    };
    struct Placed {
        QRectF bubble;     // null when the message shows its attachments alone
        QRectF column;     // attachments and bubble
        QRectF aside;      // the time, the progress mark or the failure mark
        QRectF retry;      // the aside's "Try Again"; null when none
        std::vector<Tile> tiles;
        std::vector<QRectF> cards;
        std::size_t row;
        std::unique_ptr<QTextLayout> layout;
        QPointF textOrigin;
    };
    const std::vector<Placed>& placed() const { return placed_; }
    std::optional<std::pair<std::size_t, std::size_t>> hovered() const { return hovered_; }
    const MessagesTranscript* owner() const { return owner_; }
    double top() const { return top_; }
    void setTop(double top) { top_ = top; }

    std::optional<std::tuple<std::size_t, int, int>> selection() const {
        if (!selection_ || selection_->anchor == selection_->cursor) return std::nullopt;
        return std::make_tuple(selection_->row, std::min(selection_->anchor, selection_->cursor),
                               std::max(selection_->anchor, selection_->cursor));
    }
    QString selectedText() const {
        const auto s = selection();
        if (!s || std::get<0>(*s) >= owner_->rows().size()) return {};
        const QString text = shownText(owner_->rows()[std::get<0>(*s)]);
        return text.mid(std::get<1>(*s), std::get<2>(*s) - std::get<1>(*s));
    }
    void dropSelectionIfGone() {
        if (selection_ && (selection_->row >= owner_->rows().size() || shownText(owner_->rows()[selection_->row]) != selection_->text))
            selection_.reset();
    }

    static lumo::LumoCanvasItem item_(QAccessible::Role role, QString name, const QRectF& rect, QString description = {}) {
        lumo::LumoCanvasItem item;
        item.role = role;
        item.name = std::move(name);
        item.rect = rect.toAlignedRect();
        item.description = std::move(description);
        return item;
    }
    // What a screen reader reads: each day heading, bubble, tile, card and control where it is painted.
    std::vector<lumo::LumoCanvasItem> accessibleItems() const {
        std::vector<lumo::LumoCanvasItem> items;
        const auto& rows = owner_->rows();
        for (const auto& placed : placed_) {
            const auto& row = rows[placed.row];
            lumo::LumoCanvasItem item;
            item.role = row.kind == Row::Kind::chip ? QAccessible::Heading : QAccessible::ListItem;
            item.name = MessagesTranscript::spoken(row);
            item.rect = (placed.bubble.isNull() ? placed.column : placed.bubble).toAlignedRect();
            items.push_back(std::move(item));
            for (std::size_t k = 0; k < placed.tiles.size() && k < row.parts.size(); ++k) {
                const auto& tile = placed.tiles[k];
                const auto& part = row.parts[k];
                auto tileItem = item_(QAccessible::Button,
                                      MessagesTranscript::tileLabel(part, stateAt(row.previews, k), stateAt(row.originals, k), owner_->phoneName),
                                      tile.rect, MessagesTranscript::tileHelp(part, stateAt(row.originals, k), owner_->phoneName));
                tileItem.actions = {QStringLiteral("Quick Look")};
                tileItem.key = QVariantList{qlonglong(row.messageId), qlonglong(part.id)};
                items.push_back(std::move(tileItem));
                if (!tile.stop.isNull())
                    items.push_back(item_(QAccessible::Button, QStringLiteral("Stop getting the ") + q(part.kindWord()), tile.stop,
                                          QStringLiteral("Stop")));
                if (!tile.tryAgain.isNull())
                    items.push_back(item_(QAccessible::Button, QStringLiteral("Try Again"), tile.tryAgain));
                if (!tile.saved.isNull())
                    items.push_back(item_(QAccessible::StaticText, row.savedNotes[k], tile.saved));
                if (!tile.reveal.isNull())
                    items.push_back(item_(QAccessible::Button, QStringLiteral("Show in Files"), tile.reveal));
            }
            for (const auto& card : placed.cards)
                items.push_back(item_(QAccessible::StaticText, placeholderText(owner_->phoneName), card));
            if (!placed.retry.isNull())
                items.push_back(item_(QAccessible::Button, QStringLiteral("Try Again"), placed.retry));
            else if (row.failed)
                items.push_back(item_(QAccessible::StaticText, row.status, placed.aside));
            else if (row.sending)
                items.push_back(item_(QAccessible::ProgressBar, QStringLiteral("Sending"), placed.aside));
        }
        return items;
    }

    // The aside's width: the failure mark (and its retry), the progress mark, or the time.
    static double asideWidth(const Row& r) {
        if (r.failed) return asideMark + (r.retry ? 4 + asideMark : 0);
        if (r.sending) return asideMark;
        if (!r.time.isEmpty()) return std::ceil(LumoText::width(r.time, LumoType::caption())) + 1;
        return 0;
    }

    void relayout(int width, int viewportHeight) {
        placed_.clear();
        // The column is at most 720 points wide, centred, 20 points in from either side.
        const double column = std::max(80.0, std::min(LumoLayout::chatThreadMax, width - 2 * LumoSpace::space20));
        const double left = (width - column) / 2, right = left + column;
        double y = top_;
        const QFont font = LumoText::font(LumoType::secondary());
        const auto& rows = owner_->rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            Placed placed;
            placed.row = i;
            if (r.kind == Row::Kind::chip) {
                const double h = LumoText::height(LumoType::caption(), 1, LumoFontWeight::medium);
                y += LumoSpace::space12;
                placed.bubble = QRectF(left, y, column, h);
                placed.column = placed.bubble;
                y += h + LumoSpace::space4 + LumoSpace::space4;
                placed_.push_back(std::move(placed));
                continue;
            }
            const double aside = asideWidth(r);
            const double room = std::max(40.0, column - LumoSpace::space48 - (aside > 0 ? aside + LumoSpace::space8 : 0));
            double x0 = r.outgoing ? right : left;  // the column's edge on the sender's side
            double cy = y, colWidth = 0;
            for (std::size_t k = 0; k < r.parts.size(); ++k) {
                const SmsPart& part = r.parts[k];
                Tile tile;
                tile.visual = part.isVisual();
                QSizeF size = tile.visual ? MessagesTranscript::tileSize(stateAt(r.previews, k)) : QSizeF(fileRowWidth, fileRowHeight);
                size.setWidth(std::min(size.width(), room));
                tile.rect = QRectF(r.outgoing ? x0 - size.width() : x0, cy, size.width(), size.height());
                const auto& original = stateAt(r.originals, k);
                if (original && original->isLoading()) {
                    if (tile.visual)
                        tile.stop = QRectF(tile.rect.center() - QPointF(ringSide / 2, ringSide / 2), QSizeF(ringSide, ringSide));
                    else
                        tile.stop = QRectF(tile.rect.right() - 28, tile.rect.center().y() - 12, 24, 24);
                }
                const auto& preview = stateAt(r.previews, k);
                // A thumbnail that came but does not decode is the general problem, which a new try
                // may mend.
                const bool undecodable = tile.visual && preview && std::holds_alternative<AttachmentState::Preview>(preview->value) &&
                                         !thumbnail(r, k);
                tile.spinning = tile.visual && !undecodable && (!preview || (!preview->problem() && !std::holds_alternative<AttachmentState::Preview>(preview->value)));
                if (tile.visual && !tile.stop.isValid() &&
                    (undecodable || (preview && preview->problem() && *preview->problem() != AttachmentProblem::noPreview &&
                                     AttachmentProblems::retryable(*preview->problem())))) {
                    const double w = LumoText::width(QStringLiteral("Try Again"), LumoType::caption()) + 4;
                    tile.tryAgain = QRectF(tile.rect.center().x() - w / 2, tile.rect.bottom() - 12 - 18, w, 18);
                }
                colWidth = std::max(colWidth, size.width());
                cy += size.height() + LumoSpace::space4;
                if (k < r.savedNotes.size() && !r.savedNotes[k].isEmpty()) {
                    // The note under the attachment, on the sender's side like it.
                    const double h = LumoText::height(LumoType::caption());
                    const double textWidth = std::ceil(LumoText::width(r.savedNotes[k], LumoType::caption())) + 1;
                    const double linkWidth = r.canReveal ? std::ceil(LumoText::width(QStringLiteral("Show in Files"), LumoType::caption())) + 1 : 0;
                    const double width = textWidth + (r.canReveal ? LumoSpace::space4 + linkWidth : 0);
                    const double x = r.outgoing ? x0 - width : x0;
                    tile.saved = QRectF(x, cy, textWidth, h);
                    if (r.canReveal) tile.reveal = QRectF(x + textWidth + LumoSpace::space4, cy, linkWidth, h);
                    colWidth = std::max(colWidth, width);
                    cy += h + LumoSpace::space4;
                }
                placed.tiles.push_back(tile);
            }
            const QString phoneText = placeholderText(owner_->phoneName);
            for (std::size_t k = 0; k < r.placeholders.size(); ++k) {
                const double textRoom = std::max(20.0, room - 12 - 16 - 8 - 12);
                const QRectF bound = QFontMetricsF(LumoText::font(LumoType::caption()))
                                         .boundingRect(QRectF(0, 0, textRoom, 1e6), Qt::TextWordWrap, phoneText);
                const QSizeF size(std::ceil(bound.width()) + 12 + 16 + 8 + 12, std::max(16.0, std::ceil(bound.height())) + 16);
                placed.cards.push_back(QRectF(r.outgoing ? x0 - size.width() : x0, cy, size.width(), size.height()));
                colWidth = std::max(colWidth, size.width());
                cy += size.height() + LumoSpace::space4;
            }
            if (showsBubble(r)) {
                // Laid out once per text and width: plain text, never markup. Line breaks become the
                // layout's own separator, one unit for one, so link ranges keep their places.
                QString shown = shownText(r);
                shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
                auto layout = std::make_unique<QTextLayout>(shown, font);
                QList<QTextLayout::FormatRange> formats;
                const QColor ink = linkInk(r);
                for (const auto& link : r.links) {
                    // A link whose range runs past the text stays plain; the others keep their indices.
                    if (!MessagesTranscript::linkFits(link, r.text)) continue;
                    QTextLayout::FormatRange range;
                    range.start = int(link.range.location);
                    range.length = int(link.range.length);
                    range.format.setFontUnderline(true);
                    range.format.setForeground(ink);
                    formats.push_back(range);
                }
                layout->setFormats(formats);
                QTextOption option;
                option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
                layout->setTextOption(option);
                layout->beginLayout();
                double h = 0, w = 0;
                while (true) {
                    QTextLine line = layout->createLine();
                    if (!line.isValid()) break;
                    line.setLineWidth(room - 2 * LumoSpace::space12);
                    line.setPosition(QPointF(0, h));
                    h += line.height();
                    w = std::max(w, line.naturalTextWidth());
                }
                layout->endLayout();
                if (r.text.isEmpty() && !r.truncated) h = QFontMetricsF(font).height();
                const QSizeF size(std::ceil(w) + 2 * LumoSpace::space12, std::ceil(h) + 12);
                placed.bubble = QRectF(QPointF(r.outgoing ? x0 - size.width() : x0, cy), size);
                placed.textOrigin = placed.bubble.topLeft() + QPointF(LumoSpace::space12, 6);
                placed.layout = std::move(layout);
                colWidth = std::max(colWidth, size.width());
                cy += size.height();
            } else {
                cy -= LumoSpace::space4;
            }
            placed.column = QRectF(r.outgoing ? x0 - colWidth : x0, y, colWidth, cy - y);
            if (aside > 0) {
                // Level with the column's foot, 8 points from it on the side away from the sender.
                const double h = r.failed || r.sending ? asideMark : LumoText::height(LumoType::caption()) + LumoSpace::space4;
                const double ax = r.outgoing ? placed.column.left() - LumoSpace::space8 - aside : placed.column.right() + LumoSpace::space8;
                placed.aside = QRectF(ax, cy - h, aside, h);
                if (r.failed && r.retry)
                    placed.retry = QRectF(placed.aside.right() - asideMark, placed.aside.top(), asideMark, asideMark);
            }
            y = cy + LumoSpace::space4;
            placed_.push_back(std::move(placed));
        }
        height_ = int(std::ceil(y + LumoSpace::space8));
        // Bottom-anchored: a short transcript sits at the foot of the pane, next to the composer.
        const double lift = std::max(0, viewportHeight - height_);
        liftBy_ = lift;
        for (auto& placed : placed_) {
            const QPointF by(0, lift);
            for (QRectF* r : {&placed.bubble, &placed.column, &placed.aside, &placed.retry})
                if (!r->isNull()) r->translate(by);
            placed.textOrigin += by;
            for (auto& tile : placed.tiles)
                for (QRectF* r : {&tile.rect, &tile.stop, &tile.tryAgain, &tile.saved, &tile.reveal})
                    if (!r->isNull()) r->translate(by);
            for (auto& card : placed.cards) card.translate(by);
        }
        height_ = std::max(height_, viewportHeight);
        dropSelectionIfGone();
        // The loading marks turn while any thumbnail is still to come.
        bool spinning = false;
        for (const auto& placed : placed_)
            for (const auto& tile : placed.tiles) spinning = spinning || tile.spinning;
        if (spinning && !spinner_.isActive()) spinner_.start();
        if (!spinning) spinner_.stop();
    }
    int spinAngle() const { return spin_; }
    bool spinning() const { return spinner_.isActive(); }
    int contentHeight() const { return height_; }
    double lift() const { return liftBy_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF visible = event->rect();
        const auto& rows = owner_->rows();
        for (const auto& placed : placed_) {
            // Only what lies near the viewport is painted.
            if (placed.column.bottom() + 20 < visible.top() || placed.column.top() - 20 > visible.bottom()) continue;
            const auto& r = rows[placed.row];
            if (r.kind == Row::Kind::chip) {
                LumoText::draw(p, placed.bubble, r.text, LumoType::caption(), token(LumoColor::ink2()), Qt::AlignCenter, 1,
                               LumoFontWeight::medium);
                continue;
            }
            for (std::size_t k = 0; k < placed.tiles.size() && k < r.parts.size(); ++k) {
                paintTile(p, r, k, placed.tiles[k]);
                if (!placed.tiles[k].saved.isNull()) {
                    LumoText::draw(p, placed.tiles[k].saved, r.savedNotes[k], LumoType::caption(), token(LumoColor::ink3()));
                    if (!placed.tiles[k].reveal.isNull())
                        LumoText::draw(p, placed.tiles[k].reveal, QStringLiteral("Show in Files"), LumoType::caption(),
                                       token(LumoColor::keyInk()));
                }
            }
            for (std::size_t k = 0; k < placed.cards.size() && k < r.placeholders.size(); ++k) paintCard(p, r.placeholders[k], placed.cards[k]);
            if (!placed.bubble.isNull()) paintBubble(p, placed, r);
            paintAside(p, placed, r);
        }
    }

    void paintBubble(QPainter& p, const Placed& placed, const Row& r) {
        p.save();
        // A message waiting in the phone's queue is dimmed, its text and links with it.
        if (r.queued) p.setOpacity(LumoNumber::stateDisabledOpacity);
        // Ours on the accent fill with its own ink (never a text ink as the fill), theirs on the pane.
        const LumoGlassTheme theme = LumoEnvironment::of(this).theme;
        p.setPen(Qt::NoPen);
        p.setBrush(r.outgoing ? theme.key() : token(LumoColor::float_()));
        p.drawRoundedRect(placed.bubble, LumoRadius::md, LumoRadius::md);
        if (!r.outgoing) {
            p.setPen(QPen(token(LumoColor::paneRim()), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(placed.bubble.adjusted(0.5, 0.5, -0.5, -0.5), LumoRadius::md, LumoRadius::md);
        }
        p.setPen(r.outgoing ? theme.onKey() : token(LumoColor::ink()));
        QList<QTextLayout::FormatRange> extra;
        // The link under the pointer gets a light fill of its own colour; the layout keeps its formats.
        if (hovered_ && hovered_->first == placed.row && hovered_->second < r.links.size() &&
            MessagesTranscript::linkFits(r.links[hovered_->second], r.text)) {
            const auto& link = r.links[hovered_->second];
            QTextLayout::FormatRange range;
            range.start = int(link.range.location);
            range.length = int(link.range.length);
            QColor fill = linkInk(r);
            fill.setAlphaF(0.14f);
            range.format.setBackground(fill);
            range.format.setForeground(linkInk(r));
            extra.push_back(range);
        }
        if (const auto s = selection(); s && std::get<0>(*s) == placed.row) {
            QTextLayout::FormatRange range;
            range.start = std::get<1>(*s);
            range.length = std::get<2>(*s) - std::get<1>(*s);
            // The house's selection: a light wash on the accent, the key tint on the pane; the text
            // keeps its own ink.
            range.format.setBackground(r.outgoing ? QColor(255, 255, 255, 110) : theme.keyTint());
            range.format.setForeground(r.outgoing ? theme.onKey() : token(LumoColor::ink()));
            extra.push_back(range);
        }
        placed.layout->draw(&p, placed.textOrigin, extra);
        p.restore();
    }

    void paintAside(QPainter& p, const Placed& placed, const Row& r) {
        if (placed.aside.isNull()) return;
        if (r.failed) {
            const QRectF mark(placed.aside.topLeft(), QSizeF(asideMark, asideMark));
            LumoSymbol::paint(p, mark.adjusted(4, 4, -4, -4), LumoSymbolName::statusWarning, 1.75, token(LumoColor::warningText()));
            if (!placed.retry.isNull()) {
                p.setPen(Qt::NoPen);
                p.setBrush(token(LumoColor::tone()));
                p.drawEllipse(placed.retry);
                LumoSymbol::paint(p, placed.retry.adjusted(6, 6, -6, -6), LumoSymbolName::actionSync, 1.75, token(LumoColor::ink2()));
            }
        } else if (r.sending) {
            QPen pen(token(LumoColor::ink3()), 2);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            p.drawArc(placed.aside.adjusted(6, 6, -6, -6), 90 * 16, -270 * 16);
        } else if (!r.time.isEmpty()) {
            LumoText::draw(p, placed.aside.adjusted(0, 0, 0, -LumoSpace::space4), r.time, LumoType::caption(),
                           token(LumoColor::ink3()), Qt::AlignLeft | Qt::AlignBottom);
        }
    }

    void paintCard(QPainter& p, const std::string& kind, const QRectF& card) {
        p.setPen(Qt::NoPen);
        p.setBrush(token(LumoColor::float_()));
        p.drawRoundedRect(card, LumoRadius::md, LumoRadius::md);
        LumoSymbol::paint(p, QRectF(card.left() + 12, card.center().y() - 8, 16, 16), placeholderGlyph(kind), 1.75,
                          token(LumoColor::ink3()));
        p.setFont(LumoText::font(LumoType::caption()));
        p.setPen(token(LumoColor::ink2()));
        p.drawText(QRectF(card.left() + 12 + 16 + 8, card.top() + 8, card.width() - 12 - 16 - 8 - 12, card.height() - 16),
                   Qt::TextWordWrap | Qt::AlignVCenter | Qt::AlignLeft, placeholderText(owner_->phoneName));
    }

    // The thumbnail's picture, decoded once per set of bytes.
    const QImage* thumbnail(const Row& r, std::size_t k) {
        const auto& preview = stateAt(r.previews, k);
        const auto* shown = preview ? std::get_if<AttachmentState::Preview>(&preview->value) : nullptr;
        if (!shown) return nullptr;
        auto& cached = thumbnails_[{r.messageId, r.parts[k].id}];
        if (cached.first != shown->preview.image) {
            cached.first = shown->preview.image;
            cached.second = QImage::fromData(reinterpret_cast<const uchar*>(cached.first.data()), int(cached.first.size()));
        }
        return cached.second.isNull() ? nullptr : &cached.second;
    }

    void paintNotice(QPainter& p, const QRectF& tile, AttachmentProblem problem, const SmsPart& part, bool retry) {
        const LumoSymbolName glyph = problem == AttachmentProblem::unreachable   ? LumoSymbolName::statusWifiSlash
                                     : problem == AttachmentProblem::updatePhone ? LumoSymbolName::actionDownload
                                     : part.isVideo()                            ? LumoSymbolName::objectFilm
                                                                                 : LumoSymbolName::objectPhoto;
        const QRectF inner = tile.adjusted(12, 12, -12, -12);
        const double trailing = retry ? 18 + 8 : 0;
        const QString sentence = q(AttachmentProblems::text(problem, part.kindWord(), owner_->phoneName.toStdString()));
        p.setFont(LumoText::font(LumoType::caption()));
        const QRectF bound = p.fontMetrics().boundingRect(inner.toRect(), Qt::TextWordWrap | Qt::AlignHCenter, sentence);
        const double total = 20 + 8 + bound.height() + trailing;
        double y = inner.top() + std::max(0.0, (inner.height() - total) / 2);
        LumoSymbol::paint(p, QRectF(inner.center().x() - 10, y, 20, 20), glyph, 1.75, token(LumoColor::ink3()));
        y += 28;
        p.setPen(token(LumoColor::ink2()));
        p.drawText(QRectF(inner.left(), y, inner.width(), bound.height()), Qt::TextWordWrap | Qt::AlignHCenter, sentence);
        if (retry) {
            const double w = LumoText::width(QStringLiteral("Try Again"), LumoType::caption()) + 4;
            LumoText::draw(p, QRectF(tile.center().x() - w / 2, tile.bottom() - 12 - 18, w, 18), QStringLiteral("Try Again"),
                           LumoType::caption(), token(LumoColor::keyInk()), Qt::AlignCenter);
        }
    }

    void paintTile(QPainter& p, const Row& r, std::size_t k, const Tile& tile) {
        const SmsPart& part = r.parts[k];
        const auto& preview = stateAt(r.previews, k);
        const auto& original = stateAt(r.originals, k);
        const QString phone = owner_->phoneName;
        if (!tile.visual) {
            // The file row: the kind's glyph, the name and the detail line, with Stop while it comes.
            p.setPen(Qt::NoPen);
            p.setBrush(token(LumoColor::tone()));
            p.drawRoundedRect(tile.rect, LumoRadius::sm, LumoRadius::sm);
            const QString name = q(AttachmentCache::fileName(part));
            LumoSymbol::paint(p, QRectF(tile.rect.left() + 10, tile.rect.center().y() - 10, 20, 20),
                              LumoResourceKinds::symbol(LumoResourceKinds::forFile(name)), 1.5, token(LumoColor::ink2()));
            const double textRight = tile.stop.isNull() ? tile.rect.right() - 8 : tile.stop.left() - 4;
            LumoText::draw(p, QRectF(tile.rect.left() + 38, tile.rect.top() + 3, textRight - tile.rect.left() - 38, 20), name,
                           LumoType::secondary(), token(LumoColor::ink()));
            LumoText::draw(p, QRectF(tile.rect.left() + 38, tile.rect.top() + 21, textRight - tile.rect.left() - 38, 16),
                           MessagesTranscript::fileDetail(part, original, phone), LumoType::caption(), token(LumoColor::ink3()));
            if (!tile.stop.isNull()) {
                p.setBrush(token(LumoColor::float_()));
                p.drawEllipse(tile.stop);
                LumoSymbol::paint(p, QRectF(tile.stop.center() - QPointF(6, 6), QSizeF(12, 12)), LumoSymbolName::navClose, 2.0,
                                  token(LumoColor::ink2()));
            }
            return;
        }
        p.save();
        QPainterPath clip;
        clip.addRoundedRect(tile.rect, LumoRadius::md, LumoRadius::md);
        p.setClipPath(clip);
        QColor wash = token(LumoColor::ink());
        wash.setAlphaF(0.06f);
        p.fillRect(tile.rect, token(LumoColor::float_()));
        p.fillRect(tile.rect, wash);
        const auto* shown = preview ? std::get_if<AttachmentState::Preview>(&preview->value) : nullptr;
        if (shown) {
            if (const QImage* image = thumbnail(r, k)) {
                // Scaled to fill, keeping its proportions, cut to the tile.
                const QSizeF scaled = QSizeF(image->size()).scaled(tile.rect.size(), Qt::KeepAspectRatioByExpanding);
                const QRectF target(tile.rect.center() - QPointF(scaled.width() / 2, scaled.height() / 2), scaled);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawImage(target, *image);
            } else {
                paintNotice(p, tile.rect, AttachmentProblem::unreachable, part, !tile.tryAgain.isNull());
            }
            if (part.isVideo()) {
                // The badge in the bottom leading corner: the play glyph and the length when known.
                const QString length = shown->preview.durationMs ? MessagesTranscript::duration(*shown->preview.durationMs) : QString();
                const double textWidth = length.isEmpty() ? 0 : LumoText::width(length, LumoType::caption()) + 4;
                const double h = 3 + LumoText::height(LumoType::caption()) + 3;
                const QRectF badge(tile.rect.left() + 8, tile.rect.bottom() - 8 - h, 8 + 10 + textWidth + 8, h);
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, 140));
                p.drawRoundedRect(badge, h / 2, h / 2);
                LumoSymbol::paint(p, QRectF(badge.left() + 8, badge.center().y() - 5, 10, 10), LumoSymbolName::audioPlayFill, 2.0,
                                  QColor(Qt::white));
                if (!length.isEmpty())
                    LumoText::draw(p, QRectF(badge.left() + 8 + 10 + 4, badge.top(), textWidth, h), length, LumoType::caption(),
                                   QColor(Qt::white));
            }
        } else if (const auto* problem = preview ? preview->problem() : nullptr; problem && *problem != AttachmentProblem::noPreview) {
            paintNotice(p, tile.rect, *problem, part, !tile.tryAgain.isNull());
        } else if (problem) {
            LumoSymbol::paint(p, QRectF(tile.rect.center() - QPointF(12, 12), QSizeF(24, 24)),
                              part.isVideo() ? LumoSymbolName::objectFilm : LumoSymbolName::objectPhoto, 1.75, token(LumoColor::ink3()));
        } else {
            QPen pen(token(LumoColor::ink2()), 2);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            p.drawArc(QRectF(tile.rect.center() - QPointF(8, 8), QSizeF(16, 16)), (90 - spin_) * 16, -270 * 16);
        }
        if (!tile.stop.isNull()) {
            // The full file's progress ring, with its stop button in the middle.
            const auto* loading = original ? std::get_if<AttachmentState::Loading>(&original->value) : nullptr;
            const double fraction = std::clamp(loading && loading->fraction ? *loading->fraction : 0.0, 0.03, 1.0);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0, 0, 0, 115));
            p.drawEllipse(tile.stop);
            const QRectF ring = tile.stop.adjusted(5, 5, -5, -5);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(255, 255, 255, 77), 3));
            p.drawEllipse(ring);
            QPen arc(QColor(Qt::white), 3);
            arc.setCapStyle(Qt::RoundCap);
            p.setPen(arc);
            p.drawArc(ring, 90 * 16, -int(fraction * 360 * 16));
            LumoSymbol::paint(p, QRectF(tile.stop.center() - QPointF(6, 6), QSizeF(12, 12)), LumoSymbolName::navClose, 2.0,
                              QColor(Qt::white));
        }
        p.restore();
        if (focusedPart_ && focusedPart_->first == r.messageId && focusedPart_->second.id == part.id && hasFocus()) {
            p.setPen(QPen(token(LumoColor::keyInk()), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(tile.rect.adjusted(1, 1, -1, -1), LumoRadius::md - 1, LumoRadius::md - 1);
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        pressed_.reset();
        const QPointF at = event->position();
        for (const auto& placed : placed_) {
            const auto& r = owner_->rows()[placed.row];
            for (std::size_t k = 0; k < placed.tiles.size() && k < r.parts.size(); ++k) {
                if (placed.tiles[k].stop.contains(at)) {
                    if (owner_->onPart) owner_->onPart(r.messageId, r.parts[k], MessagesTranscript::PartAction::cancel);
                    return;
                }
                if (placed.tiles[k].tryAgain.contains(at)) {
                    if (owner_->onPart) owner_->onPart(r.messageId, r.parts[k], MessagesTranscript::PartAction::retryPreview);
                    return;
                }
                if (placed.tiles[k].reveal.contains(at)) {
                    if (owner_->onPart) owner_->onPart(r.messageId, r.parts[k], MessagesTranscript::PartAction::showInFolder);
                    return;
                }
            }
            if (placed.retry.contains(at)) {
                if (owner_->onRow) owner_->onRow(r, MessagesTranscript::RowAction::retry);
                return;
            }
        }
        if (const auto part = partAt(at)) {
            // A click previews on release; a move past the drag distance drags the file out instead.
            pressed_ = part;
            pressAt_ = event->position().toPoint();
            return;
        }
        const auto hit = linkAt(at);
        if (!hit) {
            // A press on a bubble's text starts a selection there; anywhere else clears it.
            selection_.reset();
            if (const auto text = textAt(at)) selection_ = Selection{text->first, text->second, text->second, shownText(owner_->rows()[text->first])};
            update();
            return;
        }
        const auto& row = owner_->rows()[hit->first];
        const MessageLink& link = row.links[hit->second];
        if (link.kind == MessageLink::Kind::phone) {
            // A phone number offers its menu under the clicked character rather than dialling at once.
            showLinkMenu(link, mapToGlobal(charBelow(hit->first, int(link.range.location))));
            return;
        }
        if (owner_->onLink) owner_->onLink(link);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!(event->buttons() & Qt::LeftButton)) {
            setHovered(linkAt(event->position()));
            return;
        }
        if (selection_ && !pressed_) {
            if (const auto at = positionIn(selection_->row, event->position())) {
                selection_->cursor = *at;
                update();
            }
            return;
        }
        if (!pressed_) return;
        if ((event->position().toPoint() - pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
        const auto part = *pressed_;
        pressed_.reset();
        if (!owner_->makeDrag) return;
        if (QMimeData* data = owner_->makeDrag(part.first, part.second)) {
            auto* drag = new QDrag(this);
            drag->setMimeData(data);
            drag->exec(Qt::CopyAction);
        }
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->matches(QKeySequence::Copy) && selection()) {
            if (owner_->onCopy) owner_->onCopy(selectedText());
            return;
        }
        // Space previews the tile last clicked (or the last tile of the transcript), as a click does.
        if (event->key() != Qt::Key_Space || event->isAutoRepeat()) return QWidget::keyPressEvent(event);
        auto part = focusedPart_;
        if (!part) {
            const auto& rows = owner_->rows();
            for (auto it = rows.rbegin(); it != rows.rend() && !part; ++it)
                if (!it->parts.empty()) part = std::make_pair(it->messageId, it->parts.back());
        }
        if (part && owner_->onPart) owner_->onPart(part->first, part->second, MessagesTranscript::PartAction::preview);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !pressed_) return;
        const auto part = *pressed_;
        pressed_.reset();
        focusedPart_ = part;
        update();
        clicked_ = part;
        clickWait_.start(QApplication::doubleClickInterval());
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        // The double click opens the file in place of the first click's preview.
        clickWait_.stop();
        clicked_.reset();
        pressed_.reset();
        if (event->button() != Qt::LeftButton) return;
        if (const auto part = partAt(event->position()); part && owner_->onPart)
            owner_->onPart(part->first, part->second, MessagesTranscript::PartAction::open);
    }
    void leaveEvent(QEvent* event) override {
        setHovered(std::nullopt);
        QWidget::leaveEvent(event);
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::ToolTip) {
            const auto* help = static_cast<QHelpEvent*>(event);
            const QString text = helpAt(help->pos());
            if (!text.isEmpty()) {
                QToolTip::showText(help->globalPos(), lumo::plainToolTipText(text), this);
            } else {
                QToolTip::hideText();
                event->ignore();
            }
            return true;
        }
        return QWidget::event(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        // On a link its own menu alone; elsewhere the bubble's or the tile's.
        if (const auto hit = linkAt(event->pos())) {
            showLinkMenu(owner_->rows()[hit->first].links[hit->second], event->globalPos());
            return;
        }
        const auto part = partAt(event->pos());
        if (!part) {
            const auto row = rowAt(event->pos());
            if (!row || !owner_->onRow) return;
            QMenu menu(this);
            houseMenu(menu);
            // With text selected in this bubble, copying the selection comes first.
            if (const auto s = selection(); s && std::get<0>(*s) == *row) {
                const QString selected = selectedText();
                menu.addAction(QStringLiteral("Copy Selection"), this, [this, selected] {
                    if (owner_->onCopy) owner_->onCopy(selected);
                });
            }
            const Row chosen = owner_->rows()[*row];
            for (const auto& [title, action] : MessagesTranscript::rowMenu(chosen))
                menu.addAction(title, this, [this, chosen, action = action] { owner_->onRow(chosen, action); });
            menu.exec(event->globalPos());
            return;
        }
        if (!owner_->onPart) return;
        QMenu menu(this);
        houseMenu(menu);
        const bool saved = owner_->savedTo && owner_->savedTo(part->first, part->second);
        for (const auto& [title, action] : MessagesTranscript::partMenu(saved)) {
            if (title.isEmpty()) {
                menu.addSeparator();
                continue;
            }
            menu.addAction(title, this, [this, part, action = action] { owner_->onPart(part->first, part->second, action); });
        }
        menu.exec(event->globalPos());
    }

private:
    struct Selection {
        std::size_t row;
        int anchor;
        int cursor;
        QString text;  // the text it was made in: a changed text drops it
    };
    static QColor linkInk(const Row& r) { return r.outgoing ? token(LumoColor::onKey()) : token(LumoColor::keyInk()); }
    void setHovered(std::optional<std::pair<std::size_t, std::size_t>> hit) {
        if (hit == hovered_) return;
        hovered_ = hit;
        if (hit) setCursor(Qt::PointingHandCursor);
        else unsetCursor();
        update();
    }
    // The tooltip of what lies under the pointer.
    QString helpAt(QPointF at) const {
        if (const auto hit = linkAt(at)) return q(owner_->rows()[hit->first].links[hit->second].help());
        const auto& rows = owner_->rows();
        for (const auto& placed : placed_) {
            const auto& r = rows[placed.row];
            for (std::size_t k = 0; k < placed.tiles.size() && k < r.parts.size(); ++k) {
                if (placed.tiles[k].stop.contains(at)) return QStringLiteral("Stop");
                if (placed.tiles[k].tryAgain.contains(at)) return QStringLiteral("Try Again");
                if (placed.tiles[k].rect.contains(at)) return MessagesTranscript::tileHelp(r.parts[k], stateAt(r.originals, k), owner_->phoneName);
            }
            if (placed.retry.contains(at)) return QStringLiteral("Try Again");
            if (placed.aside.contains(at)) {
                if (r.failed) return r.status;
                if (r.sending) return QStringLiteral("Sending");
                if (r.queued) return QStringLiteral("Queued on Android");
            }
            if (r.truncated && placed.bubble.contains(at)) return QStringLiteral("Shortened; the full text is on Android");
        }
        return {};
    }
    // Left-aligned with the character at `at` of a row's text, 4 points below its line.
    QPoint charBelow(std::size_t row, int at) const {
        for (const auto& placed : placed_) {
            if (placed.row != row || !placed.layout) continue;
            const QTextLine line = placed.layout->lineForTextPosition(at);
            if (!line.isValid()) break;
            return (placed.textOrigin + QPointF(line.cursorToX(at), line.y() + line.height() + 4)).toPoint();
        }
        return {};
    }
    void showLinkMenu(const MessageLink& link, QPoint global) {
        QMenu menu(this);
        houseMenu(menu);
        for (const auto& [title, action] : MessagesTranscript::linkMenu(link, owner_->phoneName)) {
            if (action == MessagesTranscript::LinkAction::separator) {
                menu.addSeparator();
                continue;
            }
            menu.addAction(title, this, [this, link, action = action] {
                if (owner_->onLinkAction) owner_->onLinkAction(link, action);
            });
        }
        menu.exec(global);
    }

    std::optional<std::size_t> rowAt(QPointF at) const {
        const auto& rows = owner_->rows();
        for (const auto& placed : placed_)
            if (placed.layout && placed.bubble.contains(at) && rows[placed.row].kind != Row::Kind::chip) return placed.row;
        return std::nullopt;
    }
    // The position in a row's text nearest the point, clamped to the text's lines.
    std::optional<int> positionIn(std::size_t row, QPointF at) const {
        for (const auto& placed : placed_) {
            if (placed.row != row || !placed.layout || placed.layout->lineCount() == 0) continue;
            const QPointF local = at - placed.textOrigin;
            int index = 0;
            for (int i = 0; i < placed.layout->lineCount(); ++i)
                if (local.y() >= placed.layout->lineAt(i).y()) index = i;
            if (local.y() < 0) return 0;
            const QTextLine last = placed.layout->lineAt(placed.layout->lineCount() - 1);
            if (local.y() > last.y() + last.height()) return last.textStart() + last.textLength();
            return placed.layout->lineAt(index).xToCursor(local.x(), QTextLine::CursorBetweenCharacters);
        }
        return std::nullopt;
    }
    std::optional<std::pair<std::size_t, int>> textAt(QPointF at) const {
        const auto row = rowAt(at);
        if (!row) return std::nullopt;
        const auto position = positionIn(*row, at);
        if (!position) return std::nullopt;
        return std::make_pair(*row, *position);
    }
    std::optional<std::pair<std::int64_t, SmsPart>> partAt(QPointF at) const {
        const auto& rows = owner_->rows();
        for (const auto& placed : placed_)
            for (std::size_t k = 0; k < placed.tiles.size() && k < rows[placed.row].parts.size(); ++k)
                if (placed.tiles[k].rect.contains(at)) return std::make_pair(rows[placed.row].messageId, rows[placed.row].parts[k]);
        return std::nullopt;
    }
    std::optional<std::pair<std::size_t, std::size_t>> linkAt(QPointF at) const {
        const auto& rows = owner_->rows();
        for (const auto& placed : placed_) {
            if (!placed.layout || !placed.bubble.contains(at)) continue;
            const QPointF local = at - placed.textOrigin;
            for (int i = 0; i < placed.layout->lineCount(); ++i) {
                const QTextLine line = placed.layout->lineAt(i);
                if (local.y() < line.y() || local.y() >= line.y() + line.height()) continue;
                if (local.x() > line.naturalTextWidth()) return std::nullopt;
                const int position = line.xToCursor(local.x(), QTextLine::CursorOnCharacter);
                const auto& r = rows[placed.row];
                for (std::size_t k = 0; k < r.links.size(); ++k) {
                    const auto& link = r.links[k];
                    if (!MessagesTranscript::linkFits(link, r.text)) continue;
                    if (position >= int(link.range.location) && position < int(link.range.location + link.range.length))
                        return std::make_pair(placed.row, k);
                }
            }
        }
        return std::nullopt;
    }

    MessagesTranscript* owner_;
    std::vector<Placed> placed_;
    std::optional<std::pair<std::int64_t, SmsPart>> pressed_;
    std::optional<std::pair<std::int64_t, SmsPart>> focusedPart_;
    std::optional<std::pair<std::size_t, std::size_t>> hovered_;
    std::optional<Selection> selection_;
    std::map<std::pair<std::int64_t, std::int64_t>, std::pair<Bytes, QImage>> thumbnails_;
    QPoint pressAt_;
    std::optional<std::pair<std::int64_t, SmsPart>> clicked_;  // the click waiting to preview
    QTimer clickWait_;
    int height_ = 0;
    double top_ = LumoSpace::space8;
    double liftBy_ = 0;
    QTimer spinner_;
    int spin_ = 0;
};

}  // namespace

QString MessagesTranscript::spoken(const Row& row) {
    if (row.kind == Row::Kind::chip) return row.text;
    QStringList parts{(row.outgoing ? QStringLiteral("Sent: ") : QStringLiteral("Received: ")) + row.text};
    if (!row.time.isEmpty()) parts.push_back(row.time);
    if (row.failed && !row.status.isEmpty()) parts.push_back(row.status);
    if (row.sending) parts.push_back(QStringLiteral("sending"));
    return parts.join(QStringLiteral(", "));
}

MessagesTranscript::MessagesTranscript(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // Tab reaches it to scroll by keys; a click on Load Earlier must not hand it the focus (a click
    // on a control that takes none gives it to the nearest ancestor that takes clicks).
    setFocusPolicy(Qt::TabFocus);
    showKeyboardFocus(*this, LumoRadius::sm, 2);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    auto* canvas = new TranscriptCanvas(this);
    lumo::lumoCanvasAccessibility(
        canvas, QAccessible::List, QStringLiteral("Messages"), [canvas] { return canvas->accessibleItems(); },
        [this](const lumo::LumoCanvasItem& item, const QString& action) {
            // A tile's "Quick Look" does what a click on it does.
            const QVariantList key = item.key.toList();
            if (action != QStringLiteral("Quick Look") || key.size() != 2 || !onPart) return;
            for (const auto& row : rows_)
                if (row.messageId == key[0].toLongLong())
                    for (const auto& part : row.parts)
                        if (part.id == key[1].toLongLong()) return onPart(row.messageId, part, PartAction::preview);
        });
    canvas->setAutoFillBackground(false);
    canvas->setFocusPolicy(Qt::ClickFocus);
    canvas->setMouseTracking(true);
    setWidget(canvas);
    canvas->setAutoFillBackground(false);
    earlierButton_ = new LumoDesktopButton(QStringLiteral("Load Earlier"), LumoDesktopButton::Kind::ghost,
                                           LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2);
    earlierButton_->setAccessibleName(QStringLiteral("Load Earlier"));
    QObject::connect(earlierButton_, &QAbstractButton::clicked, this, [this] {
        if (onEarlier) onEarlier();
    });
    // On the viewport above the canvas, moved with it: the canvas's own elements are painted ones,
    // so a real control among them would not reach a screen reader.
    earlierFocus_ = earlierButton_->focusPolicy();
    earlier_ = new LumoConfirmInPlace(earlierButton_, LumoConfirmState::idle(), {}, {}, viewport());
    earlier_->hide();
    edges_ = MessagesScrollEdges::install(this);
    setAccessibleName(QStringLiteral("Messages"));
    QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        atBottom_ = value >= verticalScrollBar()->maximum() - 4;
        placeEarlier();
        lookAtTiles();
    });
}

QWidget* MessagesTranscript::earlierButton() const { return earlierButton_; }
bool MessagesTranscript::loadingMarksTurn() const { return static_cast<const TranscriptCanvas*>(widget())->spinning(); }
int MessagesTranscript::loadingMarkAngle() const { return static_cast<const TranscriptCanvas*>(widget())->spinAngle(); }

void MessagesTranscript::setEarlier(bool shown, bool loading) {
    const auto state = loading ? LumoConfirmState::working(QStringLiteral("Getting earlier messages")) : LumoConfirmState::idle();
    if (!(earlier_->state() == state)) earlier_->setState(state);
    if (shown == earlierShown_) return;
    earlierShown_ = shown;
    earlier_->setVisible(shown);
    relayout(atBottom_);
}

void MessagesTranscript::setRows(std::vector<Row> rows) {
    if (rows == rows_ && laidOutFor_ == viewport()->size()) return;
    const bool follow = atBottom_;
    rows_ = std::move(rows);
    relayout(follow);
}

void MessagesTranscript::resizeEvent(QResizeEvent* event) {
    // A viewport that shrinks (the call bar showing, the window made shorter) keeps the newest rows
    // in view, and one that grows anchors them at its foot again.
    const bool follow = atBottom_;
    QScrollArea::resizeEvent(event);
    if (laidOutFor_ != viewport()->size()) relayout(follow);
}

void MessagesTranscript::relayout(bool follow) {
    auto* canvas = static_cast<TranscriptCanvas*>(widget());
    laidOutFor_ = viewport()->size();
    const QSize earlier = earlier_->sizeHint();
    const double earlierHeight = std::max(double(earlier.height()), LumoDesktopButton::heightFor(LumoDesktopButton::Size::regular));
    canvas->setTop(earlierShown_ ? LumoSpace::space8 + earlierHeight + LumoSpace::space8 : LumoSpace::space8);
    // The foot is the anchor for every change of size: what lies between the content's foot and
    // the view's foot stays as it was, so a page put on top keeps the messages being read in view.
    QScrollBar* bar = verticalScrollBar();
    const int fromFoot = follow ? 0 : bar->maximum() - bar->value();
    canvas->relayout(viewport()->width(), viewport()->height());
    canvas->resize(viewport()->width(), canvas->contentHeight());
    canvas->update();
    bar->setValue(std::max(bar->minimum(), bar->maximum() - fromFoot));
    placeEarlier();
    lookAtTiles();
}

void MessagesTranscript::scrollToEnd() {
    atBottom_ = true;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void MessagesTranscript::placeEarlier() {
    if (!earlierShown_) return;
    const auto* canvas = static_cast<const TranscriptCanvas*>(widget());
    const QSize size(earlier_->sizeHint().width(),
                     std::max(earlier_->sizeHint().height(), int(LumoDesktopButton::heightFor(LumoDesktopButton::Size::regular))));
    earlier_->setGeometry((viewport()->width() - size.width()) / 2, canvas->y() + int(canvas->lift() + LumoSpace::space8), size.width(),
                          size.height());
    earlier_->raise();
    // A Tab stop only while it is in sight: Tab must not land on a button scrolled out of view.
    const bool inSight = viewport()->rect().intersects(earlier_->geometry());
    earlierButton_->setFocusPolicy(inSight ? earlierFocus_ : Qt::NoFocus);
}

void MessagesTranscript::lookAtTiles() {
    // Asked on a later turn: the model's answer publishes, and this runs inside a refresh.
    if (lookPending_) return;
    lookPending_ = true;
    QTimer::singleShot(0, this, [this] {
        lookPending_ = false;
        const auto* canvas = static_cast<const TranscriptCanvas*>(widget());
        const QRectF visible(0, verticalScrollBar()->value(), viewport()->width(), viewport()->height());
        std::set<std::pair<std::int64_t, std::int64_t>> now;
        std::vector<std::pair<std::int64_t, SmsPart>> arrived;
        for (const auto& placed : canvas->placed()) {
            const auto& r = rows_[placed.row];
            for (std::size_t k = 0; k < placed.tiles.size() && k < r.parts.size(); ++k) {
                if (!placed.tiles[k].rect.intersects(visible)) continue;
                const std::pair<std::int64_t, std::int64_t> key{r.messageId, r.parts[k].id};
                now.insert(key);
                if (tilesInView_.count(key) == 0) arrived.emplace_back(r.messageId, r.parts[k]);
            }
        }
        tilesInView_ = std::move(now);
        // Every time a tile comes into view; the model ignores what it already has or is fetching.
        for (const auto& [message, part] : arrived)
            if (onPart) onPart(message, part, PartAction::loadPreview);
    });
}

std::optional<std::tuple<std::size_t, int, int>> MessagesTranscript::selection() const {
    return static_cast<const TranscriptCanvas*>(widget())->selection();
}

QString MessagesTranscript::selectedText() const { return static_cast<const TranscriptCanvas*>(widget())->selectedText(); }

std::vector<std::pair<QString, MessagesTranscript::RowAction>> MessagesTranscript::rowMenu(const Row& row) {
    std::vector<std::pair<QString, RowAction>> entries{{QStringLiteral("Copy"), RowAction::copyText}};
    if (row.retry) entries.push_back({QStringLiteral("Try Again"), RowAction::retry});
    if (row.remove) entries.push_back({QStringLiteral("Remove"), RowAction::remove});
    return entries;
}

QSizeF MessagesTranscript::tileSize(const std::optional<AttachmentState>& preview) {
    const auto* shown = preview ? std::get_if<AttachmentState::Preview>(&preview->value) : nullptr;
    if (!shown) return {tileMax, 124};
    double ratio = 4.0 / 3.0;
    const auto& p = shown->preview;
    if (p.width && p.height && *p.width >= 1 && *p.height >= 1) {
        ratio = double(*p.width) / double(*p.height);
    } else {
        const QImage image = QImage::fromData(reinterpret_cast<const uchar*>(p.image.data()), int(p.image.size()));
        if (!image.isNull() && image.height() > 0) ratio = double(image.width()) / double(image.height());
    }
    // A picture that decodes zero wide would be unboundedly tall: it is held at the narrowest ratio.
    ratio = std::max(ratio, tileMin / 100000.0);
    const double width = ratio >= 1 ? tileMax : std::max(tileMin, tileMax * ratio);
    return {width, std::max(tileMin, width / ratio)};
}

QString MessagesTranscript::duration(std::int64_t milliseconds) {
    // Rounded to the nearest second without overflowing at the top of the range.
    const std::int64_t ms = std::max<std::int64_t>(0, milliseconds);
    const std::int64_t seconds = ms / 1000 + (ms % 1000 >= 500 ? 1 : 0);
    return QString::asprintf("%lld:%02lld", static_cast<long long>(seconds / 60), static_cast<long long>(seconds % 60));
}

QString MessagesTranscript::fileDetail(const SmsPart& part, const std::optional<AttachmentState>& original, const QString& phone) {
    if (original) {
        if (const auto* loading = std::get_if<AttachmentState::Loading>(&original->value)) {
            const QString from = QStringLiteral("Getting from ") + q(AttachmentProblems::unbroken(phone.toStdString()));
            if (!loading->fraction) return from + QChar(0x2026);
            return from + QStringLiteral(" \u00b7 ") + QString::number(int(std::clamp(*loading->fraction, 0.0, 1.0) * 100)) + QStringLiteral("%");
        }
        if (const auto* problem = original->problem()) return q(AttachmentProblems::text(*problem, "file", phone.toStdString()));
    }
    const QString name = q(AttachmentCache::fileName(part));
    QString detail = LumoResourceKinds::typeWord(name);
    if (part.size) detail += QStringLiteral(" \u00b7 ") + q(AttachmentCache::sizeText(*part.size));
    return detail;
}

QString MessagesTranscript::tileHelp(const SmsPart& part, const std::optional<AttachmentState>& original, const QString& phone) {
    if (const auto* problem = original ? original->problem() : nullptr)
        return q(AttachmentProblems::text(*problem, part.kindWord(), phone.toStdString()));
    return q(AttachmentCache::fileName(part)) + QStringLiteral(" \u00b7 on ") + phone +
           QStringLiteral(". Click for Quick Look; drag to save.");
}

QString MessagesTranscript::tileLabel(const SmsPart& part, const std::optional<AttachmentState>& preview,
                                      const std::optional<AttachmentState>& original, const QString& phone) {
    QStringList phrases{part.isImage() ? QStringLiteral("Photo") : part.isVideo() ? QStringLiteral("Video") : q(AttachmentCache::fileName(part))};
    if (const auto* problem = preview ? preview->problem() : nullptr; problem && *problem != AttachmentProblem::noPreview)
        phrases.push_back(q(AttachmentProblems::text(*problem, part.kindWord(), phone.toStdString())));
    if (original && original->isLoading()) phrases.push_back(QStringLiteral("getting it from ") + phone);
    return phrases.join(QStringLiteral(", "));
}

std::vector<std::pair<QString, MessagesTranscript::PartAction>> MessagesTranscript::partMenu(bool saved) {
    std::vector<std::pair<QString, PartAction>> entries{
        {QStringLiteral("Open"), PartAction::open},
        {QStringLiteral("Quick Look"), PartAction::preview},
        {QString(), PartAction::open},
        {QStringLiteral("Save to Downloads"), PartAction::saveToDownloads},
        {QStringLiteral("Save As\u2026"), PartAction::saveAs},
    };
    // The folder is offered only once this window has saved the file somewhere.
    if (saved) entries.push_back({QStringLiteral("Show in Files"), PartAction::showInFolder});
    entries.push_back({QString(), PartAction::open});
    entries.push_back({QStringLiteral("Copy"), PartAction::copy});
    entries.push_back({QStringLiteral("Share\u2026"), PartAction::share});
    return entries;
}

std::vector<std::pair<QString, MessagesTranscript::LinkAction>> MessagesTranscript::linkMenu(const MessageLink& link,
                                                                                             const QString& phone) {
    using K = MessageLink::Kind;
    std::vector<std::pair<QString, LinkAction>> entries;
    switch (link.kind) {
    case K::web:
        entries = {{QStringLiteral("Open Link"), LinkAction::open}, {QStringLiteral("Copy Link"), LinkAction::copy}};
        break;
    case K::email:
        entries = {{QStringLiteral("Send Email"), LinkAction::open}, {QStringLiteral("Copy Email Address"), LinkAction::copy}};
        break;
    case K::phone:
        // Phone numbers are called and written to through the phone, and never shared.
        return {{QStringLiteral("Call with ") + phone, LinkAction::call},
                {QStringLiteral("Send Message"), LinkAction::message},
                {QStringLiteral("Copy Phone Number"), LinkAction::copy}};
    case K::address:
        entries = {{QStringLiteral("Show in Maps"), LinkAction::open}, {QStringLiteral("Copy Address"), LinkAction::copy}};
        break;
    }
    entries.push_back({QString(), LinkAction::separator});
    entries.push_back({QStringLiteral("Share\u2026"), LinkAction::share});
    return entries;
}

bool MessagesTranscript::linkFits(const MessageLink& link, const QString& text) {
    const auto size = std::size_t(text.size());
    return link.range.location <= size && link.range.length <= size - link.range.location;
}

std::optional<std::pair<std::size_t, std::size_t>> MessagesTranscript::hoveredLink() const {
    return static_cast<const TranscriptCanvas*>(widget())->hovered();
}

bool MessagesTranscript::openableScheme(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url), QUrl::StrictMode);
    if (!parsed.isValid()) return false;
    const QString scheme = parsed.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http") || scheme == QLatin1String("mailto");
}

QRect MessagesTranscript::bubbleRect(std::size_t row) const {
    for (const auto& placed : static_cast<const TranscriptCanvas*>(widget())->placed())
        if (placed.row == row) return (placed.bubble.isNull() ? placed.column : placed.bubble).toAlignedRect();
    return {};
}

QRect MessagesTranscript::tileRect(std::size_t row, std::size_t part) const {
    for (const auto& placed : static_cast<const TranscriptCanvas*>(widget())->placed())
        if (placed.row == row && part < placed.tiles.size()) return placed.tiles[part].rect.toAlignedRect();
    return {};
}

QRect MessagesTranscript::cardRect(std::size_t row, std::size_t card) const {
    for (const auto& placed : static_cast<const TranscriptCanvas*>(widget())->placed())
        if (placed.row == row && card < placed.cards.size()) return placed.cards[card].toAlignedRect();
    return {};
}

QRect MessagesTranscript::savedRect(std::size_t row, std::size_t part) const {
    for (const auto& placed : static_cast<const TranscriptCanvas*>(widget())->placed())
        if (placed.row == row && part < placed.tiles.size()) return placed.tiles[part].saved.toAlignedRect();
    return {};
}

QRect MessagesTranscript::revealRect(std::size_t row, std::size_t part) const {
    for (const auto& placed : static_cast<const TranscriptCanvas*>(widget())->placed())
        if (placed.row == row && part < placed.tiles.size()) return placed.tiles[part].reveal.toAlignedRect();
    return {};
}

QRect MessagesTranscript::asideRect(std::size_t row) const {
    for (const auto& placed : static_cast<const TranscriptCanvas*>(widget())->placed())
        if (placed.row == row) return placed.aside.toAlignedRect();
    return {};
}

QPoint MessagesTranscript::textPoint(std::size_t row, int at) const {
    for (const auto& placed : static_cast<const TranscriptCanvas*>(widget())->placed()) {
        if (placed.row != row || !placed.layout) continue;
        const QTextLine line = placed.layout->lineForTextPosition(at);
        if (!line.isValid()) return {};
        const double x = line.cursorToX(at);
        return (placed.textOrigin + QPointF(x + 1, line.y() + line.height() / 2)).toPoint();
    }
    return {};
}

bool MessagesTranscript::sameRun(const SmsMessage& earlier, const SmsMessage& later, const MessagesCalendar& calendar) {
    if ((earlier.box == SmsBox::inbox) != (later.box == SmsBox::inbox)) return false;
    // Phone time stamps are any 64-bit values: the difference is checked, never overflowed. A later
    // message dated before the earlier one passes the gap, as the rule is signed.
    std::int64_t gap = 0;
    if (__builtin_sub_overflow(later.date, earlier.date, &gap)) return false;
    if (gap >= MessagesLayout::runGap) return false;
    return messagesdates::sameDay(MessagesModel::date(earlier.date), MessagesModel::date(later.date), calendar);
}

bool MessagesTranscript::endsRun(const SmsMessage& message, const SmsMessage* next, const MessagesCalendar& calendar) {
    return !next || !sameRun(message, *next, calendar);
}

}  // namespace tandril
