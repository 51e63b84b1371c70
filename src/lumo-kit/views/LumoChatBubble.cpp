#include "lumo-kit/views/LumoChatBubble.h"

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoShadow.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>

#include <cmath>

namespace tandril::lumo {
namespace {

constexpr double userPadX = 16, userPadY = 8, assistantPad = 16, userRadius = 20, assistantRadius = 28;

}  // namespace

LumoChatBubble::LumoChatBubble(LumoChatRole role, QWidget* content, QWidget* parent)
    : QWidget(parent), role_(role), content_(content) {
    if (content_) content_->setParent(this);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (role_ == LumoChatRole::assistant && content_) LumoEnvironment::setSurface(content_, LumoSurface::pane);
}

LumoChatBubble::LumoChatBubble(LumoChatRole role, const QString& text, QWidget* parent)
    : LumoChatBubble(role, new QLabel, parent) {
    label_ = static_cast<QLabel*>(content_);
    label_->setTextFormat(Qt::PlainText);
    label_->setText(text);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    if (role_ == LumoChatRole::user) {
        label_->setFont(LumoText::font(LumoType::macBody()));
        label_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    }
    recolour();
}

void LumoChatBubble::recolour() {
    if (!label_ || role_ != LumoChatRole::user) return;
    QPalette pal = label_->palette();
    pal.setColor(QPalette::WindowText, LumoEnvironment::of(this).theme.onSelected());
    label_->setPalette(pal);
}

void LumoChatBubble::changeEvent(QEvent* e) {
    if (e->type() == QEvent::DynamicPropertyChange || e->type() == QEvent::ParentChange) recolour();
    QWidget::changeEvent(e);
}

QSizeF LumoChatBubble::contentSize(double width) const {
    if (!content_) return {0, 0};
    const QSize hint = lumoPreferredSize(content_);
    const double w = std::min(double(hint.width()), std::max(0.0, width));
    const double h = content_->hasHeightForWidth() ? content_->heightForWidth(int(std::floor(w))) : hint.height();
    return {w, h};
}

QRectF LumoChatBubble::bubbleRect() const {
    const double W = width();
    if (role_ == LumoChatRole::user) {
        const QSizeF c = contentSize(W * userMaxShare - 2 * userPadX);
        const double w = c.width() + 2 * userPadX, h = c.height() + 2 * userPadY;
        return QRectF(W - w, 0, w, h);
    }
    const QSizeF c = contentSize(W - 2 * assistantPad);
    return QRectF(0, 0, W, c.height() + 2 * assistantPad);
}

int LumoChatBubble::heightForWidth(int width) const {
    if (role_ == LumoChatRole::user) return int(std::ceil(contentSize(width * userMaxShare - 2 * userPadX).height() + 2 * userPadY));
    return int(std::ceil(contentSize(width - 2 * assistantPad).height() + 2 * assistantPad));
}

QSize LumoChatBubble::sizeHint() const {
    const QSize c = lumoPreferredSize(content_);
    const double pad = role_ == LumoChatRole::user ? 2 * userPadX : 2 * assistantPad;
    const int w = int(std::ceil(c.width() + pad));
    return {w, heightForWidth(role_ == LumoChatRole::user ? int(std::ceil(w / userMaxShare)) + 1 : w)};
}

void LumoChatBubble::place() {
    if (!content_) return;
    const QRectF b = bubbleRect();
    const QRectF inner = role_ == LumoChatRole::user ? b.adjusted(userPadX, userPadY, -userPadX, -userPadY)
                                                     : b.adjusted(assistantPad, assistantPad, -assistantPad, -assistantPad);
    if (role_ == LumoChatRole::user) {
        content_->setGeometry(inner.toAlignedRect());
    } else {
        const QSizeF c = contentSize(inner.width());
        content_->setGeometry(QRectF(inner.topLeft(), QSizeF(inner.width(), c.height())).toAlignedRect());
    }
}

void LumoChatBubble::resizeEvent(QResizeEvent*) { place(); }

void LumoChatBubble::paintEvent(QPaintEvent*) {
    place();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    if (role_ == LumoChatRole::user) {
        LumoPaint::fill(p, bubbleRect(), userRadius, env.theme.selected());
    } else {
        LumoPaint::paneGlass(p, bubbleRect(), assistantRadius, std::nullopt, LumoShadow::card(), true, env);
    }
}

}  // namespace tandril::lumo
