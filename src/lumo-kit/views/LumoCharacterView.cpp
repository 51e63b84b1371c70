#include "lumo-kit/views/LumoCharacterView.h"

#include "lumo-kit/tokens/LumoShadow.h"
#include "platform/dispatch/Clock.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace tandril::lumo {
namespace {

// Qt timers take whole milliseconds in an int; longer waits are made of steps of at most a day.
constexpr double longestStep = 86400.0;

int timerMs(double seconds) {
    return int(std::clamp(std::ceil(seconds * 1000), 1.0, longestStep * 1000));
}

}  // namespace

LumoCharacterView::LumoCharacterView(LumoCharacterArt art, LumoCharacterPlay play, double side, QWidget* parent,
                                     tandril::Clock* clock)
    : QWidget(parent),
      clock_(clock ? clock : &tandril::systemClock()),
      art_(std::move(art)),
      play_(std::move(play)),
      side_(side > 0 && std::isfinite(side) ? side : 0),
      startedAt_(now()) {
    lumoInstallAccessibility();
    setAccessibleName(art_.name());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    tick_.setSingleShot(true);
    tick_.setTimerType(Qt::PreciseTimer);
    once_.setSingleShot(true);
    once_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick_, &QTimer::timeout, this, [this] { onTick(); });
    QObject::connect(&once_, &QTimer::timeout, this, [this] { armOnceTimer(); });
    if (clock_->isManual()) listener_ = clock_->addListener([this] { onClockMoved(); });
    // The application's visibility as the platform reports it: hidden or suspended shows nothing.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            setApplicationVisible(state == Qt::ApplicationActive || state == Qt::ApplicationInactive);
        });
    }
    reduceMotion_ = LumoEnvironment::of(this).reduceMotion;
    resize(sizeHint());
}

LumoCharacterView::~LumoCharacterView() {
    if (listener_) clock_->removeListener(listener_);
}

double LumoCharacterView::now() const { return clock_->now(); }

QSize LumoCharacterView::sizeHint() const {
    const int s = int(std::ceil(side_));
    return {s, s};
}

void LumoCharacterView::setArt(LumoCharacterArt art) {
    art_ = std::move(art);
    setAccessibleName(art_.name());
    syncTimeline();
    update();
}

void LumoCharacterView::setPlay(LumoCharacterPlay play) {
    if (play == play_) return;
    play_ = std::move(play);
    finished_ = false;
    startedAt_ = now();
    restartTimer();
    syncTimeline();
    update();
}

void LumoCharacterView::setSide(double side) {
    side_ = side > 0 && std::isfinite(side) ? side : 0;
    resize(sizeHint());
    updateGeometry();
    update();
}

void LumoCharacterView::setApplicationVisible(bool visible) {
    appVisible_ = visible;
    syncTimeline();
    update();
}

void LumoCharacterView::refresh() {
    reduceMotion_ = LumoEnvironment::of(this).reduceMotion;
    syncTimeline();
    update();
}

bool LumoCharacterView::animates() const {
    return play_.kind != LumoCharacterPlay::Kind::still && art_.motion(play_.motion) && !reduceMotion_ && !paused();
}

LumoCharacterFrame LumoCharacterView::currentFrame() const {
    if (animates()) return LumoCharacterFrame::at(play_, art_, now() - startedAt_, false, false);
    return LumoCharacterFrame::at(play_, art_, 0, reduceMotion_, true);
}

const QImage* LumoCharacterView::picture(const LumoCharacterFrame& frame, double displayScale) const {
    if (frame.kind == LumoCharacterFrame::Kind::motion) {
        if (const auto* motion = art_.motion(frame.motion);
            motion && frame.index >= 0 && frame.index < std::int64_t(motion->frames().size())) {
            return &motion->frames()[size_t(frame.index)];
        }
    }
    return art_.still(side_ * displayScale);
}

// ---- timing --------------------------------------------------------------------------------------

void LumoCharacterView::restartTimer() {
    once_.stop();
    onceDeadline_.reset();
    const auto* motion = art_.motion(play_.motion);
    if (play_.kind != LumoCharacterPlay::Kind::once || !onScreen_ || !motion || finished_) return;
    const double deadline = now() + motion->duration();
    // A duration that is not a finite number never runs out.
    if (!std::isfinite(deadline)) return;
    onceDeadline_ = deadline;
    armOnceTimer();
}

void LumoCharacterView::armOnceTimer() {
    if (!onceDeadline_) return;
    const double left = *onceDeadline_ - now();
    if (left <= 0) {
        onceDeadline_.reset();
        finished_ = true;
        syncTimeline();
        update();
        return;
    }
    if (!clock_->isManual()) once_.start(timerMs(std::min(left, longestStep)));
}

void LumoCharacterView::syncTimeline() {
    const bool want = animates();
    if (want == ticking_) return;
    ticking_ = want;
    if (want) armTick();
    else tick_.stop();
}

void LumoCharacterView::armTick() {
    if (clock_->isManual()) return;  // the clock's advances drive the frames
    const auto* motion = art_.motion(play_.motion);
    if (!motion || !(motion->frameDuration() > 0) || !std::isfinite(motion->frameDuration())) return;
    // The next tick lies on the frame grid that starts at the play's start.
    const double fd = motion->frameDuration();
    const double elapsed = std::max(0.0, now() - startedAt_);
    const double next = (std::floor(elapsed / fd) + 1) * fd;
    tick_.start(timerMs(std::min(next - elapsed, longestStep)));
}

void LumoCharacterView::onTick() {
    reduceMotion_ = LumoEnvironment::of(this).reduceMotion;
    syncTimeline();
    if (!ticking_) {
        update();
        return;
    }
    if (currentFrame() != shown_) update();
    armTick();
}

void LumoCharacterView::onClockMoved() {
    armOnceTimer();
    if (ticking_ && currentFrame() != shown_) update();
}

// ---- screen and drawing --------------------------------------------------------------------------

void LumoCharacterView::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // A window coming back from the window system (restored, mapped again) is not a new showing.
    if (e->spontaneous() || onScreen_) return;
    onScreen_ = true;
    startedAt_ = now();
    reduceMotion_ = LumoEnvironment::of(this).reduceMotion;
    restartTimer();
    syncTimeline();
}

void LumoCharacterView::hideEvent(QHideEvent* e) {
    QWidget::hideEvent(e);
    if (e->spontaneous() || !onScreen_) return;
    onScreen_ = false;
    restartTimer();
    syncTimeline();
}

QImage LumoCharacterView::shadowFor(const QImage& picture, int pixels, LumoColorScheme scheme) const {
    const LumoShadow shadow = LumoShadow::character();
    const auto& layers = shadow.layers(scheme);
    if (layers.empty() || pixels <= 0) return {};
    if (shadowCache_.key == picture.cacheKey() && shadowCache_.pixels == pixels && shadowCache_.scheme == scheme) {
        return shadowCache_.image;
    }
    // The figure's own outline in the layer's colour, softened by a 3 × 3 tap kernel (1-2-1 weights)
    // spread over the layer's radius, which is all the small blur of this shadow needs.
    const LumoShadowLayer& layer = layers.front();
    const double dpr = double(pixels) / side_;
    const double spread = layer.radius * dpr / 2;
    const int margin = int(std::ceil(layer.radius * dpr)) + 1;
    QImage tinted = picture.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        QPainter t(&tinted);
        t.setCompositionMode(QPainter::CompositionMode_SourceIn);
        QColor solid = layer.color.qcolor();
        solid.setAlphaF(1);
        t.fillRect(tinted.rect(), solid);
    }
    QImage out(pixels + 2 * margin, pixels + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    {
        QPainter o(&out);
        o.setCompositionMode(QPainter::CompositionMode_Plus);
        const double weight[3] = {0.25, 0.5, 0.25};
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                o.setOpacity(weight[i] * weight[j] * layer.color.alpha);
                o.drawImage(QPointF(margin + (i - 1) * spread + layer.x * dpr, margin + (j - 1) * spread + layer.y * dpr), tinted);
            }
        }
    }
    out.setDevicePixelRatio(dpr);
    shadowCache_ = {picture.cacheKey(), pixels, scheme, out};
    return out;
}

void LumoCharacterView::paintEvent(QPaintEvent*) {
    if (const bool reduce = LumoEnvironment::of(this).reduceMotion; reduce != reduceMotion_) {
        reduceMotion_ = reduce;
        syncTimeline();
    }
    const LumoCharacterFrame frame = currentFrame();
    shown_ = frame;
    const QImage* image = picture(frame, devicePixelRatioF());
    if (!image || image->isNull() || !(side_ > 0)) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Stretched to the square, centred; a picture that is not square loses its aspect ratio.
    const QRectF square((width() - side_) / 2, (height() - side_) / 2, side_, side_);
    // The faint drop shadow below the figure (light appearance only), then the figure.
    const double dpr = devicePixelRatioF();
    const QImage shade = shadowFor(*image, int(std::round(side_ * dpr)), LumoEnvironment::of(this).colorScheme);
    if (!shade.isNull()) {
        const double margin = (shade.width() / dpr - side_) / 2;
        p.drawImage(QRectF(square.topLeft() - QPointF(margin, margin), shade.deviceIndependentSize()), shade);
    }
    p.drawImage(square, *image);
}

}  // namespace tandril::lumo
