#include "lumo-kit/controls/LumoPointerStyles.h"

#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>

#include <cmath>

namespace tandril::lumo {

namespace {

class PointingHand : public QObject {
public:
    PointingHand(QObject* parent, bool enabled) : QObject(parent), enabled_(enabled) {
        setObjectName(QStringLiteral("lumoPointingHand"));
    }
    static PointingHand* of(QObject* target) {
        for (QObject* child : target->children()) {
            if (auto* hand = dynamic_cast<PointingHand*>(child)) return hand;
        }
        return nullptr;
    }
    void setEnabled(bool on) { enabled_ = on; }
    ~PointingHand() override {
        if (pushed_) QGuiApplication::restoreOverrideCursor();
    }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (!enabled_) return false;
        if (e->type() == QEvent::Enter && !pushed_) {
            QGuiApplication::setOverrideCursor(Qt::PointingHandCursor);
            pushed_ = true;
        } else if (e->type() == QEvent::Leave && pushed_) {
            QGuiApplication::restoreOverrideCursor();
            pushed_ = false;
        }
        return false;
    }

private:
    bool enabled_;
    bool pushed_ = false;
};

class HoverOverlay : public QWidget {
public:
    HoverOverlay(QWidget* target, double radius) : QWidget(target), radius_(radius), amount_(0) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        target->installEventFilter(this);
        target->setAttribute(Qt::WA_Hover);
        amount_.setOnFrame([this] { update(); });
        setGeometry(target->rect());
        raise();
    }
    bool shows() const { return inside_ || LumoEnvironment::of(this).showsHover; }

protected:
    bool eventFilter(QObject*, QEvent* e) override {
        switch (e->type()) {
        case QEvent::Enter:
        case QEvent::Leave: {
            inside_ = e->type() == QEvent::Enter;
            const bool reduce = LumoEnvironment::of(this).reduceMotion;
            amount_.set(inside_ ? 1 : 0, inside_ ? LumoRecipe::Hover::in() : LumoRecipe::Hover::out(), reduce);
            break;
        }
        case QEvent::Resize: setGeometry(parentWidget()->rect()); break;
        case QEvent::ChildAdded: raise(); break;
        default: break;
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        const LumoEnvironment env = LumoEnvironment::of(this);
        const double amount = LumoEnvironment::of(this).showsHover ? 1 : amount_.value();
        if (amount <= 0) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        LumoPaint::fill(p, QRectF(rect()), radius_, scaledAlpha(env.color(LumoColor::stateHover()), amount));
    }

private:
    double radius_;
    bool inside_ = false;
    LumoAnimatedValue amount_;
};

}  // namespace

LumoLinkButton::LumoLinkButton(const QString& title, QWidget* parent) : LumoControl(parent) {
    setText(title);
    setFixedSize(sizeHint());
    setAccessibleName(title);
    lumoPointingHand(this, true);
}

QSize LumoLinkButton::sizeHint() const {
    // The plate reaches 2 points beyond the label on every side; the frame holds it.
    return {int(LumoText::width(text(), LumoType::secondary())) + 4, int(LumoText::height(LumoType::secondary())) + 4};
}

void LumoLinkButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    if (pressedLook()) LumoPaint::fill(p, r, 6, env.color(LumoColor::statePressed()));
    const QRectF label = r.adjusted(2, 2, -2, -2);
    const QColor color = ink(env);
    LumoText::draw(p, label, text(), LumoType::secondary(), color, Qt::AlignLeft | Qt::AlignVCenter);
    if (underlined()) {
        const double y = label.center().y() + LumoText::height(LumoType::secondary()) / 2 - 2.5;
        p.setPen(QPen(env.theme.keyInk(), 1));
        p.drawLine(QPointF(label.left(), y), QPointF(label.right(), y));
    }
    // The hand follows enablement.
    if (auto* hand = PointingHand::of(this)) hand->setEnabled(isEnabled());
}

LumoRowHoverButton::LumoRowHoverButton(const QString& title, QWidget* parent) : LumoControl(parent) {
    setText(title);
    setAccessibleName(title);
    setFixedSize(sizeHint());
}

QSize LumoRowHoverButton::sizeHint() const {
    return {int(LumoText::width(text(), LumoType::secondary())) + 16, int(LumoText::height(LumoType::secondary())) + 4};
}

std::optional<QColor> LumoRowHoverButton::plate(const LumoEnvironment& env) const {
    if (pressedLook()) return env.color(LumoColor::statePressed());
    const double amount = hoveredLook() ? std::max(hoverAmount(), env.showsHover ? 1.0 : 0.0) : hoverAmount();
    if (amount > 0 && isEnabled()) return scaledAlpha(env.color(LumoColor::stateHover()), amount);
    return std::nullopt;
}

void LumoRowHoverButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    if (auto c = plate(env)) LumoPaint::fill(p, QRectF(rect()), 8, *c);
    LumoText::draw(p, labelRect(), text(), LumoType::secondary(), env.theme.ink(), Qt::AlignLeft | Qt::AlignVCenter);
}

LumoTextStyle LumoRecordButton::textStyle() {
    LumoTextStyle s = LumoType::buttonPointer();
    s.tabular = true;
    return s;
}

LumoRecordButton::LumoRecordButton(const QString& title, std::optional<LumoSymbolName> symbol, QWidget* parent)
    : LumoControl(parent), symbol_(symbol) {
    setText(title);
    setFixedSize(sizeHint());
}

void LumoRecordButton::setTitle(const QString& title) {
    setText(title);
    setFixedSize(sizeHint());
    update();
}

QSize LumoRecordButton::sizeHint() const {
    const double glyph = symbol_ ? LumoType::buttonPointer().size + 1 + 4 : 0;
    const double h = std::max(24.0, LumoText::height(textStyle()));
    return {int(std::ceil(12 + glyph + LumoText::width(text(), textStyle()) + 12)), int(std::ceil(h))};
}

std::optional<QColor> LumoRecordButton::wash(const LumoEnvironment& env) const {
    if (pressedLook()) return env.color(LumoColor::statePressed());
    if (hoveredLook() || hoverAmount() > 0) {
        const double amount = hoveredLook() && env.showsHover ? 1.0 : hoverAmount();
        if (amount > 0) return scaledAlpha(env.color(LumoColor::stateHover()), amount);
    }
    return std::nullopt;
}

void LumoRecordButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    LumoPaint::fill(p, r, 1e9, env.color(LumoColor::recordFill()));
    if (auto w = wash(env)) LumoPaint::fill(p, r, 1e9, *w);
    const QColor ink = env.color(LumoColor::onLive());
    double x = 12;
    if (symbol_) {
        const double box = LumoType::buttonPointer().size + 1;
        LumoSymbol::paint(p, QRectF(x, (r.height() - box) / 2, box, box), *symbol_, 1.75, ink);
        x += box + 4;
    }
    LumoText::draw(p, QRectF(x, 0, r.width() - x - 12, r.height()), text(), textStyle(), ink);
}

LumoCardButton::LumoCardButton(QWidget* content, bool selected, double radius, QWidget* parent)
    : LumoControl(parent), content_(content), selected_(selected), radius_(radius) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    LumoEnvironment::setSurface(this, LumoSurface::pane);
    if (content_) {
        content_->setParent(this);
        content_->setAttribute(Qt::WA_TransparentForMouseEvents);
        content_->move(16, 16);
    }
}

void LumoCardButton::setSelected(bool selected) {
    selected_ = selected;
    update();
}

QSize LumoCardButton::sizeHint() const {
    const QSize c = content_ ? content_->sizeHint() : QSize();
    return {c.width() + 32, c.height() + 32};
}

void LumoCardButton::resizeEvent(QResizeEvent* e) {
    if (content_) content_->resize(content_->sizeHint());  // stays at the leading edge, its own width
    LumoControl::resizeEvent(e);
}

QPainterPath LumoCardButton::hitShape() const { return LumoPaint::roundedRect(QRectF(rect()), radius_); }

double LumoCardButton::pressedScale() const {
    return environment().reduceMotion ? 1.0 : LumoRecipe::PressCard::scale.number;
}

const LumoMotionPhase& LumoCardButton::pressDownPhase() const { return LumoRecipe::LayerCoupling::push(); }
const LumoMotionPhase& LumoCardButton::pressUpPhase() const { return LumoRecipe::LayerCoupling::push(); }

std::optional<QColor> LumoCardButton::wash(const LumoEnvironment& env) const {
    if (isDown()) return env.color(LumoColor::statePressed());
    const double amount = hoveredLook() && env.showsHover ? 1.0 : (isEnabled() ? hoverAmount() : 0);
    if (amount > 0) return scaledAlpha(env.color(LumoColor::stateHover()), amount);
    return std::nullopt;
}

void LumoCardButton::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    LumoPaint::paneGlass(p, r, radius_, std::nullopt, LumoShadow::card(), true, env);
    if (auto w = wash(env)) LumoPaint::fill(p, r, radius_, *w);
    if (selected_) LumoPaint::strokeInside(p, r, radius_, 2, env.theme.keyIndicator());
}

QWidget* lumoHoverHighlight(QWidget* target, double cornerRadius) {
    if (!target) return nullptr;
    return new HoverOverlay(target, cornerRadius);
}

void lumoPointingHand(QWidget* target, bool enabled) {
    if (!target) return;
    auto* hand = PointingHand::of(target);
    if (!hand) {
        hand = new PointingHand(target, enabled);
        target->installEventFilter(hand);
    }
    hand->setEnabled(enabled);
}

}  // namespace tandril::lumo
