#include "app/messages-window/MessagesViews.h"

#include "app/messages-window/MessagesAttachmentDrag.h"
#include "app/messages-window/MessagesSave.h"
#include "app/messages-window/MessagesScrollEdges.h"
#include "app/messages-window/MessagesShare.h"
#include "app/messages/MessagesWire.h"
#include "app/style/FilePreview.h"
#include "platform/pasteboard/SystemPasteboard.h"
#include "platform/url-opener/UrlOpener.h"
#include "app/style/PellionStyle.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/controls/LumoCanvasAccessibility.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/views/LumoResourceChip.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QApplication>
#include <QBuffer>
#include <QDrag>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QUrl>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <QHelpEvent>

#include <limits>

namespace tandril {

using namespace lumo;

namespace {

LumoColorScheme scheme() { return LumoAppearance::colorScheme(); }
QColor token(const LumoColorToken& t) { return t.resolve(scheme()); }
QString q(const std::string& s) { return QString::fromStdString(s); }

constexpr double headerHeight = 46;
constexpr double rowHeight = 56;

}  // namespace

// MARK: avatar

void MessagesAvatar::paint(QPainter& p, const QRectF& rect, const std::vector<std::string>& addresses,
                           const std::optional<std::string>& name) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(token(LumoColor::keyTint()));
    p.drawEllipse(rect);
    const QString label = name ? q(*name).trimmed() : QString();
    if (addresses.size() <= 1 && !label.isEmpty() && label.front().isLetter()) {
        LumoText::draw(p, rect, label.left(1).toUpper(), LumoType::strong(), token(LumoColor::keyInk()), Qt::AlignCenter);
    } else {
        const double side = rect.width() * 0.55;
        LumoSymbol::paint(p, QRectF(rect.center() - QPointF(side / 2, side / 2), QSizeF(side, side)),
                          LumoSymbolName::personUser, 1.75, token(LumoColor::keyInk()));
    }
    p.restore();
}

// MARK: rows

MessagesThreadRow::MessagesThreadRow(QWidget* parent) : LumoControl(parent) {
    setFixedHeight(int(rowHeight));
    setFocusPolicy(Qt::NoFocus);
}

void MessagesThreadRow::setThread(const SmsThreadSummary& thread, bool selected) {
    if (thread_ == thread && selected_ == selected) return;
    thread_ = thread;
    selected_ = selected;
    title_ = messagestexts::title(thread);
    setAccessibleName(title_);
    lumo::setPlainToolTip(*this, title_);
    update();
}

QString MessagesThreadRow::lumoValue() const { return q(thread_.snippet); }

void MessagesThreadRow::paintControl(QPainter& p, const LumoEnvironment& env) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0, 1, 0, -1);
    if (selected_) {
        p.setPen(Qt::NoPen);
        p.setBrush(token(LumoColor::keyTint()));
        p.drawRoundedRect(r, MessagesLayout::rowRadius, MessagesLayout::rowRadius);
    } else if (auto wash = stateWash(env)) {
        p.setPen(Qt::NoPen);
        p.setBrush(*wash);
        p.drawRoundedRect(r, MessagesLayout::rowRadius, MessagesLayout::rowRadius);
    }
    const double a = MessagesLayout::avatar;
    std::optional<std::string> name;
    for (const auto& n : thread_.names)
        if (!n.empty()) {
            name = n;
            break;
        }
    MessagesAvatar::paint(p, QRectF(14, (height() - a) / 2, a, a), thread_.addresses, name);
    const double left = 14 + a + 10;
    const QString date = q(MessagesModel::relativeDate(thread_.date));
    const double dateWidth = LumoText::width(date, LumoType::caption()) + 2;
    const double right = width() - 10;
    LumoText::draw(p, QRectF(right - dateWidth, 8, dateWidth, 20), date, LumoType::caption(), token(LumoColor::ink3()),
                   Qt::AlignRight | Qt::AlignVCenter);
    LumoText::draw(p, QRectF(left, 8, right - dateWidth - 6 - left, 20), title_, LumoType::strong(), token(LumoColor::ink()));
    double snippetRight = right;
    if (thread_.unread()) {
        const double d = MessagesLayout::dot;
        p.setPen(Qt::NoPen);
        p.setBrush(PellionStyle::accent(scheme()));
        p.drawEllipse(QRectF(right - d, 36 - d / 2, d, d));
        snippetRight -= d + 6;
    }
    LumoText::draw(p, QRectF(left, 27, snippetRight - left, 20), q(thread_.snippet), LumoType::secondary(),
                   token(LumoColor::ink2()));
}

// MARK: sidebar

MessagesSidebar::MessagesSidebar(MessagesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Conversations"));
    devices_ = new LumoDesktopPopUp(QStringLiteral("Device"), QStringLiteral("Device"), {}, QString(),
                                    [this](const QString& id) { model_.select(id.toStdString()); }, this);
    devices_->hide();
    newMessage_ = new LumoDesktopRoundButton(LumoSymbolName::actionEdit, 16, 1.75, QStringLiteral("New Message"),
                                             LumoDesktopRoundButton::Kind::glass, this);
    lumo::setPlainToolTip(*newMessage_, QStringLiteral("New Message"));
    QObject::connect(newMessage_, &QAbstractButton::clicked, this, [this] { model_.startNewMessage(); });
    search_ = new LumoSearchField(QStringLiteral("Search Conversations"), QStringLiteral("Search"), QString(),
                                  [this](const QString& text) {
                                      filter_.search = text;
                                      refresh();
                                  },
                                  this);
    filterPopUp_ = new LumoDesktopPopUp(QStringLiteral("Show"), filter_.filter, {}, filter_.filter,
                                        [this](const QString& word) { setFilter(word); }, this);
    lumo::setPlainToolTip(*filterPopUp_, QStringLiteral("Show conversations from"));
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    list_ = new QWidget();
    list_->setAutoFillBackground(false);
    scroll_->setWidget(list_);
    edges_ = MessagesScrollEdges::install(scroll_);
    list_->setAutoFillBackground(false);  // the pane shows through
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { layoutRows(); });
    showMore_ = new LumoDesktopButton(QStringLiteral("Show More"), LumoDesktopButton::Kind::ghost,
                                      LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, list_);
    QObject::connect(showMore_, &QAbstractButton::clicked, this, [this] {
        if (const auto* device = model_.currentRecord()) model_.listThreads(device->id, true);
    });
    noMatches_ = new LumoSymbolView(LumoSymbolName::navSearch, 24, 1.75, this);
    lumo::setPlainToolTip(*noMatches_, QStringLiteral("No matches"));
    noMatches_->setAccessibleName(QStringLiteral("No matches"));
    noMatches_->hide();
    setFocusPolicy(Qt::StrongFocus);
}

void MessagesSidebar::setSearch(const QString& text) {
    search_->setText(text);
    filter_.search = text;
    refresh();
}

void MessagesSidebar::setFilter(const QString& word) {
    filter_.filter = word;
    refresh();
}

QWidget* MessagesSidebar::newMessageButton() const { return newMessage_; }
QWidget* MessagesSidebar::showMoreButton() const { return showMore_; }

std::vector<MessagesThreadRow*> MessagesSidebar::rows() const {
    return std::vector<MessagesThreadRow*>(rows_.begin(), rows_.begin() + std::ptrdiff_t(std::min(shown_, rows_.size())));
}

void MessagesSidebar::refresh() {
    const MessagesModel::Device* device = model_.currentRecord();
    const auto& all = *model_.devices;
    if (all.size() >= 2) {
        std::vector<LumoDesktopPopUp::Option> options;
        QStringList key;
        for (const auto& d : model_.sortedDevices()) {
            options.push_back({q(d.id), q(d.name)});
            key << q(d.id) << q(d.name);
        }
        const QString current = device ? q(device->name) : QStringLiteral("Device");
        const QString selection = q(model_.selectedDevice->value_or(std::string()));
        key << current << selection;
        if (key != devicesKey_) {
            // Replaced later, never under its own callback.
            devicesKey_ = key;
            devices_->hide();
            devices_->deleteLater();
            devices_ = new LumoDesktopPopUp(QStringLiteral("Device"), current, std::move(options), selection,
                                            [this](const QString& id) { model_.select(id.toStdString()); }, this);
        }
        devices_->show();
    } else {
        devices_->hide();
    }
    newMessage_->setEnabled(MessagesListFilter::canCompose(device));

    // The filter returns to All when its group is gone.
    const QStringList groups = device ? MessagesListFilter::groupTitles(device->threads) : QStringList();
    if (groups != groups_) {
        groups_ = groups;
        if (!MessagesListFilter::options(groups_).contains(filter_.filter)) filter_.filter = MessagesListFilter::all;
    }
    const QStringList words = MessagesListFilter::options(groups_);
    if (words != filterWords_ || filterPopUp_->current() != filter_.filter) {
        filterWords_ = words;
        std::vector<LumoDesktopPopUp::Option> options;
        for (const auto& word : words) options.push_back({word, word});
        // The pop-up may be running the choice that led here: it goes on a later turn.
        filterPopUp_->hide();
        filterPopUp_->deleteLater();
        filterPopUp_ = new LumoDesktopPopUp(QStringLiteral("Show"), filter_.filter, std::move(options), filter_.filter,
                                            [this](const QString& word) { setFilter(word); }, this);
        lumo::setPlainToolTip(*filterPopUp_, QStringLiteral("Show conversations from"));
        filterPopUp_->show();
    }
    const bool canList = MessagesListFilter::canList(device);
    search_->setEnabled(canList);
    filterPopUp_->setEnabled(canList);

    matched_.clear();
    selectedId_.reset();
    bool more = false;
    if (MessagesListFilter::lists(device)) {
        const auto& conversation = *model_.conversation;
        if (!model_.draftAddress->has_value() && conversation) selectedId_ = conversation->threadId;
        matched_.reserve(device->threads.size());
        for (std::size_t i = 0; i < device->threads.size(); ++i)
            if (filter_.matches(device->threads[i])) matched_.push_back(i);
        more = device->threadsNext.has_value() && filter_.search.isEmpty();
        noMatches_->setVisible(matched_.empty() && device->threadsLoad.kind == MessagesModel::Load::Kind::loaded &&
                               filter_.searching());
    } else {
        noMatches_->hide();
    }
    showMore_->setVisible(more && !matched_.empty());
    scroll_->setVisible(!matched_.empty());
    place();
    update();
}

void MessagesSidebar::place() {
    const double inset = LumoSpace::space8;
    double x = width() - inset;
    const int mid = int(headerHeight / 2);
    const QSize nm = newMessage_->sizeHint();
    x -= nm.width();
    newMessage_->setGeometry(int(x), mid - nm.height() / 2, nm.width(), nm.height());
    if (devices_->isVisibleTo(this)) {
        const QSize d = devices_->sizeHint();
        const int w = std::min(d.width(), int(x - inset - inset));
        x -= inset + w;
        devices_->setGeometry(int(x), mid - d.height() / 2, w, d.height());
    }
    const QSize f = filterPopUp_->sizeHint();
    const int searchTop = int(headerHeight);
    const int fw = std::min(f.width(), width() / 2);
    filterPopUp_->setGeometry(width() - int(inset) - fw, searchTop, fw, f.height());
    const QSize s = search_->sizeHint();
    search_->setGeometry(int(inset), searchTop + (f.height() - s.height()) / 2, width() - fw - int(3 * inset), s.height());
    const int listTop = searchTop + std::max(f.height(), s.height()) + int(inset);
    scroll_->setGeometry(0, listTop, width(), height() - listTop);
    const int rowWidth = scroll_->viewport()->width() - int(2 * inset);
    int y = int(matched_.size()) * int(rowHeight);
    if (showMore_->isVisibleTo(list_)) {
        const QSize b = showMore_->sizeHint();
        showMore_->setGeometry(int(inset) + (rowWidth - b.width()) / 2, y + 8, b.width(), b.height());
        y += b.height() + 16;
    }
    list_->resize(scroll_->viewport()->width(), y + int(inset));
    noMatches_->setGeometry(0, listTop, width(), height() - listTop);
    layoutRows();
}

const SmsThreadSummary* MessagesSidebar::matchedThread(std::size_t i) const {
    const auto* device = model_.currentRecord();
    if (!device || i >= matched_.size() || matched_[i] >= device->threads.size()) return nullptr;
    return &device->threads[matched_[i]];
}

void MessagesSidebar::layoutRows() {
    // Row widgets exist only for the rows in and next to the viewport; scrolling hands them others.
    const int inset = int(LumoSpace::space8);
    const int rowWidth = scroll_->viewport()->width() - 2 * inset;
    const int top = scroll_->verticalScrollBar()->value();
    const std::size_t total = matched_.size();
    first_ = std::min(total, std::size_t(std::max(0, top / int(rowHeight) - 1)));
    const std::size_t wanted = std::size_t(scroll_->viewport()->height() / int(rowHeight) + 3);
    shown_ = std::min(wanted, total - first_);
    while (rows_.size() < shown_) {
        auto* row = new MessagesThreadRow(list_);
        QObject::connect(row, &QAbstractButton::clicked, this, [this, row] { model_.open(row->thread().id); });
        rows_.push_back(row);
    }
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (k >= shown_) {
            rows_[k]->hide();
            continue;
        }
        const SmsThreadSummary* thread = matchedThread(first_ + k);
        if (!thread) {
            rows_[k]->hide();
            continue;
        }
        rows_[k]->setThread(*thread, selectedId_ == thread->id);
        rows_[k]->setGeometry(inset, int(first_ + k) * int(rowHeight), rowWidth, int(rowHeight));
        rows_[k]->show();
    }
}

void MessagesSidebar::resizeEvent(QResizeEvent*) { place(); }

void MessagesSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(token(LumoColor::float_()));
    p.drawRoundedRect(QRectF(rect()), MessagesLayout::paneRadius, MessagesLayout::paneRadius);
}

void MessagesSidebar::keyPressEvent(QKeyEvent* event) {
    // Up and Down move the open conversation through the rows shown.
    if (event->key() != Qt::Key_Up && event->key() != Qt::Key_Down) return QWidget::keyPressEvent(event);
    if (matched_.empty()) return;
    std::ptrdiff_t at = -1;
    for (std::size_t i = 0; i < matched_.size(); ++i)
        if (const auto* t = matchedThread(i); t && selectedId_ == t->id) at = std::ptrdiff_t(i);
    const std::ptrdiff_t last = std::ptrdiff_t(matched_.size()) - 1;
    const std::ptrdiff_t next = at < 0 ? 0 : std::clamp<std::ptrdiff_t>(at + (event->key() == Qt::Key_Down ? 1 : -1), 0, last);
    if (const auto* t = matchedThread(std::size_t(next))) model_.open(t->id);
    const int y = int(next) * int(rowHeight);
    scroll_->ensureVisible(0, y + int(rowHeight) / 2, 0, int(rowHeight));
}

// MARK: state screens

MessagesStateScreen::MessagesStateScreen(QWidget* parent) : QWidget(parent) {
    spin_.setInterval(50);
    QObject::connect(&spin_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

QWidget* MessagesStateScreen::actionButton() const { return button_; }

void MessagesStateScreen::setState(const MessagesDetailState& state, std::function<void()> act) {
    act_ = std::move(act);
    const bool same = state.glyph == state_.glyph && state.title == state_.title && state.detail == state_.detail &&
                      state.action == state_.action && state.primary == state_.primary && state.symbol == state_.symbol;
    state_ = state;
    if (same && (button_ || failure_ || state.action == MessagesDetailState::Action::none)) return;
    delete button_;
    button_ = nullptr;
    delete failure_;
    failure_ = nullptr;
    lumo::setPlainToolTip(*this, state.detail);
    setAccessibleName(state.accessibleLabel());
    if (state.glyph == MessagesDetailState::Glyph::failed) {
        failure_ = new LumoConfirmInPlace(new QWidget(), LumoConfirmState::failed(state.detail), [this] {
            if (act_) act_();
        });
        failure_->setParent(this);
        failure_->show();
    } else if (state.action != MessagesDetailState::Action::none) {
        button_ = new LumoDesktopButton(state.actionTitle(),
                                        state.primary ? LumoDesktopButton::Kind::primary : LumoDesktopButton::Kind::glass,
                                        LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, this);
        button_->setAccessibleName(state.actionTitle());
        QObject::connect(button_, &QAbstractButton::clicked, this, [this] {
            if (act_) act_();
        });
        button_->show();
    }
    if (state.glyph == MessagesDetailState::Glyph::working)
        spin_.start();
    else
        spin_.stop();
    place();
    update();
}

namespace {
double glyphTop(const QWidget* w, const MessagesDetailState& s) {
    double height = 52;
    if (!s.title.isEmpty()) height += 12 + 22;
    if (s.action != MessagesDetailState::Action::none || s.glyph == MessagesDetailState::Glyph::failed) height += 12 + 24;
    return (w->height() - height) / 2;
}
}  // namespace

void MessagesStateScreen::place() {
    double y = glyphTop(this, state_) + 52 + 12;
    if (!state_.title.isEmpty()) y += 22 + 12;
    if (button_) {
        const QSize b = button_->sizeHint();
        button_->setGeometry((width() - b.width()) / 2, int(y), b.width(), b.height());
    }
    if (failure_) {
        const QSize f = failure_->sizeHint();
        failure_->setGeometry((width() - f.width()) / 2, int(glyphTop(this, state_)), f.width(), std::max(f.height(), 52));
    }
}

void MessagesStateScreen::resizeEvent(QResizeEvent*) { place(); }

void MessagesStateScreen::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double top = glyphTop(this, state_);
    const QRectF tile((width() - 52) / 2.0, top, 52, 52);
    switch (state_.glyph) {
    case MessagesDetailState::Glyph::symbol:
        p.setPen(Qt::NoPen);
        p.setBrush(token(LumoColor::tone()));
        p.drawRoundedRect(tile, 12, 12);
        LumoSymbol::paint(p, QRectF(tile.center() - QPointF(12, 12), QSizeF(24, 24)), state_.symbol, 1.75,
                          token(LumoColor::ink2()));
        break;
    case MessagesDetailState::Glyph::working: {
        QPen pen(token(LumoColor::ink2()), 3);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.drawArc(tile.adjusted(12, 12, -12, -12), -angle_ * 16, 270 * 16);
        break;
    }
    case MessagesDetailState::Glyph::failed: break;
    }
    if (!state_.title.isEmpty())
        LumoText::draw(p, QRectF(32, tile.bottom() + 12, width() - 64, 22), state_.title, LumoType::strong(),
                       token(LumoColor::ink()), Qt::AlignHCenter | Qt::AlignVCenter, 2);
}

// MARK: transcript

namespace {
class TranscriptCanvas : public QWidget {
public:
    explicit TranscriptCanvas(MessagesTranscript* owner) : owner_(owner) {}
    struct Placed {
        QRectF bubble;
        QRectF status;
        std::vector<QRectF> tiles;
        std::size_t row;
        std::unique_ptr<QTextLayout> layout;
    };
    const std::vector<Placed>& placed() const { return placed_; }
    std::optional<std::pair<std::size_t, std::size_t>> hovered() const { return hovered_; }
    const MessagesTranscript* owner() const { return owner_; }
    // What a screen reader reads: each day heading and bubble where it is painted.
    std::vector<lumo::LumoCanvasItem> accessibleItems() const {
        std::vector<lumo::LumoCanvasItem> items;
        for (const auto& placed : placed_) {
            const auto& row = owner_->rows()[placed.row];
            lumo::LumoCanvasItem item;
            item.role = row.kind == MessagesTranscript::Row::Kind::chip ? QAccessible::Heading : QAccessible::ListItem;
            item.name = MessagesTranscript::spoken(row);
            item.rect = placed.bubble.toAlignedRect();
            items.push_back(std::move(item));
        }
        return items;
    }
    void relayout(int width, int viewportHeight) {
        placed_.clear();
        const double maxBubble = std::max(80.0, width * 0.68);
        double y = 12;
        const QFont font = LumoText::font(LumoType::body());
        const auto& rows = owner_->rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            Placed placed;
            placed.row = i;
            if (r.kind == MessagesTranscript::Row::Kind::chip) {
                placed.bubble = QRectF(0, y, width, 22);
                y += 30;
                placed_.push_back(std::move(placed));
                continue;
            }
            // Laid out once per text and width: plain text, never markup.
            auto layout = std::make_unique<QTextLayout>(r.text, font);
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
                line.setLineWidth(maxBubble - 24);
                line.setPosition(QPointF(0, h));
                h += line.height();
                w = std::max(w, line.naturalTextWidth());
            }
            layout->endLayout();
            const QSizeF size(std::ceil(w) + 24, std::ceil(h) + 14);
            const double x = r.outgoing ? width - 16 - size.width() : 16;
            placed.bubble = QRectF(QPointF(x, y), size);
            y += size.height() + 4;
            for (std::size_t k = 0; k < r.parts.size(); ++k) {
                const double w = std::min(maxBubble, 240.0);
                placed.tiles.push_back(QRectF(r.outgoing ? width - 16 - w : 16, y, w, 40));
                y += 44;
            }
            if (!r.status.isEmpty()) {
                placed.status = QRectF(16, y, width - 32, 16);
                y += 18;
            }
            y += 4;
            placed.layout = std::move(layout);
            placed_.push_back(std::move(placed));
        }
        height_ = int(y + 8);
        // Bottom-anchored: a short transcript sits at the foot of the pane, next to the composer.
        const double lift = std::max(0, viewportHeight - height_);
        for (auto& placed : placed_) {
            placed.bubble.translate(0, lift);
            if (!placed.status.isNull()) placed.status.translate(0, lift);
            for (auto& tile : placed.tiles) tile.translate(0, lift);
        }
        height_ = std::max(height_, viewportHeight);
    }
    int contentHeight() const { return height_; }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF visible = event->rect();
        const auto& rows = owner_->rows();
        for (const auto& placed : placed_) {
            // Only what lies near the viewport is painted.
            if (placed.bubble.bottom() + 20 < visible.top() || placed.bubble.top() - 20 > visible.bottom()) continue;
            const auto& r = rows[placed.row];
            if (r.kind == MessagesTranscript::Row::Kind::chip) {
                LumoText::draw(p, placed.bubble, r.text, LumoType::caption(), token(LumoColor::ink3()), Qt::AlignCenter);
                continue;
            }
            p.setPen(Qt::NoPen);
            p.setBrush(r.outgoing ? (r.failed ? token(LumoColor::destructiveSoft()) : PellionStyle::accent(scheme()))
                                  : token(LumoColor::tone()));
            p.drawRoundedRect(placed.bubble, 14, 14);
            p.setPen(r.outgoing && !r.failed ? QColor(Qt::white) : token(LumoColor::ink()));
            // The link under the pointer gets a light fill of its own colour; the layout keeps its formats.
            QList<QTextLayout::FormatRange> hover;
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
                hover.push_back(range);
            }
            placed.layout->draw(&p, placed.bubble.topLeft() + QPointF(12, 7), hover);
            for (std::size_t k = 0; k < placed.tiles.size(); ++k) {
                const QRectF tile = placed.tiles[k];
                const SmsPart& part = r.parts[k];
                p.setPen(Qt::NoPen);
                p.setBrush(token(LumoColor::tone()));
                p.drawRoundedRect(tile, 10, 10);
                const QString name = QString::fromStdString(AttachmentCache::fileName(part));
                LumoSymbol::paint(p, QRectF(tile.left() + 10, tile.center().y() - 10, 20, 20),
                                  LumoResourceKinds::symbol(LumoResourceKinds::forFile(name)), 1.5, token(LumoColor::ink2()));
                LumoText::draw(p, QRectF(tile.left() + 38, tile.top() + 3, tile.width() - 46, 20), name, LumoType::body(),
                               token(LumoColor::ink()));
                const QString size = part.size ? QString::fromStdString(AttachmentCache::sizeText(*part.size))
                                               : QString::fromStdString(part.mime);
                LumoText::draw(p, QRectF(tile.left() + 38, tile.top() + 21, tile.width() - 46, 16), size,
                               LumoType::caption(), token(LumoColor::ink3()));
            }
            if (!placed.status.isNull())
                LumoText::draw(p, placed.status, r.status, LumoType::caption(),
                               r.failed ? token(LumoColor::destructiveText()) : token(LumoColor::ink3()),
                               (r.outgoing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
    }

    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        pressed_.reset();
        if (const auto part = partAt(event->position())) {
            // A click previews on release; a move past the drag distance drags the file out instead.
            pressed_ = part;
            pressAt_ = event->position().toPoint();
            return;
        }
        const auto hit = linkAt(event->position());
        if (!hit) return;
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
        if (owner_->onPart) owner_->onPart(part.first, part.second, MessagesTranscript::PartAction::preview);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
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
            if (const auto hit = linkAt(help->pos())) {
                const auto& link = owner_->rows()[hit->first].links[hit->second];
                QToolTip::showText(help->globalPos(), lumo::plainToolTipText(QString::fromStdString(link.help())), this);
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
            const MessagesTranscript::Row chosen = owner_->rows()[*row];
            for (const auto& [title, action] : MessagesTranscript::rowMenu(chosen))
                menu.addAction(title, this, [this, chosen, action = action] { owner_->onRow(chosen, action); });
            menu.exec(event->globalPos());
            return;
        }
        if (!owner_->onPart) return;
        QMenu menu(this);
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
    static QColor linkInk(const MessagesTranscript::Row& r) {
        return r.outgoing && !r.failed ? token(LumoColor::onKey()) : token(LumoColor::keyInk());
    }
    void setHovered(std::optional<std::pair<std::size_t, std::size_t>> hit) {
        if (hit == hovered_) return;
        hovered_ = hit;
        if (hit) setCursor(Qt::PointingHandCursor);
        else unsetCursor();
        update();
    }
    // Left-aligned with the character at `at` of a row's text, 4 points below its line.
    QPoint charBelow(std::size_t row, int at) const {
        for (const auto& placed : placed_) {
            if (placed.row != row || !placed.layout) continue;
            const QTextLine line = placed.layout->lineForTextPosition(at);
            if (!line.isValid()) break;
            const QPointF origin = placed.bubble.topLeft() + QPointF(12, 7);
            return (origin + QPointF(line.cursorToX(at), line.y() + line.height() + 4)).toPoint();
        }
        return {};
    }
    void showLinkMenu(const MessageLink& link, QPoint global) {
        QMenu menu(this);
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
            if (placed.layout && placed.bubble.contains(at) && rows[placed.row].kind != MessagesTranscript::Row::Kind::chip)
                return placed.row;
        return std::nullopt;
    }
    std::optional<std::pair<std::int64_t, SmsPart>> partAt(QPointF at) const {
        const auto& rows = owner_->rows();
        for (const auto& placed : placed_)
            for (std::size_t k = 0; k < placed.tiles.size(); ++k)
                if (placed.tiles[k].contains(at)) return std::make_pair(rows[placed.row].messageId, rows[placed.row].parts[k]);
        return std::nullopt;
    }
    std::optional<std::pair<std::size_t, std::size_t>> linkAt(QPointF at) const {
        const auto& rows = owner_->rows();
        for (const auto& placed : placed_) {
            if (!placed.layout || !placed.bubble.contains(at)) continue;
            const QPointF local = at - placed.bubble.topLeft() - QPointF(12, 7);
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
    QPoint pressAt_;
    int height_ = 0;
};

}  // namespace

QString MessagesTranscript::spoken(const Row& row) {
    if (row.kind == Row::Kind::chip) return row.text;
    QStringList parts{(row.outgoing ? QStringLiteral("Sent: ") : QStringLiteral("Received: ")) + row.text};
    if (row.failed && !row.status.isEmpty()) parts.push_back(row.status);
    if (row.kind == Row::Kind::pending && !row.failed) parts.push_back(QStringLiteral("sending"));
    return parts.join(QStringLiteral(", "));
}

MessagesTranscript::MessagesTranscript(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    auto* canvas = new TranscriptCanvas(this);
    lumo::lumoCanvasAccessibility(canvas, QAccessible::List, QStringLiteral("Messages"), [canvas] { return canvas->accessibleItems(); });
    canvas->setAutoFillBackground(false);
    canvas->setFocusPolicy(Qt::ClickFocus);
    canvas->setMouseTracking(true);
    setWidget(canvas);
    canvas->setAutoFillBackground(false);
    edges_ = MessagesScrollEdges::install(this);
    setAccessibleName(QStringLiteral("Messages"));
    QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
                     [this](int value) { atBottom_ = value >= verticalScrollBar()->maximum() - 4; });
}

void MessagesTranscript::setRows(std::vector<Row> rows) {
    const bool same = rows.size() == rows_.size() &&
                      std::equal(rows.begin(), rows.end(), rows_.begin(), [](const Row& a, const Row& b) {
                          return a.kind == b.kind && a.text == b.text && a.outgoing == b.outgoing && a.failed == b.failed &&
                                 a.status == b.status && a.messageId == b.messageId && a.parts == b.parts &&
                                 a.outgoingId == b.outgoingId && a.links == b.links;
                      });
    if (same && laidOutFor_ == viewport()->size()) return;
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
    canvas->relayout(viewport()->width(), viewport()->height());
    canvas->resize(viewport()->width(), canvas->contentHeight());
    canvas->update();
    if (follow) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

std::vector<std::pair<QString, MessagesTranscript::RowAction>> MessagesTranscript::rowMenu(const Row& row) {
    std::vector<std::pair<QString, RowAction>> entries{{QStringLiteral("Copy"), RowAction::copyText}};
    // Only a send of ours that failed is offered again: a phone-failed message may hold only the
    // shortened copy of a longer text, which must not go out as if it were the whole.
    if (row.kind == Row::Kind::pending && row.failed && row.outgoingId) {
        entries.push_back({QStringLiteral("Try Again"), RowAction::retry});
        entries.push_back({QStringLiteral("Remove"), RowAction::remove});
    }
    return entries;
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
    if (saved) entries.push_back({QStringLiteral("Show in Finder"), PartAction::showInFolder});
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
        if (placed.row == row) return placed.bubble.toAlignedRect();
    return {};
}

QRect MessagesTranscript::tileRect(std::size_t row, std::size_t part) const {
    for (const auto& placed : static_cast<const TranscriptCanvas*>(widget())->placed())
        if (placed.row == row && part < placed.tiles.size()) return placed.tiles[part].toAlignedRect();
    return {};
}

QPoint MessagesTranscript::textPoint(std::size_t row, int at) const {
    for (const auto& placed : static_cast<const TranscriptCanvas*>(widget())->placed()) {
        if (placed.row != row || !placed.layout) continue;
        const QTextLine line = placed.layout->lineForTextPosition(at);
        if (!line.isValid()) return {};
        const double x = line.cursorToX(at);
        return (placed.bubble.topLeft() + QPointF(12 + x + 1, 7 + line.y() + line.height() / 2)).toPoint();
    }
    return {};
}

bool MessagesTranscript::sameRun(const SmsMessage& earlier, const SmsMessage& later) {
    if ((earlier.box == SmsBox::inbox) != (later.box == SmsBox::inbox)) return false;
    // Phone time stamps are any 64-bit values: the difference is checked, never overflowed.
    std::int64_t gap = 0;
    if (__builtin_sub_overflow(later.date, earlier.date, &gap)) return false;
    return gap >= 0 && gap < MessagesLayout::runGap;
}

// MARK: composer

MessagesComposer::MessagesComposer(QWidget* parent) : QWidget(parent) {
    LumoTextField::Options options;
    options.shape = LumoTextField::Shape::capsule;
    options.lines = std::make_pair(1, MessagesLayout::composerLines);
    options.onSubmit = [this] {
        if (MessagesComposerRule::sendable(text(), capabilities_, enabled_, staged_) && onSend) onSend();
    };
    options.onTextChange = [this](const QString&) { applyRule(); };
    field_ = new LumoTextField(QStringLiteral("Message"), QStringLiteral("Text Message"), QString(), std::move(options), this);
    // The field grows to its line limit before it scrolls; no bar beside one line.
    if (auto* editor = qobject_cast<QAbstractScrollArea*>(field_->editor()))
        editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    attach_ = new LumoDesktopRoundButton(LumoSymbolName::actionAdd, 16, 1.75, QStringLiteral("Attach Picture"),
                                         LumoDesktopRoundButton::Kind::glass, this);
    lumo::setPlainToolTip(*attach_, QStringLiteral("Send a Picture (MMS)"));
    QObject::connect(attach_, &QAbstractButton::clicked, this, [this] {
        if (onAttach) onAttach();
    });
    note_ = new QLabel(this);
    note_->setTextFormat(Qt::PlainText);
    note_->setFont(LumoText::font(LumoType::caption()));
    note_->hide();
    counter_ = new QLabel(this);
    counter_->setTextFormat(Qt::PlainText);
    counter_->setFont(LumoText::font(LumoType::caption()));
    counter_->hide();
    send_ = new LumoDesktopRoundButton(LumoSymbolName::actionSend, 13, 2.0, QStringLiteral("Send"),
                                       LumoDesktopRoundButton::Kind::primary);
    lumo::setPlainToolTip(*send_, QStringLiteral("Send (Return). Shift-Return adds a line."));
    QObject::connect(send_, &QAbstractButton::clicked, this, [this] {
        if (MessagesComposerRule::sendable(text(), capabilities_, enabled_, staged_) && onSend) onSend();
    });
    control_ = new LumoConfirmInPlace(send_, LumoConfirmState::idle(), {}, [this] {
        if (onHoldEnd) onHoldEnd();
    });
    control_->setParent(this);
    applyRule();
}

QString MessagesComposer::text() const { return field_->text(); }
void MessagesComposer::setText(const QString& text) {
    field_->setText(text);
    applyRule();
}

void MessagesComposer::update(const std::optional<MessagesCapabilities>& capabilities, bool editable, bool enabled,
                              const LumoConfirmState& state) {
    capabilities_ = capabilities;
    enabled_ = enabled;
    field_->setEnabled(editable);
    lumo::setPlainToolTip(*field_, editable ? QString() : QStringLiteral("Sending is off until SMS send permission is allowed on Android"));
    if (!(control_->state() == state)) control_->setState(state);
    applyRule();
}

void MessagesComposer::applyRule() {
    const QString t = text();
    send_->setEnabled(MessagesComposerRule::sendable(t, capabilities_, enabled_, staged_));
    attach_->setVisible(bool(onAttach));
    const auto count = MessagesComposerRule::counter(t, capabilities_);
    counter_->setVisible(count.has_value());
    if (count) {
        counter_->setText(*count);
        counter_->setAccessibleName(MessagesComposerRule::counterLabel(t, capabilities_));
        QPalette palette = counter_->palette();
        palette.setColor(QPalette::WindowText, MessagesComposerRule::bytes(t) > MessagesComposerRule::limit(capabilities_)
                                                   ? token(LumoColor::destructiveText())
                                                   : token(LumoColor::ink3()));
        counter_->setPalette(palette);
    }
    place();
}

QWidget* MessagesComposer::attachButton() const { return attach_; }

void MessagesComposer::setStaged(const std::vector<MessagesPicture::Staged>& staged, const std::optional<QString>& dropNote) {
    staged_ = !staged.empty();
    for (QWidget* tile : tiles_) tile->deleteLater();
    tiles_.clear();
    for (const auto& picture : staged) {
        auto* tile = new QLabel(this);
        tile->setPixmap(QPixmap::fromImage(picture.thumbnail.scaled(56, 56, Qt::KeepAspectRatioByExpanding,
                                                                    Qt::SmoothTransformation).copy(0, 0, 56, 56)));
        tile->setFixedSize(56, 56);
        tile->setAccessibleName(QStringLiteral("Picture to send"));
        auto* remove = new LumoDesktopRoundButton(LumoSymbolName::navClose, 10, 2.0, QStringLiteral("Remove picture"),
                                                  LumoDesktopRoundButton::Kind::glass, this);
        lumo::setPlainToolTip(*remove, QStringLiteral("Remove"));
        const Uuid id = picture.id;
        QObject::connect(remove, &QAbstractButton::clicked, this, [this, id] {
            if (onUnstage) onUnstage(id);
        });
        QObject::connect(tile, &QObject::destroyed, remove, &QObject::deleteLater);
        remove->setParent(tile->parentWidget());
        tile->setProperty("remove", QVariant::fromValue<QObject*>(remove));
        tile->show();
        remove->show();
        tiles_.push_back(tile);
    }
    note_->setVisible(dropNote.has_value());
    if (dropNote) note_->setText(*dropNote);
    applyRule();
    updateGeometry();
}

QSize MessagesComposer::sizeHint() const {
    const int stagedRow = (!tiles_.empty() || note_->isVisibleTo(this)) ? 56 + 8 : 0;
    return {400, stagedRow + field_->sizeHint().height() + 6 + 8 + 16};
}

void MessagesComposer::place() {
    const int round = int(LumoDensity::desktopRound);
    const int bottom = height() - 16;
    int right = width() - 20;
    control_->setGeometry(right - round, bottom - round, round, round);
    right -= round + 8;
    if (counter_->isVisible()) {
        const int w = counter_->sizeHint().width();
        counter_->setGeometry(right - w, bottom - round, w, round);
        right -= w + 8;
    }
    int left = 20;
    if (attach_->isVisibleTo(this)) {
        attach_->setGeometry(left, bottom - round, round, round);
        left += round + 8;
    }
    const int fh = field_->sizeHint().height();
    field_->setGeometry(left, bottom - 3 - fh, std::max(48, right - left), fh);
    int x = 20;
    for (QWidget* tile : tiles_) {
        tile->setGeometry(x, 8, 56, 56);
        if (auto* remove = qobject_cast<QWidget*>(tile->property("remove").value<QObject*>())) {
            const QSize r = remove->sizeHint();
            remove->setGeometry(x + 56 - r.width() / 2 - 2, 2, r.width(), r.height());
            remove->raise();
        }
        x += 56 + 8;
    }
    if (note_->isVisibleTo(this)) note_->setGeometry(x, 8, std::max(40, width() - x - 20), 56);
}

void MessagesComposer::resizeEvent(QResizeEvent*) { place(); }

// MARK: call bar

MessagesCallBar::MessagesCallBar(QWidget* parent) : QWidget(parent) {
    decline_ = new LumoDesktopButton(QStringLiteral("Decline"), LumoDesktopButton::Kind::danger,
                                     LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, this);
    answer_ = new LumoDesktopButton(QStringLiteral("Answer on Phone"), LumoDesktopButton::Kind::primary,
                                    LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, this);
    decline_->setAccessibleName(QStringLiteral("Decline"));
    answer_->setAccessibleName(QStringLiteral("Answer on Phone"));
    QObject::connect(answer_, &QAbstractButton::clicked, this, [this] {
        if (act_) act_(true);
    });
    QObject::connect(decline_, &QAbstractButton::clicked, this, [this] {
        if (act_) act_(false);
    });
}

QWidget* MessagesCallBar::answerButton() const { return answer_; }
QWidget* MessagesCallBar::declineButton() const { return decline_; }

QString MessagesCallBar::caller() const {
    return q(call_.name.value_or(call_.address.value_or(std::string()))).isEmpty()
               ? QStringLiteral("Unknown Caller")
               : q(call_.name.value_or(call_.address.value_or(std::string())));
}

QString MessagesCallBar::line() const {
    return (call_.state == "ringing" ? QStringLiteral("Incoming Call \u00b7 ") : QStringLiteral("On a Call \u00b7 ")) +
           deviceName_;
}

void MessagesCallBar::setCall(const MessagesModel::PhoneCall& call, const QString& deviceName,
                              std::function<void(bool)> act) {
    call_ = call;
    deviceName_ = deviceName;
    act_ = std::move(act);
    const bool ringing = call.state == "ringing";
    answer_->setVisible(ringing);
    decline_->setVisible(ringing);
    setAccessibleName(caller() + QStringLiteral(", ") + line());
    place();
    update();
}

void MessagesCallBar::place() {
    // Decline, then Answer on Phone, at the trailing edge.
    int x = width() - 12 - 12;
    for (auto* b : {answer_, decline_}) {
        if (!b->isVisibleTo(this)) continue;
        const QSize s = b->sizeHint();
        x -= s.width();
        b->setGeometry(x, (height() - s.height()) / 2, s.width(), s.height());
        x -= 8;
    }
}

void MessagesCallBar::resizeEvent(QResizeEvent*) { place(); }

void MessagesCallBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(token(LumoColor::float_()));
    const QRectF pane = QRectF(rect()).adjusted(12, 4, -12, -4);
    p.drawRoundedRect(pane, 18, 18);
    const double a = MessagesLayout::avatar;
    const QRectF tile(pane.left() + 12, (height() - a) / 2, a, a);
    p.setBrush(token(LumoColor::tone()));
    p.drawRoundedRect(tile, 8, 8);
    LumoSymbol::paint(p, QRectF(tile.center() - QPointF(8, 8), QSizeF(16, 16)), LumoSymbolName::objectPhone, 1.75,
                      token(LumoColor::ink2()));
    const double left = tile.right() + 12;
    const double right = decline_->isVisibleTo(this) ? decline_->x() - 8 : pane.right() - 12;
    LumoText::draw(p, QRectF(left, height() / 2.0 - 19, right - left, 20), caller(), LumoType::secondary(),
                   token(LumoColor::ink()), Qt::AlignLeft | Qt::AlignVCenter, 1, LumoFontWeight::semibold);
    LumoText::draw(p, QRectF(left, height() / 2.0 + 1, right - left, 18), line(), LumoType::caption(),
                   token(LumoColor::ink3()));
}

// MARK: conversation

MessagesConversationView::MessagesConversationView(MessagesModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    LumoTextField::Options options;
    options.shape = LumoTextField::Shape::capsule;
    options.onTextChange = [this](const QString& text) {
        if (model_.draftAddress->has_value()) model_.draftAddress = std::optional<std::string>(text.toStdString());
    };
    address_ = new LumoTextField(QStringLiteral("Recipient phone number"), QStringLiteral("Phone Number"), QString(),
                                 std::move(options), this);
    address_->setAccessibleName(QStringLiteral("Recipient phone number"));
    callButton_ = new LumoDesktopRoundButton(LumoSymbolName::objectPhone, 16, 1.75, QStringLiteral("Call"),
                                             LumoDesktopRoundButton::Kind::glass);
    const auto dial = [this] {
        if (const auto t = thread(); t && t->addresses.size() == 1) model_.dial(t->addresses.front());
    };
    QObject::connect(callButton_, &QAbstractButton::clicked, this, dial);
    call_ = new LumoConfirmInPlace(callButton_, LumoConfirmState::idle(), dial,
                                   [this] { model_.callStatus = std::optional<std::string>(); });
    call_->setParent(this);
    callBar_ = new MessagesCallBar(this);
    callBar_->hide();
    transcript_ = new MessagesTranscript(this);
    // Links leave the app only for known schemes; phone numbers are called and written to through
    // the phone.
    const auto openLink = [](const MessageLink& link) {
        const auto url = link.url();
        if (url && MessagesTranscript::openableScheme(*url)) UrlOpener::shared().open(*url);
    };
    transcript_->onLink = openLink;
    transcript_->onLinkAction = [this, openLink](const MessageLink& link, MessagesTranscript::LinkAction action) {
        using A = MessagesTranscript::LinkAction;
        switch (action) {
        case A::open: openLink(link); break;
        case A::call: model_.dial(link.destination); break;
        case A::message: model_.openConversation(link.destination, link.destination); break;
        case A::copy: {
            // A web address leaves the address and its text; the other kinds their text alone.
            std::vector<MessagesShare::Item> items;
            const auto url = link.url();
            if (link.kind == MessageLink::Kind::web && url) {
                auto entries = MessagesShare::entries({MessagesShare::Address{*url}});
                entries.back() = {std::string(PasteboardTypes::string), Bytes(link.destination.begin(), link.destination.end())};
                if (auto* board = board_()) board->write(entries);
            } else if (auto* board = board_()) {
                board->write(MessagesShare::entries({link.destination}));
            }
            break;
        }
        case A::share: {
            const auto url = link.url();
            MessagesShare::show(this, {url ? MessagesShare::Item(MessagesShare::Address{*url}) : MessagesShare::Item(link.destination)},
                                board_());
            break;
        }
        case A::separator: break;
        }
    };
    transcript_->savedTo = [this](std::int64_t messageId, const SmsPart& part) {
        return reveal && savedTo_.count({messageId, part.id}) > 0;
    };
    transcript_->onPart = [this](std::int64_t messageId, const SmsPart& part, MessagesTranscript::PartAction action) {
        if (!model_.currentRecord()) return;
        const std::pair<std::int64_t, std::int64_t> key{messageId, part.id};
        if (action == MessagesTranscript::PartAction::showInFolder) {
            // Shows the saved copy; nothing is fetched.
            if (const auto it = savedTo_.find(key); it != savedTo_.end() && reveal) reveal(it->second);
            return;
        }
        QPointer<MessagesConversationView> self(this);
        model_.loadOriginal(model_.currentRecord()->id, messageId, part, [self, action, key](const std::optional<std::filesystem::path>& file) {
            if (!file || !self) return;
            switch (action) {
            case MessagesTranscript::PartAction::preview: FilePreviewPanel::shared().toggle(*file); break;
            case MessagesTranscript::PartAction::open: filePreviewOpen(*file); break;
            case MessagesTranscript::PartAction::saveToDownloads:
                // A failed save forgets the earlier place.
                if (const auto saved = MessagesSave::toDownloads(*file)) self->savedTo_[key] = *saved;
                else self->savedTo_.erase(key);
                break;
            case MessagesTranscript::PartAction::saveAs:
                // A cancelled or failed Save As keeps the earlier place.
                if (const auto saved = MessagesSave::saveAs(*file, self)) self->savedTo_[key] = *saved;
                break;
            case MessagesTranscript::PartAction::showInFolder: break;
            case MessagesTranscript::PartAction::copy: self->copyFile(*file); break;
            case MessagesTranscript::PartAction::share: MessagesShare::show(self, {*file}, self->board_()); break;
            }
        });
    };
    transcript_->onRow = [this](const MessagesTranscript::Row& row, MessagesTranscript::RowAction action) {
        switch (action) {
        case MessagesTranscript::RowAction::copyText: {
            const QByteArray utf8 = row.text.toUtf8();
            if (auto* board = board_()) board->write({{std::string(PasteboardTypes::string), Bytes(utf8.begin(), utf8.end())}});
            break;
        }
        case MessagesTranscript::RowAction::retry:
            if (row.outgoingId) model_.retry(*row.outgoingId);
            break;
        case MessagesTranscript::RowAction::remove:
            if (row.outgoingId) model_.dismiss(*row.outgoingId);
            break;
        }
    };
    transcript_->makeDrag = [this](std::int64_t messageId, const SmsPart& part) -> QMimeData* {
        const auto* device = model_.currentRecord();
        if (!device) return nullptr;
        auto* data = new MessagesAttachmentDrag(model_, device->id, messageId, part, MessagesAttachmentDrag::eventLoopWait());
        data->prefetch();  // fetched from the drag's start
        return data;
    };
    composer_ = new MessagesComposer(this);
    composer_->onSend = [this] { sendComposed(); };
    composer_->onUnstage = [this](const Uuid& id) {
        std::erase_if(staged_, [&](const MessagesPicture::Staged& s) { return s.id == id; });
        composer_->setStaged(staged_, dropNote_);
        place();
    };
    setAcceptDrops(true);
    composer_->onHoldEnd = [this] {
        sentID_.reset();
        if (model_.currentRecord()) refresh(*model_.currentRecord());
    };
}

QWidget* MessagesConversationView::callButton() const { return callButton_; }

std::optional<SmsThreadSummary> MessagesConversationView::thread() const {
    const auto& conversation = *model_.conversation;
    if (!model_.currentRecord() || !conversation || model_.draftAddress->has_value()) return std::nullopt;
    for (const auto& t : model_.currentRecord()->threads)
        if (t.id == conversation->threadId) return t;
    return std::nullopt;
}

bool MessagesConversationView::canSend() const {
    if (!model_.currentRecord() || !model_.currentRecord()->capabilities || !model_.currentRecord()->capabilities->send) return false;
    if (const auto& draft = *model_.draftAddress) {
        QString address = q(*draft);
        while (!address.isEmpty() && (address.front() == ' ' || address.front() == '\t')) address.remove(0, 1);
        while (!address.isEmpty() && (address.back() == ' ' || address.back() == '\t')) address.chop(1);
        return MessagesWire::addressValid(address.toStdString());
    }
    return model_.conversation->has_value();
}

LumoConfirmState MessagesConversationView::sendState() const {
    if (!sentID_) return LumoConfirmState::idle();
    for (const auto& entry : *model_.outgoing)
        if (entry.id == *sentID_)
            return entry.delivery.failed ? LumoConfirmState::idle() : LumoConfirmState::working(QStringLiteral("Sending"));
    return LumoConfirmState::done(QStringLiteral("Sent"));
}

void MessagesConversationView::sendComposed() {
    const QString text = composer_->text();
    if (!MessagesComposerRule::sendable(text, model_.currentRecord() ? model_.currentRecord()->capabilities : std::nullopt, canSend(), !staged_.empty()))
        return;
    if (staged_.empty()) {
        if (!model_.send(text.toStdString())) return;  // refused: the text stays
        if (!model_.outgoing->empty()) sentID_ = model_.outgoing->back().id;
        composer_->setText(QString());
    } else {
        // The text rides on the first picture accepted. Accepted pictures leave the staged list even
        // when others are refused, so a second Send never delivers them twice.
        bool textPending = true;
        std::vector<MessagesPicture::Staged> refused;
        for (const auto& picture : staged_) {
            const std::string caption = textPending ? text.toStdString() : std::string();
            if (model_.sendImage(picture.data, picture.mime, caption))
                textPending = false;
            else
                refused.push_back(picture);
        }
        if (!textPending) {
            if (!model_.outgoing->empty()) sentID_ = model_.outgoing->back().id;
            composer_->setText(QString());
        }
        staged_ = std::move(refused);
        composer_->setStaged(staged_, dropNote_);
    }
    if (model_.currentRecord()) refresh(*model_.currentRecord());
}

PasteboardStore* MessagesConversationView::board_() {
    if (!pasteboard && SystemPasteboard::available()) pasteboard = std::make_shared<SystemPasteboard>();
    return pasteboard.get();
}

void MessagesConversationView::copyFile(const std::filesystem::path& file) {
    auto* board = board_();
    if (!board) return;
    const QByteArray url = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded();
    std::vector<PasteboardEntry> entries{{std::string(PasteboardTypes::fileURL), Bytes(url.begin(), url.end())}};
    if (const auto image = MessagesPicture::read(file)) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (image->save(&buffer, "PNG")) entries.push_back({std::string(PasteboardTypes::png), Bytes(png.begin(), png.end())});
    }
    board->write(entries);
}

bool MessagesConversationView::drop(std::vector<MessagesPicture::Item> items) {
    if (!canSend()) {
        dropNote_ = QStringLiteral("Sending is off until SMS send permission is allowed on Android");
        composer_->setStaged(staged_, dropNote_);
        place();
        return false;
    }
    MessagesPicture::load(std::move(items), this, [this](std::vector<MessagesPicture::Staged> pictures, int rejected) {
        const std::size_t room =
            std::size_t(std::max<std::ptrdiff_t>(0, MessagesPicture::maximumStaged - std::ptrdiff_t(staged_.size())));
        for (std::size_t i = 0; i < pictures.size() && i < room; ++i) staged_.push_back(std::move(pictures[i]));
        dropNote_ = rejected > 0 ? std::optional<QString>(QStringLiteral("Only pictures can be sent by text message"))
                                 : std::nullopt;
        composer_->setStaged(staged_, dropNote_);
        place();
        if (onStaged) onStaged();
    });
    return true;
}

void MessagesConversationView::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls() || event->mimeData()->hasImage()) event->acceptProposedAction();
}

void MessagesConversationView::dropEvent(QDropEvent* event) {
    std::vector<MessagesPicture::Item> items;
    const QMimeData* data = event->mimeData();
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            items.emplace_back(std::filesystem::path(url.toLocalFile().toStdString()));
        else
            items.emplace_back(QImage());  // not a picture here: counted as refused
    }
    if (items.empty() && data->hasImage()) items.emplace_back(qvariant_cast<QImage>(data->imageData()));
    if (drop(std::move(items)))
        event->acceptProposedAction();
    else
        event->ignore();
}

void MessagesConversationView::refresh(const MessagesModel::Device& device) {
    const auto& conversation = *model_.conversation;
    const bool drafting = model_.draftAddress->has_value();
    const auto t = thread();

    // A failed send returns the control to idle.
    if (sentID_)
        for (const auto& entry : *model_.outgoing)
            if (entry.id == *sentID_ && entry.delivery.failed) sentID_.reset();

    if (drafting && !addressShown_) {
        // The caret lands in the new message's address field a moment after it appears.
        QTimer::singleShot(int(addressFocusDelay * 1000), address_, [field = QPointer<lumo::LumoTextField>(address_)] {
            if (field && field->isVisible()) field->setFocusValue(true);
        });
    }
    addressShown_ = drafting;
    address_->setVisible(drafting);
    transcript_->phoneName = q(device.name);
    if (drafting && address_->text() != q(**model_.draftAddress)) address_->setText(q(**model_.draftAddress));
    title_ = messagestexts::title(t);
    const QString name = q(device.name);
    if (!t)
        subtitle_ = QStringLiteral("SMS \u00b7 ") + name;
    else if (t->addresses.size() > 1)
        subtitle_ = QString::number(t->addresses.size()) + QStringLiteral(" people \u00b7 MMS");
    else if (t->known()) {
        std::vector<QString> labels;
        for (const auto& a : t->addresses) labels.push_back(q(a));
        subtitle_ = messagestexts::title(labels);
    } else
        subtitle_ = QStringLiteral("SMS \u00b7 ") + name;
    setAccessibleName(drafting ? QStringLiteral("New Message") : title_);

    const bool callable = !drafting && t && t->addresses.size() == 1 && MessagesWire::addressValid(t->addresses.front());
    call_->setVisible(callable);
    if (callable) {
        lumo::setPlainToolTip(*callButton_, QStringLiteral("Call from ") + name + QStringLiteral("; you talk on the phone"));
        callButton_->setAccessibleName(QStringLiteral("Call on ") + name);
        LumoConfirmState state = LumoConfirmState::idle();
        if (const auto& status = *model_.callStatus) {
            const QString s = q(*status);
            if (s.startsWith(QStringLiteral("The phone couldn")))
                state = LumoConfirmState::failed(s);
            else if (s.contains(QStringLiteral("talk on your phone")))
                state = LumoConfirmState::done(s);
            else
                state = LumoConfirmState::working(s);
        }
        if (!(call_->state() == state)) call_->setState(state);
    }

    const auto found = model_.calls->find(device.id);
    callBar_->setVisible(found != model_.calls->end());
    if (found != model_.calls->end()) {
        const std::string id = device.id;
        callBar_->setCall(found->second, name, [this, id](bool answer) { model_.answerCall(id, answer); });
    }

    // The transcript: a day chip before each day's first message, then the thread's queued sends.
    std::vector<MessagesTranscript::Row> rows;
    const std::optional<std::int64_t> openThread =
        conversation && !drafting ? std::optional<std::int64_t>(conversation->threadId) : std::nullopt;
    if (openThread != shownThread_) {
        shownThread_ = openThread;
        if (!staged_.empty()) {
            staged_.clear();
            composer_->setStaged(staged_, dropNote_);
        }
    }
    composer_->onAttach = canSend() ? std::function<void()>([this] {
        const auto data = MessagesPicture::choose(this);
        if (!data) return;
        if (!model_.sendImage(*data, "image/jpeg", composer_->text().toStdString())) return;
        if (!model_.outgoing->empty()) sentID_ = model_.outgoing->back().id;
        composer_->setText(QString());
        if (model_.currentRecord()) refresh(*model_.currentRecord());
    })
                                    : std::function<void()>();
    if (conversation && !drafting) {
        std::string lastDay;
        for (const auto& m : conversation->messages) {
            const std::string day = MessagesModel::day(m.date);
            if (day != lastDay) {
                MessagesTranscript::Row chip;
                chip.kind = MessagesTranscript::Row::Kind::chip;
                chip.text = q(day);
                rows.push_back(std::move(chip));
                lastDay = day;
            }
            MessagesTranscript::Row row;
            row.text = q(m.body);
            row.messageId = m.id;
            row.parts = m.parts;
            row.links = MessageLinks::cached(m.body);
            row.outgoing = m.box != SmsBox::inbox;
            row.failed = m.box == SmsBox::failed;
            if (row.failed) row.status = QStringLiteral("Not sent");
            rows.push_back(std::move(row));
        }
        for (const auto& entry : *model_.outgoing) {
            if (entry.deviceID != device.id || entry.threadId != std::optional<std::int64_t>(conversation->threadId)) continue;
            MessagesTranscript::Row row;
            row.kind = MessagesTranscript::Row::Kind::pending;
            row.text = q(entry.text);
            row.outgoing = true;
            row.failed = entry.delivery.failed;
            row.status = entry.delivery.failed
                             ? QStringLiteral("Not sent: ") + q(MessagesModel::reasonText(entry.delivery.reason))
                             : QStringLiteral("Sending");
            row.outgoingId = entry.id;
            rows.push_back(std::move(row));
        }
    }
    transcript_->setRows(std::move(rows));

    const bool editable = device.capabilities && device.capabilities->send;
    composer_->update(device.capabilities, editable, canSend(), sendState());
    place();
    update();
}

void MessagesConversationView::place() {
    const int top = int(LumoLayout::windowPaneInset);
    const int header = int(LumoLayout::edgeTitleBarHeight);
    if (address_->isVisibleTo(this)) {
        const int toWidth = int(LumoText::width(QStringLiteral("To"), LumoType::secondary())) + 2;
        const QSize s = address_->sizeHint();
        address_->setGeometry(12 + toWidth + 8, top + (header - s.height()) / 2,
                              std::min(int(LumoLayout::contentListMax), width() - 40 - toWidth), s.height());
    }
    const QSize c = call_->sizeHint();
    const int cw = std::max(32, c.width());
    call_->setGeometry(width() - 20 - cw, top + (header - 30) / 2, cw, 30);
    int y = top + header;
    if (callBar_->isVisibleTo(this)) {
        callBar_->setGeometry(0, y, width(), 56);
        y += 56;
    }
    const int ch = composer_->sizeHint().height();
    composer_->setGeometry(0, height() - ch, width(), ch);
    transcript_->setGeometry(0, y, width(), height() - ch - y);
    transcript_->setRows(transcript_->rows());
}

void MessagesConversationView::resizeEvent(QResizeEvent*) { place(); }

void MessagesConversationView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double top = LumoLayout::windowPaneInset;
    const double header = LumoLayout::edgeTitleBarHeight;
    if (model_.draftAddress->has_value()) {
        LumoText::draw(p, QRectF(12, top, 40, header), QStringLiteral("To"), LumoType::secondary(), token(LumoColor::ink3()));
        return;
    }
    const auto t = thread();
    const double a = MessagesLayout::avatar;
    std::optional<std::string> name;
    if (t)
        for (const auto& n : t->names)
            if (!n.empty()) {
                name = n;
                break;
            }
    MessagesAvatar::paint(p, QRectF(12, top + (header - a) / 2, a, a), t ? t->addresses : std::vector<std::string>{}, name);
    const double left = 12 + a + 8;
    const double right = call_->isVisibleTo(this) ? call_->x() - 8 : width() - 20;
    LumoText::draw(p, QRectF(left, top + 8, right - left, 20), title_, LumoType::strong(), token(LumoColor::ink()),
                   Qt::AlignLeft | Qt::AlignVCenter, 1, LumoFontWeight::bold);
    LumoText::draw(p, QRectF(left, top + 28, right - left, 18), subtitle_, LumoType::caption(), token(LumoColor::ink3()));
}

// MARK: detail

MessagesDetail::MessagesDetail(MessagesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    state_ = new MessagesStateScreen(this);
    conversation_ = new MessagesConversationView(model, this);
    conversation_->hide();
}

void MessagesDetail::refresh() {
    const MessagesModel::Device* device = model_.currentRecord();
    const auto state = MessagesDetailState::decide(device, model_.draftAddress->has_value(),
                                                   model_.conversation->has_value(), bool(model_.openPermission));
    if (state.show == MessagesDetailState::Show::conversation) {
        state_->hide();
        conversation_->show();
        conversation_->refresh(*device);
        return;
    }
    conversation_->hide();
    state_->show();
    const std::string id = device ? device->id : std::string();
    std::function<void()> act;
    switch (state.action) {
    case MessagesDetailState::Action::openPermission:
        act = [this, id] {
            if (model_.openPermission) model_.openPermission(id);
        };
        break;
    case MessagesDetailState::Action::newMessage: act = [this] { model_.startNewMessage(); }; break;
    case MessagesDetailState::Action::retryLoad: act = [this, id] { model_.listThreads(id, false); }; break;
    case MessagesDetailState::Action::none: break;
    }
    state_->setState(state, std::move(act));
}

void MessagesDetail::resizeEvent(QResizeEvent*) {
    state_->setGeometry(rect());
    conversation_->setGeometry(rect());
}

}  // namespace tandril
