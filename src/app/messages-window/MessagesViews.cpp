#include "app/messages-window/MessagesViews.h"

#include "app/messages/MessagesWire.h"
#include "app/style/PellionStyle.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>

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
    setToolTip(title_);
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
    newMessage_ = new LumoDesktopRoundButton(LumoSymbolName::actionEdit, 16, 1.75, QStringLiteral("New Message"),
                                             LumoDesktopRoundButton::Kind::glass, this);
    newMessage_->setToolTip(QStringLiteral("New Message"));
    QObject::connect(newMessage_, &QAbstractButton::clicked, this, [this] { model_.startNewMessage(); });
    search_ = new LumoSearchField(QStringLiteral("Search Conversations"), QStringLiteral("Search"), QString(),
                                  [this](const QString& text) {
                                      filter_.search = text;
                                      refresh();
                                  },
                                  this);
    filterPopUp_ = new LumoDesktopPopUp(QStringLiteral("Show"), filter_.filter, {}, filter_.filter,
                                        [this](const QString& word) { setFilter(word); }, this);
    filterPopUp_->setToolTip(QStringLiteral("Show conversations from"));
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    list_ = new QWidget();
    list_->setAutoFillBackground(false);
    scroll_->setWidget(list_);
    showMore_ = new LumoDesktopButton(QStringLiteral("Show More"), LumoDesktopButton::Kind::ghost,
                                      LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, list_);
    QObject::connect(showMore_, &QAbstractButton::clicked, this, [this] {
        if (const auto device = model_.current()) model_.listThreads(device->id, true);
    });
    noMatches_ = new LumoSymbolView(LumoSymbolName::navSearch, 24, 1.75, this);
    noMatches_->setToolTip(QStringLiteral("No matches"));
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
    return std::vector<MessagesThreadRow*>(rows_.begin(), rows_.begin() + std::ptrdiff_t(shown_));
}

void MessagesSidebar::refresh() {
    const auto device = model_.current();
    const auto& all = *model_.devices;
    devices_->setVisible(all.size() >= 2);
    if (all.size() >= 2) {
        std::vector<LumoDesktopPopUp::Option> options;
        for (const auto& d : model_.sortedDevices()) options.push_back({q(d.id), q(d.name)});
        // Rebuilt each time: the list of devices is short.
        delete devices_;
        devices_ = new LumoDesktopPopUp(QStringLiteral("Device"), device ? q(device->name) : QStringLiteral("Device"),
                                        std::move(options), q(model_.selectedDevice->value_or(std::string())),
                                        [this](const QString& id) { model_.select(id.toStdString()); }, this);
        devices_->show();
    }
    newMessage_->setEnabled(MessagesListFilter::canCompose(device));

    // The filter returns to All when its group is gone.
    const QStringList groups = device ? MessagesListFilter::groupTitles(device->threads) : QStringList();
    if (groups != groups_) {
        groups_ = groups;
        if (!MessagesListFilter::options(groups_).contains(filter_.filter)) filter_.filter = MessagesListFilter::all;
    }
    std::vector<LumoDesktopPopUp::Option> options;
    for (const auto& word : MessagesListFilter::options(groups_)) options.push_back({word, word});
    delete filterPopUp_;
    filterPopUp_ = new LumoDesktopPopUp(QStringLiteral("Show"), filter_.filter, std::move(options), filter_.filter,
                                        [this](const QString& word) { setFilter(word); }, this);
    filterPopUp_->setToolTip(QStringLiteral("Show conversations from"));
    filterPopUp_->show();
    const bool canList = MessagesListFilter::canList(device);
    search_->setEnabled(canList);
    filterPopUp_->setEnabled(canList);

    shown_ = 0;
    bool more = false;
    if (MessagesListFilter::lists(device)) {
        const auto& conversation = *model_.conversation;
        const bool drafting = model_.draftAddress->has_value();
        for (const auto& thread : device->threads) {
            if (!filter_.matches(thread)) continue;
            if (shown_ == rows_.size()) {
                auto* row = new MessagesThreadRow(list_);
                QObject::connect(row, &QAbstractButton::clicked, this, [this, row] { model_.open(row->thread().id); });
                rows_.push_back(row);
            }
            const bool selected = !drafting && conversation && conversation->threadId == thread.id;
            rows_[shown_++]->setThread(thread, selected);
        }
        more = device->threadsNext.has_value() && filter_.search.isEmpty();
        noMatches_->setVisible(shown_ == 0 && device->threadsLoad.kind == MessagesModel::Load::Kind::loaded &&
                               filter_.searching());
    } else {
        noMatches_->hide();
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i]->setVisible(i < shown_);
    showMore_->setVisible(more && shown_ > 0);
    scroll_->setVisible(shown_ > 0);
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
    int y = 0;
    for (std::size_t i = 0; i < shown_; ++i) {
        rows_[i]->setGeometry(int(inset), y, rowWidth, int(rowHeight));
        y += int(rowHeight);
    }
    if (showMore_->isVisibleTo(list_)) {
        const QSize b = showMore_->sizeHint();
        showMore_->setGeometry(int(inset) + (rowWidth - b.width()) / 2, y + 8, b.width(), b.height());
        y += b.height() + 16;
    }
    list_->resize(scroll_->viewport()->width(), y + int(inset));
    noMatches_->setGeometry(0, listTop, width(), height() - listTop);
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
    if (shown_ == 0) return;
    std::ptrdiff_t at = -1;
    for (std::size_t i = 0; i < shown_; ++i)
        if (rows_[i]->selected()) at = std::ptrdiff_t(i);
    const std::ptrdiff_t next = at < 0 ? 0 : std::clamp<std::ptrdiff_t>(at + (event->key() == Qt::Key_Down ? 1 : -1), 0,
                                                                         std::ptrdiff_t(shown_) - 1);
    model_.open(rows_[std::size_t(next)]->thread().id);
    scroll_->ensureWidgetVisible(rows_[std::size_t(next)]);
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
    setToolTip(state.detail);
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
        std::size_t row;
        std::unique_ptr<QTextLayout> layout;
    };
    void relayout(int width) {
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
            if (!r.status.isEmpty()) {
                placed.status = QRectF(16, y, width - 32, 16);
                y += 18;
            }
            y += 4;
            placed.layout = std::move(layout);
            placed_.push_back(std::move(placed));
        }
        height_ = int(y + 8);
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
            p.setPen(r.outgoing && !r.failed ? token(LumoColor::onKey()) : token(LumoColor::ink()));
            placed.layout->draw(&p, placed.bubble.topLeft() + QPointF(12, 7));
            if (!placed.status.isNull())
                LumoText::draw(p, placed.status, r.status, LumoType::caption(),
                               r.failed ? token(LumoColor::destructiveText()) : token(LumoColor::ink3()),
                               (r.outgoing ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
        }
    }

private:
    MessagesTranscript* owner_;
    std::vector<Placed> placed_;
    int height_ = 0;
};
}  // namespace

MessagesTranscript::MessagesTranscript(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(false);
    viewport()->setAutoFillBackground(false);
    auto* canvas = new TranscriptCanvas(this);
    canvas->setAutoFillBackground(false);
    setWidget(canvas);
    setAccessibleName(QStringLiteral("Messages"));
    QObject::connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
                     [this](int value) { atBottom_ = value >= verticalScrollBar()->maximum() - 4; });
}

void MessagesTranscript::setRows(std::vector<Row> rows) {
    const bool same = rows.size() == rows_.size() &&
                      std::equal(rows.begin(), rows.end(), rows_.begin(), [](const Row& a, const Row& b) {
                          return a.kind == b.kind && a.text == b.text && a.outgoing == b.outgoing && a.failed == b.failed &&
                                 a.status == b.status;
                      });
    if (same && widget()->width() == viewport()->width()) return;
    const bool follow = atBottom_;
    rows_ = std::move(rows);
    auto* canvas = static_cast<TranscriptCanvas*>(widget());
    canvas->relayout(viewport()->width());
    // Bottom-anchored: short transcripts sit at the foot of the pane.
    canvas->resize(viewport()->width(), std::max(canvas->contentHeight(), viewport()->height()));
    canvas->update();
    if (follow) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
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
        if (MessagesComposerRule::sendable(text(), capabilities_, enabled_, false) && onSend) onSend();
    };
    options.onTextChange = [this](const QString&) { applyRule(); };
    field_ = new LumoTextField(QStringLiteral("Message"), QStringLiteral("Text Message"), QString(), std::move(options), this);
    counter_ = new QLabel(this);
    counter_->setTextFormat(Qt::PlainText);
    counter_->setFont(LumoText::font(LumoType::caption()));
    counter_->hide();
    send_ = new LumoDesktopRoundButton(LumoSymbolName::actionSend, 13, 2.0, QStringLiteral("Send"),
                                       LumoDesktopRoundButton::Kind::primary);
    send_->setToolTip(QStringLiteral("Send (Return). Shift-Return adds a line."));
    QObject::connect(send_, &QAbstractButton::clicked, this, [this] {
        if (MessagesComposerRule::sendable(text(), capabilities_, enabled_, false) && onSend) onSend();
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
    field_->setToolTip(editable ? QString() : QStringLiteral("Sending is off until SMS send permission is allowed on Android"));
    if (!(control_->state() == state)) control_->setState(state);
    applyRule();
}

void MessagesComposer::applyRule() {
    const QString t = text();
    send_->setEnabled(MessagesComposerRule::sendable(t, capabilities_, enabled_, false));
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

QSize MessagesComposer::sizeHint() const { return {400, field_->sizeHint().height() + 6 + 8 + 16}; }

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
    const int fh = field_->sizeHint().height();
    field_->setGeometry(20, bottom - 3 - fh, std::max(48, right - 20), fh);
}

void MessagesComposer::resizeEvent(QResizeEvent*) { place(); }

// MARK: call bar

MessagesCallBar::MessagesCallBar(QWidget* parent) : QWidget(parent) {
    answer_ = new LumoDesktopButton(QStringLiteral("Answer"), LumoDesktopButton::Kind::primary,
                                    LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, this);
    decline_ = new LumoDesktopButton(QStringLiteral("Decline"), LumoDesktopButton::Kind::danger,
                                     LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, this);
    answer_->setAccessibleName(QStringLiteral("Answer"));
    decline_->setAccessibleName(QStringLiteral("Decline"));
    QObject::connect(answer_, &QAbstractButton::clicked, this, [this] {
        if (act_) act_(true);
    });
    QObject::connect(decline_, &QAbstractButton::clicked, this, [this] {
        if (act_) act_(false);
    });
}

QWidget* MessagesCallBar::answerButton() const { return answer_; }
QWidget* MessagesCallBar::declineButton() const { return decline_; }

void MessagesCallBar::setCall(const MessagesModel::PhoneCall& call, std::function<void(bool)> act) {
    call_ = call;
    act_ = std::move(act);
    const bool ringing = call.state == "ringing";
    answer_->setVisible(ringing);
    decline_->setText(ringing ? QStringLiteral("Decline") : QStringLiteral("End"));
    decline_->setAccessibleName(decline_->text());
    const QString who = q(call.name.value_or(call.address.value_or("Unknown caller")));
    setAccessibleName((ringing ? QStringLiteral("Incoming call from ") : QStringLiteral("On a call with ")) + who);
    place();
    update();
}

void MessagesCallBar::place() {
    int x = width() - 20;
    for (auto* b : {decline_, answer_}) {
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
    p.setBrush(token(LumoColor::keyTint()));
    p.drawRoundedRect(QRectF(rect()).adjusted(12, 4, -12, -4), 12, 12);
    const double a = MessagesLayout::avatar;
    std::vector<std::string> addresses;
    if (call_.address) addresses.push_back(*call_.address);
    MessagesAvatar::paint(p, QRectF(24, (height() - a) / 2, a, a), addresses, call_.name);
    const QString who = q(call_.name.value_or(call_.address.value_or("Unknown caller")));
    const double left = 24 + a + 10;
    const double right = answer_->isVisibleTo(this) ? answer_->x() - 8 : decline_->x() - 8;
    LumoText::draw(p, QRectF(left, 8, right - left, 20), who, LumoType::strong(), token(LumoColor::ink()));
    LumoText::draw(p, QRectF(left, 28, right - left, 18),
                   call_.state == "ringing" ? QStringLiteral("Incoming call") : QStringLiteral("On a call"),
                   LumoType::caption(), token(LumoColor::ink2()));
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
    composer_ = new MessagesComposer(this);
    composer_->onSend = [this] { sendComposed(); };
    composer_->onHoldEnd = [this] {
        sentID_.reset();
        if (device_) refresh(*device_);
    };
}

QWidget* MessagesConversationView::callButton() const { return callButton_; }

std::optional<SmsThreadSummary> MessagesConversationView::thread() const {
    const auto& conversation = *model_.conversation;
    if (!device_ || !conversation || model_.draftAddress->has_value()) return std::nullopt;
    for (const auto& t : device_->threads)
        if (t.id == conversation->threadId) return t;
    return std::nullopt;
}

bool MessagesConversationView::canSend() const {
    if (!device_ || !device_->capabilities || !device_->capabilities->send) return false;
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
    if (!MessagesComposerRule::sendable(text, device_ ? device_->capabilities : std::nullopt, canSend(), false)) return;
    if (!model_.send(text.toStdString())) return;  // refused: the text stays
    if (!model_.outgoing->empty()) sentID_ = model_.outgoing->back().id;
    composer_->setText(QString());
    if (device_) refresh(*device_);
}

void MessagesConversationView::refresh(const MessagesModel::Device& device) {
    device_ = device;
    const auto& conversation = *model_.conversation;
    const bool drafting = model_.draftAddress->has_value();
    const auto t = thread();

    // A failed send returns the control to idle.
    if (sentID_)
        for (const auto& entry : *model_.outgoing)
            if (entry.id == *sentID_ && entry.delivery.failed) sentID_.reset();

    address_->setVisible(drafting);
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
        callButton_->setToolTip(QStringLiteral("Call from ") + name + QStringLiteral("; you talk on the phone"));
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
        callBar_->setCall(found->second, [this, id](bool answer) { model_.answerCall(id, answer); });
    }

    // The transcript: a day chip before each day's first message, then the thread's queued sends.
    std::vector<MessagesTranscript::Row> rows;
    if (conversation && !drafting) {
        if (shownThread_ != conversation->threadId) shownThread_ = conversation->threadId;
        std::string lastDay;
        for (const auto& m : conversation->messages) {
            const std::string day = MessagesModel::day(m.date);
            if (day != lastDay) {
                rows.push_back({MessagesTranscript::Row::Kind::chip, q(day), false, false, {}});
                lastDay = day;
            }
            MessagesTranscript::Row row;
            row.text = q(m.body);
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
    const auto device = model_.current();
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
