// The phones' kept features and the notifications' devices, asked of the areas made after the
// devices area; Duzu's sound over Wi-Fi, asked of its area, made after the mode switch.
#include "app/model/ModelAreaFacts.h"

#include "app/model/BridgeModel.h"
#include "app/notifications/NativeNotifications.h"
#include "app/orchestration/wifi-flow-sound/WifiFlowSound.h"
#include "app/peer-compatibility/PeerCompatibility.h"

namespace tandril {

void ModelKeptPeerFeatures::rememberCableFeatures(const std::string& fingerprint) {
    model_.compatibilityArea_->rememberCableFlowFeatures(fingerprint);
}

void ModelKeptPeerFeatures::forgetKept(const std::string& fingerprint) { model_.forgetFlowFeatures(fingerprint); }

void ModelNotificationDevices::nameDevices(const std::map<std::string, std::string>& names, bool several) {
    model_.presentation_.notifications->reconcile(names);
    model_.presentation_.notifications->namesDevices = several;
}

void ModelNotificationDevices::forgetDevice(const std::string& fingerprint) {
    model_.presentation_.notifications->forget(fingerprint);
}

void ModelNetworkFlowSound::start(const std::string& route, const Link& link, const std::string& flow) {
    model_.wifiFlowSound_->start(route, link, flow);
}

void ModelNetworkFlowSound::stopSound(const std::string& route) { model_.wifiFlowSound_->stopSound(route); }

void ModelNetworkFlowSound::clearNotice(const std::string& route) { model_.wifiFlowSound_->clearNotice(route); }

}  // namespace tandril
