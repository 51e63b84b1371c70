#include "app/sessions/CableLossPolicy.h"

namespace tandril {

namespace CableLossPolicy {

const std::set<SessionCause>& continuesOverWifi() {
    static const std::set<SessionCause> causes{SessionCause::cableUnplugged};
    return causes;
}

const std::set<SessionCause>& cableRefusals() {
    static const std::set<SessionCause> causes{SessionCause::cableNoReader,       SessionCause::cableFailed,
                                               SessionCause::cableNotAccessory,   SessionCause::cableInUse,
                                               SessionCause::untrustedCable,      SessionCause::cableNeedsAndroid11,
                                               SessionCause::cableUsbMode};
    return causes;
}

bool awaitsPresence(const SessionEnd& end, bool requestedStop, bool listed) {
    return !requestedStop && listed && end.cause.isProblem() && end.cause.kind() != CauseKind::system &&
           end.cause != SessionCause::cableUnplugged;
}

SessionEnd classify(const SessionEnd& end, bool requestedStop, bool present) {
    if (!requestedStop && !present && end.cause.isProblem() && end.cause.kind() != CauseKind::system)
        return SessionEnd(SessionCause::cableUnplugged);
    return end;
}

Plan plan(SessionCause cause, bool requestedStop, bool pendingSwitch, int mode, const std::optional<std::string>& wifi,
          bool available, bool handedOver) {
    const bool refused = handedOver && cableRefusals().contains(cause);
    if (requestedStop || pendingSwitch) return AsIs{};
    if (!continuesOverWifi().contains(cause) && !refused) return AsIs{};
    if (mode >= 1 && mode <= 3 && wifi && available) return Probe{*wifi};
    return End{cause};
}

}  // namespace CableLossPolicy

void LinkProof::proved(const std::string& device, const std::string& link, double at) {
    proven_.insert_or_assign(device, std::make_pair(link, at));
}

bool LinkProof::fresh(const std::string& device, const std::string& link, double at) const {
    const auto it = proven_.find(device);
    return it != proven_.end() && it->second.first == link && at - it->second.second < window;
}

FlowPausePolicy::FlowPausePolicy(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {
    if (const auto stored = defaults_->object(storageKey); stored && stored->is_array()) {
        std::set<std::string> read;
        for (const auto& item : *stored) {
            if (!item.is_string()) return;  // not an array of strings: reads as empty
            read.insert(item.get<std::string>());
        }
        paused_ = std::move(read);
    }
}

std::string FlowPausePolicy::identity(const std::string& route, const Map& usbToLocal, const Map& localToAccount) {
    if (route.starts_with("usb:")) {
        const auto it = usbToLocal.find(route.substr(4));
        return it != usbToLocal.end() ? "peer:" + it->second : route;
    }
    for (const auto& [local, account] : localToAccount)
        if (account == route) return "peer:" + local;
    return "peer:" + route;
}

std::set<std::string> FlowPausePolicy::aliases(const std::string& route, const Map& usbToLocal, const Map& localToAccount) {
    const auto id = identity(route, usbToLocal, localToAccount);
    std::set<std::string> out{id};
    for (const auto& [cable, local] : usbToLocal)
        if (identity("usb:" + cable, usbToLocal, localToAccount) == id) out.insert("usb:" + cable);
    for (const auto& [local, account] : localToAccount)
        if ("peer:" + local == id) out.insert("peer:" + account);
    return out;
}

bool FlowPausePolicy::isPaused(const std::string& route, const Map& usbToLocal, const Map& localToAccount) const {
    for (const auto& alias : aliases(route, usbToLocal, localToAccount))
        if (paused_.contains(alias)) return true;
    return false;
}

void FlowPausePolicy::setPaused(bool on, const std::string& route, const Map& usbToLocal, const Map& localToAccount) {
    for (const auto& alias : aliases(route, usbToLocal, localToAccount)) paused_.erase(alias);
    if (on) paused_.insert(identity(route, usbToLocal, localToAccount));
    nlohmann::json stored = nlohmann::json::array();
    for (const auto& id : paused_) stored.push_back(id);  // std::set keeps ascending order
    defaults_->setObject(storageKey, stored);
}

bool USBListenerDemand::wanted(bool present, bool accessory, bool mediaAllowed, bool quitting, bool cameraActive,
                               bool filesBusy, bool stopping) {
    return present && accessory && mediaAllowed && !quitting && !cameraActive && !filesBusy && !stopping;
}

}  // namespace tandril
