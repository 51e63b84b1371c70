#include "CameraExtensionProvider.h"

#include <algorithm>

#include "platform/common/Identifiers.h"
#include "platform/log/Log.h"
#include "webcam/CameraContract.h"

namespace tandril {

namespace {
const Logger& providerLog() {
    static const Logger log(identifiers::appIdentifier() + ".camera", "provider");
    return log;
}
}  // namespace

CameraExtensionProvider::~CameraExtensionProvider() { devices_.clear(); }

void CameraExtensionProvider::readRoster() {
    // A roster counts when it is written, on one of this program's own nodes; the last one
    // written replaces whatever came before, even when it is older or stale.
    std::map<std::uint32_t, std::string> current;
    std::optional<CameraRoster> received;
    for (const auto& [subject, text] : connection_.metadataEntries(std::string(CameraContract::rosterMetadataKey))) {
        const auto node = connection_.object(subject);
        if (!node || node->prop("tandril.camera.device").empty()) continue;
        current[subject] = text;
        const auto seen = seen_.find(subject);
        if (seen != seen_.end() && seen->second == text) continue;
        auto roster = CameraRoster::parse(text);
        if (!roster) {
            providerLog().error("roster ignored: not a camera roster");
            continue;
        }
        if (!received || roster->updated >= received->updated) received = std::move(roster);
    }
    seen_ = std::move(current);
    if (received) roster_ = std::move(received);
}

// Where the loopback video module is loaded, each device takes the first loopback device no other
// device writes.
void CameraExtensionProvider::attachLoopback(CameraDeviceSource& device) {
    for (const auto& path : CameraLoopbackOutput::devices()) {
        const bool taken = std::any_of(devices_.begin(), devices_.end(), [&](const auto& entry) {
            return entry.second->loopback() && entry.second->loopback()->path() == path;
        });
        if (taken) continue;
        auto output = CameraLoopbackOutput::open(path);
        if (!output) continue;
        providerLog().notice("device " + device.deviceID().upper() + " also writes " + path.string());
        device.setLoopback(std::move(output));
        return;
    }
}

void CameraExtensionProvider::reconcile(double now) {
    readRoster();
    const auto plan = CameraPublishPlan::wanted(roster_, now);
    for (auto it = devices_.begin(); it != devices_.end();) {
        if (plan.count(it->first)) {
            ++it;
            continue;
        }
        providerLog().notice("device removed: " + it->first.upper());
        it = devices_.erase(it);
    }
    for (const auto& [id, name] : plan) {
        if (devices_.count(id)) continue;
        // The placeholder's sink has an identifier of its own; a phone's follows from its key.
        Uuid sink = CameraContract::sinkStreamID();
        if (roster_) {
            for (const auto& entry : roster_->live(now))
                if (CameraRoster::deviceID(entry.key) == id) sink = CameraRoster::sinkStreamID(entry.key);
        }
        auto device = std::make_shared<CameraDeviceSource>(connection_, id, sink, name, authorization_);
        // Before its streams start: frames are passed on from the data thread from then on.
        attachLoopback(*device);
        if (!device->start()) {
            providerLog().error("device not published: " + id.upper());
            continue;
        }
        providerLog().notice("device published: " + id.upper() + " " + name);
        devices_.emplace(id, std::move(device));
    }
    for (auto& [id, device] : devices_) device->graphChanged();
}

}  // namespace tandril
