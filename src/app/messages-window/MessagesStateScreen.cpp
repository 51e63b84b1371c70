#include "app/messages-window/MessagesStateScreen.h"

#include "app/messages-window/MessagesViewSupport.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QPainter>

namespace tandril {

using namespace lumo;
using namespace messagesview;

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
// The sentence under the glyph and title: centred, wrapped to at most 420 points.
QRectF detailRect(const QWidget* w, const MessagesDetailState& s, double top) {
    if (s.detail.isEmpty()) return {};
    const double width = std::max(40.0, std::min(420.0, w->width() - 64.0));
    const QRectF bound = QFontMetricsF(LumoText::font(LumoType::secondary()))
                             .boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap | Qt::AlignHCenter, s.detail);
    return QRectF((w->width() - width) / 2, top, width, std::ceil(bound.height()));
}
double glyphTop(const QWidget* w, const MessagesDetailState& s) {
    double height = 52;
    if (!s.title.isEmpty()) height += 12 + 22;
    if (const QRectF detail = detailRect(w, s, 0); !detail.isNull()) height += 12 + detail.height();
    if (s.action != MessagesDetailState::Action::none || s.glyph == MessagesDetailState::Glyph::failed) height += 12 + 24;
    return (w->height() - height) / 2;
}
}  // namespace

QRect MessagesStateScreen::sentenceRect() const {
    double y = glyphTop(this, state_) + 52 + 12;
    if (!state_.title.isEmpty()) y += 22 + 12;
    return detailRect(this, state_, y).toAlignedRect();
}

void MessagesStateScreen::place() {
    double y = glyphTop(this, state_) + 52 + 12;
    if (!state_.title.isEmpty()) y += 22 + 12;
    if (const QRectF detail = detailRect(this, state_, y); !detail.isNull()) y += detail.height() + 12;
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
    // The sentence is shown, not only told on hover: a glyph alone says nothing of the state.
    if (const QRect detail = sentenceRect(); !detail.isNull()) {
        p.setFont(LumoText::font(LumoType::secondary()));
        p.setPen(token(LumoColor::ink2()));
        p.drawText(QRectF(detail), Qt::TextWordWrap | Qt::AlignHCenter | Qt::AlignTop, state_.detail);
    }
}

}  // namespace tandril
