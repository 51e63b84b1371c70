#include "support/mirror/MirrorWindowScene.h"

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

}  // namespace tandril::test
