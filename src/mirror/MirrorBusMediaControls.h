#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "mirror/MirrorConsumers.h"
#include "platform/dbus/DBusConnection.h"

namespace tandril::mirror {

// The desktop side of the phone's sound on the session bus: a media-player object (MPRIS) whose
// Pause and Stop reach the phone, and the pause broadcast between mirror helpers, each of which
// answers at its own name. Without a bus every call does nothing.
class MirrorBusMediaControls final : public MirrorMediaControls {
public:
    static constexpr const char* broadcastPrefix = "app.tandril.pellion.mirror.p";
    // `instance` names this helper on the bus (its process id).
    MirrorBusMediaControls(std::shared_ptr<dbus::Connection> bus, std::string instance);
    ~MirrorBusMediaControls() override;

    void publishNowPlaying(std::function<void()> onPause, std::function<void()> onStop) override;
    void withdrawNowPlaying() override;
    void postPauseBroadcast(const std::string& senderPid) override;
    void observePauseBroadcast(std::function<void(std::optional<std::string>)> handler) override;
    void stopObserving() override;

    std::string playerName() const;

private:
    struct State;
    std::shared_ptr<dbus::Connection> bus_;
    std::string instance_;
    std::shared_ptr<State> state_;
    dbus::Handle player_;
    dbus::Handle broadcast_;
};

}  // namespace tandril::mirror
