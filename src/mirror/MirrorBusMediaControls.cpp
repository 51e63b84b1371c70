#include "mirror/MirrorBusMediaControls.h"

#include "mirror/MirrorStatusLine.h"

namespace tandril::mirror {

namespace {

using dbus::Value;

constexpr const char* playerPath = "/org/mpris/MediaPlayer2";
constexpr const char* broadcastPath = "/app/tandril/pellion/mirror";
constexpr const char* broadcastInterface = "app.tandril.pellion.mirror";
constexpr const char* broadcastMember = "pauseAndroidAudio";
const std::vector<std::string> changedWithPlayback{"PlaybackStatus", "Metadata", "CanPlay", "CanPause"};

dbus::Reply nothing(const dbus::Incoming&) { return dbus::Reply{}; }

}  // namespace

struct MirrorBusMediaControls::State {
    std::mutex mutex;
    bool playing = false;
    std::function<void()> onPause;
    std::function<void()> onStop;
    std::function<void(std::optional<std::string>)> observer;

    void call(std::function<void()> State::*which) {
        std::function<void()> handler;
        {
            std::lock_guard guard(mutex);
            handler = this->*which;
        }
        if (handler) handler();
    }
};

MirrorBusMediaControls::MirrorBusMediaControls(std::shared_ptr<dbus::Connection> bus, std::string instance)
    : bus_(std::move(bus)), instance_(std::move(instance)), state_(std::make_shared<State>()) {}

MirrorBusMediaControls::~MirrorBusMediaControls() {
    player_.reset();
    broadcast_.reset();
}

std::string MirrorBusMediaControls::playerName() const {
    return "org.mpris.MediaPlayer2.tandril_mirror.instance" + instance_;
}

void MirrorBusMediaControls::publishNowPlaying(std::function<void()> onPause, std::function<void()> onStop) {
    if (!bus_ || !bus_->connected()) return;
    const bool first = [&] {
        std::lock_guard guard(state_->mutex);
        const bool installed = static_cast<bool>(state_->onPause);
        state_->onPause = std::move(onPause);
        state_->onStop = std::move(onStop);
        state_->playing = true;
        return !installed;
    }();
    if (first) {
        std::weak_ptr<State> weak = state_;
        auto constant = [](Value value) { return dbus::Property{value.signature(), [value] { return value; }, {}}; };
        dbus::Interface root{"org.mpris.MediaPlayer2", {}, {}};
        root.methods["Raise"] = {"", "", nothing};
        root.methods["Quit"] = {"", "", nothing};
        root.properties["CanQuit"] = constant(Value::boolean(false));
        root.properties["CanRaise"] = constant(Value::boolean(false));
        root.properties["HasTrackList"] = constant(Value::boolean(false));
        root.properties["Identity"] = constant(Value::string("Tandril Mirror"));
        root.properties["SupportedUriSchemes"] = constant(Value::strings({}));
        root.properties["SupportedMimeTypes"] = constant(Value::strings({}));

        dbus::Interface player{"org.mpris.MediaPlayer2.Player", {}, {}};
        auto pause = [weak](const dbus::Incoming&) {
            if (auto state = weak.lock()) state->call(&State::onPause);
            return dbus::Reply{};
        };
        auto stop = [weak](const dbus::Incoming&) {
            if (auto state = weak.lock()) state->call(&State::onStop);
            return dbus::Reply{};
        };
        player.methods["Pause"] = {"", "", pause};
        player.methods["PlayPause"] = {"", "", pause};
        player.methods["Stop"] = {"", "", stop};
        for (const char* unsupported : {"Play", "Next", "Previous"}) player.methods[unsupported] = {"", "", nothing};
        player.methods["Seek"] = {"x", "", nothing};
        player.methods["SetPosition"] = {"ox", "", nothing};
        player.methods["OpenUri"] = {"s", "", nothing};
        player.properties["PlaybackStatus"] = {"s", [weak] {
            auto state = weak.lock();
            if (!state) return Value::string("Stopped");
            std::lock_guard guard(state->mutex);
            return Value::string(state->playing ? "Playing" : "Stopped");
        }, {}};
        player.properties["Metadata"] = {"a{sv}", [weak] {
            auto state = weak.lock();
            if (!state) return Value::stringVariantMap({});
            std::lock_guard guard(state->mutex);
            if (!state->playing) return Value::stringVariantMap({});
            return Value::stringVariantMap({{"mpris:trackid", Value::objectPath("/app/tandril/pellion/mirror/audio")},
                                            {"xesam:title", Value::string("Android Audio")}});
        }, {}};
        player.properties["Rate"] = constant(Value::floating(1.0));
        player.properties["MinimumRate"] = constant(Value::floating(1.0));
        player.properties["MaximumRate"] = constant(Value::floating(1.0));
        player.properties["Volume"] = constant(Value::floating(1.0));
        player.properties["Position"] = constant(Value::int64(0));
        player.properties["CanGoNext"] = constant(Value::boolean(false));
        player.properties["CanGoPrevious"] = constant(Value::boolean(false));
        // While the phone plays, Play and PlayPause are what a media key sends, and both act (the
        // toggle pauses); without audio there is nothing to start or pause from here.
        auto whilePlaying = [weak] {
            auto state = weak.lock();
            if (!state) return Value::boolean(false);
            std::lock_guard guard(state->mutex);
            return Value::boolean(state->playing);
        };
        player.properties["CanPlay"] = {"b", whilePlaying, {}};
        player.properties["CanPause"] = {"b", whilePlaying, {}};
        player.properties["CanSeek"] = constant(Value::boolean(false));
        player.properties["CanControl"] = constant(Value::boolean(true));
        player_ = bus_->exportObject(playerPath, {root, player});
        bus_->requestName(playerName(), [](bool owned) {
            if (!owned) mirrorLog().error("media player name taken on the session bus");
        });
    }
    bus_->emitPropertiesChanged(playerPath, "org.mpris.MediaPlayer2.Player", changedWithPlayback);
}

void MirrorBusMediaControls::withdrawNowPlaying() {
    if (!bus_ || !bus_->connected()) return;
    {
        std::lock_guard guard(state_->mutex);
        if (!state_->onPause) return;
        state_->playing = false;
    }
    bus_->emitPropertiesChanged(playerPath, "org.mpris.MediaPlayer2.Player", changedWithPlayback);
}

void MirrorBusMediaControls::postPauseBroadcast(const std::string& senderPid) {
    if (!bus_ || !bus_->connected()) return;
    const std::string own = broadcastPrefix + instance_;
    // Weak: the connection's last owner must never be a callback on its own worker.
    std::weak_ptr<dbus::Connection> weakBus = bus_;
    bus_->call({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames", {}},
               [weakBus, own, senderPid](dbus::Reply reply) {
                   auto bus = weakBus.lock();
                   if (!bus || !reply.ok() || reply.values.empty()) return;
                   const auto names = reply.values[0].asStrings();
                   if (!names) return;
                   for (const auto& name : *names) {
                       if (name.rfind(broadcastPrefix, 0) != 0 || name == own) continue;
                       bus->send({name, broadcastPath, broadcastInterface, broadcastMember, {Value::string(senderPid)}});
                   }
               });
}

void MirrorBusMediaControls::observePauseBroadcast(std::function<void(std::optional<std::string>)> handler) {
    if (!bus_ || !bus_->connected()) return;
    {
        std::lock_guard guard(state_->mutex);
        state_->observer = std::move(handler);
    }
    std::weak_ptr<State> weak = state_;
    dbus::Interface mirror{broadcastInterface, {}, {}};
    mirror.methods[broadcastMember] = {"s", "", [weak](const dbus::Incoming& call) {
        auto state = weak.lock();
        if (!state) return dbus::Reply{};
        std::function<void(std::optional<std::string>)> observer;
        {
            std::lock_guard guard(state->mutex);
            observer = state->observer;
        }
        const std::string* sender = call.arguments.empty() ? nullptr : call.arguments[0].asString();
        if (observer) observer(sender ? std::optional<std::string>(*sender) : std::nullopt);
        return dbus::Reply{};
    }};
    broadcast_ = bus_->exportObject(broadcastPath, {mirror});
    bus_->requestName(broadcastPrefix + instance_, [](bool) {});
}

void MirrorBusMediaControls::stopObserving() {
    {
        std::lock_guard guard(state_->mutex);
        state_->observer = nullptr;
    }
    broadcast_.reset();
    if (bus_ && bus_->connected()) bus_->releaseName(broadcastPrefix + instance_);
}

}  // namespace tandril::mirror
