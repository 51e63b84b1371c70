// The phones' kept features and the notifications' devices, asked of the areas made after the
// devices area.
#include "app/model/ModelAreaFacts.h"

#include "app/model/BridgeModel.h"
#include "app/notifications/NativeNotifications.h"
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

}  // namespace tandril
