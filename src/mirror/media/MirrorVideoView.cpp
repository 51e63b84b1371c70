#include "mirror/media/MirrorVideoView.h"

#include <QPainter>

#include <cstdlib>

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

void MirrorVideoView::resizeEvent(QResizeEvent*) {
    layer_->setViewBounds(this, (QSizeF(size()) * devicePixelRatioF()).toSize());
}

QRect MirrorVideoView::pictureRect(QSize picture, QRect bounds) {
    if (picture.isEmpty() || bounds.isEmpty()) return {};
    const QSize fitted = picture.scaled(bounds.size(), Qt::KeepAspectRatio);
    return {bounds.x() + (bounds.width() - fitted.width()) / 2, bounds.y() + (bounds.height() - fitted.height()) / 2,
            fitted.width(), fitted.height()};
}

void MirrorVideoView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const auto picture = layer_->picture();
    if (!picture) return;
    const QRect target = pictureRect(picture->size(), rect());
    // A picture scaled for this view (within a pixel of where it lands) is copied as it is.
    const QSize device = (QSizeF(target.size()) * devicePixelRatioF()).toSize();
    if (std::abs(device.width() - picture->width()) <= 1 && std::abs(device.height() - picture->height()) <= 1 &&
        devicePixelRatioF() == 1.0) {
        painter.drawImage(target.topLeft(), *picture);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, *picture);
    }
    layer_->painted(picture.get());
}

}  // namespace tandril::mirror
