#include "platform/input/X11PointerWatch.h"
#include "platform/common/X11Open.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>

namespace tandril::input {

struct X11PointerWatch::Impl {
    ::Display* watched = nullptr;  // the thread's
    ::Display* cursor = nullptr;   // hide, show, query and warp, under `lock`
    Window root = 0;
    int opcode = 0;
    std::set<int> xtestDevices;
    std::set<int> buttons;
    Observer observer;
    int wake = -1;
    std::thread thread;
    mutable std::mutex lock;
    bool hidden = false;

    ~Impl() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
            thread.join();
        }
        if (wake >= 0) ::close(wake);
        if (cursor) {
            if (hidden) XFixesShowCursor(cursor, DefaultRootWindow(cursor));
            XCloseDisplay(cursor);
        }
        if (watched) XCloseDisplay(watched);
    }

    void run() {
        const int fd = ConnectionNumber(watched);
        for (;;) {
            while (XPending(watched) > 0) {
                XEvent event;
                XNextEvent(watched, &event);
                XGenericEventCookie* cookie = &event.xcookie;
                if (cookie->type != GenericEvent || cookie->extension != opcode || !XGetEventData(watched, cookie)) continue;
                const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
                if (!xtestDevices.count(raw->sourceid)) {
                    if (cookie->evtype == XI_RawMotion) observer(Kind::movement);
                    else if (cookie->evtype == XI_RawButtonPress) {
                        if (raw->detail >= 4 && raw->detail <= 7) observer(Kind::scroll);
                        else if (buttons.empty() || buttons.count(raw->detail)) observer(Kind::buttonPress);
                    }
                }
                XFreeEventData(watched, cookie);
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;
        }
    }
};

X11PointerWatch::X11PointerWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11PointerWatch::~X11PointerWatch() = default;

std::unique_ptr<X11PointerWatch> X11PointerWatch::start(Observer observer, Options options) {
    auto impl = std::make_unique<Impl>();
    const char* name = options.displayName ? options.displayName->c_str() : nullptr;
    impl->watched = x11::open(name, XOpenDisplay);
    impl->cursor = x11::open(name, XOpenDisplay);
    if (!impl->watched || !impl->cursor) return nullptr;
    int event = 0, error = 0, major = 2, minor = options.duringOtherGrabs ? 2 : 0;
    if (!XQueryExtension(impl->watched, "XInputExtension", &impl->opcode, &event, &error) ||
        XIQueryVersion(impl->watched, &major, &minor) != Success || !XFixesQueryExtension(impl->cursor, &event, &error))
        return nullptr;
    impl->root = DefaultRootWindow(impl->watched);
    if (!options.countXTest) {
        int count = 0;
        if (XIDeviceInfo* devices = XIQueryDevice(impl->watched, XIAllDevices, &count)) {
            for (int i = 0; i < count; ++i)
                if (devices[i].name && std::strstr(devices[i].name, "XTEST")) impl->xtestDevices.insert(devices[i].deviceid);
            XIFreeDeviceInfo(devices);
        }
    }
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawMotion);
    XISetMask(bits, XI_RawButtonPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(impl->watched, impl->root, &mask, 1);
    XSync(impl->watched, False);
    impl->wake = ::eventfd(0, EFD_CLOEXEC);
    if (impl->wake < 0) return nullptr;
    impl->buttons = std::move(options.buttons);
    impl->observer = std::move(observer);
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::unique_ptr<X11PointerWatch>(new X11PointerWatch(std::move(impl)));
}

bool X11PointerWatch::hideCursor() {
    std::lock_guard guard(impl_->lock);
    if (impl_->hidden) return true;
    XFixesHideCursor(impl_->cursor, DefaultRootWindow(impl_->cursor));
    XSync(impl_->cursor, False);
    impl_->hidden = true;
    return true;
}

void X11PointerWatch::showCursor() {
    std::lock_guard guard(impl_->lock);
    if (!impl_->hidden) return;
    XFixesShowCursor(impl_->cursor, DefaultRootWindow(impl_->cursor));
    XSync(impl_->cursor, False);
    impl_->hidden = false;
}

bool X11PointerWatch::cursorHidden() const {
    std::lock_guard guard(impl_->lock);
    return impl_->hidden;
}

std::optional<std::pair<int, int>> X11PointerWatch::pointer() {
    std::lock_guard guard(impl_->lock);
    Window rootReturn = 0, child = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(impl_->cursor, DefaultRootWindow(impl_->cursor), &rootReturn, &child, &rootX, &rootY, &winX, &winY,
                       &mask))
        return std::nullopt;
    return std::pair{rootX, rootY};
}

bool X11PointerWatch::warpPointer(int x, int y) {
    std::lock_guard guard(impl_->lock);
    XWarpPointer(impl_->cursor, None, DefaultRootWindow(impl_->cursor), 0, 0, 0, 0, x, y);
    XSync(impl_->cursor, False);
    return true;
}

}  // namespace tandril::input
