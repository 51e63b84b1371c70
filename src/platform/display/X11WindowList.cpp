#include "platform/display/X11WindowList.h"
#include "platform/common/X11Open.h"

#include <algorithm>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tandril::display {

namespace {

int ignoreXError(::Display*, XErrorEvent*) { return 0; }

// Another client's window may close between the window manager's list and a question about it;
// Xlib's own handler would end the process on the error that answers it. A handler the process set
// already (one that records errors) is kept.
void keepGoneWindowsHarmless() {
    const XErrorHandler previous = XSetErrorHandler(nullptr);
    const XErrorHandler xlibDefault = XSetErrorHandler(previous);
    if (previous == xlibDefault) XSetErrorHandler(ignoreXError);
}

}  // namespace

struct X11WindowList::Impl {
    ::Display* display = nullptr;
    ::Window root = 0;
    Atom clientList = None, pid = None, frameExtents = None, windowType = None, typeNormal = None, typeDialog = None,
         state = None, fullScreen = None, strutPartial = None, strut = None, hidden = None, moveResize = None,
         typeNotification = None;

    ~Impl() {
        if (display) XCloseDisplay(display);
    }

    std::vector<unsigned long> longs(::Window window, Atom property, Atom type, long count) const {
        Atom actual = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(display, window, property, 0, count, False, type, &actual, &format, &n, &after, &data) ==
                Success &&
            data && actual == type && format == 32) {
            const auto* values = reinterpret_cast<const unsigned long*>(data);
            out.assign(values, values + n);
        }
        if (data) XFree(data);
        return out;
    }
    bool has(const std::vector<unsigned long>& values, Atom atom) const {
        return std::find(values.begin(), values.end(), atom) != values.end();
    }
};

std::unique_ptr<X11WindowList> X11WindowList::open(const std::optional<std::string>& name) {
    keepGoneWindowsHarmless();
    auto impl = std::make_unique<Impl>();
    impl->display = x11::open(name ? name->c_str() : nullptr, XOpenDisplay);
    if (!impl->display) return nullptr;
    ::Display* d = impl->display;
    impl->root = DefaultRootWindow(d);
    auto atom = [d](const char* n) { return XInternAtom(d, n, False); };
    impl->clientList = atom("_NET_CLIENT_LIST_STACKING");
    impl->pid = atom("_NET_WM_PID");
    impl->frameExtents = atom("_NET_FRAME_EXTENTS");
    impl->windowType = atom("_NET_WM_WINDOW_TYPE");
    impl->typeNormal = atom("_NET_WM_WINDOW_TYPE_NORMAL");
    impl->typeDialog = atom("_NET_WM_WINDOW_TYPE_DIALOG");
    impl->typeNotification = atom("_NET_WM_WINDOW_TYPE_NOTIFICATION");
    impl->state = atom("_NET_WM_STATE");
    impl->fullScreen = atom("_NET_WM_STATE_FULLSCREEN");
    impl->hidden = atom("_NET_WM_STATE_HIDDEN");
    impl->strutPartial = atom("_NET_WM_STRUT_PARTIAL");
    impl->strut = atom("_NET_WM_STRUT");
    impl->moveResize = atom("_NET_MOVERESIZE_WINDOW");
    // An EWMH window manager names its check window on the root.
    const Atom check = atom("_NET_SUPPORTING_WM_CHECK");
    if (impl->longs(impl->root, check, XA_WINDOW, 1).empty()) return nullptr;
    return std::unique_ptr<X11WindowList>(new X11WindowList(std::move(impl)));
}

X11WindowList::X11WindowList(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11WindowList::~X11WindowList() = default;

std::vector<Rect> X11WindowList::notificationWindows() {
    Impl& m = *impl_;
    std::vector<Rect> out;
    ::Window rootReturn = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m.display, m.root, &rootReturn, &parent, &children, &count)) return out;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m.display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        // A managed popup sits in a frame: its type is on the client inside.
        std::vector<::Window> candidates{children[i]};
        ::Window r = 0, p = 0;
        ::Window* inner = nullptr;
        unsigned int innerCount = 0;
        if (!attributes.override_redirect && XQueryTree(m.display, children[i], &r, &p, &inner, &innerCount)) {
            candidates.insert(candidates.end(), inner, inner + innerCount);
            if (inner) XFree(inner);
        }
        const bool notification = std::any_of(candidates.begin(), candidates.end(), [&](::Window w) {
            return m.has(m.longs(w, m.windowType, XA_ATOM, 16), m.typeNotification);
        });
        if (!notification) continue;
        out.push_back(Rect{double(attributes.x), double(attributes.y), double(attributes.width + 2 * attributes.border_width),
                           double(attributes.height + 2 * attributes.border_width)});
    }
    if (children) XFree(children);
    return out;
}

std::vector<X11WindowList::Window> X11WindowList::windows() {
    Impl& m = *impl_;
    std::vector<Window> out;
    for (unsigned long id : m.longs(m.root, m.clientList, XA_WINDOW, 4096)) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(m.display, id, &attributes) || attributes.map_state != IsViewable) continue;
        int x = 0, y = 0;
        ::Window child = 0;
        if (!XTranslateCoordinates(m.display, id, m.root, 0, 0, &x, &y, &child)) continue;
        const auto extents = m.longs(id, m.frameExtents, XA_CARDINAL, 4);  // left, right, top, bottom
        const double left = extents.size() == 4 ? static_cast<double>(extents[0]) : 0;
        const double right = extents.size() == 4 ? static_cast<double>(extents[1]) : 0;
        const double top = extents.size() == 4 ? static_cast<double>(extents[2]) : 0;
        const double bottom = extents.size() == 4 ? static_cast<double>(extents[3]) : 0;
        Window w;
        w.id = id;
        const auto pid = m.longs(id, m.pid, XA_CARDINAL, 1);
        w.pid = pid.empty() ? 0 : static_cast<long>(pid[0]);
        w.frame = {x - left, y - top, attributes.width + left + right, attributes.height + top + bottom};
        const auto types = m.longs(id, m.windowType, XA_ATOM, 16);
        w.ordinary = types.empty() || m.has(types, m.typeNormal) || m.has(types, m.typeDialog);
        const auto states = m.longs(id, m.state, XA_ATOM, 32);
        w.fullScreen = m.has(states, m.fullScreen);
        if (m.has(states, m.hidden)) continue;
        out.push_back(w);
    }
    return out;
}

Rect X11WindowList::usableArea(const Rect& area) {
    Impl& m = *impl_;
    double left = area.x, top = area.y, right = area.x + area.width, bottom = area.y + area.height;
    XWindowAttributes rootAttributes{};
    XGetWindowAttributes(m.display, m.root, &rootAttributes);
    const double screenW = rootAttributes.width, screenH = rootAttributes.height;
    for (unsigned long id : m.longs(m.root, m.clientList, XA_WINDOW, 4096)) {
        auto s = m.longs(id, m.strutPartial, XA_CARDINAL, 12);
        if (s.size() != 12) {
            s = m.longs(id, m.strut, XA_CARDINAL, 4);
            if (s.size() != 4) continue;
            // Without the partial form a strut spans its whole edge.
            s.resize(12);
            s[4] = s[6] = 0, s[5] = s[7] = static_cast<unsigned long>(screenH);
            s[8] = s[10] = 0, s[9] = s[11] = static_cast<unsigned long>(screenW);
        }
        auto spans = [](double from, double to, double start, double end) { return from < end && start < to; };
        const double l = static_cast<double>(s[0]), r = static_cast<double>(s[1]), t = static_cast<double>(s[2]),
                     b = static_cast<double>(s[3]);
        // Each reserves space from the screen's edge; it cuts the area only where it reaches it.
        if (l > 0 && spans(static_cast<double>(s[4]), static_cast<double>(s[5]) + 1, area.y, area.y + area.height))
            left = std::max(left, l);
        if (r > 0 && spans(static_cast<double>(s[6]), static_cast<double>(s[7]) + 1, area.y, area.y + area.height))
            right = std::min(right, screenW - r);
        if (t > 0 && spans(static_cast<double>(s[8]), static_cast<double>(s[9]) + 1, area.x, area.x + area.width))
            top = std::max(top, t);
        if (b > 0 && spans(static_cast<double>(s[10]), static_cast<double>(s[11]) + 1, area.x, area.x + area.width))
            bottom = std::min(bottom, screenH - b);
    }
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

bool X11WindowList::primaryButtonDown() {
    Impl& m = *impl_;
    ::Window rootReturn = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    if (!XQueryPointer(m.display, m.root, &rootReturn, &child, &rx, &ry, &wx, &wy, &mask)) return false;
    return (mask & Button1Mask) != 0;
}

bool X11WindowList::moveResize(unsigned long window, const Rect& frame) {
    Impl& m = *impl_;
    // The frame's origin with north-west gravity; the size is the client's, without decorations.
    const auto extents = m.longs(window, m.frameExtents, XA_CARDINAL, 4);
    const long horizontal = extents.size() == 4 ? static_cast<long>(extents[0] + extents[1]) : 0;
    const long vertical = extents.size() == 4 ? static_cast<long>(extents[2] + extents[3]) : 0;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m.moveResize;
    event.xclient.format = 32;
    constexpr long northWest = 1, xyWidthHeight = 0xF << 8, fromPager = 2L << 12;
    event.xclient.data.l[0] = northWest | xyWidthHeight | fromPager;
    event.xclient.data.l[1] = static_cast<long>(frame.x);
    event.xclient.data.l[2] = static_cast<long>(frame.y);
    event.xclient.data.l[3] = std::max(1L, static_cast<long>(frame.width) - horizontal);
    event.xclient.data.l[4] = std::max(1L, static_cast<long>(frame.height) - vertical);
    const bool sent = XSendEvent(m.display, m.root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(m.display);
    return sent;
}

}  // namespace tandril::display
