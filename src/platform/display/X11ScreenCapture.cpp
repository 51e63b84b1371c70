#include "platform/display/X11ScreenCapture.h"
#include "platform/common/X11Open.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

namespace tandril::display {

struct X11ScreenCapture::Impl {
    ::Display* display = nullptr;
    Window root = 0;
    Visual* visual = nullptr;
    int depth = 0;
    XImage* image = nullptr;
    XShmSegmentInfo segment{};
    bool attached = false;
    Damage damage = 0;
    int damageEvent = 0;
    bool damaged = true;
    bool fixes = false;
    int lastX = 0, lastY = 0, lastW = 0, lastH = 0;  // the last capture's rectangle

    ~Impl() {
        release();
        if (damage) XDamageDestroy(display, damage);
        if (display) XCloseDisplay(display);
    }

    void release() {
        if (attached) XShmDetach(display, &segment);
        attached = false;
        if (image) {
            image->data = nullptr;  // the segment is ours, not Xlib's
            XDestroyImage(image);
            image = nullptr;
        }
        if (segment.shmaddr && segment.shmaddr != reinterpret_cast<char*>(-1)) shmdt(segment.shmaddr);
        if (segment.shmid > 0) shmctl(segment.shmid, IPC_RMID, nullptr);
        segment = {};
    }

    bool ensure(int width, int height) {
        if (image && image->width >= width && image->height >= height) return true;
        release();
        image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr, &segment,
                                static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (!image) return false;
        segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
        if (segment.shmid < 0) {
            segment.shmid = 0;
            release();
            return false;
        }
        segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        // Marked for removal at once: the segment goes with the last process attached, whatever happens.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
            segment.shmaddr = nullptr;
            release();
            return false;
        }
        image->data = segment.shmaddr;
        segment.readOnly = False;
        if (!XShmAttach(display, &segment)) {
            release();
            return false;
        }
        attached = true;
        XSync(display, False);
        return true;
    }
};

std::unique_ptr<X11ScreenCapture> X11ScreenCapture::open(const std::optional<std::string>& name) {
    auto impl = std::make_unique<Impl>();
    impl->display = x11::open(name ? name->c_str() : nullptr, XOpenDisplay);
    if (!impl->display || !XShmQueryExtension(impl->display)) return nullptr;
    int damageError = 0;
    if (!XDamageQueryExtension(impl->display, &impl->damageEvent, &damageError)) return nullptr;
    const int screen = DefaultScreen(impl->display);
    impl->root = RootWindow(impl->display, screen);
    XVisualInfo wanted{};
    wanted.screen = screen;
    wanted.depth = 24;
    wanted.c_class = TrueColor;
    int count = 0;
    XVisualInfo* found = XGetVisualInfo(impl->display, VisualScreenMask | VisualDepthMask | VisualClassMask, &wanted, &count);
    if (!found || count == 0) return nullptr;
    impl->visual = found[0].visual;
    impl->depth = found[0].depth;
    XFree(found);
    impl->damage = XDamageCreate(impl->display, impl->root, XDamageReportNonEmpty);
    int fixesEvent = 0, fixesError = 0;
    impl->fixes = XFixesQueryExtension(impl->display, &fixesEvent, &fixesError);
    return std::unique_ptr<X11ScreenCapture>(new X11ScreenCapture(std::move(impl)));
}

X11ScreenCapture::X11ScreenCapture(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11ScreenCapture::~X11ScreenCapture() = default;

std::optional<CapturedFrame> X11ScreenCapture::capture(const Rect& area) {
    const int x = static_cast<int>(area.x), y = static_cast<int>(area.y);
    const int w = static_cast<int>(area.width), h = static_cast<int>(area.height);
    if (w <= 0 || h <= 0 || x < 0 || y < 0) return std::nullopt;
    if (!impl_->ensure(w, h)) return std::nullopt;
    // Ask for exactly the rectangle: the image may be larger than this capture.
    const int fullW = impl_->image->width, fullH = impl_->image->height;
    impl_->image->width = w;
    impl_->image->height = h;
    const bool ok = XShmGetImage(impl_->display, impl_->root, impl_->image, x, y, AllPlanes);
    CapturedFrame frame{reinterpret_cast<const std::uint8_t*>(impl_->image->data), w, h, impl_->image->bytes_per_line};
    impl_->image->width = fullW;
    impl_->image->height = fullH;
    if (!ok) return std::nullopt;
    impl_->lastX = x;
    impl_->lastY = y;
    impl_->lastW = w;
    impl_->lastH = h;
    return frame;
}

void X11ScreenCapture::drawCursor(const CursorSprite& sprite) {
    if (!impl_->image || impl_->lastW <= 0 || impl_->lastH <= 0) return;
    auto* pixels = reinterpret_cast<std::uint8_t*>(impl_->image->data);
    const int stride = impl_->image->bytes_per_line;
    for (int row = 0; row < sprite.height; ++row) {
        const int y = sprite.y + row - impl_->lastY;
        if (y < 0 || y >= impl_->lastH) continue;
        for (int column = 0; column < sprite.width; ++column) {
            const int x = sprite.x + column - impl_->lastX;
            if (x < 0 || x >= impl_->lastW) continue;
            const std::uint32_t p = sprite.argb[static_cast<std::size_t>(row) * sprite.width + column];
            const unsigned alpha = p >> 24;
            if (alpha == 0) continue;
            std::uint8_t* d = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4;
            // Premultiplied ARGB over BGRA.
            const unsigned keep = 255 - alpha;
            d[0] = static_cast<std::uint8_t>((p & 0xFF) + d[0] * keep / 255);
            d[1] = static_cast<std::uint8_t>(((p >> 8) & 0xFF) + d[1] * keep / 255);
            d[2] = static_cast<std::uint8_t>(((p >> 16) & 0xFF) + d[2] * keep / 255);
        }
    }
}

std::optional<X11ScreenCapture::CursorSprite> X11ScreenCapture::cursor() {
    if (!impl_->fixes) return std::nullopt;
    XFixesCursorImage* image = XFixesGetCursorImage(impl_->display);
    if (!image) return std::nullopt;
    CursorSprite sprite;
    sprite.x = image->x - image->xhot;
    sprite.y = image->y - image->yhot;
    sprite.width = image->width;
    sprite.height = image->height;
    sprite.serial = image->cursor_serial;
    sprite.argb.resize(static_cast<std::size_t>(image->width) * image->height);
    for (std::size_t i = 0; i < sprite.argb.size(); ++i) sprite.argb[i] = static_cast<std::uint32_t>(image->pixels[i]);
    XFree(image);
    return sprite;
}

bool X11ScreenCapture::takeDamage() {
    while (XPending(impl_->display)) {
        XEvent event;
        XNextEvent(impl_->display, &event);
        if (event.type == impl_->damageEvent + XDamageNotify) impl_->damaged = true;
    }
    XDamageSubtract(impl_->display, impl_->damage, None, None);
    XFlush(impl_->display);
    const bool was = impl_->damaged;
    impl_->damaged = false;
    return was;
}

}  // namespace tandril::display
