#pragma once
#include <QWidget>
#include <memory>

#include "mirror/media/MirrorVideoLayer.h"

namespace tandril::mirror {

// Paints a display layer's picture, scaled to fit with its aspect ratio kept, on black, as soon as
// the layer has it; while shown, the layer holds a picture that comes before the last one was painted.
// It tells the layer the size in device pixels that it paints the picture at, so pictures come
// already scaled for it and a paint is a copy, pixel for pixel at any pixel ratio. Main thread.
class MirrorVideoView final : public QWidget {
public:
    explicit MirrorVideoView(std::shared_ptr<MirrorVideoLayer> layer, QWidget* parent = nullptr);
    ~MirrorVideoView() override;
    const std::shared_ptr<MirrorVideoLayer>& layer() const { return layer_; }
    // Where a picture lands fitted inside `bounds`, its edges on whole device pixels at `ratio`.
    static QRectF pictureRect(QSize picture, QRectF bounds, double ratio);
    // Paints the picture at `frame` (this view's coordinates, its edges on whole device pixels) rather
    // than fitted to the view: the owner's rectangle, which its pointer mapping shares. Empty: fitted.
    void setPictureFrame(QRectF frame);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF target() const;
    void tellLayerTheSize();

    std::shared_ptr<MirrorVideoLayer> layer_;
    QRectF frame_;
    bool shownToLayer_ = false;
};

}  // namespace tandril::mirror
