#include "app/files-window/ManagedFilesGrid.h"

#include "app/files-window/FilesMetrics.h"
#include "app/files-window/ManagedFilesStates.h"
#include "app/files/ManagedFilesSession.h"
#include "lumo-kit/controls/LumoCanvasAccessibility.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/navigation/LumoOverlayScrollers.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/wallpaper/LumoEdges.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tandril {

using namespace lumo;

namespace {

// Three box passes each way, close to a Gaussian blur of `radius` pixels, over premultiplied pixels.
// A cell under the toolbar is blurred on every frame of a scroll, so both passes walk the pixels
// row by row through plain pointers, the vertical one keeping a running sum for every column.
void boxBlur(QImage& image, double radius) {
    const int box = std::max(1, int(std::lround(radius / 3)));
    const int w = image.width(), h = image.height();
    if (w <= 0 || h <= 0) return;
    const int span = 2 * box + 1;
    // The mean by a multiplication; rounded up, the scale gives exactly the quotient a division would.
    const std::uint64_t scale = ((std::uint64_t(1) << 24) + std::uint64_t(span) - 1) / std::uint64_t(span);
    const auto mean = [scale](std::uint32_t sum) { return int((sum * scale) >> 24); };
    const auto row = [&](int y) { return reinterpret_cast<QRgb*>(image.scanLine(std::clamp(y, 0, h - 1))); };
    std::vector<QRgb> line(std::size_t(w) + 2 * std::size_t(box));
    std::vector<QRgb> copy(std::size_t(w) * std::size_t(h));
    std::vector<std::uint32_t> sums(std::size_t(w) * 4);
    for (int round = 0; round < 3; ++round) {
        for (int y = 0; y < h; ++y) {
            QRgb* const pixels = row(y);
            // The row with its edge pixels repeated `box` times on either side.
            for (int i = -box; i < w + box; ++i) line[std::size_t(i + box)] = pixels[std::clamp(i, 0, w - 1)];
            std::uint32_t a = 0, r = 0, g = 0, b = 0;
            for (int i = 0; i < span; ++i) {
                const QRgb c = line[std::size_t(i)];
                a += qAlpha(c), r += qRed(c), g += qGreen(c), b += qBlue(c);
            }
            for (int x = 0; x < w; ++x) {
                pixels[x] = qRgba(mean(r), mean(g), mean(b), mean(a));
                if (x + 1 < w) {
                    const QRgb in = line[std::size_t(x + span)], out = line[std::size_t(x)];
                    a += qAlpha(in) - qAlpha(out), r += qRed(in) - qRed(out);
                    g += qGreen(in) - qGreen(out), b += qBlue(in) - qBlue(out);
                }
            }
        }
        for (int y = 0; y < h; ++y) std::copy_n(row(y), w, copy.begin() + std::ptrdiff_t(y) * w);
        const auto source = [&](int y) { return copy.data() + std::ptrdiff_t(std::clamp(y, 0, h - 1)) * w; };
        std::fill(sums.begin(), sums.end(), 0);
        for (int i = -box; i <= box; ++i) {
            const QRgb* const from = source(i);
            for (int x = 0; x < w; ++x) {
                std::uint32_t* const sum = &sums[std::size_t(x) * 4];
                sum[0] += qAlpha(from[x]), sum[1] += qRed(from[x]), sum[2] += qGreen(from[x]), sum[3] += qBlue(from[x]);
            }
        }
        for (int y = 0; y < h; ++y) {
            QRgb* const pixels = row(y);
            const QRgb* const in = source(y + box + 1);
            const QRgb* const out = source(y - box);
            for (int x = 0; x < w; ++x) {
                std::uint32_t* const sum = &sums[std::size_t(x) * 4];
                pixels[x] = qRgba(mean(sum[1]), mean(sum[2]), mean(sum[3]), mean(sum[0]));
                sum[0] += qAlpha(in[x]) - qAlpha(out[x]), sum[1] += qRed(in[x]) - qRed(out[x]);
                sum[2] += qGreen(in[x]) - qGreen(out[x]), sum[3] += qBlue(in[x]) - qBlue(out[x]);
            }
        }
    }
}


QString qt(const std::string& s) { return QString::fromStdString(s); }

double nameHeight() { return LumoText::height(LumoType::caption()) + 2 * LumoSize::borderHairline; }
double dateHeight() { return LumoText::height(LumoType::label()); }
double headerTextHeight() { return LumoText::height(LumoType::secondary()); }
double headerHeight() { return LumoSpace::space8 + headerTextHeight() + LumoSpace::space4 + LumoSize::borderHairline + LumoSpace::space4; }

}  // namespace

QString ManagedFilesGrid::when(const ManagedFileItem& item, bool recent) {
    if (!item.modified) return QStringLiteral("--");
    const QDateTime at = QDateTime::fromMSecsSinceEpoch(qint64(std::floor(*item.modified * 1000)), Qt::LocalTime);
    const QLocale locale;
    return recent ? locale.toString(at.time(), QLocale::ShortFormat) : locale.toString(at.date(), QLocale::ShortFormat);
}

QString ManagedFilesGrid::countText(std::size_t count) { return ManagedFilesStateTexts::itemCount(count); }

void ManagedFilesGrid::blur(QImage& image, double radius) { boxBlur(image, radius); }

ManagedFilesGrid::ManagedFilesGrid(QWidget* parent) : QAbstractScrollArea(parent) {
    // Screen readers see each cell as a button named by its entry, selected or not. Each question
    // reads its own cell only, so its cost does not grow with the folder.
    lumo::lumoCanvasAccessibility(
        this, QAccessible::List, QStringLiteral("Files"), [this] { return int(cells_.size()); },
        [this](int index) {
            const auto& placed = placed_[cells_[std::size_t(index)]];
            const auto& item = entries_[placed.item];
            lumo::LumoCanvasItem cell;
            cell.role = QAccessible::Button;
            cell.name = qt(item.name);
            cell.rect = placed.rect.translated(0, -offset()).toAlignedRect().translated(viewport()->pos());
            cell.selectable = true;
            cell.selected = model_.selection.count(item.id) > 0;
            // The cell the keyboard is on, while the grid has the keyboard.
            cell.focusable = true;
            cell.focused = keyboardCell() == std::optional<int>(index);
            return cell;
        },
        {}, [this] { return keyboardCell(); });
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Files"));
    lumo::lumoEdgeViewport(viewport());
    topEdge_ = new lumo::LumoEdgeEffect(lumo::LumoEdge::top, FilesMetrics::toolbarReserve, 0, viewport());
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { followScroll(); });
    // A folder taller than the view shows the design system's thin bar while it scrolls.
    lumo::lumoViewOverlayScrollers(this);
}

void ManagedFilesGrid::followScroll() {
    topEdge_->setGeometry(0, 0, viewport()->width(), int(std::ceil(topEdge_->bandHeight())));
    topEdge_->setStrength(lumo::LumoEdgeZone::topStrength(offset()));
    topEdge_->raise();
}

ManagedFilesGrid::~ManagedFilesGrid() {
    if (auto s = session_.lock())
        for (const auto& [id, thumb] : thumbs_)
            if (thumb.waiter) s->cancelThumbnail(*thumb.waiter, thumb.key);
}

void ManagedFilesGrid::setSession(const std::shared_ptr<ManagedFilesSession>& session) { session_ = session; }

void ManagedFilesGrid::setEntries(std::vector<ManagedFileItem> visible, bool groupByDate, double now) {
    entries_ = std::move(visible);
    groupByDate_ = groupByDate;
    now_ = now;
    // The sections are made once per listing; a resize only lays them out again.
    sections_.clear();
    if (groupByDate_) {
        std::map<std::string, std::size_t> index;
        for (std::size_t i = 0; i < entries_.size(); ++i) index.emplace(entries_[i].id, i);
        for (const auto& group : ManagedFileDateGroup::grouping(entries_, now_)) {
            Section section{qt(group.title), group.recent, {}};
            for (const auto& item : group.items)
                if (const auto it = index.find(item.id); it != index.end()) section.indices.push_back(it->second);
            sections_.push_back(std::move(section));
        }
    } else {
        Section all{QString(), false, std::vector<std::size_t>(entries_.size())};
        for (std::size_t i = 0; i < entries_.size(); ++i) all.indices[i] = i;
        sections_.push_back(std::move(all));
    }
    relayout();
    selectionChanged();
}

void ManagedFilesGrid::setConnected(bool connected) {
    if (connected_ == connected) return;
    connected_ = connected;
    viewport()->update();
}

void ManagedFilesGrid::selectionChanged() {
    if (auto s = session_.lock()) model_.sync(*s->selection);
    viewport()->update();
}

void ManagedFilesGrid::changeSelection(const std::function<void(ManagedFilesGridSelection&)>& change) {
    auto copy = model_;
    const auto s = session_.lock();
    if (s) copy.sync(*s->selection);
    change(copy);
    const bool moved = copy.cursor != model_.cursor;
    model_ = copy;
    // One published change, and none when nothing moved.
    if (s && *s->selection != model_.selection) s->selection = model_.selection;
    viewport()->update();
    if (moved) tellKeyboardCell();
}

std::optional<int> ManagedFilesGrid::keyboardCell() const {
    if (!hasFocus() || !model_.cursor) return std::nullopt;
    const auto it = cellIndex_.find(*model_.cursor);
    if (it == cellIndex_.end()) return std::nullopt;
    return it->second;
}

void ManagedFilesGrid::tellKeyboardCell() {
    if (const auto cell = keyboardCell()) lumo::lumoCanvasItemFocused(this, *cell);
}

void ManagedFilesGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // After the toolkit has told of the grid itself taking the keyboard: then of the cell within it.
    QPointer<ManagedFilesGrid> self(this);
    QMetaObject::invokeMethod(this, [self] {
        if (self) self->tellKeyboardCell();
    }, Qt::QueuedConnection);
}

double ManagedFilesGrid::cellHeight() const {
    return LumoSpace::space8 + preview + LumoSpace::space4 + nameHeight() + LumoSpace::space4 + dateHeight() + LumoSpace::space8;
}

double ManagedFilesGrid::offset() const { return verticalScrollBar()->value(); }

std::pair<ManagedFilesGrid::PlacedIterator, ManagedFilesGrid::PlacedIterator> ManagedFilesGrid::placedRange(const QRectF& band) const {
    // Cells and headers are laid out top to bottom, so the ones crossing a band are found by halving,
    // not by walking a folder of many thousand entries on every frame.
    const auto first = std::partition_point(placed_.begin(), placed_.end(),
                                            [&](const Placed& placed) { return placed.rect.bottom() < band.top(); });
    const auto last = std::partition_point(first, placed_.end(), [&](const Placed& placed) { return placed.rect.top() <= band.bottom(); });
    return {first, last};
}

void ManagedFilesGrid::relayout() {
    laidOutFor_ = viewport()->size();
    placed_.clear();
    cells_.clear();
    cellIndex_.clear();
    groups_.clear();
    const double width = viewport()->width();
    const double available = std::max(0.0, width - 2 * sideInset);
    columns_ = ManagedFilesGridSelection::columns(available, minimumColumn, columnSpacing);
    columnWidth_ = std::clamp((available - (columns_ - 1) * columnSpacing) / columns_, 0.0, maximumColumn);
    double y = FilesMetrics::toolbarReserve;
    const double h = cellHeight();
    const auto lay = [&](const std::vector<std::size_t>& indices, bool recent) {
        ManagedFilesGridSelection::Order ids;
        for (std::size_t k = 0; k < indices.size(); ++k) {
            const std::size_t column = k % std::size_t(columns_);
            if (k > 0 && column == 0) y += h + rowSpacing;
            Placed cell;
            cell.item = indices[k];
            cell.recent = recent;
            cell.rect = QRectF(sideInset + double(column) * (columnWidth_ + columnSpacing), y, columnWidth_, h);
            cellIndex_[entries_[indices[k]].id] = int(cells_.size());
            cells_.push_back(placed_.size());
            placed_.push_back(cell);
            ids.push_back(entries_[indices[k]].id);
        }
        if (!indices.empty()) y += h + rowSpacing;
        groups_.push_back(std::move(ids));
    };
    for (const auto& section : sections_) {
        if (groupByDate_) {
            Placed header;
            header.header = true;
            header.title = section.title;
            header.count = section.indices.size();
            header.rect = QRectF(sideInset, y, std::max(0.0, width - 2 * sideInset), headerHeight());
            placed_.push_back(header);
            y += headerHeight();
        }
        lay(section.indices, section.recent);
    }
    contentHeight_ = std::max(double(viewport()->height()), y + bottomInset);
    verticalScrollBar()->setRange(0, std::max(0, int(std::ceil(contentHeight_)) - viewport()->height()));
    verticalScrollBar()->setPageStep(viewport()->height());
    verticalScrollBar()->setSingleStep(20);
    viewport()->update();
}

ManagedFilesGridSelection::Rows ManagedFilesGrid::gridRows() const { return ManagedFilesGridSelection::rows(groups_, columns_); }

ManagedFilesGridSelection::Order ManagedFilesGrid::order() const {
    ManagedFilesGridSelection::Order ids;
    ids.reserve(entries_.size());
    for (const auto& item : entries_) ids.push_back(item.id);
    return ids;
}

QRect ManagedFilesGrid::cellRect(const std::string& id) const {
    for (const auto& placed : placed_)
        if (!placed.header && entries_[placed.item].id == id) return placed.rect.translated(0, -offset()).toAlignedRect();
    return {};
}

std::vector<std::pair<QString, QString>> ManagedFilesGrid::headers() const {
    std::vector<std::pair<QString, QString>> out;
    for (const auto& placed : placed_)
        if (placed.header) out.push_back({placed.title, countText(placed.count)});
    return out;
}

bool ManagedFilesGrid::showsThumbnail(const std::string& id) const {
    const auto it = thumbs_.find(id);
    if (it == thumbs_.end() || !it->second.loaded || !it->second.image) return false;
    const auto s = session_.lock();
    if (!s) return false;
    for (const auto& item : entries_)
        if (item.id == id) return s->thumbnailKey(item) == std::optional<ManagedThumbnailStore::Key>(it->second.key);
    return false;
}

std::optional<std::size_t> ManagedFilesGrid::cellAt(QPointF point) const {
    const QPointF at(point.x(), point.y() + offset());
    for (std::size_t i = 0; i < placed_.size(); ++i)
        if (!placed_[i].header && placed_[i].rect.contains(at)) return i;
    return std::nullopt;
}

std::vector<ManagedFileItem> ManagedFilesGrid::itemsFor(const std::set<std::string>& ids) const {
    std::vector<ManagedFileItem> out;
    for (const auto& item : entries_)
        if (ids.count(item.id)) out.push_back(item);
    return out;
}

void ManagedFilesGrid::dropThumbnail(const std::string& id) {
    const auto it = thumbs_.find(id);
    if (it == thumbs_.end()) return;
    if (it->second.waiter)
        if (auto s = session_.lock()) s->cancelThumbnail(*it->second.waiter, it->second.key);
    thumbs_.erase(it);
}

const QImage& ManagedFilesGrid::previewTile(Thumb& thumb, qreal ratio) {
    // Scaled to fill, cut to the centred square with small rounded corners, once per picture and
    // screen resolution: a scroll then only copies it.
    if (thumb.tile.isNull() || thumb.tile.devicePixelRatio() != ratio) {
        const QImage& image = *thumb.image;
        const int side = std::max(1, int(std::ceil(preview * ratio)));
        const double scale = std::max(double(side) / image.width(), double(side) / image.height());
        const QSize drawn(std::max(side, int(std::lround(image.width() * scale))), std::max(side, int(std::lround(image.height() * scale))));
        const QImage filled = image.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .copy((drawn.width() - side) / 2, (drawn.height() - side) / 2, side, side);
        thumb.tile = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        thumb.tile.fill(Qt::transparent);
        {
            QPainter p(&thumb.tile);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(QBrush(filled));
            p.drawRoundedRect(QRectF(0, 0, side, side), LumoRadius::xs * ratio, LumoRadius::xs * ratio);
        }
        thumb.tile.setDevicePixelRatio(ratio);
    }
    return thumb.tile;
}

void ManagedFilesGrid::syncThumbnails(const QRectF& near) {
    const auto s = session_.lock();
    std::set<std::string> shown;
    const auto [first, last] = placedRange(near);
    for (auto at = first; at != last; ++at) {
        const Placed& placed = *at;
        if (placed.header) continue;
        const ManagedFileItem& item = entries_[placed.item];
        shown.insert(item.id);
        const auto key = s ? s->thumbnailKey(item) : std::nullopt;
        const auto it = thumbs_.find(item.id);
        if (it != thumbs_.end() && key && it->second.key == *key) continue;
        // A new key (renamed, a new listing, the link gone or back) drops the old picture at once.
        dropThumbnail(item.id);
        if (!key || !s) continue;
        auto& thumb = thumbs_.emplace(item.id, Thumb{*key, std::nullopt, std::nullopt, false, {}}).first->second;
        QPointer<ManagedFilesGrid> self(this);
        const std::string id = item.id;
        const auto asked = *key;
        thumb.waiter = s->thumbnail(asked, [self, id, asked](ManagedThumbnailStore::Image image) {
            if (!self) return;
            const auto found = self->thumbs_.find(id);
            // A late answer for a key the cell has moved on from is dropped.
            if (found == self->thumbs_.end() || !(found->second.key == asked)) return;
            found->second.waiter.reset();
            found->second.image = std::move(image);
            found->second.loaded = true;
            // Only the cell that shows the picture is drawn again.
            const QRect cell = self->cellRect(id);
            if (cell.isEmpty()) self->viewport()->update();
            else self->viewport()->update(cell.adjusted(-1, -1, 1, 1));
        });
    }
    // Cells that left the visible area keep no picture.
    std::vector<std::string> gone;
    for (const auto& [id, thumb] : thumbs_)
        if (!shown.count(id)) gone.push_back(id);
    for (const auto& id : gone) dropThumbnail(id);
}

void ManagedFilesGrid::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const auto& theme = env.theme;
    const double top = offset();
    const QRectF visible(0, top, viewport()->width(), viewport()->height());
    const QRectF near = visible.adjusted(0, -cellHeight(), 0, cellHeight());
    const qreal ratio = viewport()->devicePixelRatioF();
    syncThumbnails(near);
    p.translate(0, -top);
    const auto draw = [&](QPainter& p, const Placed& placed) {
        if (placed.header) {
            const QRectF row = placed.rect.adjusted(LumoSpace::space4, LumoSpace::space8, -LumoSpace::space4, 0);
            const QString count = countText(placed.count);
            const double countWidth = LumoText::width(count, LumoType::caption());
            LumoText::draw(p, QRectF(row.left(), row.top(), row.width() - countWidth - LumoSpace::space8, headerTextHeight()),
                           placed.title, LumoType::secondary(), theme.ink(), Qt::AlignLeft | Qt::AlignVCenter, 1,
                           LumoFontWeight::medium);
            LumoText::draw(p, QRectF(row.right() - countWidth, row.top(), countWidth, headerTextHeight()), count,
                           LumoType::caption(), theme.ink3(), Qt::AlignRight | Qt::AlignVCenter);
            const double line = row.top() + headerTextHeight() + LumoSpace::space4;
            p.fillRect(QRectF(placed.rect.left(), line, placed.rect.width(), LumoSize::borderHairline), theme.paneRim());
            return;
        }
        const ManagedFileItem& item = entries_[placed.item];
        const bool selected = model_.selection.count(item.id) > 0;
        p.save();
        p.setOpacity(connected_ ? 1.0 : disabledOpacity);
        if (selected) LumoPaint::fill(p, placed.rect, LumoRadius::sm, theme.paneRim());
        const QRectF stack = placed.rect.adjusted(LumoSpace::space4, LumoSpace::space8, -LumoSpace::space4, -LumoSpace::space8);
        const QRectF square(stack.center().x() - preview / 2, stack.top(), preview, preview);
        const auto thumb = thumbs_.find(item.id);
        if (thumb != thumbs_.end() && thumb->second.loaded && thumb->second.image && !thumb->second.image->isNull()) {
            p.drawImage(square.topLeft(), previewTile(thumb->second, ratio));
        } else if (item.folder) {
            const double side = preview * 0.62;
            LumoSymbol::paint(p, QRectF(square.center().x() - side / 2, square.center().y() - side / 2, side, side),
                              LumoSymbolName::objectFolderFill, 1.5, theme.keyInk());
        } else {
            const double tile = preview * 0.7;
            const QRectF t(square.center().x() - tile / 2, square.center().y() - tile / 2, tile, tile);
            LumoPaint::fill(p, t, LumoRadius::md, theme.control());
            LumoPaint::strokeInside(p, t, LumoRadius::md, 1, theme.paneRim());
            const double glyph = preview * 0.34;
            LumoSymbol::paint(p, QRectF(t.center().x() - glyph / 2, t.center().y() - glyph / 2, glyph, glyph),
                              FilesSymbol::file(item).name, 1.5, theme.ink());
        }
        // The name on one line, cut in the middle, on a fill that hugs it when selected.
        const auto weight = selected ? std::optional<LumoFontWeight>(LumoFontWeight::semibold) : std::nullopt;
        const QFont font = LumoText::font(LumoType::caption(), weight);
        const double inner = FilesMetrics::itemName - 2 * LumoSpace::space4;
        const QString name = QFontMetricsF(font).elidedText(qt(item.name), Qt::ElideMiddle, inner);
        const double textWidth = std::min(inner, LumoText::width(name, LumoType::caption(), weight));
        const QRectF pill(stack.center().x() - (textWidth + 2 * LumoSpace::space4) / 2, square.bottom() + LumoSpace::space4,
                          textWidth + 2 * LumoSpace::space4, nameHeight());
        if (selected) LumoPaint::fill(p, pill, LumoRadius::xs, theme.keyInk());
        LumoText::draw(p, pill, name, LumoType::caption(), selected ? theme.onSelected() : theme.ink(), Qt::AlignCenter, 1,
                       weight);
        LumoText::draw(p, QRectF(stack.left(), pill.bottom() + LumoSpace::space4, stack.width(), dateHeight()),
                       when(item, placed.recent), LumoType::label(), theme.ink3(), Qt::AlignHCenter | Qt::AlignVCenter);
        p.restore();
    };
    const double viewportHeight = viewport()->height();
    const double strength = LumoEdgeZone::topStrength(top);
    const QRectF dirty = QRectF(event->rect()).translated(0, top).intersected(visible);
    const auto [first, last] = placedRange(near);
    for (auto it = first; it != last; ++it) {
        const Placed& placed = *it;
        if (!placed.header) frames_[entries_[placed.item].id] = placed.rect;  // only cells laid out near the visible area
        // Each cell and header blurs as a whole by where its centre lies under the toolbar.
        const double radius = env.reduceTransparency
                                  ? 0
                                  : LumoEdgeZone::radius(placed.rect.center().y() - top, viewportHeight, strength, LumoEdges::top());
        const int pad = radius < 0.5 ? 0 : int(std::ceil(radius));
        // The rows kept near the view for their thumbnails are drawn only once some of them shows,
        // and only what the paint asks for is drawn: a thumbnail that arrives repaints its cell.
        if (!placed.rect.adjusted(-pad, -pad, pad, pad).intersects(dirty)) continue;
        if (pad == 0) {
            draw(p, placed);
            continue;
        }
        // A deep blur leaves no detail to see, so the cell is drawn and blurred at a fraction of the
        // screen's resolution and scaled up: a frame costs about the same whatever the radius.
        const double shrink = std::clamp(std::round(radius * ratio / 2), 1.0, 8.0);
        const double layerRatio = ratio / shrink;
        const QSizeF size = placed.rect.size() + QSizeF(2 * pad, 2 * pad);
        QImage layer(QSize(int(std::ceil(size.width() * layerRatio)), int(std::ceil(size.height() * layerRatio))),
                     QImage::Format_ARGB32_Premultiplied);
        layer.fill(Qt::transparent);
        {
            // Scaled by hand: the toolkit draws no picture below one pixel per point.
            QPainter lp(&layer);
            lp.setRenderHint(QPainter::Antialiasing);
            lp.scale(layerRatio, layerRatio);
            lp.translate(pad - placed.rect.left(), pad - placed.rect.top());
            draw(lp, placed);
        }
        blur(layer, radius * layerRatio);
        p.save();
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(QRectF(QPointF(placed.rect.left() - pad, placed.rect.top() - pad),
                           QSizeF(layer.width() / layerRatio, layer.height() / layerRatio)),
                    layer);
        p.restore();
    }
    if (band_) {
        LumoPaint::fill(p, *band_, LumoRadius::xs, LumoColor::stateHover().resolve(env.colorScheme));
        LumoPaint::strokeInside(p, *band_, LumoRadius::xs, LumoSize::borderHairline, theme.keyInk());
    }
}

void ManagedFilesGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    if (viewport()->size() != laidOutFor_) relayout();
    followScroll();
}

void ManagedFilesGrid::scrollContentsBy(int, int) {
    followScroll();
    viewport()->update();
}

void ManagedFilesGrid::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void ManagedFilesGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    backgroundPress_.reset();
    cellPress_.reset();
    if (const auto cell = cellAt(event->position())) {
        // A disconnected session's cells take no clicks; the background still does.
        if (!connected_) return;
        const auto mods = event->modifiers();
        const std::string id = entries_[placed_[*cell].item].id;
        const auto s = session_.lock();
        const bool plainOnSelected = mods == Qt::NoModifier && s && s->selection->count(id);
        cellPress_ = CellPress{event->position(), id, plainOnSelected};
        if (plainOnSelected) return;
        const auto ids = order();
        changeSelection([&](auto& m) { m.click(id, ids, mods & Qt::ControlModifier, mods & Qt::ShiftModifier); });
        return;
    }
    backgroundPress_ = QPointF(event->position().x(), event->position().y() + offset());
}

void ManagedFilesGrid::mouseMoveEvent(QMouseEvent* event) {
    if (cellPress_ && (event->buttons() & Qt::LeftButton)) {
        if ((event->position() - cellPress_->at).manhattanLength() < QApplication::startDragDistance()) return;
        const std::string id = cellPress_->id;
        cellPress_.reset();
        // The selection when the pressed cell is in it, else that cell alone.
        std::vector<std::string> ids;
        if (const auto s = session_.lock(); s && s->selection->count(id)) {
            for (const auto& item : itemsFor(*s->selection)) ids.push_back(item.id);
        } else {
            ids.push_back(id);
        }
        if (onDrag) onDrag(ids);
        return;
    }
    if (!backgroundPress_ || !(event->buttons() & Qt::LeftButton)) return;
    const QPointF now(event->position().x(), event->position().y() + offset());
    if (!band_ && std::hypot(now.x() - backgroundPress_->x(), now.y() - backgroundPress_->y()) < bandThreshold) return;
    rubberBand(*backgroundPress_, now, event->modifiers());
}

void ManagedFilesGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && cellPress_) {
        const auto press = *cellPress_;
        cellPress_.reset();
        if (press.clickOnRelease && connected_) {
            const auto ids = order();
            changeSelection([&](auto& m) { m.click(press.id, ids, false, false); });
        }
        return;
    }
    if (event->button() != Qt::LeftButton || !backgroundPress_) return;
    backgroundPress_.reset();
    if (band_) {
        band_.reset();
        bandStart_.reset();
        viewport()->update();
        return;
    }
    // A click on the background (or a drag shorter than the threshold) clears the selection.
    changeSelection([](auto& m) { m.clear(); });
}

void ManagedFilesGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !connected_) return;
    const auto cell = cellAt(event->position());
    if (!cell) return;
    if (onOpen) onOpen({entries_[placed_[*cell].item]});
}

void ManagedFilesGrid::contextMenuEvent(QContextMenuEvent* event) {
    if (!onMenu) return;
    const auto cell = cellAt(event->pos());
    if (!cell) {
        onMenu({}, event->globalPos());
        return;
    }
    // A selected cell's menu is for the whole selection; another cell's for that cell alone, and the
    // selection stays as it was.
    const auto& item = entries_[placed_[*cell].item];
    const auto s = session_.lock();
    if (s && s->selection->count(item.id)) onMenu(itemsFor(*s->selection), event->globalPos());
    else onMenu({item}, event->globalPos());
}

void ManagedFilesGrid::rubberBand(QPointF a, QPointF b, Qt::KeyboardModifiers mods) {
    if (!bandStart_) {
        // The keys held when the band starts count to its end.
        const auto s = session_.lock();
        bandStart_ = BandStart{s ? *s->selection : std::set<std::string>(), bool(mods & Qt::ControlModifier),
                               bool(mods & Qt::ShiftModifier)};
        setFocus(Qt::MouseFocusReason);
    }
    band_ = QRectF(QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())), QPointF(std::max(a.x(), b.x()), std::max(a.y(), b.y())));
    const auto ids = order();
    std::set<std::string> hits;
    for (const auto& id : ids)
        if (const auto it = frames_.find(id); it != frames_.end() && it->second.intersects(*band_)) hits.insert(id);
    const auto start = *bandStart_;
    changeSelection([&](auto& m) { m.band(hits, start.selection, ids, start.command, start.shift); });
}

void ManagedFilesGrid::scrollToCursor() {
    if (!model_.cursor) return;
    for (const auto& placed : placed_) {
        if (placed.header || entries_[placed.item].id != *model_.cursor) continue;
        // The least scrolling that shows the cell clear of the toolbar laid over the grid's top.
        const double top = offset() + FilesMetrics::toolbarReserve;
        const double bottom = offset() + viewport()->height();
        if (placed.rect.top() < top) verticalScrollBar()->setValue(int(std::floor(placed.rect.top() - FilesMetrics::toolbarReserve)));
        else if (placed.rect.bottom() > bottom)
            verticalScrollBar()->setValue(int(std::ceil(placed.rect.bottom() - viewport()->height())));
        return;
    }
}

void ManagedFilesGrid::keyPressEvent(QKeyEvent* event) {
    const auto mods = event->modifiers();
    std::optional<ManagedFilesGridSelection::Move> move;
    switch (event->key()) {
    case Qt::Key_Left: move = ManagedFilesGridSelection::Move::left; break;
    case Qt::Key_Right: move = ManagedFilesGridSelection::Move::right; break;
    case Qt::Key_Up: move = ManagedFilesGridSelection::Move::up; break;
    case Qt::Key_Down: move = ManagedFilesGridSelection::Move::down; break;
    case Qt::Key_Home: move = ManagedFilesGridSelection::Move::first; break;
    case Qt::Key_End: move = ManagedFilesGridSelection::Move::last; break;
    case Qt::Key_PageUp: move = ManagedFilesGridSelection::Move::pageUp; break;
    case Qt::Key_PageDown: move = ManagedFilesGridSelection::Move::pageDown; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!(onRename && onRename())) event->ignore();
        return;
    case Qt::Key_Space:
        if (onPreview) onPreview();
        return;
    case Qt::Key_Escape:
        if (onEscape) onEscape();
        return;
    default: return QAbstractScrollArea::keyPressEvent(event);
    }
    // Ctrl with an arrow is the window's (up a folder, open): it passes on.
    if (mods & Qt::ControlModifier) {
        event->ignore();
        return;
    }
    const auto rows = gridRows();
    const int page = pageRows();
    changeSelection([&](auto& m) { m.move(*move, rows, mods & Qt::ShiftModifier, page); });
    scrollToCursor();
}

int ManagedFilesGrid::pageRows() const {
    // As many rows as the view shows whole below the toolbar.
    const double visible = viewport()->height() - FilesMetrics::toolbarReserve;
    return std::max(1, int(std::floor(visible / (cellHeight() + rowSpacing))));
}

}  // namespace tandril
