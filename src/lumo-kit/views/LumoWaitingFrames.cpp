#include "lumo-kit/views/LumoWaitingFrames.h"

#include <QBackingStore>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QRegion>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tandril::lumo {
namespace {

// The application's X connection, looked up once for each application.
xcb_connection_t* x11Connection() {
#if QT_CONFIG(xcb)
    static const QCoreApplication* app = nullptr;
    static xcb_connection_t* connection = nullptr;
    if (QCoreApplication::instance() != app) {
        app = QCoreApplication::instance();
        connection = nullptr;
        auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (gui && QGuiApplication::platformName() == QLatin1String("xcb"))
            if (auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>()) connection = x11->connection();
    }
    return connection;
#else
    return nullptr;
#endif
}

// The window's backing store as an image of 32-bit pixels, or null.
QImage* storeImage(const QWidget& widget, double widgetRatio) {
    QBackingStore* store = widget.window()->backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    if (image->isNull() || image->depth() != 32) return nullptr;
    const double ratio = image->devicePixelRatio();
    if (ratio != std::round(ratio) || ratio != widgetRatio) return nullptr;
    return image;
}

// `rect` of `widget` in the backing store's device pixels.
QRect deviceRect(const QWidget& widget, const QRect& rect, double ratio) {
    const QPoint at = widget.mapTo(widget.window(), rect.topLeft());
    const int r = int(ratio);
    return {at * r, rect.size() * r};
}

// Whether `rect` of `widget` lies wholly inside each of its ancestors, which clip it.
bool insideAncestors(const QWidget& widget, const QRect& rect) {
    QRect r = rect;
    for (const QWidget* w = &widget; !w->isWindow(); w = w->parentWidget()) {
        r.translate(w->pos());
        if (!w->parentWidget()->rect().contains(r)) return false;
    }
    return true;
}

// Whether anything else is drawn over `rect` of `widget`, or clips it, or paints it through a
// buffer of its own: a later sibling of it or of an ancestor, a child of its own, an effect.
bool coveredOrRedirected(const QWidget& widget, const QRect& rect) {
    if (!(QRegion(rect) - widget.visibleRegion()).isEmpty()) return true;
    for (const QObject* child : widget.children()) {
        const auto* w = qobject_cast<const QWidget*>(child);
        if (w && !w->isWindow() && w->isVisible() && w->geometry().intersects(rect)) return true;
    }
    for (const QWidget* w = &widget; w && !w->isWindow(); w = w->parentWidget()) {
        if (w->graphicsEffect()) return true;
        const QWidget* parent = w->parentWidget();
        const QObjectList& siblings = parent->children();
        const QRect mine(widget.mapTo(parent, rect.topLeft()), rect.size());
        bool above = false;
        for (const QObject* o : siblings) {
            if (o == w) {
                above = true;
                continue;
            }
            const auto* s = qobject_cast<const QWidget*>(o);
            if (above && s && !s->isWindow() && s->isVisible() && s->geometry().intersects(mine)) return true;
        }
    }
    return widget.window()->graphicsEffect() != nullptr;
}

}  // namespace

LumoWaitingFrames::~LumoWaitingFrames() { forget(); }

void LumoWaitingFrames::forget() {
    if (gc_ && QCoreApplication::instance()) {
        if (xcb_connection_t* c = x11Connection()) xcb_free_gc(c, gc_);
    }
    gc_ = 0;
    window_ = 0;
    depth_ = 0;
    maximumRequest_ = 0;
    usable_ = false;
    throughStore_ = false;
}

QImage LumoWaitingFrames::backingPixels(const QWidget& widget, const QRect& rect, double ratio) {
    const QImage* image = storeImage(widget, ratio);
    if (!image) return {};
    const QRect px = deviceRect(widget, rect, ratio);
    if (!image->rect().contains(px)) return {};
    QImage pixels = image->copy(px).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    pixels.setDevicePixelRatio(ratio);
    return pixels;
}

bool LumoWaitingFrames::canPresent(const QWidget& widget, const QRect& rect, double ratio) {
    if (!widget.isVisible() || widget.internalWinId()) return false;
    const QWidget* window = widget.window();
    if (widget.nativeParentWidget() != window || !storeImage(widget, ratio) || coveredOrRedirected(widget, rect)) return false;
    xcb_connection_t* c = x11Connection();
    if (!c) {
        // Elsewhere the frame goes through the backing store's own flush, which only a window
        // drawn in pixels takes (one that composes textures flushes another way).
        const QWindow* handle = window->windowHandle();
        forget();
        throughStore_ = handle && handle->surfaceType() == QSurface::RasterSurface;
        return throughStore_;
    }
    const auto id = std::uint32_t(window->internalWinId());
    if (!id) return false;
    if (id != window_) {
        forget();
        window_ = id;
        // Once for each window: the depth its pixels have on the server, and whether the server
        // takes them as our images lay them out (32 bits each, lowest byte first, rows unpadded).
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr);
        if (geometry) {
            depth_ = geometry->depth;
            std::free(geometry);
        }
        const xcb_setup_t* setup = xcb_get_setup(c);
        bool layout = false;
        for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
            if (it.data->depth == depth_) layout = it.data->bits_per_pixel == 32 && it.data->scanline_pad == 32;
        usable_ = (depth_ == 24 || depth_ == 32) && layout && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST &&
                  QSysInfo::ByteOrder == QSysInfo::LittleEndian;
        if (usable_) {
            maximumRequest_ = xcb_get_maximum_request_length(c);
            gc_ = xcb_generate_id(c);
            const std::uint32_t values[] = {0};  // no exposure events for these copies
            xcb_create_gc(c, gc_, id, XCB_GC_GRAPHICS_EXPOSURES, values);
        }
    }
    return usable_;
}

bool LumoWaitingFrames::present(const QWidget& widget, const QRect& rect, double widgetRatio, const QImage& frame,
                                const QRect& changed) {
    // What canPresent found when the caller asked stands until the square is painted again
    // (anything laid over it or moved about it repaints it); here only what a frame may change.
    if (throughStore_) return presentThroughStore(widget, rect, widgetRatio, frame, changed);
    xcb_connection_t* c = x11Connection();
    if (!c || !usable_ || widget.window()->internalWinId() != window_ || !insideAncestors(widget, rect)) return false;
    QImage* image = storeImage(widget, widgetRatio);
    if (!image) return false;
    const int ratio = int(image->devicePixelRatio());
    const QRect px = deviceRect(widget, rect, ratio);
    if (frame.size() != px.size() || frame.depth() != 32 || !image->rect().contains(px)) return false;
    // The changed part in the frame's pixels and in the window's.
    const QRect part = changed & rect;
    const QRect in((part.topLeft() - rect.topLeft()) * ratio, part.size() * ratio);
    const QPoint at = px.topLeft() + in.topLeft();
    const std::size_t row = std::size_t(in.width()) * 4, bytes = row * std::size_t(in.height());
    if (in.isEmpty() || (bytes + sizeof(xcb_put_image_request_t)) / 4 >= maximumRequest_) return false;
    // The backing store keeps the same picture, for whatever it flushes later without repainting.
    // Written through its pixels as they are: a detach would part the image from the server's copy.
    for (int y = 0; y < in.height(); ++y)
        std::memcpy(const_cast<uchar*>(image->constScanLine(at.y() + y)) + at.x() * 4, frame.constScanLine(in.y() + y) + in.x() * 4, row);
    // The server takes the part's rows one after another: rows the frame's width already are; a
    // narrower part is gathered into a buffer kept from frame to frame.
    const uchar* pixels = frame.constScanLine(in.y());
    if (std::size_t(frame.bytesPerLine()) != row) {
        piece_.resize(bytes);
        for (int y = 0; y < in.height(); ++y)
            std::memcpy(piece_.data() + std::size_t(y) * row, frame.constScanLine(in.y() + y) + in.x() * 4, row);
        pixels = piece_.data();
    }
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, gc_, std::uint16_t(in.width()), std::uint16_t(in.height()),
                  std::int16_t(at.x()), std::int16_t(at.y()), 0, depth_, std::uint32_t(bytes), pixels);
    xcb_flush(c);
    ++presented_;
    return true;
}

bool LumoWaitingFrames::presentThroughStore(const QWidget& widget, const QRect& rect, double widgetRatio, const QImage& frame,
                                            const QRect& changed) {
    QWidget* window = widget.window();
    QBackingStore* store = window->backingStore();
    QWindow* handle = window->windowHandle();
    if (!store || !handle || handle->surfaceType() != QSurface::RasterSurface || !insideAncestors(widget, rect)) return false;
    const QRect part = changed & rect;
    if (part.isEmpty() || frame.depth() != 32) return false;
    // The part in the window, as the store counts (device independent pixels).
    const QRect inWindow(widget.mapTo(window, part.topLeft()), part.size());
    // Opened for the part alone, as a paint of it would be: the store may hand out another buffer.
    store->beginPaint(QRegion(inWindow));
    QImage* image = storeImage(widget, widgetRatio);
    const int ratio = image ? int(image->devicePixelRatio()) : 0;
    const QRect px = image ? deviceRect(widget, rect, ratio) : QRect();
    if (!image || frame.size() != px.size() || !image->rect().contains(px)) {
        store->endPaint();
        return false;
    }
    const QRect in((part.topLeft() - rect.topLeft()) * ratio, part.size() * ratio);
    const QPoint at = px.topLeft() + in.topLeft();
    const std::size_t row = std::size_t(in.width()) * 4;
    // Written through its pixels as they are: a detach would part the image from the store's.
    for (int y = 0; y < in.height(); ++y)
        std::memcpy(const_cast<uchar*>(image->constScanLine(at.y() + y)) + at.x() * 4, frame.constScanLine(in.y() + y) + in.x() * 4, row);
    store->endPaint();
    store->flush(QRegion(inWindow), handle);
    ++presented_;
    return true;
}

}  // namespace tandril::lumo
