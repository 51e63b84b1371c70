#include "lumo-kit/controls/LumoWindowGesture.h"

#include <QApplication>
#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace tandril::lumo {
namespace {

// _NET_WM_MOVERESIZE's directions: clockwise from the top-left corner, then the move.
std::uint32_t direction(Qt::Edges e) {
    if (e == (Qt::TopEdge | Qt::LeftEdge)) return 0;
    if (e == Qt::TopEdge) return 1;
    if (e == (Qt::TopEdge | Qt::RightEdge)) return 2;
    if (e == Qt::RightEdge) return 3;
    if (e == (Qt::BottomEdge | Qt::RightEdge)) return 4;
    if (e == Qt::BottomEdge) return 5;
    if (e == (Qt::BottomEdge | Qt::LeftEdge)) return 6;
    if (e == Qt::LeftEdge) return 7;
    return 8;
}

// The request with the press point: Qt's own names the pointer's present place instead.
void sendFromPress(QWidget& window, QPoint globalPress, Qt::Edges edges) {
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) return;
    xcb_connection_t* c = x11->connection();
    const char name[] = "_NET_WM_MOVERESIZE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    if (!atom) return;
    const xcb_atom_t type = atom->atom;
    std::free(atom);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (!screen) return;
    const QPointF at = QPointF(globalPress) * window.devicePixelRatioF();
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = static_cast<xcb_window_t>(window.winId());
    message.type = type;
    message.data.data32[0] = static_cast<std::uint32_t>(std::lround(at.x()));
    message.data.data32[1] = static_cast<std::uint32_t>(std::lround(at.y()));
    message.data.data32[2] = direction(edges);
    message.data.data32[3] = XCB_BUTTON_INDEX_1;
    message.data.data32[4] = 1;  // from an application
    xcb_send_event(c, 0, screen->root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(c);
#else
    (void)window, (void)globalPress, (void)edges;
#endif
}

}  // namespace

void LumoWindowGesture::press(QWidget& window, QPoint global, Qt::Edges edges) {
    press_ = Press{global, edges};
    if (!edges && !window.isActiveWindow()) {
        window.raise();
        window.activateWindow();
    }
}

bool LumoWindowGesture::follow(QWidget& window, QPoint global, Qt::MouseButtons buttons) {
    const Qt::Edges edges = press_ ? press_->edges : Qt::Edges{};
    const std::optional<QPoint> from = due(global, buttons);
    return from && lumoStartWindowGesture(window, *from, edges);
}

std::optional<QPoint> LumoWindowGesture::due(QPoint global, Qt::MouseButtons buttons) {
    if (!press_) return std::nullopt;
    if (!(buttons & Qt::LeftButton)) {
        press_.reset();
        return std::nullopt;
    }
    if ((global - press_->from).manhattanLength() < QApplication::startDragDistance()) return std::nullopt;
    const QPoint from = press_->from;
    press_.reset();
    return from;
}

// Qt's request follows the first so that Qt knows a move is under way and mends the button state
// the window manager swallows; a window manager busy with the first lets the second go.
bool lumoStartWindowGesture(QWidget& window, QPoint globalPress, Qt::Edges edges) {
    QWindow* handle = window.windowHandle();
    if (!handle) return false;
    sendFromPress(window, globalPress, edges);
    return edges ? handle->startSystemResize(edges) : handle->startSystemMove();
}

}  // namespace tandril::lumo
