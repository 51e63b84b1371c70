#include "app/alert-panel/AlertPanelWindow.h"

#include "lumo-kit/resources/LumoPlainText.h"

#include <QBuffer>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "app/alert-panel/CodeHighlight.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "platform/display/X11WindowList.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoShadow.h"
#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"
#include "lumo-kit/resources/LumoPlainText.h"

namespace tandril {

using namespace lumo;

namespace {

// Larger pictures than this are never decoded: no card shows more than a few hundred points.
constexpr qint64 largestImagePixels = 4096LL * 4096LL;

QString spelled(const std::optional<std::string>& code) {
    if (!code) return {};
    QStringList characters;
    const QString text = QString::fromStdString(*code);
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype step = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        characters << text.mid(i, step);
        i += step;
    }
    return characters.join(' ');
}

// Its ink follows the appearance the card is shown in, not the one it was made in.
QLabel* textLine(const QString& text, LumoInkRole ink, bool bold, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(LumoText::font(LumoType::macBody(), bold ? std::optional(LumoFontWeight::bold) : std::nullopt));
    lumoFollowInk(*label, ink);
    label->setText(text);
    return label;
}

// One line, cut with an ellipsis to the width it is given.
QLabel* elidedLine(const QString& text, LumoInkRole ink, bool bold, int width, QWidget* parent) {
    auto* label = textLine(text, ink, bold, parent);
    label->setText(QFontMetrics(label->font()).elidedText(text, Qt::ElideRight, width));
    if (label->text() != text) lumo::setPlainToolTip(*label, text);
    label->setAccessibleName(text);
    return label;
}

// A wrapped block of at most `lines` lines.
void limitLines(QLabel* label, int lines) {
    label->setWordWrap(true);
    const QFontMetrics metrics(label->font());
    label->setMaximumHeight(metrics.lineSpacing() * lines);
}

QPixmap rounded(const QImage& image, QSizeF box, double radius, bool circle, Qt::AspectRatioMode mode) {
    const qreal scale = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap out(QSize(int(box.width() * scale), int(box.height() * scale)));
    out.setDevicePixelRatio(scale);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF rect(QPointF(0, 0), box);
    QPainterPath clip;
    if (circle) clip.addEllipse(rect);
    else clip.addRoundedRect(rect, radius, radius);
    const QSizeF drawn = QSizeF(image.size()).scaled(box, mode);
    const QRectF target(QPointF((box.width() - drawn.width()) / 2, (box.height() - drawn.height()) / 2), drawn);
    p.setClipPath(clip);
    p.drawImage(target, image);
    return out;
}

QLabel* imageLabel(const QPixmap& pixmap, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(pixmap);
    label->setFixedSize(pixmap.deviceIndependentSize().toSize());
    return label;
}

}  // namespace

std::optional<QImage> decodeAlertImage(const std::optional<Bytes>& bytes) {
    if (!bytes || bytes->empty()) return std::nullopt;
    QByteArray data(reinterpret_cast<const char*>(bytes->data()), qsizetype(bytes->size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > largestImagePixels) return std::nullopt;
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

// ---- AlertPicture

AlertPicture::AlertPicture(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
    setAccessibleName("Picture");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

int AlertPicture::heightForWidth(int width) const {
    if (image_.isNull() || width <= 0) return 0;
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(width, AlertMetrics::pictureHeight), Qt::KeepAspectRatio);
    return int(std::ceil(fitted.height()));
}

QSize AlertPicture::sizeHint() const {
    const int width = std::max(1, this->width());
    return {width, heightForWidth(width)};
}

QRectF AlertPicture::drawnRect() const {
    const QSizeF fitted = QSizeF(image_.size()).scaled(QSizeF(width(), std::min<double>(height(), AlertMetrics::pictureHeight)),
                                                       Qt::KeepAspectRatio);
    return {QPointF(0, (height() - fitted.height()) / 2), fitted};
}

void AlertPicture::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), LumoRadius::sm, LumoRadius::sm);
    p.setClipPath(clip);
    p.drawImage(drawnRect(), image_);
}

// ---- ReplyRow

ReplyRow::ReplyRow(AlertPanel& panel, std::string id, QWidget* parent)
    : QWidget(parent), panel_(panel), id_(std::move(id)) {
    auto* lines = new QVBoxLayout(this);
    // Room for the field's focus ring, which is drawn just outside the field, inside this row.
    const int ring = 4;
    lines->setContentsMargins(ring, ring, ring, ring);
    lines->setSpacing(int(LumoSpace::space4));
    auto* row = line_ = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(LumoSpace::space8));
    lines->addLayout(row);
    reason_ = new QLabel(this);
    reason_->setTextFormat(Qt::PlainText);
    reason_->setWordWrap(true);
    reason_->setFont(LumoText::font(LumoType::caption()));
    reason_->hide();
    lines->addWidget(reason_);
    LumoTextField::Options options;
    options.shape = LumoTextField::Shape::capsule;
    options.onSubmit = [this] { send(); };
    options.onTextChange = [this](const QString&) { refresh(); };
    field_ = new LumoTextField("Reply", "Reply", QString(), std::move(options), this);
    field_->setAccessibleName("Reply");
    row->addWidget(field_, 1);
    sendButton_ = new LumoDesktopRoundButton(LumoSymbolName::actionSend, LumoType::secondary().size,
                                             LumoNumber::symbolWeightSemibold, "Send reply",
                                             LumoDesktopRoundButton::Kind::primary);
    lumo::setPlainToolTip(*sendButton_, "Send");
    connect(sendButton_, &QAbstractButton::clicked, this, [this] { send(); });
    makeConfirm();
    refresh();
    // The caret goes into the field as soon as the row is on screen.
    QMetaObject::invokeMethod(this, [this] { field_->setFocusValue(true); }, Qt::QueuedConnection);
}

void ReplyRow::setOutcome(const std::optional<AlertPanel::State>& outcome) {
    if (outcome == outcome_) return;
    outcome_ = outcome;
    refresh();
}

// The send control; it offers Try Again when the card's reply can be sent again.
void ReplyRow::makeConfirm() {
    retryable_ = panel_.canRetry(id_);
    std::function<void()> retry;
    if (retryable_) retry = [this] { panel_.retry(id_); };
    AlertPanel* owner = &panel_;
    auto* layout = line_;
    if (confirm_) {
        sendButton_->setParent(this);
        layout->removeWidget(confirm_);
        confirm_->hide();
        confirm_->deleteLater();
    }
    confirm_ = new LumoConfirmInPlace(sendButton_, outcome_.value_or(LumoConfirmState::idle()), std::move(retry),
                                      [owner, cardID = id_] { owner->close(cardID); }, this);
    layout->addWidget(confirm_, 0, Qt::AlignVCenter);
    confirm_->show();
}

void ReplyRow::refresh() {
    if (panel_.canRetry(id_) != retryable_) makeConfirm();
    const bool failed = outcome_ && outcome_->kind == LumoConfirmState::Case::failed;
    field_->setEnabled(!outcome_ || failed);
    sendButton_->setEnabled(!field_->text().trimmed().isEmpty());
    confirm_->setState(outcome_.value_or(LumoConfirmState::idle()));
    // The reason is read where the reply was, not only in a tooltip.
    reason_->setVisible(failed && !outcome_->text.isEmpty());
    if (failed) reason_->setText(outcome_->text);
    update();
}

void ReplyRow::paintEvent(QPaintEvent*) {
    // The text ink: the warning colour reads under 4.5:1 on the card's Light glass, and the failed
    // glyph beside the field already carries the warning.
    const QColor ink = LumoEnvironment::of(this).theme.ink();
    if (reason_->palette().color(QPalette::WindowText) == ink) return;
    QPalette palette = reason_->palette();
    palette.setColor(QPalette::WindowText, ink);
    reason_->setPalette(palette);
}

void ReplyRow::send() {
    const QString text = field_->text().trimmed();
    const bool failed = outcome_ && outcome_->kind == LumoConfirmState::Case::failed;
    if (text.isEmpty() || (outcome_ && !failed)) return;
    panel_.reply(id_, text.toStdString());
}

// ---- AlertCardView

AlertCardView::AlertCardView(AlertPanel& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
    setFixedWidth(int(AlertMetrics::width));
    setAttribute(Qt::WA_Hover);
    LumoEnvironment::setSurface(this, LumoSurface::pane);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(int(AlertMetrics::leading), int(LumoSpace::space12), int(AlertMetrics::trailing),
                              int(LumoSpace::space12));
    outer->setSpacing(0);
    column_ = outer;
}

bool AlertCardView::bubble() const {
    return inputs_.alert.kind == AlertPanel::Alert::Kind::notification && (inputs_.replying || inputs_.outcome);
}

bool AlertCardView::hasButtons() const {
    return inputs_.alert.kind == AlertPanel::Alert::Kind::call || !inputs_.alert.actions.empty();
}

double AlertCardView::topRow() const { return hasButtons() ? LumoSpace::space32 : AlertMetrics::topRow; }

void AlertCardView::set(const Inputs& inputs) {
    if (built_ && inputs == inputs_) return;
    inputs_ = inputs;
    built_ = true;
    rebuild();
}

QWidget* AlertCardView::makeIcon() {
    const auto& alert = inputs_.alert;
    const auto avatar = decodeAlertImage(alert.avatar);
    const auto icon = decodeAlertImage(alert.icon);
    if (avatar) {
        auto* holder = new QWidget;
        holder->setFixedSize(int(LumoSpace::space32 + LumoSpace::space4), int(LumoSpace::space32 + LumoSpace::space4));
        auto* face = imageLabel(rounded(*avatar, {LumoSpace::space32, LumoSpace::space32}, 0, true, Qt::KeepAspectRatioByExpanding), holder);
        face->move(0, 0);
        if (icon) {
            auto* badge = imageLabel(rounded(*icon, {AlertMetrics::badge, AlertMetrics::badge}, LumoRadius::xs, false,
                                             Qt::KeepAspectRatio),
                                     holder);
            badge->move(int(LumoSpace::space32 - AlertMetrics::badge + LumoSpace::space4),
                        int(LumoSpace::space32 - AlertMetrics::badge + LumoSpace::space4));
        }
        holder->setAccessibleName(QString());
        return holder;
    }
    if (icon)
        return imageLabel(rounded(*icon, {LumoSpace::space32, LumoSpace::space32}, LumoRadius::sm, false, Qt::KeepAspectRatio), nullptr);
    return new LumoGlyphTile(LumoSpace::space32,
                             alert.kind == AlertPanel::Alert::Kind::call ? LumoSymbolName::objectPhone : LumoSymbolName::objectBell,
                             LumoSpace::space16, LumoNumber::symbolWeightMedium, LumoRadius::sm);
}

void AlertCardView::rebuild() {
    const auto& alert = inputs_.alert;
    const bool notification = alert.kind == AlertPanel::Alert::Kind::notification;
    const std::string id = alert.id;
    AlertPanel* panel = &panel_;
    setAccessibleName(notification ? "Notification" : "Incoming call");

    // A reply row survives the rebuild, so what the user typed stays.
    ReplyRow* keptReply = bubble() ? replyRow_ : nullptr;
    if (keptReply) keptReply->setParent(nullptr);
    else if (replyRow_) replyRow_->deleteLater();
    replyRow_ = nullptr;
    // The old content may hold the button whose click brought us here: it goes after this turn.
    if (content_) {
        content_->hide();
        column_->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    column_->addWidget(content_);

    const LumoInkRole ink = LumoInkRole::ink, ink2 = LumoInkRole::ink2;

    auto* outer = new QHBoxLayout(content_);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(int(LumoSpace::space8));
    outer->setAlignment(Qt::AlignTop);

    iconCell_ = new QWidget(content_);
    iconCell_->setFixedSize(int(AlertMetrics::iconColumn), int(topRow()));
    auto* iconLayout = new QVBoxLayout(iconCell_);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(makeIcon(), 0, Qt::AlignCenter);
    outer->addWidget(iconCell_, 0, Qt::AlignTop);

    auto* contentColumn = new QVBoxLayout;
    contentColumn->setSpacing(0);
    contentColumn->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(contentColumn, 1);

    auto* header = new QHBoxLayout;
    header->setSpacing(int(LumoSpace::space8));
    header->setContentsMargins(0, 0, 0, 0);
    contentColumn->addLayout(header);

    // The reply button is made first: the column beside the texts is as wide as it, so "Reply" fits.
    LumoDesktopButton* replyButton = nullptr;
    if (notification && alert.canReply && !bubble())
        replyButton = new LumoDesktopButton("Reply", LumoDesktopButton::Kind::ghost, LumoDesktopButton::Size::regular,
                                            std::nullopt, LumoDesktopButton::Tint::key);
    const int asideColumnWidth = std::max(int(LumoSpace::space32), replyButton ? replyButton->width() : 0);
    const int asideWidth = notification ? asideColumnWidth + int(LumoSpace::space8) : 0;
    const int textWidth = int(AlertMetrics::width - AlertMetrics::leading - AlertMetrics::trailing -
                              AlertMetrics::iconColumn - LumoSpace::space8) - asideWidth;
    auto* texts = new QWidget(content_);
    texts->setMinimumHeight(int(topRow()));
    texts->setFixedWidth(textWidth);
    auto* textColumn = new QVBoxLayout(texts);
    textColumn->setContentsMargins(0, 0, 0, 0);
    textColumn->setSpacing(0);
    // Top only: every line takes the column's whole width (a left alignment would give a wrapping
    // label its own narrow preferred width and wrap the body early).
    textColumn->setAlignment(Qt::AlignTop);
    header->addWidget(texts, 1, Qt::AlignTop);

    textColumn->addWidget(elidedLine(QString::fromStdString(alert.title), ink, true, textWidth, texts));
    textColumn->addWidget(elidedLine(QString::fromStdString(alert.subtitle), ink2, false, textWidth, texts));
    const QString bodyText = QString::fromStdString(alert.body);
    const std::optional<QString> code = alert.code ? std::optional(QString::fromStdString(*alert.code)) : std::nullopt;
    body_ = nullptr;
    if (!bodyText.isEmpty()) {
        body_ = textLine(QString(), ink, false, texts);
        body_->setTextFormat(Qt::RichText);
        body_->setText("<span style=\"white-space: pre-wrap\">" + CodeHighlight::body(bodyText, code).html() + "</span>");
        body_->setAccessibleName(bodyText);
        limitLines(body_, code ? 3 : 2);
        textColumn->addWidget(body_);
    }
    if (const auto picture = decodeAlertImage(alert.picture)) {
        textColumn->addSpacing(int(LumoSpace::space8));
        textColumn->addWidget(new AlertPicture(*picture, texts));
    }
    codeLine_ = nullptr;
    if (code && !CodeHighlight::shows(bodyText, *code)) {
        textColumn->addSpacing(int(LumoSpace::space4));
        auto font = LumoText::font(LumoType::macBody(), LumoFontWeight::bold);
        codeLine_ = textLine(*code, ink, true, texts);
        codeLine_->setFont(font);
        codeLine_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        codeLine_->setAccessibleName("Code " + spelled(alert.code));
        textColumn->addWidget(codeLine_);
    }
    if (inputs_.note) {
        textColumn->addSpacing(int(LumoSpace::space4));
        auto* note = textLine(QString::fromStdString(*inputs_.note), ink2, false, texts);
        limitLines(note, 3);
        note->setAccessibleName(QString::fromStdString(*inputs_.note));
        textColumn->addWidget(note);
    }

    aside_ = nullptr;
    if (notification) {
        aside_ = new QWidget(content_);
        aside_->setFixedWidth(asideColumnWidth);
        auto* asideColumn = new QVBoxLayout(aside_);
        asideColumn->setContentsMargins(0, 0, 0, 0);
        asideColumn->setSpacing(0);
        auto* closeButton = new LumoDesktopCloseButton(alert.canDismiss ? "Clear" : "Close", [panel, id] { panel->clear(id); }, aside_);
        lumo::setPlainToolTip(*closeButton, alert.canDismiss ? "Clear on Mac and phone" : "Close");
        closeButton->installEventFilter(this);
        asideColumn->addWidget(closeButton, 0, Qt::AlignRight | Qt::AlignTop);
        asideColumn->addStretch(1);
        asideColumn->addSpacing(int(LumoSpace::space4));
        if (replyButton) {
            replyButton->setParent(aside_);
            replyButton->setAccessibleName(QString::fromStdString("Reply to " + alert.title));
            connect(replyButton, &QAbstractButton::clicked, aside_, [panel, id] { panel->beginReply(id); });
            replyButton->installEventFilter(this);
            asideColumn->addWidget(replyButton, 0, Qt::AlignRight | Qt::AlignBottom);
        }
        QSizePolicy policy = aside_->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        aside_->setSizePolicy(policy);
        header->addWidget(aside_, 0);
    }

    if (!notification) {
        auto* callRow = new QHBoxLayout;
        callRow->setSpacing(int(LumoSpace::space8));
        callRow->setContentsMargins(0, int(LumoSpace::space8), 0, 0);
        auto* decline = new LumoDesktopButton("Decline", LumoDesktopButton::Kind::danger);
        auto* answer = new LumoDesktopButton("Answer on Phone", LumoDesktopButton::Kind::primary);
        connect(decline, &QAbstractButton::clicked, content_, [panel, id] { panel->call(id, false); });
        connect(answer, &QAbstractButton::clicked, content_, [panel, id] { panel->call(id, true); });
        callRow->addWidget(decline);
        callRow->addWidget(answer);
        callRow->addStretch(1);
        contentColumn->addLayout(callRow);
    }

    if (!alert.actions.empty()) {
        auto* actionRow = new QHBoxLayout;
        actionRow->setSpacing(int(LumoSpace::space8));
        actionRow->setContentsMargins(0, int(LumoSpace::space8), 0, 0);
        for (const auto& action : alert.actions) {
            const auto kind = action.kind == AlertPanel::Alert::ButtonKind::primary ? LumoDesktopButton::Kind::primary
                                                                                    : LumoDesktopButton::Kind::glass;
            auto* button = new LumoDesktopButton(QString::fromStdString(action.title), kind);
            button->setAccessibleName(action.id == AlertPanel::Alert::copyCode ? "Copy code " + spelled(alert.code)
                                                                               : QString::fromStdString(action.title));
            // One action at a time per card.
            button->setEnabled(!inputs_.actionOutcome);
            const std::string actionID = action.id;
            connect(button, &QAbstractButton::clicked, content_, [panel, id, actionID] { panel->act(id, actionID); });
            if (inputs_.actionOutcome && inputs_.actionOutcome->action == action.id) {
                actionRow->addWidget(new LumoConfirmInPlace(button, inputs_.actionOutcome->state, {},
                                                            [panel, id] { panel->close(id); }));
            } else {
                actionRow->addWidget(button);
            }
        }
        actionRow->addStretch(1);
        contentColumn->addLayout(actionRow);
    }

    if (bubble()) {
        replyRow_ = keptReply ? keptReply : new ReplyRow(panel_, id);
        replyRow_->setParent(content_);
        replyRow_->setContentsMargins(0, int(LumoSpace::space8), 0, 0);
        replyRow_->setOutcome(inputs_.outcome);
        contentColumn->addWidget(replyRow_);
        replyRow_->show();
    }
    updateAside();
    content_->show();
    adjustSize();
}

void AlertCardView::updateAside() {
    if (aside_) aside_->setVisible(showsActions());
}

void AlertCardView::setHovered(bool hovered) {
    hovered_ = hovered;
    updateAside();
}

bool AlertCardView::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        focused_ = event->type() == QEvent::FocusIn;
        updateAside();
    }
    return QWidget::eventFilter(watched, event);
}

void AlertCardView::enterEvent(QEnterEvent* event) {
    setHovered(true);
    QWidget::enterEvent(event);
}

void AlertCardView::leaveEvent(QEvent* event) {
    setHovered(false);
    QWidget::leaveEvent(event);
}

void AlertCardView::mouseReleaseEvent(QMouseEvent* event) {
    // A tap on the content opens the item behind a notification; the margins take no taps.
    const QRect hit = content_ ? content_->geometry() : QRect();
    if (event->button() == Qt::LeftButton && hit.contains(event->position().toPoint()) &&
        inputs_.alert.kind == AlertPanel::Alert::Kind::notification && !bubble() && !inputs_.note) {
        panel_.open(inputs_.alert.id);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void AlertCardView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (auto* shown = dynamic_cast<AlertPanelWindow*>(window())) shown->reshape();
}

void AlertCardView::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (auto* shown = dynamic_cast<AlertPanelWindow*>(window())) shown->reshape();
}

void AlertCardView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    QColor tint = env.color(LumoColor::float_());
    tint.setAlphaF(float(tint.alphaF() * LumoNumber::glassNotifyAlpha));
    LumoPaint::paneGlass(p, QRectF(rect()), LumoRadius::window, tint, LumoShadow::none(), true, env);
}

// ---- AlertStack

AlertStack::AlertStack(AlertPanel& panel, QWidget* parent) : QWidget(parent), panel_(panel) {
    setAttribute(Qt::WA_Hover);
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(int(LumoSpace::space8));
    layout_->setAlignment(Qt::AlignTop | Qt::AlignRight);
}

void AlertStack::sync() {
    std::map<std::string, AlertCardView*> kept;
    for (const auto& alert : panel_.alerts()) {
        AlertCardView* view;
        if (auto it = views_.find(alert.id); it != views_.end()) {
            view = it->second;
            views_.erase(it);
        } else {
            view = new AlertCardView(panel_, this);
        }
        kept[alert.id] = view;
        layout_->removeWidget(view);
        layout_->addWidget(view, 0, Qt::AlignRight);
        view->set({alert, panel_.outcome(alert.id), panel_.replying(alert.id), panel_.noteOf(alert.id),
                   panel_.actionOutcome(alert.id)});
        view->show();
    }
    // A card that left may be the one whose click is being handled: it goes after this turn.
    for (auto& [id, view] : views_) {
        layout_->removeWidget(view);
        view->hide();
        view->deleteLater();
    }
    views_ = std::move(kept);
    adjustSize();
}

AlertCardView* AlertStack::card(const std::string& id) const {
    const auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second;
}

std::vector<AlertCardView*> AlertStack::cards() const {
    std::vector<AlertCardView*> out;
    for (const auto& alert : panel_.alerts()) {
        if (auto* view = card(alert.id)) out.push_back(view);
    }
    return out;
}

void AlertStack::enterEvent(QEnterEvent* event) {
    panel_.setHovering(true);
    QWidget::enterEvent(event);
}

void AlertStack::leaveEvent(QEvent* event) {
    panel_.setHovering(false);
    QWidget::leaveEvent(event);
}

// ---- AlertPanelWindow

AlertPanelWindow::AlertPanelWindow(AlertPanel& panel) : QWidget(nullptr), panel_(panel) {
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    seeThrough_ = lumoClearWindow(this);
    setWindowTitle("Tandril Alerts");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new AlertStack(panel_, this);
    layout->addWidget(stack_, 0, Qt::AlignTop | Qt::AlignRight);
    panel_.onChange = [this] { stack_->sync(); };
    desktopPopups = [this]() -> std::vector<QRect> {
        if (QGuiApplication::platformName() != QStringLiteral("xcb")) return {};
        if (!x11_) {
            if (x11Tried_) return {};
            x11Tried_ = true;
            std::shared_ptr<display::X11WindowList> list = display::X11WindowList::open();
            if (!list) return {};
            x11_ = list;
        }
        auto* list = static_cast<display::X11WindowList*>(x11_.get());
        const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1;
        std::vector<QRect> out;
        for (const auto& r : list->notificationWindows())
            out.push_back(QRectF(r.x / ratio, r.y / ratio, r.width / ratio, r.height / ratio).toAlignedRect());
        return out;
    };
    // The desktop's popups come and go on their own: while the cards show, none may cover them.
    popupWatch_ = new QTimer(this);
    popupWatch_->setInterval(250);
    connect(popupWatch_, &QTimer::timeout, this, [this] { avoidPopups(); });
}

AlertPanelWindow::~AlertPanelWindow() = default;

QRect AlertPanelWindow::placement(const QRect& area, const QSize& cards, const std::vector<QRect>& desktopPopups,
                                  const std::optional<QRect>& shown) {
    const int m = int(margin);
    QRect frame(area.right() + 1 - cards.width() - m, area.top() + m, cards.width(), cards.height());
    // While on screen the panel grows but does not shrink, so the cards stay at its top. Its top is
    // the corner's, not where it stands now: cards that stepped aside come home once nothing covers it.
    if (shown && shown->height() > cards.height()) frame.setHeight(shown->height());
    const auto covering = [&](const QRect& f) {
        std::vector<QRect> out;
        for (const auto& popup : desktopPopups)
            if (popup.intersects(f)) out.push_back(popup);
        return out;
    };
    // Below the popups in the top right column, each pass clearing the ones the last move met.
    QRect below = frame;
    for (int pass = 0; pass < 8; ++pass) {
        const auto over = covering(below);
        if (over.empty()) break;
        int bottom = below.top();
        for (const auto& popup : over) bottom = std::max(bottom, popup.bottom() + 1 + m);
        below.moveTop(bottom);
    }
    if (covering(below).empty() && below.bottom() <= area.bottom() - m) return below;
    // No room below: beside them, at the top.
    QRect beside = frame;
    for (int pass = 0; pass < 8; ++pass) {
        const auto over = covering(beside);
        if (over.empty()) break;
        int left = beside.right() + 1;
        for (const auto& popup : over) left = std::min(left, popup.left() - m);
        beside.moveRight(left - 1);
    }
    return beside.left() >= area.left() ? beside : frame;
}

namespace {
std::vector<QPointer<QWidget>>& keptClearOf() {
    static std::vector<QPointer<QWidget>> windows;
    return windows;
}
}  // namespace

void AlertPanelWindow::keepClearOf(QWidget* window) {
    auto& windows = keptClearOf();
    std::erase_if(windows, [](const QPointer<QWidget>& w) { return !w; });
    if (window && std::find(windows.begin(), windows.end(), window) == windows.end()) windows.emplace_back(window);
}

void AlertPanelWindow::reshape() {
    if (seeThrough_ || reshapeQueued_) return;
    reshapeQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        reshapeQueued_ = false;
        QRegion shape;
        for (AlertCardView* card : stack_->cards()) {
            if (!card->isVisible()) continue;
            QPainterPath outline;
            outline.addRoundedRect(QRectF(card->rect()), LumoRadius::window, LumoRadius::window);
            shape += QRegion(outline.toFillPolygon().toPolygon()).translated(card->mapTo(this, QPoint(0, 0)));
        }
        if (shape.isEmpty()) clearMask();
        else setMask(shape);
    });
}

std::vector<QRect> AlertPanelWindow::covering() const {
    auto out = desktopPopups ? desktopPopups() : std::vector<QRect>{};
    for (const auto& window : keptClearOf())
        if (window && window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed())
            out.push_back(window->frameGeometry());
    return out;
}

void AlertPanelWindow::avoidPopups() {
    if (!isVisible()) return;
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    // Both ways: out from under a popup that came, and back to the corner once the popup went.
    const QRect wanted = placement(screen->availableGeometry(), stack_->sizeHint(), covering(), geometry());
    if (wanted.topLeft() != placed_.topLeft()) present();
}

std::unique_ptr<AlertPanel::Window> AlertPanelWindow::make(AlertPanel& panel) {
    return std::make_unique<AlertPanelWindow>(panel);
}

bool AlertPanelWindow::acceptsFocus() const { return !testAttribute(Qt::WA_ShowWithoutActivating); }

void AlertPanelWindow::setAcceptsFocus(bool accepts) {
    if (accepts == acceptsFocus()) return;
    const bool shown = isVisible();
    // Changing the flags recreates the native window, which hides it.
    setWindowFlag(Qt::WindowDoesNotAcceptFocus, !accepts);
    setAttribute(Qt::WA_ShowWithoutActivating, !accepts);
    if (shown) show();
}

void AlertPanelWindow::present() {
    stack_->sync();
    bool anyReply = false;
    for (const auto& alert : panel_.alerts()) anyReply = anyReply || panel_.replying(alert.id);
    if (!anyReply) setAcceptsFocus(false);
    const QSize fits = stack_->sizeHint();
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = placement(screen->availableGeometry(), fits, covering(), isVisible() ? std::optional(geometry()) : std::nullopt);
        // The cards set the panel's size; nobody resizes it by its edges.
        setFixedSize(frame.size());
        setGeometry(frame);
        placed_ = frame;
    }
    reshape();
    show();
    raise();
    popupWatch_->start();
}

void AlertPanelWindow::orderOut() {
    popupWatch_->stop();
    hide();
}

void AlertPanelWindow::makeKey() {
    setAcceptsFocus(true);
    show();
    raise();
    activateWindow();
}

}  // namespace tandril
