#include "platform/display/MutterVirtualMonitor.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <map>
#include <optional>

#include <pipewire/pipewire.h>

#include "platform/dbus/DBusConnection.h"
#include "platform/log/Log.h"
#include "platform/pipewire/PipeWireConnection.h"

// The format builders are C macros (compound literals) that ISO C++ does not know.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <spa/buffer/meta.h>
#include <spa/param/buffers.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

namespace tandril::display {

namespace {

constexpr const char* remoteDesktop = "org.gnome.Mutter.RemoteDesktop";
constexpr const char* remoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* screenCast = "org.gnome.Mutter.ScreenCast";
constexpr const char* screenCastSession = "org.gnome.Mutter.ScreenCast.Session";
constexpr const char* screenCastStream = "org.gnome.Mutter.ScreenCast.Stream";
constexpr std::uint32_t cursorEmbedded = 1;
constexpr double inputAnswerSeconds = 5;

// The pointer's metadata with room for a square picture of it `side` pixels wide.
constexpr int cursorMetaSize(int side) { return int(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + side * side * 4; }

const Logger& monitorLog() {
    static const Logger logger("platform", "mutter-monitor");
    return logger;
}

std::string describe(const dbus::Reply& reply) {
    return reply.error ? reply.error->name + ": " + reply.error->message : "no answer";
}

std::optional<std::string> firstPath(const dbus::Reply& reply) {
    if (!reply.ok() || reply.values.empty()) return std::nullopt;
    if (const std::string* path = reply.values.front().asString()) return *path;
    return std::nullopt;
}

}  // namespace

// The answers to input events, kept apart from the monitor: the bus's thread writes them, and must
// never hold the last reference to the connection it runs on.
struct InputAnswers {
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t sent = 0, answered = 0, refused = 0;
};

struct MutterVirtualMonitor::Impl {
    std::shared_ptr<dbus::Connection> bus;
    std::shared_ptr<InputAnswers> answers = std::make_shared<InputAnswers>();
    std::string remoteSession;
    std::string castSession;
    std::string stream;
    std::vector<dbus::Handle> subscriptions;
    int width = 0, height = 0, fps = 60;

    std::unique_ptr<pipewire::PipeWireConnection> pipeWire;
    pw_stream* video = nullptr;
    spa_hook listener{};

    mutable std::mutex lock;
    std::condition_variable changed;
    std::optional<std::uint32_t> node;
    bool ended = false;
    bool streaming = false;
    bool pointerOnly = false;
    std::optional<Point> pointerAt;
    bool badChunkTold = false;
    Frame latest;

    ~Impl() {
        if (video) {
            pipewire::PipeWireConnection::Lock hold(*pipeWire);
            spa_hook_remove(&listener);
            pw_stream_destroy(video);
        }
        pipeWire.reset();
        if (bus && !remoteSession.empty()) bus->callAndWait({remoteDesktop, remoteSession, remoteDesktopSession, "Stop", {}}, 5);
        subscriptions.clear();
    }

    void end() {
        {
            std::lock_guard hold(lock);
            ended = true;
        }
        changed.notify_all();
    }

    // Sent in order on the bus's queue; the answer is read there, off the input's path.
    bool notify(const std::string& member, std::vector<dbus::Value> arguments) {
        {
            std::lock_guard hold(lock);
            if (ended) return false;
        }
        {
            std::lock_guard hold(answers->lock);
            ++answers->sent;
        }
        bus->call({remoteDesktop, remoteSession, remoteDesktopSession, member, std::move(arguments)},
                  [answers = answers, member](dbus::Reply reply) {
                      bool first = false;
                      {
                          std::lock_guard hold(answers->lock);
                          ++answers->answered;
                          if (!reply.ok()) first = answers->refused++ == 0;
                      }
                      answers->changed.notify_all();
                      // The first refusal says why; the rest are counted.
                      if (first) monitorLog().notice("the compositor refused " + member + ": " + logEscaped(describe(reply)));
                  },
                  inputAnswerSeconds);
        return true;
    }

    // The size is the reader's to choose: the compositor makes the monitor at the format agreed.
    bool connectStream(std::uint32_t target, std::string& error) {
        std::string why;
        pipeWire = pipewire::PipeWireConnection::connect("Tandril extend", &why);
        if (!pipeWire) {
            error = "no PipeWire: " + why;
            return false;
        }
        pipewire::PipeWireConnection::Lock hold(*pipeWire);
        video = pw_stream_new(pipeWire->core(), "Tandril virtual monitor",
                              pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!video) {
            error = "no PipeWire stream";
            return false;
        }
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = [](void* data, pw_stream_state, pw_stream_state state, const char*) {
                auto* self = static_cast<Impl*>(data);
                if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) self->end();
                if (state == PW_STREAM_STATE_STREAMING) {
                    std::lock_guard hold(self->lock);
                    self->streaming = true;
                }
            };
            e.param_changed = [](void* data, std::uint32_t id, const spa_pod* param) {
                if (id == SPA_PARAM_Format && param) static_cast<Impl*>(data)->formatChosen(param);
            };
            e.process = [](void* data) { static_cast<Impl*>(data)->take(); };
            return e;
        }();
        pw_stream_add_listener(video, &listener, &events, this);

        std::uint8_t storage[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const spa_rectangle size = SPA_RECTANGLE(std::uint32_t(width), std::uint32_t(height));
        const spa_fraction none = SPA_FRACTION(0, 1);
        const spa_fraction most = SPA_FRACTION(std::uint32_t(fps), 1);
        const spa_fraction least = SPA_FRACTION(1, 1);
        const spa_pod* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_CHOICE_ENUM_Id(3, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA),
            SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size), SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&none),
            SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&most, &least, &most)));
        const spa_pod* params[] = {format};
        if (pw_stream_connect(video, PW_DIRECTION_INPUT, target,
                              static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params,
                              1) < 0) {
            error = "the monitor's stream cannot be read";
            return false;
        }
        return true;
    }

    // The loop thread: buffers in shared memory, each one frame of the agreed size.
    void formatChosen(const spa_pod* param) {
        spa_video_info_raw info{};
        std::uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || spa_format_video_raw_parse(param, &info) < 0) return;
        std::uint8_t storage[512];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
        const int stride = int(info.size.width) * 4;
        const spa_pod* params[] = {
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
                SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
                SPA_POD_Int(stride * int(info.size.height)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
                SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd)))),
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
                SPA_PARAM_META_size, SPA_POD_Int(int(sizeof(spa_meta_header))))),
            // The pointer's place (and room for a small picture of it, which is not read).
            static_cast<const spa_pod*>(spa_pod_builder_add_object(
                &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
                SPA_PARAM_META_size,
                SPA_POD_CHOICE_RANGE_Int(cursorMetaSize(64), cursorMetaSize(1), cursorMetaSize(1024)))),
        };
        {
            std::lock_guard hold(lock);
            latest.width = int(info.size.width);
            latest.height = int(info.size.height);
        }
        pw_stream_update_params(video, params, pointerOnly ? 3 : 2);
    }

    // The loop thread: the newest picture kept, every buffer given straight back.
    void take() {
        pw_buffer* newest = nullptr;
        while (pw_buffer* buffer = pw_stream_dequeue_buffer(video)) {
            if (newest) pw_stream_queue_buffer(video, newest);
            newest = buffer;
        }
        if (!newest) return;
        const spa_buffer* buffer = newest->buffer;
        if (pointerOnly) {
            const auto* cursor = static_cast<const spa_meta_cursor*>(spa_buffer_find_meta_data(buffer, SPA_META_Cursor, sizeof(spa_meta_cursor)));
            {
                std::lock_guard hold(lock);
                if (cursor) {
                    if (spa_meta_cursor_is_valid(cursor)) pointerAt = Point{double(cursor->position.x), double(cursor->position.y)};
                    else pointerAt.reset();
                }
                ++latest.sequence;
            }
            pw_stream_queue_buffer(video, newest);
            changed.notify_all();
            return;
        }
        const spa_data& data = buffer->datas[0];
        const spa_chunk* chunk = data.chunk;
        if (data.data && chunk && chunk->size > 0 && !(chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
            std::lock_guard hold(lock);
            const bool taken = copyPicture(static_cast<const std::uint8_t*>(data.data), data.maxsize, chunk->offset, chunk->size,
                                           chunk->stride, latest.width, latest.height, latest);
            if (taken) ++latest.sequence;
            else if (!badChunkTold) {
                badChunkTold = true;
                monitorLog().notice("the compositor's picture does not fit its buffer: stride " + std::to_string(chunk->stride) +
                                    ", " + std::to_string(chunk->size) + " bytes for " + std::to_string(latest.width) + "x" +
                                    std::to_string(latest.height));
            }
        }
        pw_stream_queue_buffer(video, newest);
        changed.notify_all();
    }
};

bool MutterVirtualMonitor::offered(double seconds) {
    auto bus = dbus::Connection::open(dbus::Bus::session);
    if (!bus->connected()) return false;
    for (const char* name : {remoteDesktop, screenCast}) {
        const auto reply = bus->callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                                             {dbus::Value::string(name)}},
                                            seconds);
        if (!reply.ok() || reply.values.empty() || !reply.values.front().asBool().value_or(false)) return false;
    }
    return true;
}

std::unique_ptr<MutterVirtualMonitor> MutterVirtualMonitor::create(int width, int height, int fps, std::string& error,
                                                                   double seconds) {
    return make(nullptr, width, height, fps, error, seconds, Pointer::embedded);
}

std::unique_ptr<MutterVirtualMonitor> MutterVirtualMonitor::share(const std::string& connector, int width, int height, int fps,
                                                                  std::string& error, double seconds, bool pointerShown) {
    return make(&connector, width, height, fps, error, seconds, pointerShown ? Pointer::embedded : Pointer::hidden);
}

std::unique_ptr<MutterVirtualMonitor> MutterVirtualMonitor::watchPointer(const std::string& connector, int width, int height,
                                                                         std::string& error, double seconds) {
    return make(&connector, width, height, 1, error, seconds, Pointer::metadata);
}

std::optional<MutterVirtualMonitor::Point> MutterVirtualMonitor::pointer() const {
    std::lock_guard hold(impl_->lock);
    return impl_->pointerAt;
}

std::unique_ptr<MutterVirtualMonitor> MutterVirtualMonitor::make(const std::string* connector, int width, int height, int fps,
                                                                 std::string& error, double seconds, Pointer pointer) {
    const bool pointerOnly = pointer == Pointer::metadata;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || fps <= 0) {
        error = "no virtual monitor of " + std::to_string(width) + "x" + std::to_string(height);
        return nullptr;
    }
    auto impl = std::make_shared<Impl>();
    impl->width = width;
    impl->height = height;
    impl->fps = fps;
    impl->pointerOnly = pointerOnly;
    impl->bus = dbus::Connection::open(dbus::Bus::session);
    if (!impl->bus->connected()) {
        error = "no session bus";
        return nullptr;
    }
    const auto remote = impl->bus->callAndWait({remoteDesktop, "/org/gnome/Mutter/RemoteDesktop", remoteDesktop, "CreateSession", {}});
    const auto remotePath = firstPath(remote);
    if (!remotePath) {
        error = "the compositor offers no remote desktop: " + describe(remote);
        return nullptr;
    }
    impl->remoteSession = *remotePath;
    const auto id = impl->bus->callAndWait({remoteDesktop, impl->remoteSession, "org.freedesktop.DBus.Properties", "Get",
                                            {dbus::Value::string(remoteDesktopSession), dbus::Value::string("SessionId")}});
    const dbus::Value* idValue = id.ok() && !id.values.empty() ? id.values.front().inner() : nullptr;
    if (!idValue || !idValue->asString()) {
        error = "the remote desktop session has no id: " + describe(id);
        return nullptr;
    }
    const auto cast = impl->bus->callAndWait(
        {screenCast, "/org/gnome/Mutter/ScreenCast", screenCast, "CreateSession",
         {dbus::Value::stringVariantMap({{"remote-desktop-session-id", dbus::Value::string(*idValue->asString())}})}});
    const auto castPath = firstPath(cast);
    if (!castPath) {
        error = "the compositor offers no screen cast: " + describe(cast);
        return nullptr;
    }
    impl->castSession = *castPath;
    constexpr std::uint32_t cursorHidden = 0, cursorMetadata = 2;
    const std::uint32_t cursorMode = pointer == Pointer::metadata ? cursorMetadata : pointer == Pointer::embedded ? cursorEmbedded : cursorHidden;
    const auto record =
        connector ? impl->bus->callAndWait({screenCast, impl->castSession, screenCastSession, "RecordMonitor",
                                            {dbus::Value::string(*connector),
                                             dbus::Value::stringVariantMap({{"cursor-mode", dbus::Value::uint32(cursorMode)}})}})
                  : impl->bus->callAndWait({screenCast, impl->castSession, screenCastSession, "RecordVirtual",
                                            {dbus::Value::stringVariantMap({{"cursor-mode", dbus::Value::uint32(cursorMode)}})}});
    const auto streamPath = firstPath(record);
    if (!streamPath) {
        error = "the compositor makes no virtual monitor: " + describe(record);
        return nullptr;
    }
    impl->stream = *streamPath;
    Impl* raw = impl.get();
    impl->subscriptions.push_back(impl->bus->subscribe({screenCast, impl->stream, screenCastStream, "PipeWireStreamAdded"},
                                                       [raw](const dbus::Incoming& signal) {
                                                           const auto node = signal.arguments.empty() ? std::nullopt : signal.arguments[0].asUint32();
                                                           if (!node) return;
                                                           {
                                                               std::lock_guard hold(raw->lock);
                                                               raw->node = *node;
                                                           }
                                                           raw->changed.notify_all();
                                                       }));
    impl->subscriptions.push_back(impl->bus->subscribe({remoteDesktop, impl->remoteSession, remoteDesktopSession, "Closed"},
                                                       [raw](const dbus::Incoming&) { raw->end(); }));
    const auto started = impl->bus->callAndWait({remoteDesktop, impl->remoteSession, remoteDesktopSession, "Start", {}});
    if (!started.ok()) {
        error = "the remote desktop session did not start: " + describe(started);
        return nullptr;
    }
    std::uint32_t node = 0;
    {
        std::unique_lock hold(impl->lock);
        if (!impl->changed.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return impl->node || impl->ended; }) ||
            !impl->node) {
            error = "the compositor announced no stream for the virtual monitor";
            return nullptr;
        }
        node = *impl->node;
    }
    if (!impl->connectStream(node, error)) return nullptr;
    // The compositor makes the session's virtual pointer at its first event, and a client that
    // hears of the new device then may miss that event: a motion of nothing makes it now.
    impl->notify("NotifyPointerMotionRelative", {dbus::Value::floating(0), dbus::Value::floating(0)});
    // Its touchscreen likewise comes at the first touch, which the clients that hear of the new
    // device then may miss: one in the new monitor's last pixel, where nothing is shown yet.
    if (!connector) impl->notify("NotifyTouchDown", {dbus::Value::string(impl->stream), dbus::Value::uint32(0),
                                     dbus::Value::floating(width - 1), dbus::Value::floating(height - 1)});
    if (!connector) impl->notify("NotifyTouchUp", {dbus::Value::uint32(0)});
    // And its keyboard: a Shift pressed and let go types nothing.
    constexpr std::uint32_t leftShift = 42;
    impl->notify("NotifyKeyboardKeycode", {dbus::Value::uint32(leftShift), dbus::Value::boolean(true)});
    impl->notify("NotifyKeyboardKeycode", {dbus::Value::uint32(leftShift), dbus::Value::boolean(false)});
    // Ready once the first picture arrived: the monitor exists at the agreed size.
    std::unique_lock hold(impl->lock);
    if (!impl->changed.wait_for(hold, std::chrono::duration<double>(seconds), [&] { return impl->latest.sequence > 0 || impl->ended; }) ||
        impl->latest.sequence == 0) {
        error = "no picture came from the virtual monitor";
        return nullptr;
    }
    hold.unlock();
    return std::unique_ptr<MutterVirtualMonitor>(new MutterVirtualMonitor(std::move(impl)));
}

MutterVirtualMonitor::~MutterVirtualMonitor() = default;

int MutterVirtualMonitor::width() const {
    std::lock_guard hold(impl_->lock);
    return impl_->latest.width;
}

int MutterVirtualMonitor::height() const {
    std::lock_guard hold(impl_->lock);
    return impl_->latest.height;
}

const std::string& MutterVirtualMonitor::streamPath() const { return impl_->stream; }

bool MutterVirtualMonitor::nextFrame(std::uint64_t after, Seconds deadline, Frame& frame) {
    std::unique_lock hold(impl_->lock);
    const double wait = std::max(0.0, deadline - uptimeNow());
    if (!impl_->changed.wait_for(hold, std::chrono::duration<double>(wait),
                                 [&] { return impl_->latest.sequence > after || impl_->ended; }) ||
        impl_->latest.sequence <= after)
        return false;
    frame = impl_->latest;
    return true;
}

std::uint64_t MutterVirtualMonitor::frames() const {
    std::lock_guard hold(impl_->lock);
    return impl_->latest.sequence;
}

bool MutterVirtualMonitor::alive() const {
    std::lock_guard hold(impl_->lock);
    return !impl_->ended;
}

bool MutterVirtualMonitor::touchDown(std::uint32_t slot, double x, double y) {
    return impl_->notify("NotifyTouchDown", {dbus::Value::string(impl_->stream), dbus::Value::uint32(slot),
                                             dbus::Value::floating(x), dbus::Value::floating(y)});
}

bool MutterVirtualMonitor::touchMotion(std::uint32_t slot, double x, double y) {
    return impl_->notify("NotifyTouchMotion", {dbus::Value::string(impl_->stream), dbus::Value::uint32(slot),
                                               dbus::Value::floating(x), dbus::Value::floating(y)});
}

bool MutterVirtualMonitor::touchUp(std::uint32_t slot) { return impl_->notify("NotifyTouchUp", {dbus::Value::uint32(slot)}); }

bool MutterVirtualMonitor::pointerMotion(double x, double y) {
    return impl_->notify("NotifyPointerMotionAbsolute",
                         {dbus::Value::string(impl_->stream), dbus::Value::floating(x), dbus::Value::floating(y)});
}

bool MutterVirtualMonitor::pointerButton(int button, bool pressed) {
    return impl_->notify("NotifyPointerButton", {dbus::Value::int32(button), dbus::Value::boolean(pressed)});
}

bool MutterVirtualMonitor::keysym(std::uint32_t keysym, bool pressed) {
    return impl_->notify("NotifyKeyboardKeysym", {dbus::Value::uint32(keysym), dbus::Value::boolean(pressed)});
}

bool MutterVirtualMonitor::keycode(std::uint32_t code, bool pressed) {
    return impl_->notify("NotifyKeyboardKeycode", {dbus::Value::uint32(code), dbus::Value::boolean(pressed)});
}

// One call a click: the compositor takes a single step at a time, positive down and right.
bool MutterVirtualMonitor::wheel(int horizontalClicks, int verticalClicks) {
    constexpr std::uint32_t vertical = 0, horizontal = 1;
    bool alive = true;
    for (const auto& [axis, clicks] : {std::pair{vertical, verticalClicks}, std::pair{horizontal, horizontalClicks}})
        for (int i = 0; i < std::min(std::abs(clicks), 64) && alive; ++i)
            alive = impl_->notify("NotifyPointerAxisDiscrete", {dbus::Value::uint32(axis), dbus::Value::int32(clicks > 0 ? -1 : 1)});
    return alive;
}

std::uint64_t MutterVirtualMonitor::refusals() const {
    std::lock_guard hold(impl_->answers->lock);
    return impl_->answers->refused;
}

bool MutterVirtualMonitor::settle(Seconds deadline) {
    auto& answers = *impl_->answers;
    std::unique_lock hold(answers.lock);
    return answers.changed.wait_for(hold, std::chrono::duration<double>(std::max(0.0, deadline - uptimeNow())),
                                    [&] { return answers.answered == answers.sent; });
}

// GetCurrentState: (serial, monitors [((connector, vendor, product, serial), modes, properties)],
// logical monitors [(x, y, scale, transform, primary, [(connector, vendor, product, serial)],
// properties)], properties). A remote desktop's virtual monitor is the compositor's "Virtual remote
// monitor"; its logical monitor's size is its current mode's, over the scale in a logical layout.
// A monitor's "display-name" property is the name the desktop's display settings give it.
std::vector<MutterVirtualMonitor::Placed> MutterVirtualMonitor::readPlaced(const std::vector<dbus::Value>& values) {
    const auto* monitors = values.size() >= 3 ? values[1].items() : nullptr;
    const auto* logical = values.size() >= 3 ? values[2].items() : nullptr;
    if (!monitors || !logical) return {};
    const auto fieldText = [](const dbus::Value& v, std::size_t i) -> std::string {
        const auto* fields = v.items();
        const std::string* text = fields && fields->size() > i ? (*fields)[i].asString() : nullptr;
        return text ? *text : std::string();
    };
    // The value of `key` in a{sv} properties.
    const auto property = [](const dbus::Value& properties, const std::string& key) -> const dbus::Value* {
        const auto* entries = properties.items();
        for (std::size_t i = 0; entries && i < entries->size(); ++i) {
            const auto* kv = (*entries)[i].items();
            if (kv && kv->size() == 2 && (*kv)[0].asString() && *(*kv)[0].asString() == key) return (*kv)[1].inner();
        }
        return nullptr;
    };
    struct Monitor {
        double width = 0, height = 0;
        std::string name;
        bool remote = false;
    };
    // Each monitor's current size and name, by connector.
    std::map<std::string, Monitor> byConnector;
    for (const auto& monitor : *monitors) {
        const auto* parts = monitor.items();
        if (!parts || parts->size() < 2) continue;
        Monitor m;
        m.remote = fieldText((*parts)[0], 2) == "Virtual remote monitor";
        if (parts->size() >= 3)
            if (const auto* name = property((*parts)[2], "display-name"); name && name->asString()) m.name = *name->asString();
        const auto* modes = (*parts)[1].items();
        for (std::size_t i = 0; modes && i < modes->size(); ++i) {
            const auto* mode = (*modes)[i].items();
            if (!mode || mode->size() < 7) continue;
            const auto* current = property((*mode)[6], "is-current");
            const auto w = (*mode)[1].asInt32(), h = (*mode)[2].asInt32();
            if (current && current->asBool().value_or(false) && w && h) m.width = *w, m.height = *h;
        }
        if (m.width > 0) byConnector[fieldText((*parts)[0], 0)] = m;
    }
    // In the physical layout (mode 2) a logical monitor is as large as its mode.
    bool logicalLayout = true;
    if (values.size() >= 4)
        if (const auto* mode = property(values[3], "layout-mode")) logicalLayout = mode->asUint32().value_or(1) == 1;
    double originX = 0, originY = 0;
    std::vector<Placed> placed;
    for (const auto& entry : *logical) {
        const auto* fields = entry.items();
        if (!fields || fields->size() < 6) continue;
        const auto x = (*fields)[0].asInt32(), y = (*fields)[1].asInt32();
        const auto scale = (*fields)[2].asDouble();
        const bool primary = (*fields)[4].asBool().value_or(false);
        if (!x || !y) continue;
        if (primary) originX = *x, originY = *y;
        const auto* members = (*fields)[5].items();
        if (!members || members->empty()) continue;
        const auto monitor = byConnector.find(fieldText(members->front(), 0));
        if (monitor == byConnector.end()) continue;
        const double s = logicalLayout && scale && *scale > 0 ? *scale : 1;
        const std::string& connector = monitor->first;
        const bool builtin = connector.rfind("eDP", 0) == 0 || connector.rfind("LVDS", 0) == 0 || connector.rfind("DSI", 0) == 0;
        placed.push_back({Rect{double(*x), double(*y), monitor->second.width / s, monitor->second.height / s},
                          monitor->second.name, monitor->second.remote, connector, int(monitor->second.width),
                          int(monitor->second.height), primary, builtin, scale && *scale > 0 ? *scale : 1});
    }
    for (auto& p : placed) p.rect.x -= originX, p.rect.y -= originY;
    return placed;
}

void MutterVirtualMonitor::placedMonitors(std::function<void(std::vector<Placed>)> done) {
    // One connection for these questions, for the life of the program (a connection must never be
    // released on its own worker, where its answers run).
    static std::mutex opening;
    static std::shared_ptr<dbus::Connection> bus;
    {
        std::lock_guard hold(opening);
        if (!bus || !bus->connected()) bus = dbus::Connection::open(dbus::Bus::session);
    }
    if (!bus->connected()) {
        done({});
        return;
    }
    bus->call({"org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
               "GetCurrentState", {}},
              [done = std::move(done)](dbus::Reply reply) mutable { done(reply.ok() ? readPlaced(reply.values) : std::vector<Placed>{}); },
              5);
}

void MutterVirtualMonitor::placedRemoteMonitors(std::function<void(std::vector<Rect>)> done) {
    placedMonitors([done = std::move(done)](std::vector<Placed> placed) {
        std::vector<Rect> remote;
        for (const auto& p : placed)
            if (p.remote) remote.push_back(p.rect);
        done(std::move(remote));
    });
}

struct MutterMonitorsWatch::State {
    std::mutex lock;
    std::function<void()> changed;
};

std::unique_ptr<MutterMonitorsWatch> MutterMonitorsWatch::start(std::function<void()> changed) {
    auto bus = dbus::Connection::open(dbus::Bus::session);
    if (!bus->connected()) return nullptr;
    std::unique_ptr<MutterMonitorsWatch> watch(new MutterMonitorsWatch);
    watch->state_ = std::make_shared<State>();
    watch->state_->changed = std::move(changed);
    watch->subscription_ = bus->subscribe(
        {"org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig", "MonitorsChanged"},
        [state = std::weak_ptr<State>(watch->state_)](const dbus::Incoming&) {
            const auto alive = state.lock();
            if (!alive) return;
            std::lock_guard hold(alive->lock);
            if (alive->changed) alive->changed();
        });
    watch->bus_ = std::move(bus);
    return watch;
}

MutterMonitorsWatch::~MutterMonitorsWatch() {
    subscription_ = dbus::Handle();
    std::lock_guard hold(state_->lock);
    state_->changed = nullptr;
}

bool MutterVirtualMonitor::copyPicture(const std::uint8_t* data, std::size_t mapped, std::uint32_t offset, std::uint32_t size,
                                       std::int32_t stride, int width, int height, Frame& frame) {
    if (!data || width <= 0 || height <= 0) return false;
    const std::size_t row = std::size_t(width) * 4;
    // No stride given: rows packed at four bytes a pixel.
    const std::size_t step = stride == 0 ? row : stride > 0 ? std::size_t(stride) : 0;
    if (step < row || offset > mapped) return false;
    const std::size_t available = std::min<std::size_t>(size, mapped - offset);
    if (std::size_t(height) > available / step) return false;
    const std::size_t bytes = step * std::size_t(height);
    frame.width = width;
    frame.height = height;
    frame.stride = step;
    frame.pixels.assign(data + offset, data + offset + bytes);
    return true;
}

}  // namespace tandril::display
#pragma GCC diagnostic pop
