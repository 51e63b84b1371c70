#include "app/messages-window/MessagesCallBar.h"

#include "app/messages-window/MessagesLayout.h"
#include "app/messages-window/MessagesViewSupport.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QPainter>

namespace tandril {

using namespace lumo;
using namespace messagesview;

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

}  // namespace tandril
