#pragma once
// The central model as the device menu sees it, set field by field by each test.

#include "app/views/DeviceMenuSource.h"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tandril::test {

// The central model as the menu sees it, set by each test.
struct FakeMenuSource : DeviceMenuSource {
    std::vector<DeviceRow> rows;
    std::vector<DeviceMenuCable> cables;
    std::vector<PhysicalDevice> physical;
    std::set<std::string> enabledCables;
    std::optional<std::string> chosenCable;
    std::map<std::string, std::string> owners;
    std::map<std::string, std::string> sessions;  // a network id or "usb:<id>" → its route
    bool selectionBusy = false;
    std::map<std::string, DeviceMenuCableStatus> statuses;
    std::set<std::string> noted;  // cables the base link declined as "not ready"
    std::map<std::string, MacLinkCause> causes;
    std::map<std::string, DeviceMenuResume> resumes;  // by route
    std::map<std::string, SessionOutcome> outcomes;   // by route
    std::set<std::string> micCables, micLinks;
    std::vector<std::string> calls;

    std::vector<DeviceRow> devices() const override { return rows; }
    std::vector<DeviceMenuCable> usbDevices() const override { return cables; }
    std::vector<PhysicalDevice> physicalDevices() const override { return physical; }
    bool usbEnabled(const std::string& id) const override { return enabledCables.count(id) > 0; }
    std::optional<std::string> selectedUSBID() const override { return chosenCable; }
    std::optional<std::string> cableOwner(const std::string& id) const override {
        const auto it = owners.find(id);
        return it == owners.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> sessionRoute(const std::set<std::string>& net, const std::set<std::string>& usb) const override {
        for (const auto& id : net)
            if (sessions.count(id)) return sessions.at(id);
        for (const auto& id : usb)
            if (sessions.count("usb:" + id)) return sessions.at("usb:" + id);
        return std::nullopt;
    }
    bool routeSelectionIsBusy(const std::set<std::string>&, const std::set<std::string>&) const override { return selectionBusy; }
    DeviceMenuCableStatus cableStatus(const std::optional<std::string>& id) const override {
        if (!id) return DeviceMenuCableStatus{BridgeMode::display, false, false, false, "Looking for USB devices", {}};
        const auto it = statuses.find(*id);
        return it == statuses.end() ? DeviceMenuCableStatus{} : it->second;
    }
    bool usbMediaCanStart(const std::string& id) const override { return id == "C1"; }
    std::optional<CableBaseLinkPolicy::Decline> cableLinkNote(const std::set<std::string>& ids) const override {
        for (const auto& id : ids)
            if (noted.count(id)) return CableBaseLinkPolicy::Decline(CableBaseLinkPolicy::Decline::notReady);
        return std::nullopt;
    }
    std::map<std::string, MacLinkCause> linkCauses() const override { return causes; }
    std::optional<DeviceMenuResume> resumeStatus(const std::vector<std::string>& routes, const std::string&) const override {
        for (const auto& r : routes)
            if (resumes.count(r)) return resumes.at(r);
        return std::nullopt;
    }
    std::optional<SessionOutcome> outcome(const std::string& route) const override {
        const auto it = outcomes.find(route);
        return it == outcomes.end() ? std::nullopt : std::optional(it->second);
    }
    bool sessionInFlight(const std::string&) const override { return false; }
    std::set<std::string> paused, pending;
    bool modePaused(const std::string& route) const override { return paused.count(route) > 0; }
    bool modeTransitionPending(const std::string& route) const override { return pending.count(route) > 0; }
    std::map<std::string, DisplayModeEditor> editors;
    std::optional<std::string> displayEditorKey(const std::optional<std::string>&, const std::optional<std::string>&) const override {
        return std::nullopt;
    }
    std::optional<DisplayModeEditor> displayEditor(const std::string& key) const override {
        const auto it = editors.find(key);
        return it == editors.end() ? std::nullopt : std::optional(it->second);
    }
    void chooseDisplayMode(const std::string& key, const DisplayModeChoice& choice) override {
        calls.push_back("choose " + key + " " + choice.id());
    }
    void applyDisplayMode(const std::string& key) override { calls.push_back("apply " + key); }
    void pauseMode(const std::string& route) override { calls.push_back("pause " + route); }
    std::map<std::string, MessagesCapabilities> messaging;
    std::map<std::string, std::string> notificationStatuses;
    std::map<std::string, std::string> clipboardSentences;
    std::map<std::string, bool> microphones;  // advertised shown-on state by device
    std::optional<MessagesCapabilities> messagesCapabilities(const std::string& id) const override {
        const auto it = messaging.find(id);
        return it == messaging.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> notificationStatus(const std::string& id) const override {
        const auto it = notificationStatuses.find(id);
        return it == notificationStatuses.end() ? std::nullopt : std::optional(it->second);
    }
    DeviceMenuFilesEntry filesEntry(const std::optional<std::string>& net, const std::optional<std::string>&) const override {
        return {net ? "Browse this phone's files." : "Pair this phone to browse its files.", net ? "Browse Files…" : "Pair…"};
    }
    std::optional<std::string> compatibilityPeerID(const std::optional<std::string>& net,
                                                   const std::optional<std::string>&) const override {
        return net;
    }
    std::optional<std::string> clipboardDetail(const std::string& id, const std::string&) const override {
        const auto it = clipboardSentences.find(id);
        return it == clipboardSentences.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> phoneMicDevice(const std::optional<std::string>&) const override { return std::nullopt; }
    DeviceMenuMicrophone phoneMicrophone(const std::optional<std::string>& id, const std::string&) const override {
        if (!id || !microphones.count(*id)) return {std::nullopt, "Microphone not offered"};
        return {microphones.at(*id), "Microphone offered"};
    }
    void openNotifications(const std::optional<std::string>& id) override { calls.push_back("notifications " + id.value_or("")); }
    void performFilesEntry(const std::optional<std::string>& net, const std::optional<std::string>&) override {
        calls.push_back("files " + net.value_or(""));
    }
    void setPhoneMicrophone(const std::string& id, bool on) override { calls.push_back("mic " + id + (on ? " on" : " off")); }
    bool phoneMicOn(const std::string& id) const override { return micCables.count(id) > 0; }
    bool phoneMicWifiLive(const std::optional<std::string>& id) const override { return id && micLinks.count(*id); }
    std::set<std::string> cableCarried;
    bool linkedByCable(const std::string& id) const override { return cableCarried.count(id) > 0; }
    bool busy() const override { return false; }
    RefusedDeviceNotice refused;
    RefusedDeviceNotice refusedNotice() const override { return refused; }
    void clearRefusedNotice() override { refused.clear(); }
    bool updateNeedsAttention() const override { return false; }
    std::function<void()> changed;
    void setChanged(std::function<void()> c) override { changed = std::move(c); }
    void poke() {
        if (changed) changed();
    }
    std::map<std::string, std::string> filesMessages;
    std::optional<std::string> busyFilesMessage(const std::string& key) const override {
        const auto it = filesMessages.find(key);
        return it == filesMessages.end() ? std::nullopt : std::optional(it->second);
    }
    void selectUSBDevice(const std::string& id) override {
        calls.push_back("select " + id);
        chosenCable = id;
    }
    void forgetLocalDevice(const std::string& id) override { calls.push_back("forget " + id); }
    void toggleLocalConnection(const std::string& id) override { calls.push_back("toggle " + id); }
    void activateMode(const std::string& route, BridgeMode mode) override {
        calls.push_back("activate " + route + " " + title(mode));
    }
    void stopResuming(const std::string& device) override { calls.push_back("stop resuming " + device); }
    void dismissOutcome(const std::string& route) override { calls.push_back("dismiss " + route); }
    void openMessages(const std::optional<std::string>& id) override { calls.push_back("messages " + id.value_or("")); }

    // Notices: the gaps by feature and route, the devices whose Android permissions are known, the
    // name of the side that needs an update by feature and peer, the route notices by key.
    std::map<std::pair<MenuPermissionFeature, MenuPermissionRoute>, DeviceMenuPermissionGaps> gaps;
    mutable std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> gapsAskedFor;  // the ids of each ask
    std::set<std::string> androidReported;
    std::map<std::pair<AppCompatibility::Feature, std::string>, std::string> updates;
    std::map<std::string, std::string> continued, flowSound;
    DeviceMenuPermissionGaps permissionGaps(MenuPermissionFeature feature, MenuPermissionRoute route, const std::optional<std::string>& net,
                                            const std::optional<std::string>& usb) const override {
        gapsAskedFor.emplace_back(net, usb);
        const auto it = gaps.find({feature, route});
        return it == gaps.end() ? DeviceMenuPermissionGaps{} : it->second;
    }
    bool androidPermissionsReported(const std::string& id) const override { return androidReported.count(id) > 0; }
    std::optional<std::string> compatibilityUpdate(AppCompatibility::Feature feature, const std::string& peer) const override {
        const auto it = updates.find({feature, peer});
        return it == updates.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> continuedNotice(const std::string& key) const override {
        const auto it = continued.find(key);
        return it == continued.end() ? std::nullopt : std::optional(it->second);
    }
    std::optional<std::string> flowSoundNotice(const std::string& key) const override {
        const auto it = flowSound.find(key);
        return it == flowSound.end() ? std::nullopt : std::optional(it->second);
    }
    void openOnAndroid(const std::string& permission, const std::optional<std::string>& net, const std::optional<std::string>& usb) override {
        calls.push_back("open on android " + permission + " " + net.value_or("-") + " " + usb.value_or("-"));
    }
    void showCompatibilityHelp(AppCompatibility::Feature feature, const std::string& peer) override {
        calls.push_back("compatibility help " + std::string(AppCompatibility::rawValue(feature)) + " " + peer);
    }

    // The camera: the desktop side, and each phone's camera by device id.
    DeviceMenuCameraHost host{true, "", {}, false, std::nullopt, false, false, false, false, std::nullopt};
    std::map<std::string, DeviceMenuPhoneCamera> cameras;
    DeviceMenuCameraHost cameraHost() const override { return host; }
    DeviceMenuPhoneCamera phoneCamera(const std::string& id) const override {
        const auto it = cameras.find(id);
        return it == cameras.end() ? DeviceMenuPhoneCamera{} : it->second;
    }
    void camera(CameraCommand command, const std::optional<std::string>& id) override {
        static const char* const names[] = {"enable", "start", "switch", "stop", "start usb", "switch usb", "stop usb"};
        calls.push_back(std::string("camera ") + names[int(command)] + (id ? " " + *id : std::string()));
    }
    void setCameraSwitch(const std::string& id, bool on) override { calls.push_back("camera switch " + id + (on ? " on" : " off")); }
};

inline DeviceRow row(std::string id, std::string name, bool available = false, bool enabled = false) {
    DeviceRow r;
    r.id = std::move(id);
    r.name = std::move(name);
    r.available = available;
    r.enabled = enabled;
    r.locallyPaired = true;
    return r;
}

inline PhysicalDevice phone(std::string id, std::string name, std::optional<std::string> local, std::optional<std::string> account,
                     std::vector<std::string> usb = {}) {
    PhysicalDevice d;
    d.id = std::move(id);
    d.name = std::move(name);
    d.localID = std::move(local);
    d.accountID = std::move(account);
    d.usbIDs = std::move(usb);
    return d;
}

// A display-mode editor holding a cabled device's report of two modes at 60 Hz, 2400 by 1080 (its
// own) and 1920 by 1080, with its own chosen.
inline DisplayModeEditor twoModesOffered() {
    DisplayModeEditor editor;
    editor.receive(DisplayModeInventory::check(R"({"version":5,"deviceId":"3F2504E0-4F89-11D3-9A0C-0305E82C3301",
        "nativeWidth":2400,"nativeHeight":1080,"zoomPercent":100,"route":"cable","phase":"offered","deviceName":"Pixel",
        "modes":[{"width":2400,"height":1080,"fps":60,"profile":"high"},{"width":1920,"height":1080,"fps":60,"profile":"high"}],
        "selectedWidth":2400,"selectedHeight":1080,"selectedFps":60,"selectedProfile":"high"})"));
    return editor;
}

}  // namespace tandril::test
