#include "lumo-kit/views/LumoAudioPlayerBar.h"

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/markdown/LumoMarkdown.h"
#include "lumo-kit/motion/LumoRecipe.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"

#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tandril::lumo {
namespace {

LumoTextStyle timeStyle() {
    LumoTextStyle s = LumoType::caption();
    s.tabular = true;
    return s;
}

double atLeastZero(double v) { return v > 0 ? v : 0; }  // also turns not-a-number into 0

// The track as assistive technologies see it: one adjustable element, "Position", valued by its
// time; its increase and decrease actions step 5 seconds.
class AccessibleTrack : public QAccessibleWidget {
public:
    explicit AccessibleTrack(LumoAudioPlayerBar::ScrubTrack* track)
        : QAccessibleWidget(track, QAccessible::Slider), track_(track) {}
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return QObject::tr("Position");
        if (t == QAccessible::Value) return lumoPlayTime(track_->position());
        return QAccessibleWidget::text(t);
    }
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    QStringList actionNames() const override { return {increaseAction(), decreaseAction()}; }
    void doAction(const QString& name) override {
        if (name == increaseAction()) track_->increment();
        else if (name == decreaseAction()) track_->decrement();
    }

private:
    LumoAudioPlayerBar::ScrubTrack* track_;
};

QAccessibleInterface* trackFactory(const QString&, QObject* object) {
    if (auto* track = dynamic_cast<LumoAudioPlayerBar::ScrubTrack*>(object)) return new AccessibleTrack(track);
    return nullptr;
}

void installTrackAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(trackFactory);
        return true;
    }();
    (void)installed;
}

LumoTextStyle rateStyle() {
    LumoTextStyle s = LumoType::secondary();
    s.tabular = true;
    return s;
}

// The rate button: the ghost desktop button, its title drawn with digits of equal width.
class RateButton : public LumoDesktopButton {
public:
    explicit RateButton(const QString& title, QWidget* parent)
        : LumoDesktopButton(title, Kind::ghost, Size::regular, std::nullopt, Tint::ink2, parent) {
        setFixedSize(sizeHint());
    }
    QSize sizeHint() const override {
        return {int(std::ceil(LumoText::width(text(), rateStyle(), LumoFontWeight::medium) + 2 * padding())),
                int(heightFor(Size::regular))};
    }

protected:
    void paintControl(QPainter& p, const LumoEnvironment& env) override {
        const QRectF r(rect());
        // The wash reaches 4 points beyond the frame on each side, like every ghost button's.
        if (auto w = stateWash(env)) LumoPaint::fill(p, r.adjusted(-4, 0, 4, 0), 1e9, *w);
        LumoText::draw(p, r.adjusted(padding(), 0, -padding(), 0), text(), rateStyle(), ink(env), Qt::AlignCenter, 1,
                       LumoFontWeight::medium);
    }
};

}  // namespace

// A time text in the caption style with tabular digits, in ink 2, fixed at its ideal size.
class LumoAudioPlayerBar::TimeLabel : public QWidget, public LumoAccessibleInfo {
public:
    explicit TimeLabel(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed); }
    void setText(const QString& text) {
        if (text == text_) return;
        text_ = text;
        setAccessibleName(text_);
        setFixedSize(sizeHint());
        update();
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override {
        const QSizeF s = LumoText::idealSize(text_, timeStyle());
        return {int(std::ceil(s.width())), int(std::ceil(s.height()))};
    }
    QAccessible::Role lumoRole() const override { return QAccessible::StaticText; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        LumoText::draw(p, QRectF(rect()), text_, timeStyle(), LumoEnvironment::of(this).theme.ink2());
    }

private:
    QString text_;
};

// ---- the bar -------------------------------------------------------------------------------------

double LumoAudioPlayerBar::nextRate(double rate) {
    for (size_t i = 0; i < rates.size(); ++i) {
        if (std::abs(rates[i] - rate) < 0.001) return rates[(i + 1) % rates.size()];
    }
    return rates.front();
}

QString LumoAudioPlayerBar::rateLabel(double rate) { return QString::asprintf("%g", rate) + QChar(0x00D7); }

double LumoAudioPlayerBar::shownPosition(double position, double duration) {
    return std::min(atLeastZero(position), atLeastZero(duration));
}

double LumoAudioPlayerBar::clampedSeek(double seconds, double duration) {
    return std::min(atLeastZero(seconds), atLeastZero(duration));
}

LumoAudioPlayerBar::LumoAudioPlayerBar(LumoAudioPlayerState state, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), callbacks_(std::move(callbacks)) {
    lumoInstallAccessibility();
    installTrackAccessibility();
    setAccessibleName(tr("Player"));
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);

    playPause_ = new PlayPause(state_.playing, this);
    QObject::connect(playPause_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onToggle) callbacks_.onToggle();
    });
    elapsed_ = new TimeLabel(this);
    track_ = new ScrubTrack(this, shownPosition(state_.position, state_.duration), state_.duration);
    trailing_ = new TimeLabel(this);
    rate_ = new RateButton(rateLabel(state_.rate), this);
    QObject::connect(rate_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onRate) callbacks_.onRate(nextRate(state_.rate));
    });
    // Inside the bar its buttons take Tab focus too; the arrow keys still seek from them.
    for (QWidget* w : std::initializer_list<QWidget*>{playPause_, rate_}) {
        w->setFocusPolicy(Qt::TabFocus);
        w->installEventFilter(this);
    }

    // 12 points between items; the track's overhang stands in for the gaps on either side of it.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 12, 8);
    row->setSpacing(0);
    const int gap = 12, besideTrack = gap - int(ScrubTrack::overhang);
    row->addWidget(playPause_, 0, Qt::AlignVCenter);
    row->addSpacing(gap);
    row->addWidget(elapsed_, 0, Qt::AlignVCenter);
    row->addSpacing(besideTrack);
    row->addWidget(track_, 1, Qt::AlignVCenter);
    row->addSpacing(besideTrack);
    row->addWidget(trailing_, 0, Qt::AlignVCenter);
    row->addSpacing(gap);
    row->addWidget(rate_, 0, Qt::AlignVCenter);
    refresh();
}

void LumoAudioPlayerBar::setState(LumoAudioPlayerState state) {
    if (state == state_) return;
    state_ = std::move(state);
    refresh();
}

QString LumoAudioPlayerBar::elapsedText() const { return lumoPlayTime(shownPosition(state_.position, state_.duration)); }

QString LumoAudioPlayerBar::trailingText() const {
    if (state_.unavailable) return *state_.unavailable;
    const double left = atLeastZero(state_.duration) - shownPosition(state_.position, state_.duration);
    return QChar(0x2212) + lumoPlayTime(atLeastZero(left));
}

void LumoAudioPlayerBar::refresh() {
    playPause_->setPlaying(state_.playing);
    elapsed_->setText(elapsedText());
    track_->setValues(shownPosition(state_.position, state_.duration), state_.duration);
    trailing_->setText(trailingText());
    const QString label = rateLabel(state_.rate);
    if (rate_->text() != label) {
        rate_->setText(label);
        rate_->setFixedSize(rate_->sizeHint());
    }
    rate_->setAccessibleName(tr("Speed %1").arg(label));
    update();
}

void LumoAudioPlayerBar::seek(double seconds) const {
    if (callbacks_.onSeek) callbacks_.onSeek(clampedSeek(seconds, state_.duration));
}

QSize LumoAudioPlayerBar::sizeHint() const {
    const QSize row = layout() ? layout()->sizeHint() : QSize();
    return {row.width(), int(barHeight)};
}

bool LumoAudioPlayerBar::handleKey(QKeyEvent* e) {
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const double step = (e->modifiers() & Qt::ShiftModifier ? 10 : 1) * keyStep * (e->key() == Qt::Key_Left ? -1 : 1);
        seek(state_.position + step);
        return true;
    }
    case Qt::Key_Up:
    case Qt::Key_Down: return true;  // taken, and nothing happens
    case Qt::Key_Space:
        if (!e->isAutoRepeat() && callbacks_.onToggle) callbacks_.onToggle();
        return true;
    default: return false;
    }
}

void LumoAudioPlayerBar::keyPressEvent(QKeyEvent* e) {
    if (handleKey(e)) {
        e->accept();
        return;
    }
    QWidget::keyPressEvent(e);
}

bool LumoAudioPlayerBar::eventFilter(QObject* watched, QEvent* event) {
    // The buttons inside keep Space for themselves; the arrows seek from them as from the bar.
    if (event->type() == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        const int k = e->key();
        if ((k == Qt::Key_Left || k == Qt::Key_Right || k == Qt::Key_Up || k == Qt::Key_Down) && handleKey(e)) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void LumoAudioPlayerBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    LumoPaint::glass(p, QRectF(rect()), 1e9, std::nullopt, true, LumoGlassState::rest, LumoControlMaterial::glass,
                     LumoEnvironment::of(this));
}

// ---- play/pause ----------------------------------------------------------------------------------

LumoAudioPlayerBar::PlayPause::PlayPause(bool playing, QWidget* parent)
    : LumoControl(parent), playing_(playing), morph_(playing ? 1 : 0) {
    morph_.setOnFrame([this] { update(); });
    setAccessibleName(playing_ ? tr("Pause") : tr("Play"));
    setFixedSize(sizeHint());
}

void LumoAudioPlayerBar::PlayPause::setPlaying(bool playing) {
    if (playing == playing_) return;
    playing_ = playing;
    morph_.set(playing ? 1 : 0, LumoRecipe::SymbolMorph::replace(), environment().reduceMotion);
    setAccessibleName(playing_ ? tr("Pause") : tr("Play"));
    update();
}

std::optional<QColor> LumoAudioPlayerBar::PlayPause::stateLayer(const LumoEnvironment& env) const { return stateWash(env); }

QPainterPath LumoAudioPlayerBar::PlayPause::hitShape() const {
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    return circle;
}

void LumoAudioPlayerBar::PlayPause::paintControl(QPainter& p, const LumoEnvironment& env) {
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(env.theme.keyGlass());
    p.drawEllipse(r);
    // Two glyphs on top of each other: the one going away fades out and shrinks to 0.6.
    const double m = std::clamp(morph_.value(), 0.0, 1.0);
    const QPointF c = r.center();
    auto glyph = [&](LumoSymbolName name, double shown) {
        if (shown <= 0) return;
        const double s = 20 * (0.6 + 0.4 * shown);
        p.save();
        p.setOpacity(p.opacity() * shown);
        LumoSymbol::paint(p, QRectF(c.x() - s / 2, c.y() - s / 2, s, s), name, 2, env.theme.onKey());
        p.restore();
    };
    glyph(LumoSymbolName::audioPause, m);
    glyph(LumoSymbolName::audioPlayFill, 1 - m);
    if (auto layer = stateLayer(env)) {
        p.setBrush(*layer);
        p.drawEllipse(r);
    }
}

// ---- the scrub track -----------------------------------------------------------------------------

LumoAudioPlayerBar::ScrubTrack::ScrubTrack(LumoAudioPlayerBar* bar, double position, double duration)
    : QWidget(bar), bar_(bar), position_(position), duration_(duration), knobOpacity_(0), knobScale_(1) {
    knobOpacity_.setOnFrame([this] { update(); });
    knobScale_.setOnFrame([this] { update(); });
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(canvasHeight));
    setMinimumWidth(int(minimumWidth + 2 * overhang));
    knobScale_.set(LumoEnvironment::of(this).reduceMotion ? 1 : LumoRecipe::SliderThumb::hoverScale.number, std::nullopt);
}

void LumoAudioPlayerBar::ScrubTrack::setValues(double position, double duration) {
    position_ = position;
    duration_ = duration;
    update();
}

double LumoAudioPlayerBar::ScrubTrack::fraction() const {
    if (!(duration_ > 0)) return 0;
    return std::clamp(position_ / duration_, 0.0, 1.0);
}

QRectF LumoAudioPlayerBar::ScrubTrack::strip() const {
    return {overhang, (height() - trackHeight) / 2, std::max(0.0, width() - 2 * overhang), trackHeight};
}

QRectF LumoAudioPlayerBar::ScrubTrack::knobRect() const {
    const QRectF s = strip();
    const double x = s.left() + trackWidth() * fraction();
    return {x - knobSize / 2, s.center().y() - knobSize / 2, knobSize, knobSize};
}

void LumoAudioPlayerBar::ScrubTrack::increment() const { bar_->seek(position_ + keyStep); }
void LumoAudioPlayerBar::ScrubTrack::decrement() const { bar_->seek(position_ - keyStep); }

void LumoAudioPlayerBar::ScrubTrack::retarget(const LumoMotionPhase& phase) {
    const bool reduce = LumoEnvironment::of(this).reduceMotion;
    knobOpacity_.set(hovered_ || dragging_ ? 1 : 0, phase, reduce);
    const double scale = reduce ? 1
                         : dragging_ ? LumoRecipe::SliderThumb::liftScale.number
                                     : LumoRecipe::SliderThumb::hoverScale.number;
    knobScale_.set(scale, phase, reduce);
    update();
}

void LumoAudioPlayerBar::ScrubTrack::setPointerInside(bool inside) {
    if (inside == hovered_) return;
    hovered_ = inside;
    retarget(LumoRecipe::SliderThumb::hover());
}

void LumoAudioPlayerBar::ScrubTrack::enterEvent(QEnterEvent* e) {
    setPointerInside(strip().contains(e->position()));
    QWidget::enterEvent(e);
}

void LumoAudioPlayerBar::ScrubTrack::leaveEvent(QEvent* e) {
    setPointerInside(false);
    QWidget::leaveEvent(e);
}

void LumoAudioPlayerBar::ScrubTrack::dragTo(QPointF point) {
    if (!dragging_) {
        dragging_ = true;
        retarget(LumoRecipe::SliderThumb::lift());
    }
    const double w = trackWidth();
    point -= strip().topLeft();  // the drag is measured in the strip's own coordinates
    if (!dragStart_) {
        double ratio = point.x() / w;
        ratio = std::isnan(ratio) ? 0 : std::clamp(ratio, 0.0, 1.0);
        dragStart_ = Start{point, duration_ * ratio};
    }
    // The fine factor scales the whole travel since the press while the pointer is far off the track.
    const bool fine = std::abs(point.y() - dragStart_->point.y()) > LumoRecipe::SliderThumb::fineDistance.number;
    const double factor = fine ? LumoRecipe::SliderThumb::fineRatio.number : 1;
    bar_->seek(dragStart_->time + factor * duration_ * (point.x() - dragStart_->point.x()) / w);
}

void LumoAudioPlayerBar::ScrubTrack::endDrag() {
    if (!dragging_ && !dragStart_) return;
    dragging_ = false;
    dragStart_.reset();
    retarget(LumoRecipe::SliderThumb::lift());
}

void LumoAudioPlayerBar::ScrubTrack::mousePressEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton || !strip().contains(e->position())) return QWidget::mousePressEvent(e);
    dragTo(e->position());
    e->accept();
}

void LumoAudioPlayerBar::ScrubTrack::mouseMoveEvent(QMouseEvent* e) {
    if (!dragStart_) setPointerInside(strip().contains(e->position()));
    if (!(e->buttons() & Qt::LeftButton) || !dragStart_) return QWidget::mouseMoveEvent(e);
    dragTo(e->position());
    e->accept();
}

void LumoAudioPlayerBar::ScrubTrack::mouseReleaseEvent(QMouseEvent* e) {
    if (e->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(e);
    endDrag();
    e->accept();
}

void LumoAudioPlayerBar::ScrubTrack::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const LumoEnvironment env = LumoEnvironment::of(this);
    const QRectF s0 = strip();
    const double w = trackWidth(), f = fraction();
    const double railTop = s0.center().y() - railHeight / 2;
    LumoPaint::fill(p, QRectF(s0.left(), railTop, w, railHeight), 1e9, env.color(LumoColor::statePressed()));
    if (w * f > 0) LumoPaint::fill(p, QRectF(s0.left(), railTop, w * f, railHeight), 1e9, env.theme.keyIndicator());
    const double opacity = std::clamp(knobOpacity_.value(), 0.0, 1.0);
    if (opacity <= 0) return;
    const QRectF knob = knobRect();
    const double s = knobScale_.value();
    p.setOpacity(opacity);
    p.translate(knob.center());
    p.scale(s, s);
    p.translate(-knob.center());
    LumoPaint::shadow(p, knob, knobSize / 2, LumoShadow::card(), env.colorScheme);
    LumoPaint::fill(p, knob, knobSize / 2, env.color(LumoColor::toggleKnob()));
    LumoPaint::strokeInside(p, knob, knobSize / 2, 1, env.color(LumoColor::toggleKnobRim()));
}

}  // namespace tandril::lumo
