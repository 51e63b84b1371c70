// The phone microphone's hook-up: the microphone area made with the cable's facts, this computer's
// state and what it asks of the model, the virtual microphone's listeners, the "mic-" messages,
// the device menu's row and the cable's microphone lanes.
#include "app/mic/CableSoundLanes.h"
#include "app/mic/PhoneMicArea.h"
#include "app/mic/PhoneMicListening.h"
#include "app/model/BridgeModel.h"
#include "app/model/ModelFacts.h"
#include "app/link/ControlChannels.h"
#include "app/orchestration/cable-sessions/CableModeSessions.h"
#include "app/sessions/DeviceModeSession.h"
#include "control-link/ControlChannel.h"

namespace tandril {

void BridgeModel::wireMic() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    PhoneMicArea::Services s{main(), adapters_->cableFacts, adapters_->hostState};
    s.log = [weak](const std::string& line) {
        if (auto self = weak.lock()) self->record("mic", line);
    };
    s.channel = [weak](const std::string& device) -> std::shared_ptr<void> {
        auto self = weak.lock();
        return self ? self->channelsArea_->current(device) : nullptr;
    };
    s.wifiChannel = [weak](const std::string& device) -> std::shared_ptr<void> {
        auto self = weak.lock();
        return self ? self->wifiChannel(device) : nullptr;
    };
    // Every channel the area holds came from the two lookups above.
    s.send = [](const std::shared_ptr<void>& channel, const nlohmann::json& message) {
        if (channel) std::static_pointer_cast<ControlChannel>(channel)->send(message);
    };
    s.listening = [weak] {
        auto self = weak.lock();
        return self && self->micListening_ && self->micListening_->listening();
    };
    s.installed = [weak] {
        auto self = weak.lock();
        return self && self->micListening_ && self->micListening_->installed();
    };
    mic_ = PhoneMicArea::create(std::move(s));

    CableSoundLanes::Services sound{main()};
    sound.log = [weak](const std::string& line) {
        if (auto self = weak.lock()) self->record("flow", line);
    };
    sound.host = [weak](const std::string& id) -> std::optional<CableSoundLanes::Host> {
        auto self = weak.lock();
        if (!self) return std::nullopt;
        const auto session = self->sessions_.cable[id];
        if (!session || !*session) return std::nullopt;
        const auto& held = **session;
        return CableSoundLanes::Host{held.id(), held.mode(), held.ending(), held.authenticated()};
    };
    sound.label = [weak](const std::string& id) {
        auto self = weak.lock();
        return self ? self->usbDisplayName(id) : std::string();
    };
    sound.makeSession = [weak](std::shared_ptr<SessionSoundLane> lane, const std::string& label) -> std::shared_ptr<ModeSession> {
        auto self = weak.lock();
        if (!self) return nullptr;
        // Without the helpers of a platform the session's start fails as a helper launch would.
        const SessionPlatform platform = self->cableSessions_->platform().value_or(SessionPlatform{});
        return std::make_shared<DeviceModeSession>(
            DeviceSession::createSoundOver(std::move(lane), label, platform, self->main()));
    };
    sound.notice = [weak](const std::string& id, std::optional<std::string> text) {
        auto self = weak.lock();
        if (!self) return;
        const std::string key = "usb:" + id;
        self->orchestration_.flowSoundNotice.modify([&](auto& notices) {
            if (text) notices[key] = *text;
            else notices.erase(key);
        });
    };
    cableSound_ = CableSoundLanes::create(std::move(sound));
}

void BridgeModel::listenToMicrophone(pipewire::PipeWireLink& link,
                                     std::function<void(bool installed, bool connected, int connections)> onGraph) {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    micListening_ = PhoneMicListening::create(link, main(), [weak, onGraph] {
        auto self = weak.lock();
        if (!self) return;
        const auto& heard = *self->micListening_;
        if (onGraph) onGraph(heard.installed(), heard.connected(), heard.connections());
        self->mic_->demandChanged();
    }, [weak](const std::string& line) {
        if (auto self = weak.lock()) self->record("mic", line);
    });
    if (onGraph) onGraph(micListening_->installed(), micListening_->connected(), micListening_->connections());
}

bool BridgeModel::micRunning() const { return mic_ && mic_->link().has_value(); }

void BridgeModel::openMicLane(const std::string& id, USBMuxControlRoute& route) {
    if (!mic_->openLane(id, route)) record("usb", "microphone lane unavailable device=" + id.substr(0, 8));
}

bool BridgeModel::openSoundLane(const std::string& id, USBMuxControlRoute& route) {
    if (cableSound_->open(id, route)) return true;
    record("flow", "cable sound lane unavailable device=" + id.substr(0, 8));
    return false;
}

void BridgeModel::stopCableSound(const std::string& id) { cableSound_->stop(id); }

}  // namespace tandril
