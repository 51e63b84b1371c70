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

bool DeviceMenuState::inFlight(bool stopping) const { return stopping || source_.sessionInFlight(selectedID()); }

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

}  // namespace tandril
