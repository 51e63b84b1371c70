#include "support/app/XdndPeer.h"
#include "platform/common/X11Open.h"

#include "support/app/Xdotool.h"
#include "support/Wait.h"

#include <QUrl>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

#include <poll.h>

// Last: Xlib's macros would break the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace tandril::test {
namespace {

using Clock = std::chrono::steady_clock;
constexpr long xdndVersion = 5;

struct Atoms {
    Atom aware, enter, position, status, leave, drop, finished, selection, typeList, actionCopy;
    Atom uriList, textPlain, targets, incr, data, stamp;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)),
          enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)),
          status(XInternAtom(d, "XdndStatus", False)),
          leave(XInternAtom(d, "XdndLeave", False)),
          drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)),
          selection(XInternAtom(d, "XdndSelection", False)),
          typeList(XInternAtom(d, "XdndTypeList", False)),
          actionCopy(XInternAtom(d, "XdndActionCopy", False)),
          uriList(XInternAtom(d, "text/uri-list", False)),
          textPlain(XInternAtom(d, "text/plain", False)),
          targets(XInternAtom(d, "TARGETS", False)),
          incr(XInternAtom(d, "INCR", False)),
          data(XInternAtom(d, "TANDRIL_XDND_DATA", False)),
          stamp(XInternAtom(d, "TANDRIL_XDND_STAMP", False)) {}
};

std::string atomName(Display* d, Atom atom) {
    if (atom == None) return {};
    char* name = XGetAtomName(d, atom);
    if (!name) return {};
    std::string out = name;
    XFree(name);
    return out;
}

void sendMessage(Display* d, Window to, Window about, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = d;
    event.xclient.window = about;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &event);
    XFlush(d);
}

// Handles events until `handle` says it is done (true) or the deadline passes (false).
bool pump(Display* d, Clock::time_point deadline, const std::function<bool(XEvent&)>& handle,
          const std::atomic<bool>* stop = nullptr) {
    for (;;) {
        while (XPending(d)) {
            XEvent event;
            XNextEvent(d, &event);
            if (handle(event)) return true;
        }
        if (Clock::now() >= deadline || (stop && stop->load())) return false;
        pollfd fd{ConnectionNumber(d), POLLIN, 0};
        (void)::poll(&fd, 1, 20);
    }
}

// A server time stamp: the time of a property change on `window` (which selects PropertyChangeMask).
Time serverTime(Display* d, Window window, Atom stamp) {
    XChangeProperty(d, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XFlush(d);
    Time time = CurrentTime;
    (void)pump(d, Clock::now() + std::chrono::seconds(5), [&](XEvent& event) {
        if (event.type != PropertyNotify || event.xproperty.window != window || event.xproperty.atom != stamp) return false;
        time = event.xproperty.time;
        return true;
    });
    return time;
}

// The XDND version `window` speaks, or 0 when it is not aware.
long awareVersion(Display* d, const Atoms& atoms, Window window) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    long version = 0;
    if (XGetWindowProperty(d, window, atoms.aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &value) ==
            Success &&
        type != None && format == 32 && count == 1)
        version = reinterpret_cast<long*>(value)[0];
    if (value) XFree(value);
    return version;
}

// The topmost XDND-aware window under a root point, walking down from the root.
Window awareWindowAt(Display* d, const Atoms& atoms, QPoint at, long* version) {
    const Window root = DefaultRootWindow(d);
    Window current = root;
    for (int depth = 0; depth < 32; ++depth) {
        int x = 0, y = 0;
        Window child = None;
        if (!XTranslateCoordinates(d, root, current, at.x(), at.y(), &x, &y, &child) || child == None) return None;
        if (const long v = awareVersion(d, atoms, child)) {
            *version = v;
            return child;
        }
        current = child;
    }
    return None;
}

std::vector<Atom> offeredTypes(Display* d, const Atoms& atoms, const XClientMessageEvent& enter) {
    std::vector<Atom> types;
    const Window source = static_cast<Window>(enter.data.l[0]);
    if (enter.data.l[1] & 1) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(d, source, atoms.typeList, 0, 1024, False, XA_ATOM, &type, &format, &count, &after, &value) ==
                Success &&
            format == 32)
            for (unsigned long i = 0; i < count; ++i) types.push_back(reinterpret_cast<Atom*>(value)[i]);
        if (value) XFree(value);
    } else {
        for (int i = 2; i < 5; ++i)
            if (enter.data.l[i]) types.push_back(static_cast<Atom>(enter.data.l[i]));
    }
    return types;
}

// Reads and deletes `property` on `window`, following an incremental transfer to its end.
std::optional<std::string> takeProperty(Display* d, const Atoms& atoms, Window window, Atom property) {
    auto read = [&](Atom* type) -> std::optional<std::string> {
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* value = nullptr;
        if (XGetWindowProperty(d, window, property, 0, 0x1fffffff, True, AnyPropertyType, type, &format, &count, &after,
                               &value) != Success)
            return std::nullopt;
        std::string out;
        if (value) {
            out.assign(reinterpret_cast<const char*>(value), count * static_cast<unsigned long>(format / 8));
            XFree(value);
        }
        return out;
    };
    Atom type = None;
    auto first = read(&type);
    if (!first || type != atoms.incr) return first;
    XFlush(d);
    std::string whole;
    bool ended = false;
    const bool ok = pump(d, Clock::now() + std::chrono::seconds(10), [&](XEvent& event) {
        if (event.type != PropertyNotify || event.xproperty.window != window || event.xproperty.atom != property ||
            event.xproperty.state != PropertyNewValue)
            return false;
        Atom chunkType = None;
        auto chunk = read(&chunkType);
        XFlush(d);
        if (!chunk) return true;
        if (chunk->empty()) {
            ended = true;
            return true;
        }
        whole += *chunk;
        return false;
    });
    if (!ok || !ended) return std::nullopt;
    return whole;
}

}  // namespace

XdndPeer::XdndPeer(std::string display) : display_(std::move(display)) {}

XdndPeer::~XdndPeer() {
    stop_ = true;
    if (target_.joinable()) target_.join();
}

XdndPeer::DragOutcome XdndPeer::dragFiles(const std::vector<std::string>& paths, QPoint to, double seconds) {
    DragOutcome outcome;
    Display* d = tandril::x11::open(display_.c_str(), XOpenDisplay);
    if (!d) {
        outcome.problem = "cannot open the display";
        return outcome;
    }
    const Atoms atoms(d);
    const auto deadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    const Window root = DefaultRootWindow(d);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    const Window source =
        XCreateWindow(d, root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, CWEventMask, &attributes);

    std::string uriList, plain;
    for (const auto& path : paths) {
        uriList += QUrl::fromLocalFile(QString::fromStdString(path)).toEncoded().toStdString();
        uriList += "\r\n";
        plain += path;
        plain += "\n";
    }
    Atom offered[] = {atoms.uriList, atoms.textPlain};
    XChangeProperty(d, source, atoms.typeList, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(offered), 2);
    const Time time = serverTime(d, source, atoms.stamp);
    XSetSelectionOwner(d, atoms.selection, source, time);
    if (XGetSelectionOwner(d, atoms.selection) != source) {
        outcome.problem = "could not own the drag selection";
        XDestroyWindow(d, source);
        XCloseDisplay(d);
        return outcome;
    }

    // Answers the target's requests for the data; other events go to `then`.
    auto serve = [&](XEvent& event) {
        if (event.type != SelectionRequest) return false;
        const XSelectionRequestEvent& request = event.xselectionrequest;
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = d;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        const Atom property = request.property == None ? request.target : request.property;
        reply.xselection.property = property;
        outcome.fetched.push_back(atomName(d, request.target));
        if (request.target == atoms.targets) {
            Atom list[] = {atoms.targets, atoms.uriList, atoms.textPlain};
            XChangeProperty(d, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list), 3);
        } else if (request.target == atoms.uriList || request.target == atoms.textPlain) {
            const std::string& bytes = request.target == atoms.uriList ? uriList : plain;
            XChangeProperty(d, request.requestor, property, request.target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
        } else {
            reply.xselection.property = None;
        }
        XSendEvent(d, request.requestor, False, NoEventMask, &reply);
        XFlush(d);
        return true;
    };

    long version = 0;
    const Window target = awareWindowAt(d, atoms, to, &version);
    if (target == None) {
        outcome.problem = "no XDND-aware window at the point";
    } else {
        version = std::min(version, xdndVersion);
        const auto src = static_cast<long>(source);
        sendMessage(d, target, target, atoms.enter, src, (version << 24) | 1, static_cast<long>(atoms.uriList),
                    static_cast<long>(atoms.textPlain), 0);
        bool accepted = false;
        bool answered = true;
        for (int step = 2; step >= 0 && answered; --step) {
            const long x = to.x() - step, y = to.y() - step;
            sendMessage(d, target, target, atoms.position, src, 0, (x << 16) | (y & 0xffff), static_cast<long>(time),
                        static_cast<long>(atoms.actionCopy));
            answered = pump(d, deadline, [&](XEvent& event) {
                if (serve(event)) return false;
                if (event.type != ClientMessage || event.xclient.message_type != atoms.status) return false;
                accepted = (event.xclient.data.l[1] & 1) != 0;
                return true;
            });
        }
        if (!answered) {
            outcome.problem = "the target never answered a position";
            sendMessage(d, target, target, atoms.leave, src, 0, 0, 0, 0);
        } else if (!accepted) {
            outcome.problem = "the target refused the drag";
            sendMessage(d, target, target, atoms.leave, src, 0, 0, 0, 0);
        } else {
            sendMessage(d, target, target, atoms.drop, src, 0, static_cast<long>(time), 0, 0);
            const bool finished = pump(d, deadline, [&](XEvent& event) {
                if (serve(event)) return false;
                if (event.type != ClientMessage || event.xclient.message_type != atoms.finished) return false;
                outcome.accepted = version < 5 || (event.xclient.data.l[1] & 1) != 0;
                outcome.action = atomName(d, static_cast<Atom>(event.xclient.data.l[2]));
                return true;
            });
            if (!finished) outcome.problem = "the target never finished the drop";
            else if (!outcome.accepted) outcome.problem = "the target did not take the drop";
        }
    }
    XDestroyWindow(d, source);
    XCloseDisplay(d);
    return outcome;
}

void XdndPeer::showTarget(QRect area, unsigned long colour, const std::string& title) {
    if (target_.joinable()) return;
    target_ = std::thread([this, area, colour, title] { runTarget(area, colour, title); });
    while (!targetReady_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

bool XdndPeer::dragOntoTarget(const Xdotool& xdo, QPoint from, QPoint to, int steps, double seconds) {
    const auto moveTo = [&](QPoint p) { return xdo.run({"mousemove", std::to_string(p.x()), std::to_string(p.y())}); };
    if (steps < 1) steps = 1;
    const int enteredBefore = entered();
    if (!moveTo(from) || !xdo.run({"mousedown", "1"})) return false;
    bool moved = true;
    for (int i = 1; i <= steps; ++i) moved = moveTo(from + (to - from) * i / steps) && moved;
    // A busy source starts its drag late: nudge the pointer until the target hears of it, then make
    // one more move and wait for the target's answer to it, so the drop lands on an accepted spot.
    int wiggle = 0;
    bool reached = moved && waitUntil([&] {
        (void)moveTo(to + QPoint(++wiggle % 2, 0));
        return entered() > enteredBefore;
    }, seconds);
    if (reached) {
        const int answered = positions();
        reached = waitUntil([&] {
            (void)moveTo(to + QPoint(++wiggle % 2, 1));
            return positions() > answered;
        }, seconds);
    }
    const bool released = xdo.run({"mouseup", "1"});
    return reached && released;
}

std::vector<XdndPeer::Drop> XdndPeer::drops() const {
    std::lock_guard lock(mutex_);
    return drops_;
}

bool XdndPeer::waitForDrops(std::size_t count, double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(static_cast<long>(seconds * 1000)),
                             [&] { return drops_.size() >= count; });
}

void XdndPeer::runTarget(QRect area, unsigned long colour, std::string title) {
    Display* d = tandril::x11::open(display_.c_str(), XOpenDisplay);
    if (!d) {
        stop_ = true;
        return;
    }
    const Atoms atoms(d);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = colour;
    attributes.event_mask = PropertyChangeMask | ExposureMask;
    const Window window = XCreateWindow(d, DefaultRootWindow(d), area.x(), area.y(), area.width(), area.height(), 0,
                                        CopyFromParent, InputOutput, CopyFromParent,
                                        CWOverrideRedirect | CWBackPixel | CWEventMask, &attributes);
    XStoreName(d, window, title.c_str());
    long version = xdndVersion;
    XChangeProperty(d, window, atoms.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&version), 1);
    XMapRaised(d, window);
    XSync(d, False);
    targetReady_ = true;

    std::vector<Atom> types;
    while (!stop_) {
        (void)pump(d, Clock::now() + std::chrono::milliseconds(100), [&](XEvent& event) {
            if (event.type != ClientMessage || event.xclient.window != window) return false;
            const XClientMessageEvent& message = event.xclient;
            const Window source = static_cast<Window>(message.data.l[0]);
            if (message.message_type == atoms.enter) {
                types = offeredTypes(d, atoms, message);
                ++entered_;
            } else if (message.message_type == atoms.position) {
                // Accept anywhere, with a copy; an empty rectangle asks for every move.
                sendMessage(d, source, source, atoms.status, static_cast<long>(window), 1 | 2, 0, 0,
                            static_cast<long>(atoms.actionCopy));
                ++positions_;
            } else if (message.message_type == atoms.drop) {
                Drop drop;
                for (Atom type : types) drop.offered.push_back(atomName(d, type));
                Atom wanted = types.empty() ? None : types.front();
                for (Atom type : types)
                    if (type == atoms.uriList) wanted = type;
                bool got = false;
                if (wanted != None) {
                    drop.type = atomName(d, wanted);
                    XConvertSelection(d, atoms.selection, wanted, atoms.data, window, static_cast<Time>(message.data.l[2]));
                    XFlush(d);
                    Atom property = None;
                    const bool notified = pump(d, Clock::now() + std::chrono::seconds(15), [&](XEvent& reply) {
                        if (reply.type != SelectionNotify || reply.xselection.requestor != window) return false;
                        property = reply.xselection.property;
                        return true;
                    }, &stop_);
                    if (notified && property != None) {
                        if (auto bytes = takeProperty(d, atoms, window, property)) {
                            drop.data = std::move(*bytes);
                            got = true;
                        }
                    }
                }
                if (got && wanted == atoms.uriList) {
                    std::istringstream lines(drop.data);
                    std::string line;
                    while (std::getline(lines, line)) {
                        if (!line.empty() && line.back() == '\r') line.pop_back();
                        if (line.empty() || line.front() == '#') continue;
                        const QUrl url = QUrl::fromEncoded(QByteArray::fromStdString(line));
                        if (url.isLocalFile()) drop.files.push_back(url.toLocalFile().toStdString());
                    }
                }
                sendMessage(d, source, source, atoms.finished, static_cast<long>(window), got ? 1 : 0,
                            got ? static_cast<long>(atoms.actionCopy) : 0, 0, 0);
                types.clear();
                {
                    std::lock_guard lock(mutex_);
                    drops_.push_back(std::move(drop));
                }
                changed_.notify_all();
            } else if (message.message_type == atoms.leave) {
                types.clear();
            }
            return false;
        }, &stop_);
    }
    XDestroyWindow(d, window);
    XCloseDisplay(d);
}

}  // namespace tandril::test
