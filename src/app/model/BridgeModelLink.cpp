// The quit sequence: the goodbye to the phones, then every route shut.
#include "app/model/BridgeModel.h"
#include "app/mic/PhoneMicArea.h"
#include "app/local-link/LocalRoute.h"
#include "app/link/ControlChannels.h"
#include "app/device-files/DeviceFiles.h"

#include "app/files/FilesSession.h"

#include <fstream>

#include "app/files/FilesSession.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/messages/MessagesModel.h"
#include "app/notifications/NativeNotifications.h"
#include "pairing/LocalPairingController.h"
#include "trusted-store/DeviceIdentity.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

void BridgeModel::quit() {
    if (terminating_) return;
    // A stamp from the future (a clock set back) is not an update restart.
    const double stamp = defaults().doubleValue("quitForUpdateAt").value_or(0);
    const double since = wallNow() - stamp;
    const bool updating = stamp > 0 && since >= 0 && since < 120;
    channelsArea_->sayGoodbye(updating ? LinkClosing::macUpdating : LinkClosing::macQuit);
    terminating_ = true;
    if (mic_) mic_->cancelAll();
    cancelFiles(DeviceFilesState::usbKey);
    shutdownCable();
    localArea_->shutdownLocal();
    if (localArea_->state().baseLink) localArea_->state().baseLink->stop();
}

void BridgeModel::cancelFiles(const std::string& key) {
    if (const auto held = filesArea_->state().sessions.find(key); held != filesArea_->state().sessions.end()) {
        const auto session = held->second;
        session->cancel();
    }
}

}  // namespace tandril
