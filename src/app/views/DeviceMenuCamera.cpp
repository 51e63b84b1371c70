// The camera row: what the selected phone's camera is doing or what stands in its way, and the
// controls that fit the moment.
#include "app/views/DeviceMenuState.h"

namespace tandril {

namespace {

// How a phone's camera stands: its switch, its link and what it reported about starting.
enum class PhoneCameraState { off, ready, needsTap, offline };

PhoneCameraState phoneCameraState(bool switchOn, bool linked, DeviceMenuCameraReadiness readiness) {
    if (!switchOn) return PhoneCameraState::off;
    if (!linked) return PhoneCameraState::offline;
    if (readiness == DeviceMenuCameraReadiness::needsTap) return PhoneCameraState::needsTap;
    return PhoneCameraState::ready;
}

std::string offDetail(const std::string& phone) { return "Camera is off for " + phone + "."; }

// An installed camera whose program is coming back (it ended, and the app starts it again).
const std::string startingCamera = "Starting Tandril Camera\u2026";

}  // namespace

std::optional<std::string> DeviceMenuState::cameraDeviceID() const {
    if (auto row = networkDevice()) return row->id;
    auto usb = usbSelectionID();
    if (!usb)
        if (auto entry = selectedEntry()) usb = entry->usbID;
    if (!usb) return std::nullopt;
    return source_.cableOwner(*usb);
}

std::string DeviceMenuState::cameraPickLine(const DeviceRow& row) const {
    const auto camera = source_.phoneCamera(row.id);
    const std::string& name = camera.listName;
    const auto readiness = camera.readiness.value_or(DeviceMenuCameraReadiness::unknown);
    const bool linked = row.available && camera.channelUp;
    switch (phoneCameraState(camera.switchOn, linked, readiness)) {
        case PhoneCameraState::off: return offDetail(row.displayName());
        case PhoneCameraState::ready:
            if (readiness == DeviceMenuCameraReadiness::automatic)
                return "Ready. Pick “" + name + "” in any camera app and the camera turns on by itself.";
            return "Pick “" + name + "” in any camera app and this phone’s camera turns on by itself.";
        case PhoneCameraState::needsTap:
            return "Needs a tap on the phone. Pick “" + name + "” in any camera app, then tap Start in Tandril on the phone. Turn on Start without asking there to skip the tap.";
        case PhoneCameraState::offline: return "Offline. “" + name + "” appears in camera apps when this phone connects.";
    }
    return {};
}

std::string DeviceMenuState::cameraDetail() const {
    const auto host = source_.cameraHost();
    if (!host.extensionAvailable && host.extensionInstalled && !host.recovery.message) return startingCamera;
    if (!host.extensionAvailable) return host.extensionMessage;
    const auto id = cameraDeviceID();
    if (id && !source_.phoneCamera(*id).switchOn) return offDetail(phoneName());
    if (const auto row = device()) {
        const auto camera = source_.phoneCamera(row->id);
        if (camera.message) return *camera.message;
        if (!camera.owned && camera.blockReason) return *camera.blockReason;
        if (const auto missing = wifiCameraBlocked()) return "Needs " + missing->title + " before the camera can start.";
        return cameraPickLine(*row);
    }
    return host.usbMessage.value_or("Pick this phone’s camera in any camera app and it turns on by itself.");
}

DeviceMenuState::CameraRow DeviceMenuState::cameraRow() const {
    using Kind = CameraControl::Kind;
    CameraRow made;
    const auto host = source_.cameraHost();
    const auto id = cameraDeviceID();
    const bool switchOn = id && source_.phoneCamera(*id).switchOn;
    // A camera switched off shows no warnings.
    if (!(host.extensionAvailable && id && !switchOn)) {
        made.notice = notice(MenuPermissionFeature::camera);
        if (!made.notice) made.notice = compatibilityNotice(AppCompatibility::Feature::camera);
    }
    made.detail = cameraDetail();

    auto& controls = made.trailing;
    const auto cameraSwitch = [&] {
        if (id) controls.push_back({Kind::cameraSwitch, "Camera", true, id, switchOn});
    };
    const auto row = device();
    if (!host.extensionAvailable && host.extensionInstalled && !host.recovery.actionTitle) {
        // Installed and coming back: nothing to install, and no switch to turn until it is listed.
    } else if (!host.extensionAvailable) {
        controls.push_back({Kind::enableMacCamera, host.recovery.actionTitle.value_or("Enable Mac Camera…"), !host.recovery.busy, std::nullopt});
    } else if (id && !switchOn) {
        cameraSwitch();
    } else if (row) {
        const auto camera = source_.phoneCamera(row->id);
        if (camera.owned) {
            if (camera.canSwitch) controls.push_back({Kind::switchCamera, "Switch Camera", true, row->id});
            controls.push_back({Kind::stopCamera, "Stop Camera", camera.canStop, row->id});
        } else {
            controls.push_back({Kind::startCamera, camera.failed ? "Try Again" : "Start Camera",
                                camera.canStart && !wifiCameraBlocked(), row->id});
        }
        cameraSwitch();
    } else if (host.usbOwned && host.activeUSBID == usbSelectionID()) {
        if (host.usbCanSwitch) controls.push_back({Kind::switchUSBCamera, "Switch Camera", true, std::nullopt});
        controls.push_back({Kind::stopUSBCamera, "Stop Camera", host.usbCanStop, std::nullopt});
        cameraSwitch();
    } else if (host.usbOwned) {
        controls.push_back({Kind::inUse, "In use on another device", true, std::nullopt});
    } else {
        controls.push_back({Kind::startUSBCamera, "Start Camera",
                            (host.usbAvailable || host.usbLaneAvailable) && !blocked(MenuPermissionFeature::camera), std::nullopt});
        cameraSwitch();
    }
    return made;
}

}  // namespace tandril
