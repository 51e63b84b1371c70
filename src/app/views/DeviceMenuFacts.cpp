#include "app/views/DeviceMenuState.h"

#include <algorithm>

namespace tandril {

namespace {

std::optional<DeviceRow> rowWithID(const std::vector<DeviceRow>& rows, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    for (const DeviceRow& row : rows)
        if (row.id == *id) return row;
    return std::nullopt;
}

}  // namespace

std::optional<DeviceRow> DeviceMenuState::localDevice() const {
    const auto entry = selectedEntry();
    return entry ? rowWithID(source_.devices(), entry->localID) : std::nullopt;
}

std::optional<DeviceRow> DeviceMenuState::networkDevice() const {
    const auto entry = selectedEntry();
    if (entry)
        if (auto row = rowWithID(source_.devices(), entry->networkID)) return row;
    return device();
}

std::string DeviceMenuState::title() const {
    if (auto entry = selectedEntry()) return entry->name;
    if (auto row = device()) return row->name;
    if (auto cable = selectedUSB()) return cable->title;
    return "Select Android USB device";
}

bool DeviceMenuState::active() const {
    if (auto row = device()) return row->enabled;
    if (auto usb = usbSelectionID()) return source_.cableStatus(*usb).enabled;
    return false;
}

bool DeviceMenuState::mirrorAvailable() const {
    if (auto row = device()) return row->available;
    if (auto usb = usbSelectionID()) return source_.usbMediaCanStart(*usb);
    return false;
}

std::string DeviceMenuState::phoneName() const {
    if (auto row = device()) return row->displayName();
    if (auto entry = selectedEntry()) return entry->name;
    return "your Android";
}

bool DeviceMenuState::inFlight() const { return stopping() || source_.sessionInFlight(selectedID()); }

std::string DeviceMenuState::modeTitle(int rawMode) {
    const auto mode = bridgeModeFromRaw(rawMode);
    return mode ? tandril::title(*mode) : std::string("Tandril");
}

std::vector<std::string> DeviceMenuState::routes(const DeviceEntry& entry) {
    std::vector<std::string> out;
    for (const auto& id : entry.usbIDs) out.push_back(std::string(DeviceRouteSelectionPolicy::usbPrefix) + id);
    for (const auto& id : entry.networkIDs) out.push_back(id);
    return out;
}

std::optional<DeviceMenuResume> DeviceMenuState::resumeStatus(const std::optional<DeviceEntry>& entry) const {
    if (!entry) return std::nullopt;
    return source_.resumeStatus(routes(*entry), entry->name);
}

std::optional<SessionOutcome> DeviceMenuState::outcome(const std::optional<DeviceEntry>& entry) const {
    if (!entry) return std::nullopt;
    for (const auto& route : routes(*entry))
        if (auto o = source_.outcome(route); o && o->isProblem()) return o;
    return std::nullopt;
}

std::optional<SessionCause> DeviceMenuState::cabledCause(const std::optional<DeviceEntry>& entry) const {
    if (!entry) return std::nullopt;
    const auto rows = source_.devices();
    const auto row = rowWithID(rows, entry->localID);
    bool cablePresent = false;
    for (const auto& cable : source_.usbDevices())
        if (cable.present && entry->usbIDs.count(cable.id)) cablePresent = true;
    std::optional<MacLinkCause> link;
    if (entry->localID) {
        const auto causes = source_.linkCauses();
        if (auto it = causes.find(*entry->localID); it != causes.end()) link = it->second;
    }
    return MacLinkDiagnosis::cabledWithoutWifi(cablePresent, entry->localID.has_value(), row && row->available,
                                               row && row->connectionPaused, link);
}

DeviceMenuState::EntryState DeviceMenuState::state(const DeviceEntry& entry) const {
    const auto rows = source_.devices();
    if (entry.usbID) {
        const auto status = source_.cableStatus(*entry.usbID);
        if (status.stopping) return {tandril::title(status.mode), true, false, true};
        if (status.connected) return {tandril::title(status.mode), true, false, false};
        if (status.enabled) return {tandril::title(status.mode), true, false, true};
    }
    const auto row = rowWithID(rows, entry.networkID);
    if (row) {
        if (row->connected) return {tandril::title(row->mode), true, false, false};
        if (row->enabled) return {tandril::title(row->mode), true, false, true};
    }
    if (auto resume = resumeStatus(entry)) return {resume->line, false, false, resume->working};
    if (auto o = outcome(entry)) return {o->sentence(modeTitle(o->mode), entry.name), false, true, false};
    if (entry.usbID) {
        const auto status = source_.cableStatus(*entry.usbID);
        if (status.error && !status.error->empty()) return {*status.error, false, true, false};
    }
    if (row && !entry.usbID && (row->connectionPaused || !row->available))
        return {std::string(row->connectionPaused ? "Disconnected" : "Offline"), false, false, false};
    if (auto note = source_.cableLinkNote(entry.usbIDs))
        if (auto sentence = note->sentence(entry.name)) return {*sentence, false, !note->working(), note->working()};
    if (auto cause = cabledCause(entry)) return {cause->macSentence("", entry.name), false, false, false};
    return {};
}

std::size_t DeviceMenuState::activeCount() const {
    std::size_t n = 0;
    for (const auto& entry : entries()) n += state(entry).active ? 1 : 0;
    return n;
}

bool DeviceMenuState::phoneMicOn(const DeviceEntry& entry) const {
    for (const auto& id : entry.usbIDs)
        if (source_.phoneMicOn(id)) return true;
    return source_.phoneMicWifiLive(entry.localID ? entry.localID : entry.networkID);
}

std::vector<DeviceMenuState::RouteIcon> DeviceMenuState::routeIcons(const DeviceEntry& entry) const {
    std::vector<RouteIcon> icons;
    if (entry.usbID) icons.push_back({"cable.connector", "Connected by USB"});
    if (entry.networkID) {
        const auto row = rowWithID(source_.devices(), entry.networkID);
        const bool reachable = row && row->available && !source_.linkedByCable(*entry.networkID);
        icons.push_back(reachable ? RouteIcon{"wifi", "Available on Wi\u2011Fi"} : RouteIcon{"wifi.slash", "Not on Wi\u2011Fi"});
    }
    return icons;
}

std::string DeviceMenuState::rowAccessibilityLabel(const DeviceEntry& entry, const EntryState& state, bool micOn) {
    std::vector<std::string> parts{entry.name};
    if (entry.usbID) parts.push_back("USB");
    if (entry.networkID) parts.push_back("Wi\u2011Fi");
    if (state.text) parts.push_back(state.working ? "changing to " + *state.text : *state.text);
    if (micOn) parts.push_back("Phone microphone on");
    std::string out;
    for (const auto& part : parts) out += (out.empty() ? "" : ", ") + part;
    return out;
}

bool DeviceMenuState::isSelected(const DeviceEntry& entry) const {
    const auto selected = selectedEntry();
    return selected && selected->id == entry.id;
}

}  // namespace tandril

namespace tandril {

std::string DeviceMenuState::detailSubtitle() const {
    const auto entry = selectedEntry();
    if (entry && entry->checkingCable && !entry->usbID) return "Paired \u00B7 Checking cable";
    if (entry && entry->networkID && entry->usbID) {
        bool cablePresent = false;
        for (const auto& cable : source_.usbDevices())
            if (cable.present && entry->usbIDs.count(cable.id)) cablePresent = true;
        const auto row = networkDevice();
        const bool linkUp = row && row->available && !source_.linkedByCable(row->id);
        return MacLinkDiagnosis::pairedRoutes(cablePresent, linkUp);
    }
    if (isUSB()) {
        const auto cable = selectedUSB();
        if (!cable) return "Choose a connected cable device";
        return cable->present ? "USB \u00B7 Not paired" : "USB \u00B7 Disconnected";
    }
    const auto row = device();
    return row && row->earlierPairingOf ? "Earlier pairing? \u00B7 Forget it in Device Settings" : "Paired";
}

std::string DeviceMenuState::statusText() const {
    if (auto row = device()) return row->message;
    return source_.cableStatus(usbSelectionID()).message;
}

std::optional<std::string> DeviceMenuState::statusError() const {
    if (!isUSB()) return std::nullopt;
    const auto status = source_.cableStatus(usbSelectionID());
    if (status.stopping || !status.error || status.error->empty()) return std::nullopt;
    return status.error;
}

std::vector<DeviceMenuState::ActionItem> DeviceMenuState::deviceActions() const {
    std::vector<ActionItem> items{{DeviceAction::deviceSettings, "Device Settings\u2026", std::nullopt}};
    const auto row = device();
    const auto local = localDevice();
    if (row || local) items.push_back({DeviceAction::messages, "Messages\u2026", (row ? row : local)->id});
    if (local) {
        items.push_back({DeviceAction::toggleConnection, local->connectionPaused ? "Reconnect" : "Disconnect", local->id});
        items.push_back({DeviceAction::forget, "Forget Device\u2026", local->id});
    }
    return items;
}

std::optional<AndroidWait> DeviceMenuState::androidWait() const {
    if (statusError()) return std::nullopt;
    const std::string text = statusText();
    const auto row = device();
    if (row && row->awaitingCause && row->awaitingAndroid == text)
        if (auto wait = AndroidWait::forCause(*row->awaitingCause, text)) return wait;
    const bool needsConsent = row && row->awaitingAndroid && *row->awaitingAndroid == text;
    if (auto wait = AndroidWait::match(text, needsConsent)) return wait;
    std::optional<std::string> key;
    if (row)
        key = row->id;
    else if (usbSelectionID())
        key = std::string(DeviceRouteSelectionPolicy::unselected);
    if (key)
        if (auto message = source_.busyFilesMessage(*key))
            if (auto wait = AndroidWait::match(*message, false); wait && wait->phase == AndroidWait::Phase::waiting) return wait;
    return std::nullopt;
}

DeviceMenuState::StatusLine DeviceMenuState::statusLine() const {
    StatusLine line;
    if (auto wait = androidWait()) {
        line.kind = StatusLine::Kind::waiting;
        line.wait = wait;
        return line;
    }
    if (inFlight() || active()) return line;
    const auto entry = selectedEntry();
    if (auto resume = resumeStatus(entry)) {
        line.kind = StatusLine::Kind::resume;
        line.resume = resume;
        return line;
    }
    if (auto o = outcome(entry)) {
        const std::string mode = modeTitle(o->mode);
        line.kind = StatusLine::Kind::outcome;
        line.sentence = o->sentence(mode, phoneName());
        line.step = o->step(mode, phoneName());
        line.mode = bridgeModeFromRaw(o->mode);
        line.outcome = o;
        return line;
    }
    if (entry)
        if (auto note = source_.cableLinkNote(entry->usbIDs))
            if (auto sentence = note->sentence(phoneName())) {
                line.sentence = *sentence;
                if (note->working()) {
                    line.kind = StatusLine::Kind::working;
                    return line;
                }
                line.kind = StatusLine::Kind::cause;
                if (auto step = note->step(phoneName())) line.step = NextStep{*step, StepDevice::android, StepAction::elsewhere};
                return line;
            }
    if (auto cause = cabledCause(entry)) {
        line.kind = StatusLine::Kind::cause;
        line.sentence = cause->macSentence("", phoneName());
        line.step = cause->macStep("", phoneName());
        return line;
    }
    return line;
}

}  // namespace tandril

#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/views/DesktopLimits.h"

namespace tandril {

BridgeMode DeviceMenuState::selectedMode() const {
    if (auto row = device()) return row->mode;
    return usbState().mode;
}

bool DeviceMenuState::stopping() const {
    if (isUSB() && usbState().stopping) return true;
    return source_.modeTransitionPending(selectedID());
}

std::optional<std::string> DeviceMenuState::flowHint() const {
    if (selectedMode() == BridgeMode::flow && active() && !modePaused() && !stopping())
        return std::string("Move past the screen edge, or click an Android text field to type.");
    return std::nullopt;
}

std::optional<std::string> DeviceMenuState::mirrorHint() const {
    if (active()) return std::nullopt;
    // Where the other modes can start, the line says why Duzu cannot.
    if (mirrorAvailable()) return DesktopLimits::pointerCaptureMissing ? std::optional<std::string>(DesktopLimits::pointerCaptureText) : std::nullopt;
    if (isUSB()) {
        const auto cable = selectedUSB();
        if (!cable) return std::string("Select a connected USB device to start Mirror.");
        if (!cable->present) return std::string("Reconnect the USB cable to start Mirror.");
        return std::string("Mirror isn’t available for this USB device yet. Check its status above.");
    }
    return std::string("This device is offline. Reconnect it to start Mirror.");
}

std::optional<std::string> DeviceMenuState::settingsDeviceID() const {
    const auto entry = selectedEntry();
    if (!entry) return std::nullopt;
    if (entry->localID) return entry->localID;
    if (entry->networkID) return entry->networkID;
    return std::string(DeviceRouteSelectionPolicy::usbPrefix) + entry->usbID.value_or("");
}

lumo::LumoSymbolName DeviceMenuState::modeSymbol(BridgeMode mode) {
    switch (mode) {
        case BridgeMode::mirror: return lumo::LumoSymbolName::actionMirror;
        case BridgeMode::flow: return lumo::LumoSymbolName::objectPointer;
        case BridgeMode::display:
        case BridgeMode::remote: return lumo::LumoSymbolName::objectDisplay;
    }
    return lumo::LumoSymbolName::objectDisplay;
}

std::vector<DeviceMenuState::ModeOption> DeviceMenuState::modeOptions() const {
    const bool can = active() || mirrorAvailable();
    std::vector<ModeOption> out;
    for (BridgeMode mode : {BridgeMode::flow, BridgeMode::mirror, BridgeMode::display}) {
        const bool open = mode != BridgeMode::display || ExternalDisplaySafetyPolicy::reopened;
        if (mode == BridgeMode::flow && DesktopLimits::pointerCaptureMissing) {
            out.push_back({mode, tandril::title(mode), modeSymbol(mode), false, DesktopLimits::pointerCaptureText});
            continue;
        }
        out.push_back({mode, tandril::title(mode), modeSymbol(mode), open && can,
                       open ? modeDetail(mode) : std::string(ExternalDisplaySafetyPolicy::unavailableMessage)});
    }
    return out;
}

std::optional<BridgeMode> DeviceMenuState::modeSelection() const {
    if (active() || modePaused()) return selectedMode();
    return std::nullopt;
}

bool DeviceMenuState::pauseButtonEnabled() const {
    if (stopping()) return false;
    if (!modePaused()) return true;
    if (!mirrorAvailable()) return false;
    if (selectedMode() == BridgeMode::display) return ExternalDisplaySafetyPolicy::reopened;
    return true;
}

std::string DeviceMenuState::pauseButtonLabel() const { return (modePaused() ? "Resume " : "Pause ") + tandril::title(selectedMode()); }

std::optional<std::string> DeviceMenuState::modeCaption() const {
    if (modePaused()) return std::string("Paused. Resume to use this device again.");
    if (stopping()) return std::string("Waiting for the previous mode to finish…");
    return std::nullopt;
}

}  // namespace tandril

namespace tandril {

RowClaims::Routes DeviceMenuState::rowRoutes() const {
    RowClaims::Routes routes;
    auto row = networkDevice();
    if (!row) row = localDevice();
    if (!row) return routes;
    routes.paired = true;
    const auto listed = rowWithID(source_.devices(), row->id);
    const bool byCable = source_.linkedByCable(row->id);
    routes.wifiLink = listed && listed->available && !byCable;
    routes.cableLink = listed && listed->available && byCable;
    const auto entry = selectedEntry();
    routes.cableNote = entry && source_.cableLinkNote(entry->usbIDs).has_value();
    return routes;
}

std::vector<DeviceMenuState::CapabilityRow> DeviceMenuState::capabilities() const {
    using Kind = CapabilityRow::Kind;
    using lumo::LumoSymbolName;
    std::vector<CapabilityRow> rows;
    const auto row = device();
    const auto network = networkDevice();
    const auto local = localDevice();
    const auto usb = usbSelectionID();
    const auto entry = selectedEntry();
    const std::string phone = phoneName();

    const std::optional<std::string> rowID = row ? std::optional(row->id) : std::nullopt;
    const auto files = source_.filesEntry(rowID, usb);
    rows.push_back({Kind::files, LumoSymbolName::objectFolder, "Files", files.detail, rowID, files.actionTitle, std::nullopt,
                    compatibilityNotice(AppCompatibility::Feature::managedFiles)});

    std::optional<std::string> clipboardID = network ? std::optional(network->id) : source_.compatibilityPeerID(rowID, usb);
    if (clipboardID)
        if (auto sentence = source_.clipboardDetail(*clipboardID, phone)) {
            if (DesktopLimits::clipboardNeedsFocus) *sentence += std::string(" ") + DesktopLimits::clipboardText;
            rows.push_back({Kind::clipboard, LumoSymbolName::actionCopy, "Clipboard", *sentence, clipboardID, std::nullopt, std::nullopt});
        }

    auto camera = cameraRow();
    rows.push_back({Kind::camera, LumoSymbolName::objectCamera, "Camera", camera.detail, cameraDeviceID(), std::nullopt, std::nullopt,
                    std::move(camera.notice), std::move(camera.trailing)});

    std::optional<std::string> micID = network ? std::optional(network->id) : source_.phoneMicDevice(usb);
    if (!network && !micID && entry) micID = source_.phoneMicDevice(entry->usbID);
    const auto mic = source_.phoneMicrophone(micID, phone);
    const bool micOn = mic.advertisedOn.value_or(false);
    rows.push_back({Kind::microphone, micOn ? LumoSymbolName::audioMicFill : LumoSymbolName::audioMic, "Phone microphone", mic.detail,
                    micID, std::nullopt, micID && mic.advertisedOn ? std::optional(micOn) : std::nullopt});

    const auto routes = rowRoutes();
    const std::optional<std::string> messagesID = row ? rowID : local ? std::optional(local->id) : std::nullopt;
    const auto caps = messagesID ? source_.messagesCapabilities(*messagesID) : std::nullopt;
    const bool cannotSend = caps && !caps->sms;
    const bool cannotRead = caps && !caps->read;
    std::string messagesLine;
    if (auto claim = RowClaims::session(routes, phone, "texts"); !claim.works)
        messagesLine = claim.step;
    else if (cannotSend)
        messagesLine = "This device can’t send text messages.";
    else if (cannotRead)
        messagesLine = "Allow SMS in Tandril on the phone.";
    else
        messagesLine = "Read and send this phone’s texts from your Mac.";
    const bool offersOpen = messagesID && !cannotSend;
    rows.push_back({Kind::messages, LumoSymbolName::objectMessage, "Messages", messagesLine, messagesID,
                    offersOpen ? std::optional<std::string>("Open…") : std::nullopt, std::nullopt});

    std::string notificationsLine;
    if (auto claim = RowClaims::session(routes, phone, "notifications"); !claim.works)
        notificationsLine = claim.step;
    else if (auto status = network ? source_.notificationStatus(network->id) : std::nullopt)
        notificationsLine = *status;
    else
        notificationsLine = "Not set up for this device yet.";
    const std::optional<std::string> settingsID = network ? std::optional(network->id) : local ? std::optional(local->id) : std::nullopt;
    auto notificationsNotice = notice(MenuPermissionFeature::notifications);
    if (!notificationsNotice) notificationsNotice = compatibilityNotice(AppCompatibility::Feature::notifications);
    rows.push_back({Kind::notifications, LumoSymbolName::objectBell, "Notifications", notificationsLine, settingsID,
                    std::string("Settings…"), std::nullopt, std::move(notificationsNotice)});
    return rows;
}

}  // namespace tandril

namespace tandril {

DeviceMenuState::DisplayPicker DeviceMenuState::displayPicker() const {
    const auto entry = selectedEntry();
    std::optional<std::string> networkID;
    if (entry && entry->networkID)
        networkID = entry->networkID;
    else if (auto row = device())
        networkID = row->id;
    DisplayPicker picker;
    picker.key = source_.displayEditorKey(networkID, usbSelectionID()).value_or(selectedID());
    picker.editor = source_.displayEditor(picker.key).value_or(DisplayModeEditor{});
    picker.pending = picker.editor.pending || (active() && !picker.editor.inventory);
    return picker;
}

}  // namespace tandril
