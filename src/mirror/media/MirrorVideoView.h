#pragma once
#include <QWidget>
#include <memory>

#include "mirror/media/MirrorVideoLayer.h"

namespace tandril::mirror {

// Paints a display layer's picture, scaled to fit with its aspect ratio kept, on black, as soon as
// the layer has it; while shown, the layer holds a picture that comes before the last one was painted. It tells the layer its size,
// so pictures come already scaled for it and a paint is a copy. Main thread.
class MirrorVideoView final : public QWidget {
public:
    explicit MirrorVideoView(std::shared_ptr<MirrorVideoLayer> layer, QWidget* parent = nullptr);
    ~MirrorVideoView() override;
    const std::shared_ptr<MirrorVideoLayer>& layer() const { return layer_; }
    // Where the picture lands inside `bounds`.
    static QRect pictureRect(QSize picture, QRect bounds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::shared_ptr<MirrorVideoLayer> layer_;
    bool shownToLayer_ = false;
};

}  // namespace tandril::mirror
