#include "support/app/VirtualDisplay.h"
#include "platform/common/X11Open.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "platform/dispatch/Clock.h"
#include "support/XServer.h"
#include "support/app/AppProcess.h"

// Last: Xlib defines macros (None, Bool, Status) that other headers must not see.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tandril::test {

VirtualDisplay::VirtualDisplay(int width, int height) : width_(width), height_(height) {
    number_ = DisplayNumber::take();
    if (!number_) throw std::runtime_error("no free display number for Xvfb");
    process::SpawnOptions options;
    options.executable = "/usr/bin/Xvfb";
    // A number of the test's own; -displayfd: the server writes it once it accepts clients.
    options.arguments = {number_->display(), "-displayfd", "1", "-screen", "0", std::to_string(width) + "x" + std::to_string(height) + "x24",
                         "-nolisten", "tcp", "-br", "-noreset"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    server_ = spawnTestXServer(options);
    const auto line = server_->readLine(uptimeNow() + 30);
    if (!line || line->empty()) throw std::runtime_error("Xvfb did not start");
    name_ = ":" + *line;
    if (name_ != number_->display()) throw std::runtime_error("Xvfb came up on " + name_ + ", not on " + number_->display());
}

VirtualDisplay::~VirtualDisplay() {
    if (server_) server_->terminate(5);
}

namespace {

bool pointerAt(const std::string& name, int x, int y) {
    Display* display = tandril::x11::open(name.c_str(), XOpenDisplay);
    if (!display) return false;
    Window root = 0, child = 0;
    int rootX = -1, rootY = -1, windowX = 0, windowY = 0;
    unsigned int mask = 0;
    const bool found = XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rootX, &rootY, &windowX,
                                     &windowY, &mask);
    XCloseDisplay(display);
    return found && rootX == x && rootY == y;
}

}  // namespace

QImage screenshotOf(const std::string& name, QRect area) {
    Display* display = tandril::x11::open(name.c_str(), XOpenDisplay);
    if (!display) return {};
    const Window root = DefaultRootWindow(display);
    area &= QRect(0, 0, DisplayWidth(display, DefaultScreen(display)), DisplayHeight(display, DefaultScreen(display)));
    const int width = area.width(), height = area.height();
    XImage* image = area.isEmpty() ? nullptr
                                   : XGetImage(display, root, area.x(), area.y(), unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    QImage out(std::max(width, 0), std::max(height, 0), QImage::Format_RGB32);
    if (image) {
        // The usual 24-bit visual in 32-bit little-endian pixels is QImage's own layout: rows are
        // copied whole (pixel by pixel a full screen takes seconds under the sanitizers).
        const bool native = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                            image->red_mask == 0xFF0000u && image->green_mask == 0xFF00u && image->blue_mask == 0xFFu;
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
            if (native) {
                std::memcpy(row, image->data + std::ptrdiff_t(y) * image->bytes_per_line, std::size_t(width) * 4);
                for (int x = 0; x < width; ++x) row[x] |= 0xFF000000u;
            } else {
                for (int x = 0; x < width; ++x) row[x] = 0xFF000000u | (XGetPixel(image, x, y) & 0xFFFFFFu);
            }
        }
        XDestroyImage(image);
    }
    XCloseDisplay(display);
    return out;
}

QImage VirtualDisplay::screenshot() const { return screenshotOf(name_, QRect(0, 0, width_, height_)); }

bool VirtualDisplay::click(int x, int y) const {
    process::SpawnOptions options;
    options.executable = "/usr/bin/xdotool";
    // A synchronous move onto the spot where the pointer already is waits for a motion that never
    // comes (about 15 s); then the click alone is enough.
    if (pointerAt(name_, x, y)) {
        options.arguments = {"click", "1"};
    } else {
        options.arguments = {"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"};
    }
    options.environment.set["DISPLAY"] = name_;
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    auto tool = process::ChildProcess::spawn(options);
    const auto status = tool->wait(uptimeNow() + 30);
    return status && status->success();
}

std::optional<VirtualDisplay::ShownWindow> VirtualDisplay::windowAt(QPoint point) const {
    Display* display = tandril::x11::open(name_.c_str(), XOpenDisplay);
    if (!display) return std::nullopt;
    const Atom opacity = XInternAtom(display, "_NET_WM_WINDOW_OPACITY", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    const Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
    // One property's bytes (or 32-bit values as longs, as Xlib hands them), empty when unset.
    const auto property = [&](Window window, Atom name, Atom type) {
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string out;
        if (XGetWindowProperty(display, window, name, 0, 1024, False, type, &actualType, &format, &count, &after, &data) ==
                Success &&
            data) {
            const std::size_t unit = format == 32 ? sizeof(long) : std::size_t(format / 8);
            out.assign(reinterpret_cast<const char*>(data), count * unit);
        }
        if (data) XFree(data);
        return out;
    };
    std::optional<ShownWindow> found;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        // Bottom to top: the last one that holds the point is on top.
        for (unsigned int i = count; i-- > 0 && !found;) {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
            const QRect frame(attributes.x, attributes.y, attributes.width + 2 * attributes.border_width,
                              attributes.height + 2 * attributes.border_width);
            if (!frame.contains(point)) continue;
            ShownWindow shown{frame, property(children[i], netName, utf8), 1};
            if (shown.title.empty()) shown.title = property(children[i], XA_WM_NAME, XA_STRING);
            const std::string level = property(children[i], opacity, XA_CARDINAL);
            if (level.size() >= sizeof(long)) {
                unsigned long value = 0;
                std::memcpy(&value, level.data(), sizeof value);
                shown.opacity = double(value & 0xFFFFFFFFul) / 0xFFFFFFFFul;
            }
            found = shown;
        }
    }
    if (children) XFree(children);
    XCloseDisplay(display);
    return found;
}

TrayHost::TrayHost(const std::string& display, QRect area, int iconSize, unsigned long background)
    : display_(display), area_(area), iconSize_(iconSize), background_(background) {
    thread_ = std::thread([this] { run(); });
    eventually([this] { return ready_.load(); }, 30);
}

TrayHost::~TrayHost() {
    stop_ = true;
    thread_.join();
}

QRect TrayHost::iconRect(int index) const {
    const int gap = (area_.height() - iconSize_) / 2;
    return QRect(area_.x() + gap + index * (iconSize_ + gap), area_.y() + gap, iconSize_, iconSize_);
}

void TrayHost::run() {
    Display* display = tandril::x11::open(display_.c_str(), XOpenDisplay);
    if (!display) return;
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = background_;
    attributes.event_mask = SubstructureNotifyMask;
    const Window tray = XCreateWindow(display, root, area_.x(), area_.y(), area_.width(), area_.height(), 0, CopyFromParent,
                                      InputOutput, CopyFromParent, CWOverrideRedirect | CWBackPixel | CWEventMask,
                                      &attributes);
    XMapRaised(display, tray);
    const Atom selection = XInternAtom(display, ("_NET_SYSTEM_TRAY_S" + std::to_string(screen)).c_str(), False);
    const Atom opcode = XInternAtom(display, "_NET_SYSTEM_TRAY_OPCODE", False);
    const Atom manager = XInternAtom(display, "MANAGER", False);
    const Atom orientation = XInternAtom(display, "_NET_SYSTEM_TRAY_ORIENTATION", False);
    long horizontal = 0;
    XChangeProperty(display, tray, orientation, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&horizontal), 1);
    XSetSelectionOwner(display, selection, tray, CurrentTime);
    XEvent announce{};
    announce.xclient.type = ClientMessage;
    announce.xclient.window = root;
    announce.xclient.message_type = manager;
    announce.xclient.format = 32;
    announce.xclient.data.l[0] = CurrentTime;
    announce.xclient.data.l[1] = static_cast<long>(selection);
    announce.xclient.data.l[2] = static_cast<long>(tray);
    XSendEvent(display, root, False, StructureNotifyMask, &announce);
    XFlush(display);
    ready_ = true;

    while (!stop_) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && event.xclient.message_type == opcode && event.xclient.data.l[1] == 0) {
                const Window icon = static_cast<Window>(event.xclient.data.l[2]);
                // One app at a time docks here: a relaunched app's item takes the place its
                // predecessor's left.
                const QRect slot = iconRect(0);
                XReparentWindow(display, icon, tray, slot.x() - area_.x(), slot.y() - area_.y());
                XResizeWindow(display, icon, iconSize_, iconSize_);
                XMapRaised(display, icon);
                // Counted as docked once the server has placed and shown it, so a click the test
                // makes next lands on the icon.
                XSync(display, False);
                ++docked_;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XDestroyWindow(display, tray);
    XCloseDisplay(display);
}

}  // namespace tandril::test
