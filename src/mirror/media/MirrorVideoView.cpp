#include "mirror/media/MirrorVideoView.h"

#include <QPainter>

#include "mirror/input/MirrorInput.h"

#include <cmath>

namespace tandril::mirror {

MirrorVideoView::MirrorVideoView(std::shared_ptr<MirrorVideoLayer> layer, QWidget* parent)
    : QWidget(parent), layer_(std::move(layer)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A new picture is painted and flushed at once, as a display layer shows it, rather than at the
    // event loop's next turn: behind a main thread busy between its events, that turn would add
    // its wait to every picture. Pictures never come inside a paint (they arrive on the main queue).
    layer_->addPictureObserver(this, [this] { repaint(); });
}

MirrorVideoView::~MirrorVideoView() {
    layer_->setViewBounds(this, {});
    layer_->removePictureObserver(this);
    if (shownToLayer_) layer_->viewShown(false);
}

void MirrorVideoView::showEvent(QShowEvent*) {
    if (shownToLayer_) return;
    shownToLayer_ = true;
    layer_->viewShown(true);
}

void MirrorVideoView::hideEvent(QHideEvent*) {
    if (!shownToLayer_) return;
    shownToLayer_ = false;
    layer_->viewShown(false);
}

void MirrorVideoView::resizeEvent(QResizeEvent*) { tellLayerTheSize(); }

void MirrorVideoView::setPictureFrame(QRectF frame) {
    if (frame == frame_) return;
    frame_ = frame;
    tellLayerTheSize();
    update();
}

QRectF MirrorVideoView::target() const {
    if (!frame_.isEmpty()) return frame_;
    const auto picture = layer_->picture();
    return picture ? pictureRect(picture->size(), rect(), devicePixelRatioF()) : QRectF();
}

void MirrorVideoView::tellLayerTheSize() {
    // The whole picture's frame where the owner places it (a crop reaches past the view), else the view.
    const QSizeF size = frame_.isEmpty() ? QSizeF(this->size()) : frame_.size();
    layer_->setViewBounds(this, (size * devicePixelRatioF()).toSize());
}

QRectF MirrorVideoView::pictureRect(QSize picture, QRectF bounds, double ratio) {
    if (picture.isEmpty() || bounds.isEmpty()) return {};
    const MirrorRectF frame = videoPixelFrame({bounds.x(), bounds.y(), bounds.width(), bounds.height()},
                                              {double(picture.width()), double(picture.height())}, mirrorFullCrop, ratio);
    return {bounds.x() + frame.x, bounds.y() + frame.y, frame.width, frame.height};
}

void MirrorVideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const auto picture = layer_->picture();
    if (!picture) return;
    const QRectF at = target();
    // A picture scaled for where it lands is copied pixel for pixel: no smoothing, and the one scale
    // the painter applies is the pixel ratio the picture's size already holds.
    const double ratio = devicePixelRatioF();
    const QSize device(int(std::lround(at.width() * ratio)), int(std::lround(at.height() * ratio)));
    if (device != picture->size()) painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(at, *picture);
    layer_->painted(picture.get());
}

}  // namespace tandril::mirror
