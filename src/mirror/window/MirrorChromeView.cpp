#include "mirror/window/MirrorChromeView.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWheelEvent>
#include <chrono>
#include <cmath>

#include "lumo-kit/controls/LumoToolbar.h"
#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "lumo-kit/views/LumoWaitingOn.h"
#include "lumo-kit/wallpaper/LumoGlassHostingView.h"
#include "mirror/window/MirrorGlass.h"
#include "mirror/window/MirrorStatusPill.h"
#include "mirror/window/MirrorWindow.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril::mirror {

namespace {

double uptime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

QString qs(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

class MirrorSpinner final : public QWidget {
public:
    explicit MirrorSpinner(QWidget* parent) : QWidget(parent) {
        setFixedSize(16, 16);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            step_ = (step_ + 1) % 12;
            update();
        });
    }
    void setSpinning(bool on) {
        if (on) {
            timer_.start();
        } else {
            timer_.stop();
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = lumo::LumoColor::ink().resolve(lumo::LumoAppearance::colorScheme());
        p.translate(8, 8);
        for (int i = 0; i < 12; ++i) {
            QColor c = ink;
            c.setAlphaF(0.15 + 0.85 * double((i + 12 - step_) % 12) / 11.0);
            p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(0, -3.5), QPointF(0, -6.5));
            p.rotate(30);
        }
    }

private:
    QTimer timer_;
    int step_ = 0;
};

// The band along the top by which the window moves, once the pointer has travelled with the button
// held (a plain click only brings the window forward); a double click zooms it.
class MirrorChromeView::DragStrip final : public QWidget {
public:
    explicit DragStrip(QWidget* parent) : QWidget(parent) { setAccessibleName(QStringLiteral("Move window")); }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        if (QWidget* top = window()) gesture_.press(*top, event->globalPosition().toPoint());
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        const QPoint now = event->globalPosition().toPoint();
        const std::optional<QPoint> from = gesture_.due(now, event->buttons());
        if (!from) return;
        if (auto* window = dynamic_cast<MirrorWindow*>(this->window())) window->beginMove(*from, now);
    }
    void mouseReleaseEvent(QMouseEvent*) override { gesture_.release(); }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        gesture_.release();
        if (auto* window = dynamic_cast<MirrorWindow*>(this->window())) window->zoom();
    }

private:
    lumo::LumoWindowGesture gesture_;
};

// A row of content in glass: the capsule's container, whose alpha is the pill's.
class MirrorChromeView::Pill final {
public:
    Pill(QWidget* parent, QMargins insets, int spacing) : rowView_(new QWidget), row_(new QHBoxLayout(rowView_)) {
        row_->setContentsMargins(insets);
        row_->setSpacing(spacing);
        row_->setSizeConstraint(QLayout::SetFixedSize);
        view_ = mirrorGlass(true, rowView_, parent);
    }
    MirrorFadeView* view() const { return view_; }
    QWidget* rowView() const { return rowView_; }
    QHBoxLayout* row() const { return row_; }

private:
    QWidget* rowView_;
    QHBoxLayout* row_;
    MirrorFadeView* view_ = nullptr;
};

MirrorChromeView::MirrorChromeView(QRect frame, bool pane, std::shared_ptr<UserDefaults> defaults, QWidget* parent)
    : QWidget(parent), pane_(pane), defaults_(std::move(defaults)) {
    setGeometry(frame);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);

    dragStrip_ = new DragStrip(this);

    // The toolbar capsule: the group paints its own glass, hosted clear over the picture; the body
    // stays while the group inside it is rebuilt.
    capsuleHost_ = new MirrorFadeView(this);
    auto* capsuleLayout = new QHBoxLayout(capsuleHost_);
    capsuleLayout->setContentsMargins(0, 0, 0, 0);
    capsuleLayout->setSizeConstraint(QLayout::SetFixedSize);
    auto* capsuleGlass = new lumo::LumoGlassHostingView(std::nullopt, [this](QWidget* host) {
        toolbarBody_ = new QWidget(host);
        auto* body = new QHBoxLayout(toolbarBody_);
        body->setContentsMargins(0, 0, 0, 0);
        body->setSizeConstraint(QLayout::SetFixedSize);
        return toolbarBody_;
    }, capsuleHost_);
    capsuleLayout->addWidget(capsuleGlass);
    rebuildToolbar();

    statusPillRow_ = std::make_unique<Pill>(this, QMargins(17, 9, 17, 9), 8);
    statusPill_ = statusPillRow_->view();
    statusPill_->setAttribute(Qt::WA_TransparentForMouseEvents);  // the status pill never takes a click
    spinner_ = new MirrorSpinner(statusPillRow_->rowView());
    spinner_->hide();
    statusLabel_ = new QLabel(statusPillRow_->rowView());
    statusLabel_->setTextFormat(Qt::PlainText);
    statusLabel_->setFont(lumo::LumoText::font(lumo::LumoType::secondary(), lumo::LumoFontWeight::medium));
    QPalette ink = statusLabel_->palette();
    ink.setColor(QPalette::WindowText, lumo::LumoColor::ink().resolve(lumo::LumoAppearance::colorScheme()));
    statusLabel_->setPalette(ink);
    statusPillRow_->row()->addWidget(spinner_);
    statusPillRow_->row()->addWidget(statusLabel_);

    hintPillRow_ = std::make_unique<Pill>(this, QMargins(14, 6, 12, 6), 6);
    hintPill_ = hintPillRow_->view();
    hintLabel_ = new QLabel(hintPillRow_->rowView());
    hintLabel_->setTextFormat(Qt::PlainText);
    hintLabel_->setFont(lumo::LumoText::font(lumo::LumoType::caption(), lumo::LumoFontWeight::medium));
    hintLabel_->setPalette(ink);
    howButton_ = new QPushButton(QStringLiteral("How?"), hintPillRow_->rowView());
    howButton_->setFlat(true);
    howButton_->setFocusPolicy(Qt::NoFocus);
    QFont how = lumo::LumoText::font(lumo::LumoType::caption(), lumo::LumoFontWeight::medium);
    how.setUnderline(true);
    howButton_->setFont(how);
    howButton_->setPalette(ink);
    howButton_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; }"));
    howButton_->setAccessibleName(QStringLiteral("Input help"));
    QObject::connect(howButton_, &QPushButton::clicked, this, [this] { showHow(); });
    hintPillRow_->row()->addWidget(hintLabel_);
    hintPillRow_->row()->addWidget(howButton_);

    capsuleHost_->setAlpha(0);
    statusPill_->setAlpha(0);
    hintPill_->setAlpha(0);
    setInput(MirrorInputPresentation{});
    layoutPieces();
}

MirrorChromeView::~MirrorChromeView() = default;

MirrorFadeView* MirrorChromeView::capsule() const { return capsuleHost_; }

void MirrorChromeView::rebuildToolbar() {
    delete group_;
    group_ = new lumo::LumoDesktopToolbarGroup(toolbarBody_);
    QPointer<MirrorChromeView> self(this);
    auto act = [self](Action action) {
        return [self, action] {
            if (self && self->onAction) self->onAction(action);
        };
    };
    using lumo::LumoSymbolName;
    if (toolbar_.navAvailable) {
        group_->addItem(new lumo::LumoDesktopToolbarItem(QStringLiteral("Back"), LumoSymbolName::navBack, false, act(Action::back)));
        group_->addItem(new lumo::LumoDesktopToolbarItem(QStringLiteral("Home"), LumoSymbolName::navHome, false, act(Action::home)));
        group_->addItem(new lumo::LumoDesktopToolbarItem(QStringLiteral("Recent Apps"), LumoSymbolName::navRecents, false,
                                                         act(Action::recents)));
    }
    if (toolbar_.soundAvailable && !pane_) {
        group_->addItem(new lumo::LumoDesktopToolbarItem(
            toolbar_.muted ? QStringLiteral("Unmute") : QStringLiteral("Mute"),
            toolbar_.muted ? LumoSymbolName::audioSpeakerSlash : LumoSymbolName::audioSpeaker, false, act(Action::sound)));
    }
    if (toolbar_.tipAvailable && !pane_) {
        group_->addItem(new lumo::LumoDesktopToolbarItem(QStringLiteral("Typing Tip"), LumoSymbolName::statusQuestionCircle,
                                                         false, [self] {
                                                             if (self) self->showTip();
                                                         }));
    }
    auto* split = new lumo::LumoDesktopToolbarItem(pane_ ? QStringLiteral("Show as One Display") : QStringLiteral("Split Display"),
                                                   LumoSymbolName::displaySplit, pane_, act(Action::split));
    split->setEnabled(toolbar_.splitEnabled);
    split->setAccessibleDescription(qs(toolbar_.splitReason.value_or(std::string())));
    group_->addItem(split);
    for (auto* item : group_->findChildren<QWidget*>()) item->setFocusPolicy(Qt::NoFocus);
    toolbarBody_->layout()->addWidget(group_);
    group_->show();
    capsuleHost_->adjustSize();
    layoutPieces();
}

void MirrorChromeView::layoutPieces() {
    if (!dragStrip_ || !statusPill_ || !hintPill_) return;
    dragStrip_->setGeometry(0, 0, width(), 24);
    // Inside out, so the capsule takes the size of a toolbar rebuilt just now.
    for (QWidget* level : {toolbarBody_, toolbarBody_->parentWidget(), static_cast<QWidget*>(capsuleHost_)}) {
        level->layout()->activate();
        level->adjustSize();
    }
    // Beside the window buttons while both fit on the top row, else just below them.
    int capsuleTop = 8;
    if (auto* mirrorWindow = dynamic_cast<MirrorWindow*>(window()); mirrorWindow) {
        QRect buttons;
        for (const QRect& button : mirrorWindow->buttonRects()) buttons |= button;
        buttons = QRect(mapFrom(mirrorWindow, buttons.topLeft()), buttons.size());
        if (width() - 8 - capsuleHost_->width() < buttons.right() + 1 + 8) capsuleTop = buttons.bottom() + 1 + 8;
    }
    capsuleHost_->move(width() - 8 - capsuleHost_->width(), capsuleTop);
    statusPill_->setMaximumWidth(std::max(1, width() - 24));
    statusPill_->adjustSize();
    statusPill_->move((width() - statusPill_->width()) / 2, (height() - statusPill_->height()) / 2);
    // A hint wider than the window wraps, with "How?" still beside it.
    hintLabel_->setWordWrap(false);
    hintLabel_->setMinimumWidth(0);
    hintLabel_->setMaximumWidth(QWIDGETSIZE_MAX);
    const QMargins insets = hintPillRow_->row()->contentsMargins();
    const int room = width() - 24 - insets.left() - insets.right() -
                     (howButton_->isHidden() ? 0 : hintPillRow_->row()->spacing() + howButton_->sizeHint().width());
    if (hintLabel_->sizeHint().width() > room) {
        hintLabel_->setWordWrap(true);
        hintLabel_->setFixedWidth(std::max(40, room));
    }
    hintPillRow_->row()->activate();
    hintPill_->adjustSize();
    hintPill_->move((width() - hintPill_->width()) / 2, height() - 14 - hintPill_->height());
}

void MirrorChromeView::resizeEvent(QResizeEvent* event) {
    layoutPieces();
    QWidget::resizeEvent(event);
}

void MirrorChromeView::setAlpha(MirrorFadeView* view, double alpha) {
    view->setAlpha(alpha);
    if (view == statusPill_) view->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void MirrorChromeView::applyVisibility(bool animated) {
    const bool status = !statusLabel_->text().isEmpty();
    const bool hint = !hintLabel_->text().isEmpty() && !status && (hovering_ || uptime() < hintShownUntil_);
    hintVisible_ = hint;
    // Hidden elements leave the accessibility tree; the capsule stays in it while faded.
    hintPill_->setAccessibleName(hint ? hintLabel_->text() : QString());
    hintLabel_->setProperty("mirrorAccessible", hint);
    howButton_->setProperty("mirrorAccessible", hint && !howButton_->isHidden());
    auto targets = [&] {
        setAlpha(capsuleHost_, hovering_ ? 1 : 0);
        setAlpha(statusPill_, status ? 1 : 0);
        setAlpha(hintPill_, hint ? 1 : 0);
        if (auto* window = dynamic_cast<MirrorWindow*>(this->window())) window->setButtonsVisible(hovering_);
    };
    if (animated) {
        lumo::withLumoMotion(hovering_ ? lumo::LumoRecipe::Hover::in() : lumo::LumoRecipe::Hover::out(),
                             lumo::LumoMotionPhase::systemReduceMotion(), targets);
    } else {
        targets();
    }
    layoutPieces();
}

void MirrorChromeView::setHovering(bool hovering, bool animated) {
    if (hovering == hovering_) return;
    hovering_ = hovering;
    applyVisibility(animated);
}

void MirrorChromeView::enterEvent(QEnterEvent* event) {
    setHovering(true);
    QWidget::enterEvent(event);
}

void MirrorChromeView::leaveEvent(QEvent* event) {
    // Onto the window buttons, which lie over the chrome, the pointer is still over the window: the
    // buttons stay for it. The window's own leave ends the hover.
    QWidget* top = window();
    const bool stillOver = top && top != this && top->rect().contains(top->mapFromGlobal(QCursor::pos()));
    if (!stillOver) setHovering(false);
    QWidget::leaveEvent(event);
}

void MirrorChromeView::setInput(const MirrorInputPresentation& presentation) {
    const bool available = presentation.available();
    const auto hint = presentation.hint();
    const QString previous = hintLabel_->text();
    hintSteps_ = presentation.hintSteps();
    tipTitle_ = hint;
    const bool typing = available && hint.has_value();
    const bool tipAvailable = typing && !pane_;
    if (toolbar_.navAvailable != available || toolbar_.tipAvailable != tipAvailable) {
        toolbar_.navAvailable = available;
        toolbar_.tipAvailable = tipAvailable;
        rebuildToolbar();
    }
    const bool shownBefore = defaults_ && defaults_->boolValue(typingTipKey).value_or(false);
    if (typing && !shownBefore && defaults_) defaults_->set(typingTipKey, true);
    const QString text = (typing && shownBefore) ? QString() : qs(hint.value_or(std::string()));
    hintLabel_->setText(text);
    howButton_->setHidden(!hintSteps_);
    if (!text.isEmpty() && hint && qs(*hint) != previous) {
        hintShownUntil_ = uptime() + 5;
        QPointer<MirrorChromeView> self(this);
        QTimer::singleShot(5100, this, [self] {
            if (self) self->applyVisibility(true);
        });
    }
    applyVisibility(true);
}

void MirrorChromeView::showStatus(const std::optional<std::string>& text) {
    statusLabel_->setText(qs(text.value_or(std::string())));
    const bool busy = text && mirrorStatusPillIsBusy(*text);
    spinner_->setVisible(busy);
    spinner_->setSpinning(busy);
    applyVisibility(true);
}

void MirrorChromeView::setStatus(const std::optional<std::string>& text) {
    ++noteGeneration_;
    statusBeforeNote_.reset();
    showStatus(text && !text->empty() ? text : std::nullopt);
}

void MirrorChromeView::note(const QString& text) {
    if (!statusBeforeNote_) statusBeforeNote_ = statusLabel_->text();
    const std::int64_t generation = ++noteGeneration_;
    showStatus(text.toStdString());
    lumo::LumoAnnouncer::announce(statusLabel_, text, lumo::LumoAnnouncer::high);
    QPointer<MirrorChromeView> self(this);
    QTimer::singleShot(3000, this, [self, generation] {
        if (!self || self->noteGeneration_ != generation) return;
        const QString before = self->statusBeforeNote_.value_or(QString());
        self->statusBeforeNote_.reset();
        self->showStatus(before.isEmpty() ? std::nullopt : std::optional<std::string>(before.toStdString()));
    });
}

void MirrorChromeView::setSplit(bool available, const std::optional<std::string>& reason) {
    if (pane_) return;
    if (toolbar_.splitEnabled == available && toolbar_.splitReason == reason) return;
    toolbar_.splitEnabled = available;
    toolbar_.splitReason = reason;
    rebuildToolbar();
}

void MirrorChromeView::setSound(bool available, bool muted) {
    if (pane_) return;
    if (toolbar_.soundAvailable == available && toolbar_.muted == muted) return;
    toolbar_.soundAvailable = available;
    toolbar_.muted = muted;
    rebuildToolbar();
}

MirrorChromeView::TipState MirrorChromeView::tipState() const { return {hintLabel_->text(), toolbar_.tipAvailable}; }

MirrorChromeView::StatusGeometry MirrorChromeView::statusGeometry() {
    layoutPieces();
    statusPillRow_->row()->activate();
    statusPill_->layout()->activate();
    const QRect pill = statusPill_->geometry();
    const QRect text = statusLabel_->geometry().translated(pill.topLeft());
    return {QRectF(pill), QRectF(text)};
}

QString MirrorChromeView::statusText() const { return statusLabel_->text(); }
bool MirrorChromeView::statusShown() const { return !statusLabel_->text().isEmpty(); }
bool MirrorChromeView::hintShown() const { return hintVisible_; }

bool MirrorChromeView::hintExposed() const {
    return hintVisible_ && hintLabel_->property("mirrorAccessible").toBool() &&
           howButton_->property("mirrorAccessible").toBool();
}

bool MirrorChromeView::hintWithheld() const {
    return !hintVisible_ && !hintLabel_->property("mirrorAccessible").toBool() &&
           !howButton_->property("mirrorAccessible").toBool();
}

void MirrorChromeView::showTip() { presentHow(capsuleHost_, true); }
void MirrorChromeView::showHow() { presentHow(howButton_, false); }

void MirrorChromeView::presentHow(QWidget* from, bool below) {
    if (!hintSteps_) return;
    QString text;
    if (tipTitle_) text = qs(*tipTitle_);
    if (!text.isEmpty()) text += QStringLiteral("\n\n");
    text += qs(*hintSteps_);
    if (popover_) popover_->close();
    auto* label = new QLabel(nullptr, Qt::Popup);
    label->setAttribute(Qt::WA_DeleteOnClose);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    label->setContentsMargins(14, 12, 14, 12);
    label->setFixedWidth(288);
    label->adjustSize();
    const QPoint anchor = below ? from->mapToGlobal(QPoint(from->width() / 2, from->height()))
                                : from->mapToGlobal(QPoint(from->width() / 2, 0));
    label->move(anchor.x() - label->width() / 2, below ? anchor.y() + 4 : anchor.y() - label->height() - 4);
    label->show();
    popover_ = label;
}

void MirrorChromeView::forward(QEvent* event) {
    if (!below_) return;
    if (auto* mouse = dynamic_cast<QMouseEvent*>(event)) {
        // Through the widgets' own offsets: a global place comes rounded to the screen's logical
        // pixels, which at a fractional pixel ratio lie between device pixels.
        QMouseEvent copy(mouse->type(), below_->mapFrom(window(), mapTo(window(), mouse->position())), mouse->scenePosition(),
                         mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers(),
                         mouse->pointingDevice());
        copy.setTimestamp(mouse->timestamp());
        QCoreApplication::sendEvent(below_, &copy);
    } else if (auto* wheel = dynamic_cast<QWheelEvent*>(event)) {
        QWheelEvent copy(below_->mapFrom(window(), mapTo(window(), wheel->position())), wheel->globalPosition(), wheel->pixelDelta(),
                         wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted(),
                         wheel->source(), wheel->pointingDevice());
        copy.setTimestamp(wheel->timestamp());
        QCoreApplication::sendEvent(below_, &copy);
    }
}

// Clicks on the chrome's empty area and on the status pill belong to the picture.
void MirrorChromeView::mousePressEvent(QMouseEvent* event) { forward(event); }
void MirrorChromeView::mouseMoveEvent(QMouseEvent* event) { forward(event); }
void MirrorChromeView::mouseReleaseEvent(QMouseEvent* event) { forward(event); }
void MirrorChromeView::mouseDoubleClickEvent(QMouseEvent* event) {
    // A second press is a press to the device.
    QMouseEvent press(QEvent::MouseButtonPress, event->position(), event->scenePosition(), event->globalPosition(),
                      event->button(), event->buttons(), event->modifiers(), event->pointingDevice());
    press.setTimestamp(event->timestamp());
    forward(&press);
}
void MirrorChromeView::wheelEvent(QWheelEvent* event) { forward(event); }

}  // namespace tandril::mirror
