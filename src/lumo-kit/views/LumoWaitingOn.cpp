#include "lumo-kit/views/LumoWaitingOn.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/views/LumoWaitingFrames.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPathStroker>
#include <QWindow>

#include <cmath>
#include <cstring>
#include <numbers>

namespace tandril::lumo {
namespace {

LumoAnnouncer::Sink& sink() {
    static LumoAnnouncer::Sink s;
    return s;
}

LumoTextStyle headlineStyle() {
    LumoTextStyle s = LumoType::secondary();
    s.weight = LumoFontWeight::semibold;
    return s;
}
LumoTextStyle codeStyle() {
    LumoTextStyle s = LumoType::strong();
    s.tabular = true;
    return s;
}

constexpr double mark = 34, spacing = 12;

}  // namespace

LumoSymbolName lumoWaitingSymbol(LumoWaitingDevice d) {
    switch (d) {
    case LumoWaitingDevice::laptop: return LumoSymbolName::objectLaptop;
    case LumoWaitingDevice::desktop: return LumoSymbolName::objectDesktop;
    case LumoWaitingDevice::tablet: return LumoSymbolName::objectTablet;
    case LumoWaitingDevice::foldable: return LumoSymbolName::objectFoldable;
    case LumoWaitingDevice::phone: break;
    }
    return LumoSymbolName::objectPhone;
}

QString lumoWaitingLabel(const QString& title, const std::optional<QString>& detail, const std::optional<QString>& code) {
    QString s = title + QStringLiteral(". ") + detail.value_or(QString());
    if (code) s += QStringLiteral(" Code ") + *code;
    return s;
}

void LumoAnnouncer::setSink(Sink s) { sink() = std::move(s); }

void LumoAnnouncer::announce(QWidget* element, const QString& text, int priority) {
    if (element) {
        QAccessibleEvent event(element, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    if (sink()) sink()(text, priority);
}

LumoWaitingOn::LumoWaitingOn(Model model, QWidget* parent) : QWidget(parent), model_(std::move(model)) {
    lumoInstallAccessibility();
    turn_.setOnFrame([this] {
        if (!isVisible()) return;
        const double ratio = frameRatio();
        const int arc = snappedArc(arcRotation(), ratio);
        // On the step grid another angle is a move of a step at least. Where a turn ends and the
        // next begins the value starts again from nought while the arc has hardly moved: it stays
        // on its step, and no frame comes until it reaches the next.
        if (arc == drawnArc_) return;
        if (presentFrame(arc, ratio)) return;
        // Through the window: the paint keeps what lies behind the mark, so the next frames can
        // go straight.
        keepBackdrop_ = true;
        QWidget::repaint(markRect());
        keepBackdrop_ = false;
        if (onFrameShown_) onFrameShown_();
    });
    drawn_.setOnFrame([this] { QWidget::update(markRect()); });
    doneWait_.setOnFrame([this] {
        if (model_.state == LumoWaitingState::done && !doneCalled_ && doneWait_.value() >= 1) {
            doneCalled_ = true;
            if (model_.onDone) model_.onDone();
        }
    });
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    enterState(true);
    resize(sizeHint());
}

LumoWaitingOn::~LumoWaitingOn() = default;

void LumoWaitingOn::update(Model next) {
    const LumoWaitingState before = model_.state;
    const QString oldKey = headline();
    model_ = std::move(next);
    if (model_.state != before) {
        enterState(false);
    } else if (model_.state == LumoWaitingState::done && headline() != oldKey) {
        // A new headline while done: the wait starts over, so onDone follows the last change.
        doneCalled_ = false;
        doneWait_.set(0, std::nullopt);
        LumoAnimation wait;
        wait.kind = LumoAnimation::Kind::linear;
        wait.duration = doneDelay;
        doneWait_.set(1, wait);
    }
    setAccessibleName(spokenLabel());
    place();
    updateGeometry();
    QWidget::update();
}

void LumoWaitingOn::enterState(bool first) {
    const bool reduce = LumoEnvironment::of(this).reduceMotion;
    // A button may be the one whose click brought this change: it goes once its signal returns.
    for (QWidget* old : {static_cast<QWidget*>(cancel_), static_cast<QWidget*>(retry_)}) {
        if (!old) continue;
        old->hide();
        old->deleteLater();
    }
    cancel_ = nullptr;
    retry_ = nullptr;
    if (model_.state == LumoWaitingState::waiting && model_.onCancel) {
        cancel_ = new LumoDesktopButton(model_.cancelLabel, LumoDesktopButton::Kind::ghost, LumoDesktopButton::Size::regular,
                                        std::nullopt, LumoDesktopButton::Tint::ink2, this);
        setPlainToolTip(*cancel_, model_.cancelLabel);
        connect(cancel_, &QAbstractButton::clicked, this, [this] {
            if (model_.onCancel) model_.onCancel();
        });
        cancel_->show();
    }
    if (lumoIsFailure(model_.state) && model_.onRetry) {
        retry_ = new LumoDesktopRoundButton(LumoSymbolName::actionSync, 14, 2, model_.retryLabel,
                                            LumoDesktopRoundButton::Kind::glass, this);
        connect(retry_, &QAbstractButton::clicked, this, [this] {
            if (model_.onRetry) model_.onRetry();
        });
        retry_->show();
    }
    // The spinner: one clockwise turn per period, for ever; standing still under reduce motion.
    turn_.set(0, std::nullopt);
    if (model_.state == LumoWaitingState::waiting) {
        const auto spin = LumoRecipe::ProgressAlive::indeterminate().animation(reduce);
        turn_.set(1, spin);
        if (!spin) turn_.set(0, std::nullopt);
    }
    drawn_.set(0, std::nullopt);
    doneWait_.set(0, std::nullopt);
    doneCalled_ = false;
    if (model_.state == LumoWaitingState::done) {
        LumoAnimation draw;
        if (reduce) {
            draw.kind = LumoAnimation::Kind::linear;
            draw.duration = 0.12;
        } else {
            draw.kind = LumoAnimation::Kind::timing;
            draw.duration = 0.36;
            draw.x1 = 0.05;
            draw.y1 = 0.7;
            draw.x2 = 0.1;
            draw.y2 = 1.0;
        }
        drawn_.set(1, draw);
        LumoAnimation wait;
        wait.kind = LumoAnimation::Kind::linear;
        wait.duration = doneDelay;
        doneWait_.set(1, wait);
    }
    setAccessibleName(spokenLabel());
    if (!first && model_.state != LumoWaitingState::waiting) {
        LumoAnnouncer::announce(this, spokenLabel(), lumoIsFailure(model_.state) ? LumoAnnouncer::high : LumoAnnouncer::medium);
    }
    place();
}

QString LumoWaitingOn::headline() const {
    if (model_.state != LumoWaitingState::waiting && model_.outcomeTitle) return *model_.outcomeTitle;
    return model_.title;
}

QString LumoWaitingOn::spokenLabel() const {
    if (model_.state == LumoWaitingState::waiting) return lumoWaitingLabel(model_.title, model_.detail, model_.code);
    if (model_.outcomeLabel) return *model_.outcomeLabel;
    if (model_.outcomeTitle) return *model_.outcomeTitle;
    return model_.title;
}

QAccessible::Role LumoWaitingOn::lumoRole() const {
    return model_.state == LumoWaitingState::waiting ? QAccessible::ProgressBar : QAccessible::StaticText;
}

double LumoWaitingOn::arcRotation() const {
    if (model_.state != LumoWaitingState::waiting) return -90;
    const double v = turn_.value();
    return -90 + 360 * (v - std::floor(v));
}

QRect LumoWaitingOn::markRect() const {
    // A pixel of room for the antialiased edges.
    return QRectF(0, (height() - mark) / 2, mark, mark).toAlignedRect().adjusted(-1, -1, 1, 1);
}

double LumoWaitingOn::drawnRotation() const { return -drawnArc_ / 16.0; }

double LumoWaitingOn::checkDrawn() const { return std::clamp(drawn_.value(), 0.0, 1.0); }

double LumoWaitingOn::textWidth(double width) const {
    double right = width;
    if (cancel_) right -= lumoPreferredSize(cancel_).width() + spacing;
    if (retry_) right -= lumoPreferredSize(retry_).width() + spacing;
    return std::max(40.0, right - mark - spacing);
}

int LumoWaitingOn::heightForWidth(int width) const {
    const double text = textWidth(width);
    double h = LumoText::height(headlineStyle(), LumoText::lineCount(headline(), headlineStyle(), text, 1 << 20));
    if (showsDetail()) h += 4 + LumoText::height(LumoType::caption(), LumoText::lineCount(*model_.detail, LumoType::caption(), text, 1 << 20));
    if (showsCode()) h += 4 + LumoText::height(codeStyle());
    return int(std::ceil(std::max({36.0, mark, h})));
}

QSize LumoWaitingOn::sizeHint() const {
    const int w = std::max(240, width());
    return {w, heightForWidth(w)};
}

void LumoWaitingOn::place() {
    for (QWidget* b : {static_cast<QWidget*>(cancel_), static_cast<QWidget*>(retry_)}) {
        if (!b) continue;
        const QSize s = lumoPreferredSize(b);
        b->setGeometry(width() - s.width(), (height() - s.height()) / 2, s.width(), s.height());
    }
}

void LumoWaitingOn::showEvent(QShowEvent*) {
    // The step as a share of a turn: the arc's ends travel the circle's length in one.
    // A step of the grid the drawn angles lie on, so that each frame moves the arc one at least.
    turn_.setFrameStep(1.0 / arcSteps(frameRatio()));
    turn_.setFrameGap(turnFrameGap);
    turn_.setWatched(true);
}

// A hidden or minimised window's spinner turns on unseen, as the clock goes, and wakes nothing.
void LumoWaitingOn::hideEvent(QHideEvent*) { turn_.setWatched(false); }

void LumoWaitingOn::resizeEvent(QResizeEvent*) {
    place();
    // A new width may wrap the text onto more or fewer lines: the layout asks again.
    if (height() != heightForWidth(width())) updateGeometry();
}

bool LumoWaitingOn::presentFrame(int arc, double ratio) {
    if (backdrop_.isNull() || model_.state != LumoWaitingState::waiting || backdropAt_ != mapTo(window(), QPoint()) ||
        backdrop_.devicePixelRatio() != ratio)
        return false;
    // A new look: the paint that follows reads it and draws the ring again.
    if (environment_.stale(this)) return false;
    // The ring's still layers are those of the last paint, for this device and ratio.
    if (stillRing_.isNull() || int(model_.device) != stillRingDevice_ || ratio != stillRingScale_) return false;
    const QRect square = markRect() & rect();
    if (stillFrame_.isNull()) {
        // What stands still in every frame, laid once over the backdrop.
        stillFrame_ = backdrop_.copy();
        QPainter p(&stillFrame_);
        p.setRenderHint(QPainter::Antialiasing);
        p.translate(-square.topLeft());
        paintTurningRing(p, false, false);
    }
    if (frame_.size() != stillFrame_.size() || frame_.format() != stillFrame_.format()) {
        framePainter_.reset();
        frame_ = stillFrame_.copy();
    } else {
        // Written through the pixels the open painter draws on: the frame is shared with nothing.
        std::memcpy(const_cast<uchar*>(frame_.constBits()), stillFrame_.constBits(), std::size_t(stillFrame_.sizeInBytes()));
    }
    if (!framePainter_) {
        framePainter_ = std::make_unique<QPainter>(&frame_);
        framePainter_->setRenderHint(QPainter::Antialiasing);
    }
    // Outside the arc where it was and where it goes, the frame is the still ring both times.
    const QRect changed = arcBounds(drawnArc_) | arcBounds(arc);
    drawnArc_ = arc;
    // Where a paint lays the arc, the square's corner at the frame's origin.
    QTransform at;
    at.translate(-square.x(), -square.y());
    fillArcStep(at, square, ratio);
    if (!frames_.present(*this, square, ratio, frame_, changed)) return false;
    if (onFrameShown_) onFrameShown_();
    return true;
}

void LumoWaitingOn::paintTurningRing(QPainter& p, bool lookChanged, bool withArc) {
    const LumoEnvironment& env = environment_.environment();
    const LumoGlassTheme& theme = env.theme;
    const QRectF frame(0, (height() - mark) / 2, mark, mark);
    {
        const double dpr = devicePixelRatioF();
        if (lookChanged || stillRing_.isNull() || int(model_.device) != stillRingDevice_ || dpr != stillRingScale_) {
            const int px = int(std::ceil(mark * dpr));
            stillRing_ = QImage(px, px, QImage::Format_ARGB32_Premultiplied);
            stillRing_.setDevicePixelRatio(dpr);
            stillRing_.fill(Qt::transparent);
            QPainter rp(&stillRing_);
            rp.setRenderHint(QPainter::Antialiasing);
            const QRectF square(0, 0, mark, mark);
            LumoPaint::strokeInside(rp, square, 1e9, ringStroke, env.color(LumoColor::statePressed()));
            const QRectF w(square.center() - QPointF(well / 2, well / 2), QSizeF(well, well));
            rp.setPen(Qt::NoPen);
            rp.setBrush(theme.control());
            rp.drawEllipse(w);
            LumoPaint::strokeInside(rp, w, 1e9, 1, theme.paneRim());
            LumoSymbol::paint(rp, QRectF(square.center() - QPointF(7, 7), QSizeF(14, 14)), lumoWaitingSymbol(model_.device), 1.75,
                              theme.ink());
            stillRingDevice_ = int(model_.device);
            stillRingScale_ = dpr;
            arcInk_ = theme.keyIndicator();
            stillFrame_ = QImage();
        }
        // The arc lies exactly over the track and never reaches the well, so drawing it over the
        // still picture keeps the layers' order.
        p.drawImage(frame.topLeft(), stillRing_);
    }
    if (withArc) paintArc(p);
}

QRect LumoWaitingOn::arcBounds(int arc) const {
    // Its ends, and the circle's outermost points between them, with half the stroke and a pixel
    // for the smoothed edge about them.
    const QPointF centre = QRectF(0, (height() - mark) / 2, mark, mark).center();
    const double r = (mark - ringStroke) / 2, from = std::fmod(std::fmod(-arc / 16.0, 360) + 360, 360);
    const auto at = [&](double degrees) {
        const double a = degrees * std::numbers::pi / 180;
        return centre + QPointF(r * std::cos(a), r * std::sin(a));
    };
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    const auto take = [&](QPointF p) {
        left = std::min(left, p.x());
        right = std::max(right, p.x());
        top = std::min(top, p.y());
        bottom = std::max(bottom, p.y());
    };
    take(at(from));
    take(at(from + 90));
    for (int k = 90; k <= 450; k += 90)
        if (k > from && k < from + 90) take(at(k));
    const double reach = ringStroke / 2 + 1;
    return QRectF(QPointF(left - reach, top - reach), QPointF(right + reach, bottom + reach)).toAlignedRect();
}

void LumoWaitingOn::paintArc(QPainter& p) {
    const QTransform before = p.worldTransform();
    fillArc(p, before);
    p.setWorldTransform(before);
}

int LumoWaitingOn::arcSteps(double ratio) {
    // The most steps of at least half a pixel each that are a whole number of sixteenths of a
    // degree alike, so that every step is the same.
    const double perTurn = 2 * std::numbers::pi * arcRadius * std::max(ratio, 1.0) / arcStep;
    const int turn = 360 * 16;
    for (int sixteenths = 1; sixteenths < turn / 4; ++sixteenths)
        if (turn % (4 * sixteenths) == 0 && turn / sixteenths <= perTurn) return turn / sixteenths;
    return 4;
}

int LumoWaitingOn::snappedArc(double rotation, double ratio) {
    const int steps = arcSteps(ratio), turn = 360 * 16;
    const double sixteenths = std::fmod(std::fmod(-rotation * 16, turn) + turn, turn);
    const long step = std::lround(sixteenths * steps / turn) % steps;
    return int(std::lround(double(step) * turn / steps));
}

void LumoWaitingOn::fillArcStep(QTransform at, const QRect& square, double ratio) {
    // A solid ink goes through the arc's coverage at this step, made by the painter once;
    // anything else is filled by the painter each time.
    if (arcInk_.style() != Qt::SolidPattern || !arcInk_.transform().isIdentity()) {
        fillArc(*framePainter_, at);
        return;
    }
    const int steps = arcSteps(ratio), turn = 360 * 16;
    if (arcCoverageSquare_ != square || arcCoverageRatio_ != ratio || int(arcCoverage_.size()) != steps) {
        arcCoverage_.assign(std::size_t(steps), LumoArcCoverage());
        arcCoverageSquare_ = square;
        arcCoverageRatio_ = ratio;
    }
    const std::size_t step = std::size_t(std::lround(double(drawnArc_) * steps / turn) % steps);
    LumoArcCoverage& coverage = arcCoverage_[step];
    if (coverage.isNull()) {
        const QRect bounds = arcBounds(drawnArc_).translated(-square.topLeft());
        const QRect px(bounds.topLeft() * int(ratio), bounds.size() * int(ratio));
        coverage = LumoArcCoverage::of(arcOutline(), arcTransform(at), frame_.size(), ratio, px);
    }
    if (!coverage.fill(frame_, arcInk_.color())) fillArc(*framePainter_, at);
}

const QPainterPath& LumoWaitingOn::arcOutline() {
    // A quarter of the circle from 3 o'clock clockwise, turned by the rotation (−90: 12 to 3):
    // the outline of its stroke is made once and turned, not stroked again at every frame.
    if (arcOutline_.isEmpty()) {
        const double d = mark - ringStroke;
        const QRectF circle(-d / 2, -d / 2, d, d);
        QPainterPath arc;
        arc.arcMoveTo(circle, 0);
        arc.arcTo(circle, 0, -90);
        QPainterPathStroker stroke;
        stroke.setWidth(ringStroke);
        stroke.setCapStyle(Qt::RoundCap);
        arcOutline_ = stroke.createStroke(arc);
    }
    return arcOutline_;
}

QTransform LumoWaitingOn::arcTransform(QTransform at) const {
    const QPointF centre = QRectF(0, (height() - mark) / 2, mark, mark).center();
    at.translate(centre.x(), centre.y());
    at.rotate(-drawnArc_ / 16.0);
    return at;
}

void LumoWaitingOn::fillArc(QPainter& p, QTransform at) {
    const QPainterPath& outline = arcOutline();
    p.setWorldTransform(arcTransform(at));
    p.fillPath(outline, arcInk_);
}

double LumoWaitingOn::frameRatio() const {
    // The window's ratio is the one a paint of the widget has; where it is whole, the only kind
    // whose frames go straight, the widget reports the same (and a frame checks it against the
    // kept backdrop's all the same).
    if (const QWidget* top = window(); const QWindow* handle = top->windowHandle()) {
        const double ratio = handle->devicePixelRatio();
        if (ratio == std::round(ratio)) return ratio;
    }
    return devicePixelRatioF();
}

void LumoWaitingOn::paintEvent(QPaintEvent* event) {
    const QRect square = markRect() & rect();
    if (event->region().intersects(square)) {
        // What lies behind the mark is in the window's picture now, drawn before this paint: kept
        // from a paint of the whole square that a frame asked for, forgotten at any other, which
        // may follow a change behind it.
        // Whether frames can go straight is asked here too: anything laid over the square or
        // moved about it later paints it again.
        const bool keep = keepBackdrop_ && (QRegion(square) - event->region()).isEmpty() && frames_.canPresent(*this, square, devicePixelRatioF());
        backdrop_ = keep ? LumoWaitingFrames::backingPixels(*this, square, devicePixelRatioF()) : QImage();
        stillFrame_ = QImage();
        backdropAt_ = mapTo(window(), QPoint());
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool lookChanged = environment_.refresh(this);
    const LumoEnvironment& env = environment_.environment();
    const LumoGlassTheme& theme = env.theme;
    const QRectF frame(0, (height() - mark) / 2, mark, mark);
    if (model_.state == LumoWaitingState::waiting) {
        drawnArc_ = snappedArc(arcRotation(), devicePixelRatioF());
        paintTurningRing(p, lookChanged, true);
    } else if (model_.state == LumoWaitingState::done) {
        const QRectF c(frame.center() - QPointF(9, 9), QSizeF(18, 18));
        QPen pen(env.color(LumoColor::successInk()), 1.8);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawPath(LumoSymbolShape(LumoSymbolName::statusCheck).trimmed(c, checkDrawn()));
    } else {
        LumoSymbol::paint(p, QRectF(frame.center() - QPointF(9, 9), QSizeF(18, 18)), LumoSymbolName::statusWarning, 1.75,
                          env.color(LumoColor::warningInk()));
    }
    const double x = mark + spacing, tw = textWidth();
    // A frame of the spinner repaints its square alone: the texts beside it are not laid out again.
    if (!event->rect().intersects(QRectF(x, 0, tw, height()).toAlignedRect())) return;
    const int hl = LumoText::lineCount(headline(), headlineStyle(), tw, 1 << 20);
    double total = LumoText::height(headlineStyle(), hl);
    int dl = 0;
    if (showsDetail()) {
        dl = LumoText::lineCount(*model_.detail, LumoType::caption(), tw, 1 << 20);
        total += 4 + LumoText::height(LumoType::caption(), dl);
    }
    if (showsCode()) total += 4 + LumoText::height(codeStyle());
    double y = (height() - total) / 2;
    const double hh = LumoText::height(headlineStyle(), hl);
    LumoText::draw(p, QRectF(x, y, tw, hh), headline(), headlineStyle(), theme.ink(), Qt::AlignLeft | Qt::AlignTop, hl);
    y += hh;
    if (showsDetail()) {
        const double dh = LumoText::height(LumoType::caption(), dl);
        LumoText::draw(p, QRectF(x, y + 4, tw, dh), *model_.detail, LumoType::caption(), theme.ink3(), Qt::AlignLeft | Qt::AlignTop, dl);
        y += 4 + dh;
    }
    if (showsCode()) LumoText::draw(p, QRectF(x, y + 4, tw, LumoText::height(codeStyle())), *model_.code, codeStyle(), theme.ink());
}

}  // namespace tandril::lumo
