#include "platform/input/XTestInjector.h"
#include "platform/common/X11Open.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/Utf8.h"
#include "platform/input/KeyMapping.h"
#include "platform/input/X11Keymap.h"

// Last: Xlib's macros would break the Qt names the key table brings in.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace tandril::input {

struct XTestInjector::Impl {
    ::Display* display = nullptr;
    int minKeycode = 8, maxKeycode = 255;
    std::vector<KeyCode> spares;  // keycodes without keysyms, borrowed for text
    bool borrowed = false;
    std::unique_ptr<X11Keymap> keymap;

    ~Impl() {
        if (!display) return;
        restore();
        keymap.reset();
        XCloseDisplay(display);
    }

    void restore() {
        if (!borrowed) return;
        KeySym none[2] = {NoSymbol, NoSymbol};
        for (KeyCode code : spares) XChangeKeyboardMapping(display, code, 2, none, 1);
        XSync(display, False);
        borrowed = false;
    }

    // The X keycode of the Mac key in the server's map as it is now. Borrowed keycodes are the
    // highest, so a key of the keyboard's own that types the same goes first.
    std::optional<KeyCode> keycodeFor(std::uint16_t mac) const {
        keymap->poll();
        const auto code = keymap->keycode(mac);
        if (!code || static_cast<int>(*code) < minKeycode || static_cast<int>(*code) > maxKeycode) return std::nullopt;
        return static_cast<KeyCode>(*code);
    }

    // The keycodes with no keysym at all, which text can borrow.
    void findSpares() {
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minKeycode), maxKeycode - minKeycode + 1, &perCode);
        if (!map) return;
        for (int code = maxKeycode; code >= minKeycode && spares.size() < 16; --code) {
            bool empty = true;
            for (int i = 0; i < perCode; ++i)
                if (map[(code - minKeycode) * perCode + i] != NoSymbol) empty = false;
            if (empty) spares.push_back(static_cast<KeyCode>(code));
        }
        XFree(map);
    }
};

std::unique_ptr<XTestInjector> XTestInjector::open(const std::optional<std::string>& name) {
    auto impl = std::make_unique<Impl>();
    impl->display = x11::open(name ? name->c_str() : nullptr, XOpenDisplay);
    if (!impl->display) return nullptr;
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(impl->display, &event, &error, &major, &minor)) return nullptr;
    XDisplayKeycodes(impl->display, &impl->minKeycode, &impl->maxKeycode);
    impl->keymap = std::make_unique<X11Keymap>(impl->display);
    impl->findSpares();
    return std::unique_ptr<XTestInjector>(new XTestInjector(std::move(impl)));
}

XTestInjector::XTestInjector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XTestInjector::~XTestInjector() = default;

bool XTestInjector::movePointer(int x, int y) {
    const bool ok = XTestFakeMotionEvent(impl_->display, -1, x, y, CurrentTime);
    XFlush(impl_->display);
    return ok;
}

bool XTestInjector::button(unsigned number, bool press) {
    const bool ok = XTestFakeButtonEvent(impl_->display, number, press ? True : False, CurrentTime);
    XFlush(impl_->display);
    return ok;
}

bool XTestInjector::key(std::uint16_t macKeyCode, bool press) {
    auto code = impl_->keycodeFor(macKeyCode);
    if (!code) return false;
    const bool ok = XTestFakeKeyEvent(impl_->display, *code, press ? True : False, CurrentTime);
    XFlush(impl_->display);
    return ok;
}

bool XTestInjector::switchDesktop(int delta) {
    ::Display* dpy = impl_->display;
    const Window root = DefaultRootWindow(dpy);
    auto cardinal = [&](const char* name) -> std::optional<long> {
        const Atom atom = XInternAtom(dpy, name, True);
        if (atom == None) return std::nullopt;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, root, atom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) != Success)
            return std::nullopt;
        std::optional<long> value;
        if (data && type == XA_CARDINAL && format == 32 && count == 1) value = *reinterpret_cast<long*>(data);
        if (data) XFree(data);
        return value;
    };
    const auto desktops = cardinal("_NET_NUMBER_OF_DESKTOPS");
    const auto current = cardinal("_NET_CURRENT_DESKTOP");
    if (!desktops || !current || *desktops < 1) return false;
    const long wanted = std::clamp(*current + delta, 0L, *desktops - 1);
    if (wanted == *current) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = root;
    event.xclient.message_type = XInternAtom(dpy, "_NET_CURRENT_DESKTOP", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = wanted;
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(dpy, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(dpy);
    return sent;
}

bool XTestInjector::typeText(std::string_view utf8) {
    std::u32string scalars;
    if (!decodeUtf8(utf8, scalars)) return false;
    if (impl_->spares.empty()) return false;
    ::Display* dpy = impl_->display;
    // Each character gets a borrowed keycode of its own, kept until the next text: a client reads the
    // keysym when it handles the press, which may be after we return.
    for (std::size_t i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        // Latin-1 keysyms are the code points themselves; every other character has its Unicode keysym.
        KeySym sym = c < 0x100 ? static_cast<KeySym>(c) : static_cast<KeySym>(0x01000000 | c);
        if (c == '\n') sym = 0xFF0D;  // Return
        if (c == '\t') sym = 0xFF09;  // Tab
        const KeyCode code = impl_->spares[i % impl_->spares.size()];
        KeySym pair[2] = {sym, sym};
        XChangeKeyboardMapping(dpy, code, 2, pair, 1);
        impl_->borrowed = true;
        XSync(dpy, False);
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        XSync(dpy, False);
    }
    return true;
}

}  // namespace tandril::input
