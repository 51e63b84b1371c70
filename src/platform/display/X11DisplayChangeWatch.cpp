#include "platform/display/X11DisplayChangeWatch.h"
#include "platform/common/X11Open.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <thread>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace tandril::display {

struct X11DisplayChangeWatch::Impl {
    ::Display* display = nullptr;
    int eventBase = 0;
    int wake = -1;
    std::function<void()> changed;
    std::thread thread;

    ~Impl() {
        if (thread.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const auto written = ::write(wake, &one, sizeof one);
            thread.join();
        }
        if (wake >= 0) ::close(wake);
        if (display) XCloseDisplay(display);
    }

    void run() {
        const int fd = ConnectionNumber(display);
        for (;;) {
            bool any = false;
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                XRRUpdateConfiguration(&event);
                if (event.type == eventBase + RRScreenChangeNotify || event.type == eventBase + RRNotify) any = true;
            }
            if (any) changed();
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) continue;
            if (fds[1].revents != 0) return;
            if (fds[0].revents & (POLLERR | POLLHUP)) return;  // the server went away
        }
    }
};

X11DisplayChangeWatch::X11DisplayChangeWatch(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11DisplayChangeWatch::~X11DisplayChangeWatch() = default;

std::unique_ptr<X11DisplayChangeWatch> X11DisplayChangeWatch::start(std::function<void()> changed,
                                                                    const std::optional<std::string>& name) {
    auto impl = std::make_unique<Impl>();
    impl->display = x11::open(name ? name->c_str() : nullptr, XOpenDisplay);
    if (!impl->display) return nullptr;
    int errorBase = 0;
    if (!XRRQueryExtension(impl->display, &impl->eventBase, &errorBase)) return nullptr;
    impl->wake = ::eventfd(0, EFD_CLOEXEC);
    if (impl->wake < 0) return nullptr;
    impl->changed = std::move(changed);
    XRRSelectInput(impl->display, DefaultRootWindow(impl->display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XSync(impl->display, False);
    // Only the watch's thread uses the connection from here on.
    impl->thread = std::thread([raw = impl.get()] { raw->run(); });
    return std::unique_ptr<X11DisplayChangeWatch>(new X11DisplayChangeWatch(std::move(impl)));
}

}  // namespace tandril::display
