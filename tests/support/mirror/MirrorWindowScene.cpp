#include "support/mirror/MirrorWindowScene.h"

#include <QColor>

#include <algorithm>
#include <string>

namespace tandril::test {

MirrorWindowScene::MirrorWindowScene(std::shared_ptr<mirror::MirrorVideoLayer> layer, QSize size)
    : window(mirror::makeMirrorWindow(QRect(QPoint(0, 0), size))) {
    auto* root = new QWidget();
    root->resize(size);
    view = new mirror::MirrorView(std::move(layer), root);
    view->setGeometry(root->rect());
    view->setSourceSize({1080, 2340});
    chrome = new mirror::MirrorChromeView(root->rect(), false, nullptr, root);
    const mirror::MirrorInputPresentation ready{
        mirror::MirrorInputCapability::parse(Bytes{0x75, 1, 1, 0, 0, 0, 1, 0x04, 0x38, 0x09, 0x24}), true, 1,
        mirror::MirrorInputFeatures(0x01)};
    chrome->setInput(ready);
    chrome->setStatus(std::string("Connecting\u2026"));
    chrome->setHovering(true, false);
    window->setContentView(root);
    window->setButtonsVisible(true);
}

std::optional<QRect> redArea(const QImage& screen) {
    int left = screen.width(), top = screen.height(), right = -1, bottom = -1;
    for (int y = 0; y < screen.height(); y += 2) {
        for (int x = 0; x < screen.width(); x += 2) {
            const QColor c = screen.pixelColor(x, y);
            if (c.red() > 180 && c.green() < 80 && c.blue() < 80) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0) return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

}  // namespace tandril::test
