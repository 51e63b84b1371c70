#include "lumo-kit/controls/LumoConfirmInPlace.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace tandril::lumo {

LumoConfirmInPlace::LumoConfirmInPlace(QWidget* content, LumoConfirmState state, std::function<void()> retry,
                                       std::function<void()> onHoldEnd, QWidget* parent)
    : QWidget(parent), content_(content), state_(std::move(state)), retry_(std::move(retry)),
      onHoldEnd_(std::move(onHoldEnd)), drawn_(0), fade_(1), spin_(0) {
    lumoInstallAccessibility();
    if (content_) {
        content_->setParent(this);
        content_->move(0, 0);
        // A content that changes its size later (a button given its title) resizes the wrapper.
        content_->installEventFilter(this);
    }
    if (retry_) {
        retryButton_ = new LumoDesktopRoundButton(LumoSymbolName::actionSync, 14, 2, tr("Try Again"),
                                                  LumoDesktopRoundButton::Kind::glass, this);
        connect(retryButton_, &QAbstractButton::clicked, this, [this] {
            if (retry_) retry_();
        });
    }
    drawn_.setOnFrame([this] { update(); });
    fade_.setOnFrame([this] { update(); });
    spin_.setOnFrame([this] { update(); });
    applyState(false);
}

bool LumoConfirmInPlace::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_ && event->type() == QEvent::Resize && state_.kind == LumoConfirmState::Case::idle &&
        size() != sizeHint())
        setFixedSize(sizeHint());
    return QWidget::eventFilter(watched, event);
}

QSize LumoConfirmInPlace::sizeHint() const {
    switch (state_.kind) {
    case LumoConfirmState::Case::idle: return content_ ? lumoPreferredSize(content_) : QSize();
    case LumoConfirmState::Case::working:
    case LumoConfirmState::Case::done: return {int(mark), int(mark)};
    case LumoConfirmState::Case::failed:
        return retryButton_ ? QSize(18 + 8 + retryButton_->width(), std::max(18, retryButton_->height())) : QSize(18, 18);
    }
    return {};
}

void LumoConfirmInPlace::setState(const LumoConfirmState& state) {
    if (state == state_) return;
    const LumoConfirmState previous = state_;
    state_ = state;
    if (previous.kind == LumoConfirmState::Case::done && state_.kind == LumoConfirmState::Case::done) {
        // A new text restarts the hold; the mark is not drawn again.
        setPlainToolTip(*this, state_.text);
        setAccessibleName(state_.text);
        startHold();
        return;
    }
    applyState(true);
}

void LumoConfirmInPlace::applyState(bool animate) {
    const bool reduce = LumoEnvironment::of(this).reduceMotion;
    cancelHold();
    const bool idle = state_.kind == LumoConfirmState::Case::idle;
    if (content_) content_->setVisible(idle);
    if (retryButton_) retryButton_->setVisible(state_.kind == LumoConfirmState::Case::failed);
    setPlainToolTip(*this, idle ? QString() : state_.text);
    setAccessibleName(idle ? QString() : state_.text);
    setFixedSize(sizeHint());
    if (retryButton_) retryButton_->move(18 + 8, (height() - retryButton_->height()) / 2);
    if (animate) {
        // Cross-fade the new view in with the morph phase.
        fade_.set(0, std::nullopt);
        fade_.set(1, LumoRecipe::ConfirmInPlace::morph(), reduce);
    }
    if (state_.kind == LumoConfirmState::Case::working) {
        spin_.set(0, std::nullopt);
        // The spinner turns until the state changes (1 turn per second, without easing).
        LumoAnimation turn;
        turn.kind = LumoAnimation::Kind::linear;
        turn.duration = 1;
        turn.repeats = true;
        spin_.set(1, turn);
    } else {
        spin_.set(0, std::nullopt);
    }
    if (state_.kind == LumoConfirmState::Case::done) {
        drawn_.set(0, std::nullopt);
        // The draw phase's curve, or a 0.12 s linear draw under reduce motion.
        drawn_.set(1, LumoRecipe::ConfirmInPlace::draw().animation(reduce));
        startHold();
    }
    update();
}

void LumoConfirmInPlace::startHold() {
    cancelHold();
    auto& clock = LumoFrameClock::shared();
    const double end = clock.now() + LumoRecipe::ConfirmInPlace::hold.number;
    hold_ = clock.subscribe([this, end](double now) {
        if (now < end) return true;
        hold_ = 0;
        if (state_.kind == LumoConfirmState::Case::done && onHoldEnd_) onHoldEnd_();
        return false;
    });
}

void LumoConfirmInPlace::cancelHold() {
    if (hold_) LumoFrameClock::shared().unsubscribe(hold_);
    hold_ = 0;
}

void LumoConfirmInPlace::paintEvent(QPaintEvent*) {
    if (state_.kind == LumoConfirmState::Case::idle) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(std::clamp(fade_.value(), 0.0, 1.0));
    const LumoEnvironment env = LumoEnvironment::of(this);
    switch (state_.kind) {
    case LumoConfirmState::Case::working: {
        // A small spinner: eight spokes fading around the circle.
        const QPointF c(mark / 2, mark / 2);
        const double turn = std::fmod(spin_.value(), 1.0);
        for (int i = 0; i < 8; ++i) {
            const double a = (i / 8.0 + turn) * 2 * M_PI;
            QColor ink = env.theme.ink2();
            ink.setAlphaF(float(0.25 + 0.75 * i / 7.0));
            p.setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(c + QPointF(std::cos(a), std::sin(a)) * 4, c + QPointF(std::cos(a), std::sin(a)) * 7.5);
        }
        break;
    }
    case LumoConfirmState::Case::done: {
        const QRectF box((mark - 18) / 2, (mark - 18) / 2, 18, 18);
        const QPainterPath check = LumoSymbolShape(LumoSymbolName::statusCheck).trimmed(box, drawn_.value());
        QPen pen(env.theme.keyInk(), 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        p.strokePath(check, pen);
        break;
    }
    case LumoConfirmState::Case::failed:
        LumoSymbol::paint(p, QRectF(0, (height() - 18) / 2.0, 18, 18), LumoSymbolName::statusWarning, 1.75,
                          env.color(LumoColor::warningText()));
        break;
    case LumoConfirmState::Case::idle: break;
    }
}

}  // namespace tandril::lumo
