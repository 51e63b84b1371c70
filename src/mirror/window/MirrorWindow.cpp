#include "mirror/window/MirrorWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "mirror/window/MirrorGlass.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindowRules.h"
#include "platform/input/KeyMapping.h"

namespace tandril::mirror {

namespace {

namespace F = MacModifierFlags;

}  // namespace

// The close, minimise and zoom buttons at the top-left corner.
class MirrorWindowButtons final : public MirrorFadeView {
public:
    explicit MirrorWindowButtons(MirrorWindow* window) : MirrorFadeView(window), window_(window) {
        setFixedSize(3 * diameter + 2 * gap + 2 * margin, diameter + 2 * margin);
        move(0, 0);
        setMouseTracking(true);
        setAccessibleName(QStringLiteral("Window buttons"));
    }

    static constexpr int diameter = 12, gap = 8, margin = 8;
    QRectF button(int i) const { return QRectF(margin + i * (diameter + gap), margin, diameter, diameter); }

protected:
    void paintContent(QPainter& p) override {
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colours[] = {QColor(0xFF, 0x5F, 0x57), QColor(0xFE, 0xBC, 0x2E), QColor(0x28, 0xC8, 0x40)};
        for (int i = 0; i < 3; ++i) {
            QColor colour = colours[i];
            if (i == 0 && !window_->closable()) colour = QColor(0x80, 0x80, 0x80);
            p.setPen(QPen(colour.darker(130), 0.5));
            p.setBrush(colour);
            p.drawEllipse(button(i));
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        for (int i = 0; i < 3; ++i) {
            if (!button(i).contains(event->position())) continue;
            if (i == 0) window_->close();
            if (i == 1) window_->showMinimized();
            if (i == 2) window_->zoom();
            return;
        }
    }

private:
    MirrorWindow* window_;
};

MirrorWindow::MirrorWindow(QRect contentRect) : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setAutoFillBackground(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setGeometry(contentRect);
    buttons_ = new MirrorWindowButtons(this);
    buttons_->setAlpha(0);  // they fade in with the pointer over the window
}

MirrorWindow::~MirrorWindow() = default;

MirrorWindow* makeMirrorWindow(QRect contentRect) { return new MirrorWindow(contentRect); }

void MirrorWindow::setContentView(QWidget* content) {
    if (content_ == content) return;
    if (content_) content_->removeEventFilter(this);
    content_ = content;
    if (!content_) return;
    content_->setParent(this);
    content_->setGeometry(rect());
    content_->show();
    content_->installEventFilter(this);
    buttons_->raise();
}

void MirrorWindow::setButtonsVisible(bool visible) {
    buttons_->setAlpha(visible ? 1 : 0);
    buttons_->raise();
}

bool MirrorWindow::buttonsVisible() const { return buttons_->alpha() >= 0.5; }

std::vector<QRect> MirrorWindow::buttonRects() const {
    std::vector<QRect> rects;
    for (int i = 0; i < 3; ++i) rects.push_back(buttons_->button(i).translated(buttons_->pos()).toRect());
    return rects;
}

void MirrorWindow::setContentAspectRatio(QSize ratio) {
    aspect_ = ratio;
    applyNormalHints();
}

void MirrorWindow::applyNormalHints() {
    if (!qGuiApp || !windowHandle() || !testAttribute(Qt::WA_WState_Created)) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return;
    Display* display = x11->display();
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    // Qt writes these hints too, whenever the geometry changes: keep what it wrote and add ours.
    long supplied = 0;
    if (!XGetWMNormalHints(display, static_cast<Window>(winId()), hints, &supplied)) hints->flags = 0;
    hints->flags = (hints->flags & ~PAspect) | PMinSize;
    hints->min_width = std::max(1, minimumWidth());
    hints->min_height = std::max(1, minimumHeight());
    if (aspect_.isValid() && !aspect_.isEmpty()) {
        hints->flags |= PAspect;
        hints->min_aspect.x = hints->max_aspect.x = aspect_.width();
        hints->min_aspect.y = hints->max_aspect.y = aspect_.height();
    }
    XSetWMNormalHints(display, static_cast<Window>(winId()), hints);
    XFree(hints);
    XFlush(display);
}

void MirrorWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    applyNormalHints();
}

void MirrorWindow::resizeEvent(QResizeEvent* event) {
    if (content_) content_->setGeometry(rect());
    QWidget::resizeEvent(event);
    applyNormalHints();
}

void MirrorWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    applyNormalHints();
}

bool MirrorWindow::eventFilter(QObject* watched, QEvent* event) {
    // The content fills the window whatever it is asked to do.
    if (watched == content_ && event->type() == QEvent::Resize && content_->size() != size())
        content_->setGeometry(rect());
    return QWidget::eventFilter(watched, event);
}

void MirrorWindow::zoom() {
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void MirrorWindow::beginMove(QPoint globalPress) {
    if (windowHandle() && windowHandle()->startSystemMove()) return;
    // No window manager to move us: follow the pointer ourselves until the button goes up.
    manualMove_ = true;
    moveOffset_ = globalPress - frameGeometry().topLeft();
    grabMouse();
}

bool MirrorWindow::performKeyEquivalent(const MirrorKeyPress& press) {
    if (mirrorKeyTrace()) mirrorWindowRecord(mirrorKeyTraceLine(isActiveWindow(), press.keyCode, press.flags));
    const bool mine = isActiveWindow() && !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
    auto* view = dynamic_cast<MirrorView*>(QApplication::focusWidget());
    if (view && view->window() != this) view = nullptr;
    auto inherited = [&] { return view ? view->performKeyEquivalent(press) : false; };
    if (!mine) return inherited();
    const std::uint32_t flags = press.flags & F::counted;
    const auto& key = press.shortcutKey;
    if (flags == F::command && key == "w") {
        closeFromKeyboard();
        return true;
    }
    if ((flags == F::command || flags == (F::command | F::shift)) && key && (*key == "`" || *key == "~")) {
        cycle(flags & F::shift);
        return true;
    }
    return inherited();
}

void MirrorWindow::cycle(bool backwards) {
    std::vector<MirrorWindow*> list = cycleWindows ? cycleWindows() : std::vector<MirrorWindow*>{this};
    std::vector<MirrorWindow*> shown;
    for (auto* window : list)
        if (window && window->isVisible() && !window->isMinimized()) shown.push_back(window);
    const auto at = std::find(shown.begin(), shown.end(), this);
    if (at == shown.end() || shown.size() < 2) return;
    const std::size_t count = shown.size();
    const std::size_t step = backwards ? count - 1 : 1;
    MirrorWindow* target = shown[(static_cast<std::size_t>(at - shown.begin()) + step) % count];
    target->raise();
    target->activateWindow();
}

void MirrorWindow::closeFromKeyboard() {
    if (!closable_) return;
    close();
}

void MirrorWindow::mouseMoveEvent(QMouseEvent* event) {
    if (manualMove_) {
        move(event->globalPosition().toPoint() - moveOffset_);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void MirrorWindow::mouseReleaseEvent(QMouseEvent* event) {
    if (manualMove_) {
        manualMove_ = false;
        releaseMouse();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void MirrorWindow::keyPressEvent(QKeyEvent* event) {
    // Keys that reach the window itself (no mirror view has the keyboard).
    const MirrorKeyPress press = MirrorKeyPress::from(*event);
    if ((press.flags & F::command) && performKeyEquivalent(press)) return;
    QWidget::keyPressEvent(event);
}

void MirrorWindow::closeEvent(QCloseEvent* event) {
    if (!closable_ || (shouldClose && !shouldClose(*this))) {
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
    if (event->isAccepted() && onClosed) onClosed(*this);
}

void MirrorWindow::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange && onMiniaturize) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = change->oldState() & Qt::WindowMinimized;
        if (was != isMinimized()) onMiniaturize(isMinimized());
    }
    QWidget::changeEvent(event);
}

void MirrorWindow::enterEvent(QEnterEvent* event) {
    if (onHover) onHover(true);
    QWidget::enterEvent(event);
}

void MirrorWindow::leaveEvent(QEvent* event) {
    if (onHover) onHover(false);
    QWidget::leaveEvent(event);
}

}  // namespace tandril::mirror
