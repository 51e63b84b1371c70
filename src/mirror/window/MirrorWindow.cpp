#include "mirror/window/MirrorWindow.h"

#include <QAbstractButton>
#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/xproto.h>

#include "mirror/window/MirrorGlass.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindowRules.h"
#include "platform/input/KeyMapping.h"

namespace tandril::mirror {

namespace {

namespace F = MacModifierFlags;

// Places and sizes the X server has, in logical points, agree within the rounding of a pixel ratio.
bool near(QPoint a, QPoint b) { return std::abs(a.x() - b.x()) <= 1 && std::abs(a.y() - b.y()) <= 1; }
bool near(QSize a, QSize b) { return std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1; }

}  // namespace

// One of the window buttons: a coloured circle that a screen reader knows as a button by its name.
class MirrorWindowButton final : public QAbstractButton {
public:
    MirrorWindowButton(const QString& name, QColor colour, MirrorWindow* window, QWidget* parent)
        : QAbstractButton(parent), colour_(colour), window_(window) {
        setAccessibleName(name);
        setFocusPolicy(Qt::NoFocus);  // Ctrl+W is the keyboard's close; the picture keeps the keys
        setCursor(Qt::ArrowCursor);
    }
    bool closes = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor colour = colour_;
        if (closes && !window_->closable()) colour = QColor(0x80, 0x80, 0x80);
        if (isDown()) colour = colour.darker(115);
        p.setPen(QPen(colour.darker(130), 0.5));
        p.setBrush(colour);
        p.drawEllipse(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25));
    }

private:
    QColor colour_;
    MirrorWindow* window_;
};

// The close, minimise and zoom buttons at the top-left corner, fading with the chrome.
class MirrorWindowButtons final : public MirrorFadeView {
public:
    explicit MirrorWindowButtons(MirrorWindow* window) : MirrorFadeView(window) {
        setFixedSize(3 * diameter + 2 * gap + 2 * margin, diameter + 2 * margin);
        move(0, 0);
        auto* close = new MirrorWindowButton(QStringLiteral("Close"), QColor(0xFF, 0x5F, 0x57), window, this);
        close->closes = true;
        auto* minimise = new MirrorWindowButton(QStringLiteral("Minimize"), QColor(0xFE, 0xBC, 0x2E), window, this);
        auto* zoom = new MirrorWindowButton(QStringLiteral("Zoom"), QColor(0x28, 0xC8, 0x40), window, this);
        const std::array<MirrorWindowButton*, 3> buttons{close, minimise, zoom};
        for (int i = 0; i < 3; ++i) buttons[i]->setGeometry(button(i).toRect());
        QObject::connect(close, &QAbstractButton::clicked, window, [window] { window->close(); });
        QObject::connect(minimise, &QAbstractButton::clicked, window, [window] { window->showMinimized(); });
        QObject::connect(zoom, &QAbstractButton::clicked, window, [window] { window->zoom(); });
    }

    static constexpr int diameter = 12, gap = 8, margin = 8;
    QRectF button(int i) const { return QRectF(margin + i * (diameter + gap), margin, diameter, diameter); }
};

// Another client may destroy the window outright (no close request comes then): the X server's
// notice of it reaches the window as a close would.
class MirrorWindowDestroyWatch final : public QAbstractNativeEventFilter {
public:
    explicit MirrorWindowDestroyWatch(MirrorWindow* window) : window_(window) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t" || !window_ || !window_->testAttribute(Qt::WA_WState_Created)) return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
        const auto* destroyed = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
        if (destroyed->window != static_cast<xcb_window_t>(window_->winId())) return false;
        // Out of the event dispatch, which is no place to close a window.
        QTimer::singleShot(0, window_, [window = window_] {
            if (window) window->destroyedByAnotherClient();
        });
        return false;
    }

private:
    QPointer<MirrorWindow> window_;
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
    // Presses on the outermost pixels reach the window before the picture under them.
    if (qApp) qApp->installEventFilter(this);
    if (qApp && QGuiApplication::platformName() == QLatin1String("xcb")) {
        destroyWatch_ = std::make_unique<MirrorWindowDestroyWatch>(this);
        qApp->installNativeEventFilter(destroyWatch_.get());
    }
}

MirrorWindow::~MirrorWindow() {
    if (destroyWatch_ && qApp) qApp->removeNativeEventFilter(destroyWatch_.get());
}

void MirrorWindow::destroyedByAnotherClient() {
    if (!isVisible()) return;
    // The same ending as the user's close: the owner decides as it does for one.
    close();
}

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
    keepWithinScreen();
    applyNormalHints();
}

double MirrorWindow::pixelRatio() const {
    if (const QWindow* handle = windowHandle()) return handle->devicePixelRatio();
    QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    return on ? on->devicePixelRatio() : 1.0;
}

QSize MirrorWindow::toDevice(QSize logical) const {
    const double ratio = pixelRatio();
    return {int(std::lround(logical.width() * ratio)), int(std::lround(logical.height() * ratio))};
}

QSize MirrorWindow::fitToArea(QSize logicalArea, double ratio, QSize aspect, QSize leastDevice) {
    if (!aspect.isValid() || aspect.isEmpty() || logicalArea.isEmpty() || ratio <= 0) return {};
    const QSize area(int(std::floor(logicalArea.width() * ratio + 1e-9)), int(std::floor(logicalArea.height() * ratio + 1e-9)));
    // A window manager fits the shape to the width it is given, so the width must already be the
    // one whose height still fits.
    const qint64 w = aspect.width(), h = aspect.height();
    QSize largest = qint64(area.width()) * h <= qint64(area.height()) * w
                        ? QSize(area.width(), int(qint64(area.width()) * h / w))
                        : QSize(int(qint64(area.height()) * w / h), area.height());
    // Down to a run of device pixels that is a whole number of logical points (2 at 2, 3 at 1.5).
    int step = 1;
    for (int k = 1; k <= 8; ++k)
        if (const double points = k / ratio; std::abs(points - std::round(points)) < 1e-6) {
            step = k;
            break;
        }
    largest = QSize(largest.width() / step * step, largest.height() / step * step);
    return largest.expandedTo(leastDevice).expandedTo(QSize(1, 1));
}

QSize MirrorWindow::largestDeviceSize() const {
    QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on) return {};
    return fitToArea(on->availableGeometry().size(), pixelRatio(), aspect_, toDevice(minimumSize()));
}

QSize MirrorWindow::largestSize() const {
    const QSize device = largestDeviceSize();
    if (!device.isValid()) return {};
    // Rounded up: a bound a fraction short of the device size would hold the window below it.
    const double ratio = pixelRatio();
    return QSize(int(std::ceil(device.width() / ratio - 1e-9)), int(std::ceil(device.height() / ratio - 1e-9)));
}

void MirrorWindow::keepWithinScreen() {
    const QSize largest = largestSize();
    const QSize bound = largest.isValid() ? largest : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (maximumSize() != bound) setMaximumSize(bound);
}

void MirrorWindow::applyNormalHints() {
    if (!qGuiApp || !windowHandle() || !testAttribute(Qt::WA_WState_Created)) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return;
    Display* display = x11->display();
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return;
    // Qt writes these hints too, whenever the geometry changes: keep what it wrote and add ours.
    // The X server counts device pixels: sizes are the window's own pixel ratio times its logical ones.
    long supplied = 0;
    if (!XGetWMNormalHints(display, static_cast<Window>(winId()), hints, &supplied)) hints->flags = 0;
    hints->flags = (hints->flags & ~(PAspect | PMaxSize)) | PMinSize;
    const QSize least = toDevice(minimumSize());
    hints->min_width = std::max(1, least.width());
    hints->min_height = std::max(1, least.height());
    if (aspect_.isValid() && !aspect_.isEmpty()) {
        hints->flags |= PAspect;
        hints->min_aspect.x = hints->max_aspect.x = aspect_.width();
        hints->min_aspect.y = hints->max_aspect.y = aspect_.height();
    }
    if (const QSize largest = largestDeviceSize(); largest.isValid()) {
        hints->flags |= PMaxSize;
        hints->max_width = largest.width();
        hints->max_height = largest.height();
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
    onScreenTries_ = 0;
    if (!onScreen_) {
        // The window manager reports a new size before the frame's final place, and may set aside
        // a move asked while it drives a resize: the place is checked again a few times a second
        // for a moment after the last resize.
        onScreen_ = new QTimer(this);
        onScreen_->setInterval(150);
        QObject::connect(onScreen_, &QTimer::timeout, this, [this] {
            if (keepOnScreen() && ++onScreenTries_ >= 10) onScreen_->stop();
        });
    }
    if (!onScreen_->isActive()) onScreen_->start();
    QTimer::singleShot(0, this, [this] { keepOnScreen(); });
}

void MirrorWindow::setGeometry(const QRect& frame) {
    // Counted before Qt acts: the resize it reports on the way checks the place.
    asked_ = frame;
    askedAt_ = std::chrono::steady_clock::now();
    QWidget::setGeometry(frame);
}

bool MirrorWindow::keepOnScreen() {
    if (!isVisible() || isMaximized() || isFullScreen() || manualMove_) return true;
    QScreen* on = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!on) return true;
    const QRect area = on->availableGeometry();
    // Where the X server has the window, not Qt's idea of it: a notice of an earlier size can reach
    // Qt after a newer place was asked, and a move from that mix would ask the old size again.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    QRect window = geometry();
    const auto id = static_cast<Window>(winId());
    if (display) {
        Window root = 0, child = 0;
        int x = 0, y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (!XGetGeometry(display, id, &root, &x, &y, &width, &height, &border, &depth) ||
            !XTranslateCoordinates(display, id, root, 0, 0, &x, &y, &child))
            return true;
        const double ratio = pixelRatio();
        window = QRect(int(std::lround(x / ratio)), int(std::lround(y / ratio)), int(std::lround(width / ratio)),
                       int(std::lround(height / ratio)));
        // A frame asked and not yet applied by the window manager goes ahead of a move asked now:
        // the move would land after it and carry the new frame to the old one's corrected place.
        // A window manager that places the window elsewhere is waited for a few seconds at most.
        if (asked_.isValid()) {
            const bool applied = near(window.topLeft(), asked_.topLeft()) && near(window.size(), asked_.size());
            if (!applied && std::chrono::steady_clock::now() - askedAt_ < std::chrono::seconds(3)) return false;
            // The window's own frame, or the window manager's answer to it: what a resize carries
            // off the screen is brought back. The frame's size at another place was moved since.
            seen_ = {};
            correcting_.reset();
            correctedFrom_.clear();
            movedByOthers_ = !applied && near(window.size(), asked_.size());
            asked_ = {};
        }
    }
    // Moved without a change of size to a place this window neither asked nor gave itself: by a
    // person through the window manager, another client, or a move asked of the toolkit. That place
    // is the mover's to keep, however far off the screen; only a resize after it is checked again.
    // Back at a place a correction moved it from is the window manager setting corrections aside as
    // it ends a resize it drove: that is corrected again.
    const auto correctedFrom = [&] {
        return std::any_of(correctedFrom_.begin(), correctedFrom_.end(), [&](QPoint place) { return near(window.topLeft(), place); });
    };
    if (seen_.isValid()) {
        const auto at = [&](const std::optional<QPoint>& place) { return place && near(window.topLeft(), *place); };
        if (!near(window.size(), seen_.size())) {
            movedByOthers_ = false;
        } else if (!near(window.topLeft(), seen_.topLeft()) && !at(correcting_) && !correctedFrom()) {
            movedByOthers_ = true;
            correctedFrom_.clear();
        }
    }
    if (correcting_ && near(window.topLeft(), *correcting_)) correcting_.reset();
    seen_ = window;
    if (movedByOthers_) {
        correcting_.reset();
        if (onScreen_) onScreen_->stop();
        return true;
    }
    // A window's position is its frame's.
    const QMargins margins(geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
                           frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom());
    const QRect frame = window.marginsAdded(margins);
    QPoint to = frame.topLeft();
    if (frame.bottom() > area.bottom()) to.setY(std::max(area.top(), area.bottom() + 1 - frame.height()));
    if (frame.right() > area.right()) to.setX(std::max(area.left(), area.right() + 1 - frame.width()));
    if (to == frame.topLeft()) return true;
    // The place alone, so no size goes with it.
    const QPoint place = to + QPoint(margins.left(), margins.top());
    correcting_ = place;
    if (!correctedFrom()) {
        correctedFrom_.push_back(window.topLeft());
        // A resize takes a handful; the oldest of a window resized on and on in its place go.
        if (correctedFrom_.size() > 32) correctedFrom_.erase(correctedFrom_.begin());
    }
    if (!display) {
        move(to);
        return true;
    }
    const double ratio = pixelRatio();
    XMoveWindow(display, id, int(std::lround(place.x() * ratio)), int(std::lround(place.y() * ratio)));
    XFlush(display);
    return true;
}

void MirrorWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    keepWithinScreen();
    applyNormalHints();
    // A window manager ending a resize it drove may set the window's corrections aside whenever the
    // hand lets go, long after the checks of the resize have run their course: each move is checked
    // too (a move of someone else's stays theirs).
    keepOnScreen();
}

bool MirrorWindow::eventFilter(QObject* watched, QEvent* event) {
    // On a screen of another pixel ratio or size the hints change with it.
    if (watched == this && event->type() == QEvent::ScreenChangeInternal) {
        keepWithinScreen();
        applyNormalHints();
    }
    // The content fills the window whatever it is asked to do.
    if (watched == content_ && event->type() == QEvent::Resize && content_->size() != size())
        content_->setGeometry(rect());
    if (edgeGesture(watched, event)) return true;
    return QWidget::eventFilter(watched, event);
}

Qt::Edges MirrorWindow::edgesAt(QPoint at) const {
    Qt::Edges edges;
    if (minimumWidth() != maximumWidth()) {
        if (at.x() < edgeGrip) edges |= Qt::LeftEdge;
        if (at.x() >= width() - edgeGrip) edges |= Qt::RightEdge;
    }
    if (minimumHeight() != maximumHeight()) {
        if (at.y() < edgeGrip) edges |= Qt::TopEdge;
        if (at.y() >= height() - edgeGrip) edges |= Qt::BottomEdge;
    }
    return edges;
}

// A press on an edge resizes the window once the pointer travels, as a frame's edge would. The
// picture reaches the edges, and the phone's own edges are where its navigation bar lies and its
// edge swipes start: a press released where it went down is a click there, handed on to the widget
// under it at the release.
bool MirrorWindow::edgeGesture(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease &&
        type != QEvent::MouseButtonDblClick)
        return false;
    if (replayingGripPress_) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this) return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint global = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        if (mouse->button() != Qt::LeftButton || manualMove_ || isMaximized() || isFullScreen() || !windowHandle()) return false;
        const Qt::Edges edges = edgesAt(mapFromGlobal(global));
        if (!edges) return false;
        edgePress_.press(*this, global, edges);
        gripTarget_ = widget;
        gripPress_.reset(new QMouseEvent(QEvent::MouseButtonPress, mouse->position(), mouse->scenePosition(),
                                         mouse->globalPosition(), mouse->button(), mouse->buttons(), mouse->modifiers(),
                                         mouse->pointingDevice()));
        gripPress_->setTimestamp(mouse->timestamp());
        return true;
    }
    if (!edgePress_.pending()) return false;
    if (type == QEvent::MouseButtonRelease) {
        edgePress_.release();
        const std::unique_ptr<QMouseEvent> press = std::move(gripPress_);
        if (!press || gripTarget_ != widget) return true;
        // The release goes on to the same widget after the press it never saw.
        replayingGripPress_ = true;
        QCoreApplication::sendEvent(widget, press.get());
        replayingGripPress_ = false;
        return false;
    }
    if (edgePress_.follow(*this, global, mouse->buttons()) || !edgePress_.pending()) gripPress_.reset();
    return true;
}

void MirrorWindow::zoom() {
    if (isMaximized()) {
        showNormal();
    } else {
        showMaximized();
    }
}

void MirrorWindow::beginMove(QPoint globalPress, QPoint globalNow) {
    // Where the person moves the window is theirs: the check after a resize no longer applies.
    if (onScreen_) onScreen_->stop();
    if (lumo::lumoStartWindowGesture(*this, globalPress, {})) return;
    // No window manager to move us: follow the pointer ourselves until the button goes up, from
    // where it is already (the motion that started the move may be the last one of a quick drag).
    manualMove_ = true;
    moveOffset_ = globalPress - frameGeometry().topLeft();
    grabMouse();
    move(globalNow - moveOffset_);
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
