// The phone microphone's hook-up: the microphone area made with what it asks of the model, the
// virtual microphone's listeners, the "mic-" messages, the device menu's row and the cable's
// microphone lanes.
#include "app/mic/PhoneMicArea.h"
#include "app/mic/PhoneMicListening.h"
#include "app/model/BridgeModel.h"
#include "control-link/ControlChannel.h"

namespace tandril {

void BridgeModel::wireMic() {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    PhoneMicArea::Services s{main()};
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
    s.cableOwner = [weak](const std::string& usbID) -> std::optional<std::string> {
        auto self = weak.lock();
        return self ? self->cableOwner(usbID) : std::nullopt;
    };
    s.terminating = [weak] {
        auto self = weak.lock();
        return !self || self->lifecycle_.terminating;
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
}

void BridgeModel::listenToMicrophone(pipewire::PipeWireConnection& connection, std::function<void(bool installed)> onInstalled) {
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    micListening_ = PhoneMicListening::create(connection, main(), [weak, onInstalled] {
        auto self = weak.lock();
        if (!self) return;
        if (onInstalled) onInstalled(self->micListening_->installed());
        self->mic_->demandChanged();
    });
    if (onInstalled) onInstalled(micListening_->installed());
}

PhoneMicArea& BridgeModel::mic() const { return *mic_; }

void BridgeModel::receiveMic(const ChannelPtr& channel, const std::string& type, const nlohmann::json& value) {
    mic_->receive(channel, channel->fingerprint(), type, value);
}

void BridgeModel::micLinkLost(const std::string& fingerprint) {
    if (mic_) mic_->linkLost(fingerprint);
}

void BridgeModel::micQuit() {
    if (mic_) mic_->cancelAll();
}

void BridgeModel::openMicLane(const std::string& id, USBMuxControlRoute& route) {
    if (!mic_->openLane(id, route)) record("usb", "microphone lane unavailable device=" + id.substr(0, 8));
}

void BridgeModel::micLaneEnded(const std::string& id) { mic_->laneEnded(id); }

}  // namespace tandril
