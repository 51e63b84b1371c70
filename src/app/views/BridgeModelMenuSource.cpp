#include "app/views/BridgeModelMenuSource.h"

#include "app/clipboard/ClipboardLink.h"
#include "app/messages/MessagesModel.h"
#include "app/model/BridgeModel.h"
#include "app/notifications/NativeNotifications.h"
#include "app/roster/FilesEntryPolicy.h"
#include "platform/log/Log.h"

namespace tandril {

namespace {
const Logger& logger() {
    static const Logger instance("app", "device-menu");
    return instance;
}
}  // namespace

BridgeModelMenuSource::BridgeModelMenuSource(std::shared_ptr<BridgeModel> model) : model_(std::move(model)) {
    const auto poke = [this](const auto&) {
        if (changed_) changed_();
    };
    watches_.push_back(model_->status().devices.observe(poke));
    watches_.push_back(model_->status().busy.observe(poke));
    watches_.push_back(model_->status().refusedNotice.observe(poke));
    watches_.push_back(model_->link().causes.observe(poke));
    if (auto* clipboard = model_->clipboardLink()) watches_.push_back(clipboard->devices().observe(poke));
}

BridgeModelMenuSource::~BridgeModelMenuSource() = default;

std::vector<DeviceRow> BridgeModelMenuSource::devices() const { return model_->status().devices.get(); }

std::vector<DeviceMenuCable> BridgeModelMenuSource::usbDevices() const { return {}; }

std::vector<PhysicalDevice> BridgeModelMenuSource::physicalDevices() const {
    // One physical device per network row until the model groups identities itself.
    std::vector<PhysicalDevice> out;
    for (const DeviceRow& row : devices()) {
        PhysicalDevice device;
        device.id = (row.locallyPaired ? "local:" : "account:") + row.id;
        device.name = row.displayName();
        device.kind = AndroidModelCatalog::kindNamed(device.name);
        (row.locallyPaired ? device.localID : device.accountID) = row.id;
        out.push_back(std::move(device));
    }
    return out;
}

bool BridgeModelMenuSource::usbEnabled(const std::string&) const { return false; }
std::optional<std::string> BridgeModelMenuSource::selectedUSBID() const { return std::nullopt; }
std::optional<std::string> BridgeModelMenuSource::cableOwner(const std::string&) const { return std::nullopt; }
std::optional<std::string> BridgeModelMenuSource::sessionRoute(const std::set<std::string>&, const std::set<std::string>&) const {
    return std::nullopt;
}
bool BridgeModelMenuSource::routeSelectionIsBusy(const std::set<std::string>&, const std::set<std::string>&) const {
    return model_->lifecycle().hostSleeping;
}

DeviceMenuCableStatus BridgeModelMenuSource::cableStatus(const std::optional<std::string>& usbID) const {
    DeviceMenuCableStatus status;
    status.message = usbID ? "USB disconnected. Reconnect the cable." : "Connect Android devices with data-capable USB cables.";
    return status;
}

bool BridgeModelMenuSource::usbMediaCanStart(const std::string&) const { return false; }
std::optional<CableBaseLinkPolicy::Decline> BridgeModelMenuSource::cableLinkNote(const std::set<std::string>&) const {
    return std::nullopt;
}
std::map<std::string, MacLinkCause> BridgeModelMenuSource::linkCauses() const { return model_->link().causes.get(); }
std::optional<DeviceMenuResume> BridgeModelMenuSource::resumeStatus(const std::vector<std::string>&, const std::string&) const {
    return std::nullopt;
}
std::optional<SessionOutcome> BridgeModelMenuSource::outcome(const std::string&) const { return std::nullopt; }
bool BridgeModelMenuSource::sessionInFlight(const std::string&) const { return false; }
bool BridgeModelMenuSource::phoneMicOn(const std::string&) const { return false; }
bool BridgeModelMenuSource::phoneMicWifiLive(const std::optional<std::string>&) const { return false; }
std::optional<std::string> BridgeModelMenuSource::busyFilesMessage(const std::string&) const { return std::nullopt; }

bool BridgeModelMenuSource::linkedByCable(const std::string& deviceID) const {
    const auto& channels = model_->channels();
    const auto it = channels.current.find(deviceID);
    return it != channels.current.end() && it->second && channels.cableLinks.count(it->second->id()) > 0;
}

bool BridgeModelMenuSource::busy() const { return model_->status().busy.get(); }

bool BridgeModelMenuSource::refusedNoticeVisible() const {
    return model_->status().refusedNotice.get().visible(std::chrono::system_clock::now());
}

void BridgeModelMenuSource::clearRefusedNotice() {
    model_->status().refusedNotice.modify([](RefusedDeviceNotice& notice) { notice.clear(); });
}

bool BridgeModelMenuSource::updateNeedsAttention() const { return false; }

void BridgeModelMenuSource::setChanged(std::function<void()> changed) { changed_ = std::move(changed); }

void BridgeModelMenuSource::toggleLocalConnection(const std::string& deviceID) { model_->toggleLocalConnection(deviceID); }

void BridgeModelMenuSource::notBuilt(const std::string& what) const { logger().info(what + " is not part of this build"); }

void BridgeModelMenuSource::activateMode(const std::string&, BridgeMode mode) {
    notBuilt("starting " + title(mode) + " from the menu");
}
std::optional<MessagesCapabilities> BridgeModelMenuSource::messagesCapabilities(const std::string& deviceID) const {
    const auto& devices = model_->messages().devices.get();
    const auto it = devices.find(deviceID);
    if (it == devices.end()) return std::nullopt;
    return it->second.capabilities;
}

std::optional<std::string> BridgeModelMenuSource::notificationStatus(const std::string& deviceID) const {
    const auto& devices = model_->notifications().devices.get();
    const auto it = devices.find(deviceID);
    if (it == devices.end()) return std::nullopt;
    return it->second.status;
}

DeviceMenuFilesEntry BridgeModelMenuSource::filesEntry(const std::optional<std::string>& networkID,
                                                       const std::optional<std::string>&) const {
    // The network route's facts; the cable's join when the model keeps cables.
    std::optional<FilesEntryPolicy::Network> network;
    if (networkID)
        for (const DeviceRow& row : devices())
            if (row.id == *networkID) network = FilesEntryPolicy::Network{row.id, row.available, row.connected, row.fileManagerSupported};
    const auto action = FilesEntryPolicy::action(std::nullopt, network);
    return {action.detail(), action.title()};
}

std::optional<std::string> BridgeModelMenuSource::compatibilityPeerID(const std::optional<std::string>& networkID,
                                                                      const std::optional<std::string>& usbID) const {
    return usbID ? std::nullopt : networkID;
}

std::optional<std::string> BridgeModelMenuSource::clipboardDetail(const std::string& deviceID, const std::string&) const {
    // The model words the phone itself.
    return model_->clipboardDetail(deviceID);
}
std::optional<std::string> BridgeModelMenuSource::phoneMicDevice(const std::optional<std::string>&) const { return std::nullopt; }
DeviceMenuMicrophone BridgeModelMenuSource::phoneMicrophone(const std::optional<std::string>&, const std::string&) const {
    return {std::nullopt, "The phone microphone is not part of this build."};
}
void BridgeModelMenuSource::openNotifications(const std::optional<std::string>&) { notBuilt("the notification settings"); }
void BridgeModelMenuSource::performFilesEntry(const std::optional<std::string>&, const std::optional<std::string>&) {
    notBuilt("the files browser");
}
void BridgeModelMenuSource::setPhoneMicrophone(const std::string&, bool) { notBuilt("the phone microphone"); }

bool BridgeModelMenuSource::modePaused(const std::string&) const { return false; }
bool BridgeModelMenuSource::modeTransitionPending(const std::string&) const { return false; }
std::optional<std::string> BridgeModelMenuSource::displayEditorKey(const std::optional<std::string>&,
                                                                   const std::optional<std::string>&) const {
    return std::nullopt;
}
std::optional<DisplayModeEditor> BridgeModelMenuSource::displayEditor(const std::string&) const { return std::nullopt; }
void BridgeModelMenuSource::chooseDisplayMode(const std::string&, const DisplayModeChoice&) { notBuilt("choosing a display mode"); }
void BridgeModelMenuSource::applyDisplayMode(const std::string&) { notBuilt("applying a display mode"); }
void BridgeModelMenuSource::pauseMode(const std::string&) { notBuilt("pausing a mode from the menu"); }
void BridgeModelMenuSource::stopResuming(const std::string&) { notBuilt("stopping a resume"); }
void BridgeModelMenuSource::dismissOutcome(const std::string&) { notBuilt("dismissing an outcome"); }
void BridgeModelMenuSource::openMessages(const std::optional<std::string>&) { notBuilt("the messages window"); }
void BridgeModelMenuSource::selectUSBDevice(const std::string&) { notBuilt("selecting a cable"); }
void BridgeModelMenuSource::forgetLocalDevice(const std::string& deviceID) { model_->forgetLocalDevice(deviceID); }

}  // namespace tandril
