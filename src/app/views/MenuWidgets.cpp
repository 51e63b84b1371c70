#include "app/views/MenuWidgets.h"

#include "app/style/PellionGlyph.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QCoreApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QPainterPath>

#include <algorithm>
#include <map>

namespace tandril {

using namespace lumo;

MenuLabel::MenuLabel(const QString& text, const LumoTextStyle& style, const LumoColorToken& color, bool wraps, QWidget* parent)
    : QLabel(parent), wraps_(wraps), color_(color) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(LumoText::font(style));
    setWordWrap(wraps);
    setColor(color);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void MenuLabel::setColor(const LumoColorToken& color) {
    color_ = color;
    applyColor();
}

void MenuLabel::applyColor() {
    const QColor ink = color_.resolve(LumoEnvironment::of(this).colorScheme);
    if (palette().color(QPalette::WindowText) == ink) return;
    QPalette p = palette();
    p.setColor(QPalette::WindowText, ink);
    setPalette(p);
}

QSize MenuLabel::minimumSizeHint() const {
    if (wraps_) return QLabel::minimumSizeHint();
    return {0, QLabel::sizeHint().height()};
}

void MenuLabel::paintEvent(QPaintEvent* e) {
    applyColor();
    if (wraps_) return QLabel::paintEvent(e);
    // One line, cut at the end with an ellipsis.
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    p.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shown);
}

namespace {

// The step every shown spinner draws, and the one timer that moves them all while any is shown.
class SpinnerClock {
public:
    static SpinnerClock& shared() {
        static SpinnerClock clock;
        return clock;
    }
    int step() const { return step_; }
    void join(const QObject* follower, std::function<void()> tick) {
        shown_.insert_or_assign(follower, std::move(tick));
        if (!timer_) {
            timer_ = new QTimer(QCoreApplication::instance());
            timer_->setInterval(80);
            QObject::connect(timer_, &QTimer::timeout, [this] {
                step_ = (step_ + 1) % 12;
                // A tick may make its follower leave: each runs from a copy.
                const auto followers = shown_;
                for (const auto& [who, tick] : followers) tick();
            });
        }
        if (!timer_->isActive()) timer_->start();
    }
    void leave(const QObject* follower) {
        shown_.erase(follower);
        if (shown_.empty() && timer_) timer_->stop();
    }

private:
    QPointer<QTimer> timer_;  // the application's child, gone with it
    std::map<const QObject*, std::function<void()>> shown_;
    int step_ = 0;
};

}  // namespace

void SpinnerSquares::painted(QWidget& widget, int key, const QRect& square, const QRegion& exposed) {
    if (!exposed.intersects(square)) return;
    const double ratio = widget.devicePixelRatioF();
    QImage backdrop;
    if (keeping_ && (QRegion(square) - exposed).isEmpty() && frames_.canPresent(widget, square, ratio))
        backdrop = lumo::LumoWaitingFrames::backingPixels(widget, square, ratio);
    if (backdrop.isNull()) kept_.erase(key);
    else kept_[key] = {square, widget.mapTo(widget.window(), square.topLeft()), std::move(backdrop)};
}

bool SpinnerSquares::turn(QWidget& widget, int key, const QRect& square, const std::function<void(QPainter&)>& draw) {
    const auto found = kept_.find(key);
    const double ratio = widget.devicePixelRatioF();
    if (found == kept_.end() || found->second.square != square || found->second.inWindow != widget.mapTo(widget.window(), square.topLeft()) ||
        found->second.backdrop.devicePixelRatio() != ratio)
        return false;
    QImage frame = found->second.backdrop.copy();
    frame.setDevicePixelRatio(ratio);
    {
        QPainter p(&frame);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-square.topLeft());
        draw(p);
    }
    return frames_.present(widget, square, ratio, frame, square);
}

void SpinnerSquares::repaintKeeping(QWidget& widget, const QRegion& region) {
    keeping_ = true;
    widget.repaint(region);
    keeping_ = false;
}

MenuSpinner::MenuSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(14, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

MenuSpinner::~MenuSpinner() { SpinnerClock::shared().leave(this); }

void MenuSpinner::showEvent(QShowEvent*) {
    SpinnerClock::shared().join(this, [this] {
        const QColor ink = LumoColor::ink3().resolve(LumoEnvironment::of(this).colorScheme);
        if (!squares_.turn(*this, 0, rect(), [&](QPainter& p) { paint(p, QPointF(0, 0), ink); })) squares_.repaintKeeping(*this, rect());
    });
}
void MenuSpinner::hideEvent(QHideEvent*) { SpinnerClock::shared().leave(this); }

void MenuSpinner::follow(const QObject* view, std::function<void()> tick) { SpinnerClock::shared().join(view, std::move(tick)); }
void MenuSpinner::unfollow(const QObject* view) { SpinnerClock::shared().leave(view); }

void MenuSpinner::paintEvent(QPaintEvent* event) {
    squares_.painted(*this, 0, rect(), event->region());
    QPainter p(this);
    paint(p, QPointF(0, 0), LumoColor::ink3().resolve(LumoEnvironment::of(this).colorScheme));
}

void MenuSpinner::paint(QPainter& p, QPointF topLeft, const QColor& ink) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(topLeft + QPointF(7, 7));
    for (int i = 0; i < 12; ++i) {
        QColor c = ink;
        c.setAlphaF(float(0.15 + 0.85 * ((i + 12 - SpinnerClock::shared().step()) % 12) / 11.0));
        p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -3.5), QPointF(0, -6));
        p.rotate(30);
    }
    p.restore();
}

AppGlyphTile::AppGlyphTile(double tile, double glyph, double radius, QWidget* parent)
    : QWidget(parent), tile_(tile), glyph_(glyph), radius_(radius) {
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QSize AppGlyphTile::sizeHint() const { return {int(tile_), int(tile_)}; }

void AppGlyphTile::paintEvent(QPaintEvent*) {
    const LumoEnvironment env = LumoEnvironment::of(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(0.5, 0.5, tile_ - 1, tile_ - 1), radius_, radius_);
    p.fillPath(shape, env.theme.control());
    p.strokePath(shape, QPen(env.color(LumoColor::raisedRim()), 1));
    PellionGlyph::paint(p, QPointF((tile_ - glyph_) / 2, (tile_ - glyph_) / 2), glyph_, env.theme.ink());
}

DeviceGlyph::DeviceGlyph(AndroidDeviceKind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

double DeviceGlyph::pointSize(QSizeF frame) { return std::min(frame.width(), frame.height()); }

double DeviceGlyph::weight(QSizeF frame) {
    return pointSize(frame) >= LumoSpace::space24 ? LumoNumber::symbolWeightRegular : LumoNumber::symbolWeightMedium;
}

void DeviceGlyph::paintEvent(QPaintEvent*) {
    const QSizeF frame(size());
    const double side = pointSize(frame);
    const LumoSymbolName name = kind_ == AndroidDeviceKind::tablet     ? LumoSymbolName::objectTablet
                                : kind_ == AndroidDeviceKind::foldable ? LumoSymbolName::objectFoldable
                                                                       : LumoSymbolName::objectPhone;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF square((frame.width() - side) / 2, (frame.height() - side) / 2, side, side);
    LumoSymbol::paint(p, square, name, weight(frame), LumoEnvironment::of(this).theme.ink());
}

}  // namespace tandril
