#include "platform/display/X11DisplaySystem.h"
#include "platform/common/X11Open.h"
#include "platform/common/AtomicFile.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace tandril::display {
namespace {

// Xlib reports protocol errors to one process-wide handler; a display that vanishes between two
// requests gives BadRROutput or BadRRCrtc, which we record and treat as "gone" instead of exiting.
std::atomic<int> lastXError{0};
int recordXError(::Display*, XErrorEvent* event) {
    lastXError = event->error_code;
    return 0;
}

struct OutputState {
    RROutput id = 0;
    std::string name;
    bool connected = false;
    RRCrtc crtc = 0;
    std::vector<RRMode> modes;
    std::vector<RRCrtc> possible;
    bool virtualMarker = false;  // once used for a virtual display
};

struct CrtcState {
    RRCrtc id = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0;
    RRMode mode = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
};

struct ModeState {
    unsigned width = 0, height = 0;
    double refresh = 0;
};

struct State {
    bool ok = false;
    Time timestamp = CurrentTime;
    std::vector<OutputState> outputs;
    std::map<RRCrtc, CrtcState> crtcs;
    std::map<RRMode, ModeState> modes;
    RROutput primary = 0;

    const OutputState* output(DisplayID id) const {
        for (const auto& o : outputs)
            if (o.id == id) return &o;
        return nullptr;
    }
    const CrtcState* crtcOf(DisplayID id) const {
        const auto* o = output(id);
        if (!o || !o->crtc) return nullptr;
        auto it = crtcs.find(o->crtc);
        return it == crtcs.end() || !it->second.mode ? nullptr : &it->second;
    }
    // A released virtual display's output stays "connected" in some drivers; it is gone for us.
    bool online(const OutputState& o) const { return (o.connected && !o.virtualMarker) || crtcOf(o.id); }
    DisplayID main() const {
        if (primary && crtcOf(primary)) return static_cast<DisplayID>(primary);
        for (const auto& o : outputs)
            if (crtcOf(o.id)) return static_cast<DisplayID>(o.id);
        return 0;
    }
    std::pair<int, int> origin() const {
        const auto* c = crtcOf(main());
        return c ? std::pair{c->x, c->y} : std::pair{0, 0};
    }
};

double refreshOf(const XRRModeInfo& info) {
    double v = info.vTotal;
    if (info.modeFlags & RR_DoubleScan) v *= 2;
    if (info.modeFlags & RR_Interlace) v /= 2;
    if (info.hTotal == 0 || v == 0) return 0;
    return static_cast<double>(info.dotClock) / (static_cast<double>(info.hTotal) * v);
}

bool rotated(Rotation rotation) { return rotation & (RR_Rotate_90 | RR_Rotate_270); }

// The screen's size as the server has it now: Xlib's DisplayWidth keeps the size of when the
// connection opened, and a size we or others set since would be undone by a resize made from it.
std::pair<int, int> rootSize(::Display* dpy, Window root) {
    Window parent = 0;
    int x = 0, y = 0;
    unsigned width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(dpy, root, &parent, &x, &y, &width, &height, &border, &depth)) return {0, 0};
    return {static_cast<int>(width), static_cast<int>(height)};
}

class X11Configuration;

}  // namespace

struct X11DisplaySystem::Impl {
    ::Display* display = nullptr;
    Window root = 0;
    Atom edidAtom = 0;
    Atom iccAtom = 0;
    Atom markerAtom = 0;
    Atom ownerAtom = 0;
    std::recursive_mutex lock;
    // The state as last read for geometry(), with the server's CRTC set and configuration times then.
    std::optional<State> geometryState;
    Time geometrySet = CurrentTime, geometryConfig = CurrentTime;

    ~Impl() {
        if (display) XCloseDisplay(display);
    }

    // The outputs' CRTCs and their rectangles, for questions asked on every input event and every
    // captured frame: one request, and the whole state read again only once a CRTC was set or the
    // outputs changed since (each bumps one of the two times). Output properties may be stale.
    State geometry() {
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
        if (!resources) return State{};
        const Time set = resources->timestamp, config = resources->configTimestamp;
        XRRFreeScreenResources(resources);
        if (!geometryState || set != geometrySet || config != geometryConfig) {
            State fresh = read();
            if (!fresh.ok) return fresh;
            geometryState = std::move(fresh);
            geometrySet = set;
            geometryConfig = config;
        }
        return *geometryState;
    }

    State read() {
        State state;
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
        if (!resources) return state;
        state.ok = true;
        state.timestamp = resources->configTimestamp;
        state.primary = XRRGetOutputPrimary(display, root);
        for (int i = 0; i < resources->nmode; ++i) {
            const XRRModeInfo& info = resources->modes[i];
            state.modes[info.id] = {info.width, info.height, refreshOf(info)};
        }
        for (int i = 0; i < resources->ncrtc; ++i) {
            XRRCrtcInfo* info = XRRGetCrtcInfo(display, resources, resources->crtcs[i]);
            if (!info) continue;
            CrtcState crtc{resources->crtcs[i], info->x, info->y, info->width, info->height, info->mode, info->rotation,
                           std::vector<RROutput>(info->outputs, info->outputs + info->noutput)};
            state.crtcs[crtc.id] = crtc;
            XRRFreeCrtcInfo(info);
        }
        for (int i = 0; i < resources->noutput; ++i) {
            XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
            if (!info) continue;
            OutputState output;
            output.id = resources->outputs[i];
            output.name.assign(info->name, static_cast<std::size_t>(info->nameLen));
            output.connected = info->connection == RR_Connected;
            output.crtc = info->crtc;
            output.modes.assign(info->modes, info->modes + info->nmode);
            output.possible.assign(info->crtcs, info->crtcs + info->ncrtc);
            if (output.connected && !output.crtc) output.virtualMarker = hasProperty(output.id, markerAtom);
            state.outputs.push_back(std::move(output));
            XRRFreeOutputInfo(info);
        }
        XRRFreeScreenResources(resources);
        return state;
    }

    Bytes property(RROutput output, Atom atom) {
        Bytes bytes;
        if (!atom) return bytes;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XRRGetOutputProperty(display, output, atom, 0, 16 * 1024 * 1024 / 4 + 1, False, False, AnyPropertyType,
                                 &type, &format, &count, &after, &data) == Success &&
            data && format == 8)
            bytes.assign(data, data + count);
        if (data) XFree(data);
        return bytes;
    }

    bool hasProperty(RROutput output, Atom atom) {
        if (!atom) return false;
        int count = 0;
        Atom* atoms = XRRListOutputProperties(display, output, &count);
        const bool found = atoms && std::find(atoms, atoms + count, atom) != atoms + count;
        if (atoms) XFree(atoms);
        return found;
    }

    std::vector<long> longs(RROutput output, Atom atom) {
        std::vector<long> values;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XRRGetOutputProperty(display, output, atom, 0, 16, False, False, XA_INTEGER, &type, &format, &count, &after,
                                 &data) == Success &&
            data && format == 32) {
            const long* v = reinterpret_cast<const long*>(data);
            values.assign(v, v + count);
        }
        if (data) XFree(data);
        return values;
    }

    Bytes rootProperty(const std::string& name) {
        Bytes bytes;
        const Atom atom = XInternAtom(display, name.c_str(), True);
        if (!atom) return bytes;
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display, root, atom, 0, 16 * 1024 * 1024 / 4 + 1, False, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data && format == 8)
            bytes.assign(data, data + count);
        if (data) XFree(data);
        return bytes;
    }

    Bytes edid(DisplayID id) { return property(id, edidAtom); }

    Mode modeFrom(const State& state, RRMode handle, Rotation rotation) const {
        Mode mode;
        auto it = state.modes.find(handle);
        if (it == state.modes.end()) return mode;
        mode.pixelWidth = it->second.width;
        mode.pixelHeight = it->second.height;
        mode.logicalWidth = rotated(rotation) ? it->second.height : it->second.width;
        mode.logicalHeight = rotated(rotation) ? it->second.width : it->second.height;
        mode.refreshHz = it->second.refresh;
        mode.handle = handle;
        return mode;
    }

    // The display a mirror set follows: the main display when it is in the set, else the first listed.
    DisplayID mirrorLead(const State& state, DisplayID id) const {
        auto set = mirrorSet(state, id);
        if (set.empty()) return 0;
        const DisplayID main = state.main();
        return std::find(set.begin(), set.end(), main) != set.end() ? main : set.front();
    }

    // The displays showing the same picture as `id` (same place and size), `id` included, in list order.
    std::vector<DisplayID> mirrorSet(const State& state, DisplayID id) const {
        std::vector<DisplayID> set;
        const CrtcState* mine = state.crtcOf(id);
        if (!mine) return set;
        for (const auto& o : state.outputs) {
            const CrtcState* c = state.crtcOf(o.id);
            if (c && c->x == mine->x && c->y == mine->y && c->width == mine->width && c->height == mine->height)
                set.push_back(static_cast<DisplayID>(o.id));
        }
        return set;
    }
};

namespace {

class X11Configuration final : public Configuration {
public:
    explicit X11Configuration(X11DisplaySystem::Impl& impl) : impl_(impl) {}

    int unmirror(DisplayID display) override { return request(display).unmirror = true, 0; }
    int setMode(DisplayID display, const Mode& mode) override {
        if (!mode.handle) return BadValue;
        return request(display).mode = static_cast<RRMode>(mode.handle), 0;
    }
    int setOrigin(DisplayID display, std::int32_t x, std::int32_t y) override {
        return request(display).origin = std::pair{x, y}, 0;
    }
    void cancel() override { requests_.clear(); }

    int complete(Scope) override {
        std::lock_guard guard(impl_.lock);
        ::Display* dpy = impl_.display;
        State state = impl_.read();
        if (!state.ok) return BadImplementation;
        const auto [originX, originY] = state.origin();

        // The wanted place of every active CRTC, in root coordinates.
        struct Target {
            RRCrtc crtc;
            int x, y;
            RRMode mode;
            Rotation rotation;
            std::vector<RROutput> outputs;
        };
        std::map<RRCrtc, Target> targets;
        for (const auto& [id, c] : state.crtcs)
            if (c.mode) targets[id] = {id, c.x, c.y, c.mode, c.rotation, c.outputs};

        for (const auto& [display, change] : requests_) {
            const OutputState* output = state.output(display);
            const CrtcState* crtc = state.crtcOf(display);
            if (!output || !crtc) return BadMatch;
            RRCrtc target = crtc->id;
            // Only a display that mirrors another moves; the set's lead keeps its place.
            if (change.unmirror && mirrored(state, display) && lead(state, display) != display) {
                // Give the output a CRTC of its own, beside everything else.
                int right = 0;
                for (const auto& [id, t] : targets) right = std::max(right, t.x + static_cast<int>(extent(state, t).first));
                if (crtc->outputs.size() > 1) {
                    auto& shared = targets[crtc->id];
                    shared.outputs.erase(std::remove(shared.outputs.begin(), shared.outputs.end(), output->id),
                                         shared.outputs.end());
                    target = 0;
                    for (RRCrtc candidate : output->possible)
                        if (!targets.count(candidate)) {
                            target = candidate;
                            break;
                        }
                    if (!target) return BadMatch;
                    targets[target] = {target, right, crtc->y, crtc->mode, crtc->rotation, {output->id}};
                } else {
                    targets[target].x = right;
                }
            }
            if (change.mode) {
                if (std::find(output->modes.begin(), output->modes.end(), *change.mode) == output->modes.end())
                    return BadMatch;
                targets[target].mode = *change.mode;
            }
            if (change.origin) {
                targets[target].x = change.origin->first + originX;
                targets[target].y = change.origin->second + originY;
            }
        }

        // X has no negative root coordinates: shift everything so the top-left-most display is at 0.
        int minX = INT32_MAX, minY = INT32_MAX, maxX = 0, maxY = 0;
        for (const auto& [id, t] : targets) {
            minX = std::min(minX, t.x);
            minY = std::min(minY, t.y);
        }
        if (targets.empty()) minX = minY = 0;
        for (auto& [id, t] : targets) {
            t.x -= minX;
            t.y -= minY;
            const auto [w, h] = extent(state, t);
            maxX = std::max(maxX, t.x + static_cast<int>(w));
            maxY = std::max(maxY, t.y + static_cast<int>(h));
        }

        int minW = 0, minH = 0, maxW = 0, maxH = 0;
        XRRGetScreenSizeRange(dpy, impl_.root, &minW, &minH, &maxW, &maxH);
        if (maxX > maxW || maxY > maxH) return BadValue;
        const auto [currentW, currentH] = rootSize(dpy, impl_.root);
        auto setSize = [&](int w, int h) {
            w = std::max(w, minW);
            h = std::max(h, minH);
            const double dpi = 96.0 / 25.4;
            XRRSetScreenSize(dpy, impl_.root, w, h, static_cast<int>(w / dpi), static_cast<int>(h / dpi));
        };

        lastXError = 0;
        XGrabServer(dpy);
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, impl_.root);
        int failure = 0;
        if (!resources) failure = BadImplementation;
        // Grow first so that every CRTC fits while it moves, set each CRTC, then shrink to fit. A
        // new screen size is a new configuration: the CRTCs are set against resources read after it.
        if (!failure) {
            setSize(std::max(currentW, maxX), std::max(currentH, maxY));
            XRRFreeScreenResources(resources);
            resources = XRRGetScreenResourcesCurrent(dpy, impl_.root);
            if (!resources) failure = BadImplementation;
        }
        for (auto& [id, t] : targets) {
            if (failure) break;
            const CrtcState* before = state.crtcs.count(id) ? &state.crtcs.at(id) : nullptr;
            if (before && before->mode == t.mode && before->x == t.x && before->y == t.y && before->outputs == t.outputs)
                continue;
            if (t.outputs.empty()) {
                if (XRRSetCrtcConfig(dpy, resources, id, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0) != RRSetConfigSuccess)
                    failure = BadImplementation;
                continue;
            }
            if (XRRSetCrtcConfig(dpy, resources, id, CurrentTime, t.x, t.y, t.mode, t.rotation, t.outputs.data(),
                                 static_cast<int>(t.outputs.size())) != RRSetConfigSuccess)
                failure = BadImplementation;
        }
        if (!failure) setSize(maxX, maxY);
        if (resources) XRRFreeScreenResources(resources);
        XUngrabServer(dpy);
        XSync(dpy, False);
        if (!failure && lastXError) failure = lastXError;
        requests_.clear();
        return failure;
    }

private:
    struct Change {
        bool unmirror = false;
        std::optional<RRMode> mode;
        std::optional<std::pair<int, int>> origin;
    };

    template <typename T>
    std::pair<unsigned, unsigned> extent(const State& state, const T& target) const {
        auto it = state.modes.find(target.mode);
        if (it == state.modes.end()) return {0, 0};
        return rotated(target.rotation) ? std::pair{it->second.height, it->second.width}
                                        : std::pair{it->second.width, it->second.height};
    }

    bool mirrored(const State& state, DisplayID display) const { return impl_.mirrorSet(state, display).size() > 1; }
    DisplayID lead(const State& state, DisplayID display) const { return impl_.mirrorLead(state, display); }

    Change& request(DisplayID display) { return requests_[display]; }

    X11DisplaySystem::Impl& impl_;
    std::map<DisplayID, Change> requests_;
};

}  // namespace

void prepareX11Threads() { XInitThreads(); }

std::unique_ptr<X11DisplaySystem> X11DisplaySystem::open(const std::optional<std::string>& name) {
    XSetErrorHandler(recordXError);
    auto impl = std::make_unique<Impl>();
    impl->display = x11::open(name ? name->c_str() : nullptr, XOpenDisplay);
    if (!impl->display) return nullptr;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XRRQueryExtension(impl->display, &eventBase, &errorBase) || !XRRQueryVersion(impl->display, &major, &minor) ||
        major < 1 || (major == 1 && minor < 3))
        return nullptr;
    impl->root = DefaultRootWindow(impl->display);
    impl->edidAtom = XInternAtom(impl->display, RR_PROPERTY_RANDR_EDID, True);
    impl->iccAtom = XInternAtom(impl->display, "_ICC_PROFILE", True);
    impl->markerAtom = XInternAtom(impl->display, "_TANDRIL_VIRTUAL_DISPLAY", False);
    impl->ownerAtom = XInternAtom(impl->display, "_TANDRIL_VIRTUAL_OWNER", False);
    return std::unique_ptr<X11DisplaySystem>(new X11DisplaySystem(std::move(impl)));
}

X11DisplaySystem::X11DisplaySystem(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11DisplaySystem::~X11DisplaySystem() = default;

DisplayList X11DisplaySystem::onlineDisplays(std::size_t capacity) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->read();
    DisplayList list;
    if (!state.ok) return {BadImplementation, {}};
    for (const auto& o : state.outputs)
        if (state.online(o) && list.ids.size() < capacity) list.ids.push_back(static_cast<DisplayID>(o.id));
    return list;
}

DisplayList X11DisplaySystem::activeDisplays(std::size_t capacity) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->read();
    DisplayList list;
    if (!state.ok) return {BadImplementation, {}};
    for (const auto& o : state.outputs)
        if (state.crtcOf(o.id) && list.ids.size() < capacity) list.ids.push_back(static_cast<DisplayID>(o.id));
    return list;
}

DisplayID X11DisplaySystem::mainDisplay() {
    std::lock_guard guard(impl_->lock);
    return impl_->read().main();
}

std::uint32_t X11DisplaySystem::vendorNumber(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    auto identity = parseEdid(impl_->edid(display));
    return identity ? identity->vendor : 0;
}

std::uint32_t X11DisplaySystem::modelNumber(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    auto identity = parseEdid(impl_->edid(display));
    return identity ? identity->model : 0;
}

std::uint32_t X11DisplaySystem::serialNumber(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    auto identity = parseEdid(impl_->edid(display));
    return identity ? identity->serial : 0;
}

std::optional<std::string> X11DisplaySystem::uuid(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->read();
    const OutputState* output = state.output(display);
    if (!output || !state.online(*output)) return std::nullopt;
    return stableDisplayUUID(impl_->edid(display), output->name);
}

std::optional<Mode> X11DisplaySystem::currentMode(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->read();
    const CrtcState* crtc = state.crtcOf(display);
    if (!crtc || !state.modes.count(crtc->mode)) return std::nullopt;
    return impl_->modeFrom(state, crtc->mode, crtc->rotation);
}

std::vector<Mode> X11DisplaySystem::modes(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->read();
    std::vector<Mode> list;
    const OutputState* output = state.output(display);
    if (!output) return list;
    const CrtcState* crtc = state.crtcOf(display);
    for (RRMode mode : output->modes) list.push_back(impl_->modeFrom(state, mode, crtc ? crtc->rotation : RR_Rotate_0));
    return list;
}

Rect X11DisplaySystem::bounds(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->read();
    const CrtcState* crtc = state.crtcOf(display);
    if (!crtc) return {};
    const auto [x, y] = state.origin();
    return {static_cast<double>(crtc->x - x), static_cast<double>(crtc->y - y), static_cast<double>(crtc->width),
            static_cast<double>(crtc->height)};
}

Rect X11DisplaySystem::rootBounds(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->geometry();
    const CrtcState* crtc = state.crtcOf(display);
    if (!crtc) return {};
    return {static_cast<double>(crtc->x), static_cast<double>(crtc->y), static_cast<double>(crtc->width),
            static_cast<double>(crtc->height)};
}

DisplayID X11DisplaySystem::mirrorsDisplay(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->read();
    if (impl_->mirrorSet(state, display).size() < 2) return 0;
    const DisplayID lead = impl_->mirrorLead(state, display);
    return lead == display ? 0 : lead;
}

bool X11DisplaySystem::inMirrorSet(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    return impl_->mirrorSet(impl_->read(), display).size() > 1;
}

bool X11DisplaySystem::builtin(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->read();
    const OutputState* output = state.output(display);
    if (!output) return false;
    for (const char* prefix : {"eDP", "LVDS", "DSI"})
        if (output->name.rfind(prefix, 0) == 0) return true;
    return false;
}

bool X11DisplaySystem::active(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    return impl_->read().crtcOf(display) != nullptr;
}

std::optional<ColorProfile> X11DisplaySystem::profile(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->read();
    const OutputState* output = state.output(display);
    if (!output) return std::nullopt;
    Bytes bytes = impl_->property(display, impl_->iccAtom);
    if (bytes.empty()) {
        // The screen-wide properties are numbered by the active displays' order.
        std::size_t index = 0;
        for (const auto& o : state.outputs) {
            if (o.id == output->id) break;
            if (state.crtcOf(o.id)) ++index;
        }
        if (state.crtcOf(display)) bytes = impl_->rootProperty(index == 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(index));
    }
    if (bytes.empty()) bytes = defaultSrgbProfile();
    ColorProfile profile;
    profile.description = iccDescription(bytes);
    profile.data = std::move(bytes);
    return profile;
}

std::uint32_t X11DisplaySystem::gammaCapacity(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    State state = impl_->read();
    const CrtcState* crtc = state.crtcOf(display);
    if (!crtc) return 0;
    lastXError = 0;
    const int size = XRRGetCrtcGammaSize(impl_->display, crtc->id);
    return size > 0 && !lastXError ? static_cast<std::uint32_t>(size) : 0;
}

GammaTable X11DisplaySystem::gamma(DisplayID display, std::uint32_t capacity) {
    std::lock_guard guard(impl_->lock);
    GammaTable table;
    State state = impl_->read();
    const CrtcState* crtc = state.crtcOf(display);
    if (!crtc) return {BadMatch, 0, {}, {}, {}};
    lastXError = 0;
    XRRCrtcGamma* gamma = XRRGetCrtcGamma(impl_->display, crtc->id);
    if (!gamma || lastXError) {
        if (gamma) XRRFreeGamma(gamma);
        return {lastXError ? lastXError.load() : BadImplementation, 0, {}, {}, {}};
    }
    table.samples = static_cast<std::uint32_t>(std::max(0, gamma->size));
    const std::uint32_t n = std::min(table.samples, capacity);
    for (std::uint32_t i = 0; i < n; ++i) {
        table.red.push_back(gamma->red[i] / 65535.0f);
        table.green.push_back(gamma->green[i] / 65535.0f);
        table.blue.push_back(gamma->blue[i] / 65535.0f);
    }
    XRRFreeGamma(gamma);
    return table;
}

std::optional<double> X11DisplaySystem::edrHeadroom(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    if (!impl_->read().crtcOf(display)) return std::nullopt;
    return 1.0;  // an SDR display: no headroom above reference white
}

bool X11DisplaySystem::hasHdrFunction(HdrFunction) { return true; }
bool X11DisplaySystem::hdrSupported(DisplayID) { return false; }
bool X11DisplaySystem::hdrEnabled(DisplayID) { return false; }
int X11DisplaySystem::setHdr(DisplayID, bool) { return BadImplementation; }

std::unique_ptr<Configuration> X11DisplaySystem::beginConfiguration() {
    return std::make_unique<X11Configuration>(*impl_);
}

}  // namespace tandril::display

namespace tandril::display {
namespace {

constexpr const char* modePrefix = "tandril-virtual-";

// This process's start time in clock ticks since boot (field 22 of /proc/PID/stat); 0 when unknown,
// as when the process is gone or goes while it is read (a read then fails, which a stream's buffer
// would throw).
long processStart(long pid) {
    const auto read = files::readSmallFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!read) return 0;
    const std::string& text = *read;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i)
        if (i == 22) return std::strtol(field.c_str(), nullptr, 10);
    return 0;
}

}  // namespace

Bytes X11DisplaySystem::virtualDisplayEdid(const VirtualDisplayRequest& wanted) {
    Bytes edid(128, 0);
    const std::uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::copy(header, header + 8, edid.begin());
    edid[8] = static_cast<std::uint8_t>(wanted.vendor >> 8);
    edid[9] = static_cast<std::uint8_t>(wanted.vendor);
    edid[10] = static_cast<std::uint8_t>(wanted.product);
    edid[11] = static_cast<std::uint8_t>(wanted.product >> 8);
    for (int i = 0; i < 4; ++i) edid[12 + i] = static_cast<std::uint8_t>(wanted.serial >> (8 * i));
    edid[16] = 1;     // week
    edid[17] = 34;    // 2024
    edid[18] = 1;     // EDID 1.4
    edid[19] = 4;
    edid[20] = 0xA5;  // digital, 8 bits per colour, DisplayPort
    edid[24] = 0x06;  // RGB 4:4:4, preferred timing is native
    // Descriptors: a monitor name, the rest unused.
    for (int d = 0; d < 4; ++d) {
        const std::size_t at = 54 + 18 * static_cast<std::size_t>(d);
        edid[at + 3] = d == 0 ? 0xFC : 0x10;
        if (d == 0) {
            // EDID names are ASCII: each other character (the em dash of "Tandril — ") is a hyphen.
            std::string name;
            for (unsigned char c : wanted.name) {
                if (name.size() == 13) break;
                if (c >= 0x20 && c < 0x7F) name += static_cast<char>(c);
                else if (c >= 0xC0) name += '-';
            }
            for (std::size_t i = 0; i < 13; ++i)
                edid[at + 5 + i] = i < name.size() ? static_cast<std::uint8_t>(name[i]) : (i == name.size() ? 0x0A : 0x20);
        }
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + edid[i]);
    edid[127] = static_cast<std::uint8_t>(0x100 - sum);
    return edid;
}

namespace {

// A reduced-blanking timing; the server only needs it to be consistent. `name` must outlive it.
XRRModeInfo modeInfo(unsigned w, unsigned h, double refreshHz, const std::string& name) {
    XRRModeInfo info{};
    info.width = w;
    info.height = h;
    info.hSyncStart = w + 48;
    info.hSyncEnd = w + 80;
    info.hTotal = w + 160;
    info.vSyncStart = h + 3;
    info.vSyncEnd = h + 8;
    info.vTotal = h + 31;
    info.dotClock = static_cast<unsigned long>(std::llround(static_cast<double>(info.hTotal) * info.vTotal * refreshHz));
    info.name = const_cast<char*>(name.c_str());
    info.nameLength = static_cast<unsigned>(name.size());
    info.modeFlags = RR_HSyncPositive | RR_VSyncPositive;
    return info;
}

}  // namespace

std::optional<DisplayID> X11DisplaySystem::createVirtualDisplay(const VirtualDisplayRequest& wanted, int& error) {
    std::lock_guard guard(impl_->lock);
    ::Display* dpy = impl_->display;
    error = 0;
    if (wanted.pixelWidth == 0 || wanted.pixelHeight == 0 || wanted.pixelWidth > 16384 || wanted.pixelHeight > 16384 ||
        !(wanted.refreshHz > 0 && wanted.refreshHz <= 1000)) {
        error = BadValue;
        return std::nullopt;
    }
    State state = impl_->read();
    if (!state.ok) {
        error = BadImplementation;
        return std::nullopt;
    }
    // An output nobody drives or lists as connected, or one of ours that was released.
    const OutputState* output = nullptr;
    for (const auto& o : state.outputs) {
        if (o.crtc) continue;
        if (!o.connected || (o.virtualMarker && impl_->longs(o.id, impl_->ownerAtom).empty())) {
            output = &o;
            break;
        }
    }
    RRCrtc crtc = 0;
    if (output)
        for (RRCrtc candidate : output->possible) {
            auto it = state.crtcs.find(candidate);
            if (it != state.crtcs.end() && !it->second.mode && it->second.outputs.empty()) {
                crtc = candidate;
                break;
            }
        }
    if (!output || !crtc) {
        error = BadAlloc;
        return std::nullopt;
    }
    int right = 0, minW = 0, minH = 0, maxW = 0, maxH = 0;
    for (const auto& [id, c] : state.crtcs)
        if (c.mode) right = std::max(right, c.x + static_cast<int>(c.width));
    XRRGetScreenSizeRange(dpy, impl_->root, &minW, &minH, &maxW, &maxH);
    const auto [currentW, currentH] = rootSize(dpy, impl_->root);
    const int newW = std::max(currentW, right + static_cast<int>(wanted.pixelWidth));
    const int newH = std::max(currentH, static_cast<int>(wanted.pixelHeight));
    if (newW > maxW || newH > maxH) {
        error = BadValue;
        return std::nullopt;
    }

    const std::string name = modePrefix + std::to_string(wanted.serial) + "-" + std::to_string(wanted.pixelWidth) + "x" +
                             std::to_string(wanted.pixelHeight);
    XRRModeInfo info = modeInfo(wanted.pixelWidth, wanted.pixelHeight, wanted.refreshHz, name);

    lastXError = 0;
    XGrabServer(dpy);
    const RRMode mode = XRRCreateMode(dpy, impl_->root, &info);
    XSync(dpy, False);
    int failure = lastXError.load();
    if (!failure && mode) {
        XRRAddOutputMode(dpy, output->id, mode);
        const Bytes edid = virtualDisplayEdid(wanted);
        const Atom edidAtom = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, False);
        XRRChangeOutputProperty(dpy, output->id, edidAtom, XA_INTEGER, 8, PropModeReplace, edid.data(),
                                static_cast<int>(edid.size()));
        const long marker = 1;
        XRRChangeOutputProperty(dpy, output->id, impl_->markerAtom, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&marker), 1);
        const long owner[2] = {static_cast<long>(::getpid()), processStart(::getpid())};
        XRRChangeOutputProperty(dpy, output->id, impl_->ownerAtom, XA_INTEGER, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(owner), 2);
        const double mm = 25.4 / 96.0;
        XRRSetScreenSize(dpy, impl_->root, newW, newH, static_cast<int>(newW * mm), static_cast<int>(newH * mm));
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, impl_->root);
        RROutput outputs[1] = {output->id};
        if (!resources ||
            XRRSetCrtcConfig(dpy, resources, crtc, CurrentTime, right, 0, mode, RR_Rotate_0, outputs, 1) != RRSetConfigSuccess)
            failure = BadMatch;
        if (resources) XRRFreeScreenResources(resources);
        XSync(dpy, False);
        if (!failure) failure = lastXError.load();
    } else if (!failure) {
        failure = BadAlloc;
    }
    XUngrabServer(dpy);
    XSync(dpy, False);
    const DisplayID id = static_cast<DisplayID>(output->id);
    if (failure) {
        error = failure;
        releaseVirtualDisplay(id);  // nothing stays driven, no mode stays behind
        return std::nullopt;
    }
    return id;
}

int X11DisplaySystem::resizeVirtualDisplay(DisplayID display, std::uint32_t pixelWidth, std::uint32_t pixelHeight,
                                           double refreshHz) {
    std::lock_guard guard(impl_->lock);
    ::Display* dpy = impl_->display;
    if (pixelWidth == 0 || pixelHeight == 0 || pixelWidth > 16384 || pixelHeight > 16384 || !(refreshHz > 0 && refreshHz <= 1000))
        return BadValue;
    State state = impl_->read();
    if (!state.ok) return BadImplementation;
    const OutputState* output = state.output(display);
    if (!output || !output->crtc || !impl_->hasProperty(output->id, impl_->ownerAtom)) return BadMatch;
    const CrtcState& crtc = state.crtcs.at(output->crtc);
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    XRRGetScreenSizeRange(dpy, impl_->root, &minW, &minH, &maxW, &maxH);
    // The screen grows to hold the new size at the same origin (and shrinks to what is driven after).
    int needW = crtc.x + static_cast<int>(pixelWidth), needH = crtc.y + static_cast<int>(pixelHeight);
    for (const auto& [id, c] : state.crtcs)
        if (c.mode && id != output->crtc) {
            needW = std::max(needW, c.x + static_cast<int>(c.width));
            needH = std::max(needH, c.y + static_cast<int>(c.height));
        }
    if (needW > maxW || needH > maxH) return BadValue;
    const auto [currentW, currentH] = rootSize(dpy, impl_->root);
    const RRMode previous = crtc.mode;
    const std::string name = modePrefix + std::to_string(display) + "-" + std::to_string(pixelWidth) + "x" +
                             std::to_string(pixelHeight) + "-" + std::to_string(previous);
    XRRModeInfo info = modeInfo(pixelWidth, pixelHeight, refreshHz, name);
    const double mm = 25.4 / 96.0;
    lastXError = 0;
    XGrabServer(dpy);
    const RRMode mode = XRRCreateMode(dpy, impl_->root, &info);
    XSync(dpy, False);
    int failure = lastXError.load();
    if (!failure && mode) {
        XRRAddOutputMode(dpy, output->id, mode);
        const int growW = std::max(currentW, needW), growH = std::max(currentH, needH);
        if (growW != currentW || growH != currentH)
            XRRSetScreenSize(dpy, impl_->root, growW, growH, static_cast<int>(growW * mm), static_cast<int>(growH * mm));
        XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, impl_->root);
        RROutput outputs[1] = {output->id};
        if (!resources || XRRSetCrtcConfig(dpy, resources, output->crtc, CurrentTime, crtc.x, crtc.y, mode, crtc.rotation,
                                           outputs, 1) != RRSetConfigSuccess)
            failure = BadMatch;
        if (resources) XRRFreeScreenResources(resources);
        XSync(dpy, False);
        if (!failure) failure = lastXError.load();
        // The mode that lost: the old one after a switch, the new one after a refusal.
        const RRMode unused = failure ? mode : previous;
        lastXError = 0;
        XRRDeleteOutputMode(dpy, output->id, unused);
        XRRDestroyMode(dpy, unused);
        if (!failure) {
            const int w = std::max(needW, minW), h = std::max(needH, minH);
            if (w != growW || h != growH)
                XRRSetScreenSize(dpy, impl_->root, w, h, static_cast<int>(w * mm), static_cast<int>(h * mm));
        }
        XSync(dpy, False);
        lastXError = 0;
    } else if (!failure) {
        failure = BadAlloc;
    }
    XUngrabServer(dpy);
    XSync(dpy, False);
    return failure;
}

int X11DisplaySystem::releaseVirtualDisplay(DisplayID display) {
    std::lock_guard guard(impl_->lock);
    ::Display* dpy = impl_->display;
    State state = impl_->read();
    if (!state.ok) return BadImplementation;
    const OutputState* output = state.output(display);
    if (!output || !impl_->hasProperty(output->id, impl_->markerAtom)) return BadMatch;
    lastXError = 0;
    XGrabServer(dpy);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(dpy, impl_->root);
    int failure = resources ? 0 : BadImplementation;
    if (resources && output->crtc &&
        XRRSetCrtcConfig(dpy, resources, output->crtc, CurrentTime, 0, 0, None, RR_Rotate_0, nullptr, 0) != RRSetConfigSuccess)
        failure = BadImplementation;
    // Our modes: deleted from the output and destroyed.
    if (resources)
        for (int i = 0; i < resources->nmode; ++i) {
            const XRRModeInfo& info = resources->modes[i];
            const std::string modeName(info.name, info.nameLength);
            if (modeName.rfind(modePrefix, 0) != 0) continue;
            if (std::find(output->modes.begin(), output->modes.end(), info.id) == output->modes.end()) continue;
            XRRDeleteOutputMode(dpy, output->id, info.id);
            XRRDestroyMode(dpy, info.id);
        }
    XRRDeleteOutputProperty(dpy, output->id, impl_->ownerAtom);
    // The other displays moved right or down when ours went left of or above them (X has no
    // negative root pixels): they go back to the top-left corner, then the screen shrinks to what
    // is still driven.
    int minX = INT32_MAX, minY = INT32_MAX;
    for (const auto& [id, c] : state.crtcs)
        if (c.mode && id != output->crtc) {
            minX = std::min(minX, c.x);
            minY = std::min(minY, c.y);
        }
    if (resources && !failure && minX != INT32_MAX && (minX > 0 || minY > 0))
        for (const auto& [id, c] : state.crtcs) {
            if (!c.mode || id == output->crtc) continue;
            auto outputs = c.outputs;
            if (XRRSetCrtcConfig(dpy, resources, id, CurrentTime, c.x - minX, c.y - minY, c.mode, c.rotation, outputs.data(),
                                 static_cast<int>(outputs.size())) != RRSetConfigSuccess)
                failure = BadImplementation;
        }
    if (minX == INT32_MAX || failure) minX = minY = 0;
    int maxX = 0, maxY = 0, minW = 0, minH = 0, maxW = 0, maxH = 0;
    for (const auto& [id, c] : state.crtcs)
        if (c.mode && id != output->crtc) {
            maxX = std::max(maxX, c.x - minX + static_cast<int>(c.width));
            maxY = std::max(maxY, c.y - minY + static_cast<int>(c.height));
        }
    XRRGetScreenSizeRange(dpy, impl_->root, &minW, &minH, &maxW, &maxH);
    if (maxX > 0 && maxY > 0) {
        const double mm = 25.4 / 96.0;
        const int w = std::max(maxX, minW), h = std::max(maxY, minH);
        XRRSetScreenSize(dpy, impl_->root, w, h, static_cast<int>(w * mm), static_cast<int>(h * mm));
    }
    if (resources) XRRFreeScreenResources(resources);
    XUngrabServer(dpy);
    XSync(dpy, False);
    return failure ? failure : lastXError.load();
}

double X11DisplaySystem::logicalScale() {
    std::lock_guard guard(impl_->lock);
    const char* resources = XResourceManagerString(impl_->display);
    if (!resources) return 1;
    std::istringstream lines{std::string(resources)};
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Xft.dpi:", 0) != 0) continue;
        char* end = nullptr;
        const double dpi = std::strtod(line.c_str() + 8, &end);
        return dpi >= 24 && dpi <= 960 ? dpi / 96.0 : 1;
    }
    return 1;
}

int X11DisplaySystem::releaseOrphanedVirtualDisplays() {
    std::vector<DisplayID> orphans;
    {
        std::lock_guard guard(impl_->lock);
        State state = impl_->read();
        for (const auto& o : state.outputs) {
            const auto owner = impl_->longs(o.id, impl_->ownerAtom);
            if (owner.size() != 2) continue;
            // Gone, or its pid now names another process.
            if (::kill(static_cast<pid_t>(owner[0]), 0) != 0 && errno == ESRCH) orphans.push_back(static_cast<DisplayID>(o.id));
            else if (processStart(owner[0]) != owner[1]) orphans.push_back(static_cast<DisplayID>(o.id));
        }
    }
    int released = 0;
    for (auto id : orphans) released += releaseVirtualDisplay(id) == 0;
    return released;
}

}  // namespace tandril::display
