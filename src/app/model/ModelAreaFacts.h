#pragma once
// The interfaces areas take whose areas the model makes after them: for the devices area, the
// features peer compatibility keeps per phone and the mirrored notifications' devices; for the
// mode switch, Duzu's sound over Wi-Fi. Each asked of its area in one place.
#include "app/notifications/NotificationDevices.h"
#include "app/orchestration/wifi-flow-sound/NetworkFlowSound.h"
#include "app/peer-compatibility/KeptPeerFeatures.h"

namespace tandril {

class BridgeModel;

// The phones' kept features, asked of peer compatibility, which is made after the devices area.
class ModelKeptPeerFeatures final : public KeptPeerFeatures {
public:
    explicit ModelKeptPeerFeatures(BridgeModel& model) : model_(model) {}
    void rememberCableFeatures(const std::string& fingerprint) override;
    void forgetKept(const std::string& fingerprint) override;

private:
    BridgeModel& model_;
};

// The notifications' devices, told to the notifications presenter, which the model makes after
// the devices area.
class ModelNotificationDevices final : public NotificationDevices {
public:
    explicit ModelNotificationDevices(BridgeModel& model) : model_(model) {}
    void nameDevices(const std::map<std::string, std::string>& names, bool several) override;
    void forgetDevice(const std::string& fingerprint) override;

private:
    BridgeModel& model_;
};

// Duzu's sound over Wi-Fi, asked of its area, which is made after the mode switch.
class ModelNetworkFlowSound final : public NetworkFlowSound {
public:
    explicit ModelNetworkFlowSound(BridgeModel& model) : model_(model) {}
    void start(const std::string& route, const Link& link, const std::string& flow) override;
    void stopSound(const std::string& route) override;
    void clearNotice(const std::string& route) override;

private:
    BridgeModel& model_;
};

}  // namespace tandril
