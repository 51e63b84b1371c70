#include "mirror/window/SplitPaneWindow.h"

#include <QPointer>
#include <cmath>

#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindow.h"
#include "mirror/window/MirrorWindowRules.h"

namespace tandril::mirror {

namespace {

// The pane's content: the view with the chrome above it, both filling it.
class PaneRoot final : public QWidget {
public:
    QWidget* mirror = nullptr;
    QWidget* chrome = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override {
        if (mirror) mirror->setGeometry(rect());
        if (chrome) chrome->setGeometry(rect());
        QWidget::resizeEvent(event);
    }
};

}  // namespace

SplitPaneWindow::SplitPaneWindow(QRect frame, MirrorSizeF sourceSize, std::shared_ptr<MirrorVideoLayer> layer,
                                 std::shared_ptr<UserDefaults> defaults, std::function<void()> showAsOne) {
    const QRect content(QPoint(0, 0), frame.size());
    window_ = makeMirrorWindow(content);
    auto* root = new PaneRoot();
    root->resize(content.size());
    mirror_ = new MirrorView(std::move(layer), root);
    mirror_->setGeometry(content);
    chrome_ = new MirrorChromeView(content, true, std::move(defaults), root);
    chrome_->setBelow(mirror_);
    root->mirror = mirror_;
    root->chrome = chrome_;
    window_->setContentView(root);
    window_->setMinimumSize(200, 160);
    QPointer<MirrorView> view = mirror_;
    chrome_->onAction = [view, showAsOne = std::move(showAsOne)](MirrorChromeView::Action action) {
        switch (action) {
        case MirrorChromeView::Action::split:
            if (showAsOne) showAsOne();
            break;
        case MirrorChromeView::Action::back:
            if (view) view->navigate(MirrorInputWire::Navigation::back);
            break;
        case MirrorChromeView::Action::home:
            if (view) view->navigate(MirrorInputWire::Navigation::home);
            break;
        case MirrorChromeView::Action::recents:
            if (view) view->navigate(MirrorInputWire::Navigation::recents);
            break;
        case MirrorChromeView::Action::sound: break;
        }
    };
    window_->onHover = [chrome = QPointer<MirrorChromeView>(chrome_)](bool hovering) {
        if (chrome) chrome->setHovering(hovering);
    };
    window_->onClosed = [this](MirrorWindow&) {
        closed_ = true;
        if (!closingProgrammatically_ && onClose) onClose();
    };
    mirror_->setSourceSize(sourceSize);
    window_->setGeometry(frame);
}

SplitPaneWindow::~SplitPaneWindow() {
    window_->onClosed = nullptr;
    window_->hide();
    window_->deleteLater();
}

void SplitPaneWindow::show(const MirrorSplitPane& pane, int number) {
    mirror_->setCrop(pane.crop);
    const std::string label = mirrorFilteredLabel(pane.label);
    const QString title = label.empty() ? QStringLiteral("Android App %1").arg(number) : QString::fromStdString(label);
    window_->setWindowTitle(title);
    const MirrorSizeF source = mirror_->sourceSize();
    window_->setContentAspectRatio(QSize(static_cast<int>(std::lround(std::max(1.0, pane.crop.width * source.width))),
                                         static_cast<int>(std::lround(std::max(1.0, pane.crop.height * source.height)))));
    window_->setAccessibleName(window_->windowTitle() + QStringLiteral(" \u00B7 split pane ") + QString::number(number));
}

void SplitPaneWindow::updateInput(const MirrorInputPresentation& presentation) {
    mirror_->updateInput(presentation);
    chrome_->setInput(presentation);
}

void SplitPaneWindow::closeProgrammatically() {
    closingProgrammatically_ = true;
    window_->close();
}

}  // namespace tandril::mirror
