#include "app/views/DeviceMenuState.h"

#include "platform/text/Collation.h"

#include <algorithm>

namespace tandril {

namespace {

constexpr std::string_view usbPrefix = DeviceRouteSelectionPolicy::usbPrefix;

bool isCableRoute(std::string_view route) { return route.substr(0, usbPrefix.size()) == usbPrefix; }

}  // namespace

double DeviceMenuState::fittedPanelHeight(bool empty, std::optional<double> visibleScreenHeight) {
    const double cap = empty ? emptyPanelHeight : defaultPanelHeight;
    return std::min(cap, std::max(300.0, visibleScreenHeight.value_or(900.0) - 48));
}

DeviceMenuState::DeviceMenuState(DeviceMenuSource& source) : source_(source) {}

void DeviceMenuState::setSelectedID(const std::string& id) {
    if (id == selectedID_) return;
    selectedID_ = id;
    if (isCableRoute(id)) source_.selectUSBDevice(id.substr(usbPrefix.size()));
}

bool DeviceMenuState::isEmpty() const { return source_.devices().empty() && source_.usbDevices().empty(); }

std::vector<DeviceMenuState::DeviceEntry> DeviceMenuState::entries() const {
    if (evaluating_ && cachedEntries_ && cachedFor_ == selectedID_) return *cachedEntries_;
    auto out = computeEntries();
    if (evaluating_) {
        cachedEntries_ = out;
        cachedFor_ = selectedID_;
    }
    return out;
}

std::vector<DeviceMenuState::DeviceEntry> DeviceMenuState::computeEntries() const {
    const auto rows = source_.devices();
    const auto usbSelection = usbSelectionID();
    std::vector<DeviceEntry> out;
    for (const PhysicalDevice& device : source_.physicalDevices()) {
        DeviceEntry e;
        e.id = device.id;
        e.name = device.name;
        e.kind = device.kind;
        e.localID = device.localID;
        e.checkingCable = device.awaitingCableProof;
        e.networkIDs = device.networkIDs();
        e.usbIDs = std::set<std::string>(device.usbIDs.begin(), device.usbIDs.end());

        std::vector<const DeviceRow*> mine;
        for (const DeviceRow& row : rows)
            if (e.networkIDs.count(row.id)) mine.push_back(&row);
        const auto firstWith = [&](auto pred) -> const DeviceRow* {
            for (const DeviceRow* row : mine)
                if (pred(*row)) return row;
            return nullptr;
        };
        const DeviceRow* stand = firstWith([](const DeviceRow& r) { return r.enabled; });
        if (!stand) stand = firstWith([](const DeviceRow& r) { return r.available; });
        if (!stand) stand = firstWith([](const DeviceRow& r) { return r.locallyPaired; });
        if (!stand && !mine.empty()) stand = mine.front();
        if (stand) e.networkID = stand->id;

        for (const std::string& id : device.usbIDs)
            if (source_.usbEnabled(id)) {
                e.usbID = id;
                break;
            }
        if (!e.usbID && usbSelection &&
            std::find(device.usbIDs.begin(), device.usbIDs.end(), *usbSelection) != device.usbIDs.end())
            e.usbID = *usbSelection;
        if (!e.usbID && !device.usbIDs.empty()) e.usbID = device.usbIDs.front();
        out.push_back(std::move(e));
    }
    std::stable_sort(out.begin(), out.end(), [](const DeviceEntry& a, const DeviceEntry& b) {
        return collation::localizedStandardCompare(a.name, b.name) < 0;
    });
    return out;
}

std::optional<std::string> DeviceMenuState::usbSelectionID() const {
    if (!isCableRoute(selectedID_)) return std::nullopt;
    return selectedID_.substr(usbPrefix.size());
}

std::optional<DeviceMenuCable> DeviceMenuState::selectedUSB() const {
    const auto id = usbSelectionID();
    if (!id) return std::nullopt;
    for (const auto& candidate : source_.usbDevices())
        if (candidate.id == *id) return candidate;
    return std::nullopt;
}

std::optional<DeviceMenuState::DeviceEntry> DeviceMenuState::selectedEntry() const {
    const auto usb = usbSelectionID();
    const std::optional<std::string> owner = usb ? source_.cableOwner(*usb) : std::nullopt;
    for (const DeviceEntry& e : entries()) {
        if (e.networkIDs.count(selectedID_) || (usb && e.usbIDs.count(*usb)) || (owner && e.networkIDs.count(*owner)))
            return e;
    }
    return std::nullopt;
}

std::optional<DeviceRow> DeviceMenuState::device() const {
    for (const DeviceRow& row : source_.devices())
        if (row.id == selectedID_) return row;
    return std::nullopt;
}

void DeviceMenuState::select(const DeviceEntry& entry) {
    mayRestoreInitialUSB_ = false;
    std::string route = selectedID_;
    if (auto session = source_.sessionRoute(entry.networkIDs, entry.usbIDs))
        route = *session;
    else if (entry.usbID)
        route = std::string(usbPrefix) + *entry.usbID;
    else if (entry.networkID)
        route = *entry.networkID;
    setSelectedID(route);
    page_ = "home";
}

void DeviceMenuState::moveSelection(int delta) {
    const auto list = entries();
    if (list.empty()) return;
    const auto selected = selectedEntry();
    long current = 0;
    if (selected) {
        for (std::size_t i = 0; i < list.size(); ++i)
            if (list[i].id == selected->id) {
                current = long(i);
                break;
            }
    }
    const long target = std::clamp(current + delta, 0L, long(list.size()) - 1);
    select(list[std::size_t(target)]);
}

DeviceRouteSelectionPolicy::Snapshot DeviceMenuState::routeSelectionSnapshot() const {
    std::set<std::string> present;
    for (const auto& candidate : source_.usbDevices())
        if (candidate.present) present.insert(candidate.id);
    const auto rows = source_.devices();
    DeviceRouteSelectionPolicy::Snapshot snapshot;
    snapshot.selectedRoute = selectedID_;
    if (auto e = selectedEntry()) snapshot.selectedDeviceID = e->id;
    for (const DeviceEntry& e : entries()) {
        std::vector<std::string> usb(e.usbIDs.begin(), e.usbIDs.end());  // a set is already in plain order
        std::set<std::string> presentOfMine;
        for (const auto& id : usb)
            if (present.count(id)) presentOfMine.insert(id);
        bool paused = false;
        bool linked = false;
        for (const DeviceRow& row : rows)
            if (e.networkIDs.count(row.id)) {
                if (row.connectionPaused) paused = true;
                if (row.available && !row.connectionPaused) linked = true;
            }
        const bool cabled = !presentOfMine.empty();
        snapshot.devices.emplace_back(e.id, e.networkIDs, e.networkID, std::move(usb), std::move(presentOfMine), paused,
                                      source_.routeSelectionIsBusy(e.networkIDs, e.usbIDs),
                                      source_.sessionRoute(e.networkIDs, e.usbIDs));
        snapshot.devices.back().reached = linked || cabled;
    }
    snapshot.preferredUSBID = source_.selectedUSBID();
    snapshot.mayRestoreInitialUSB = mayRestoreInitialUSB_;
    return snapshot;
}

void DeviceMenuState::reconcileRouteSelection(const DeviceRouteSelectionPolicy::Snapshot& snapshot) {
    if (snapshot.selectedRoute != selectedID_) return;
    const std::string route = DeviceRouteSelectionPolicy::route(snapshot);
    if (route != selectedID_) {
        mayRestoreInitialUSB_ = false;
        // The cable is selected in the model below, once, whether or not the route moved.
        selectedID_ = route;
    }
    if (isCableRoute(route)) {
        const std::string usbID = route.substr(usbPrefix.size());
        if (source_.selectedUSBID() != usbID) source_.selectUSBDevice(usbID);
    }
}

std::string DeviceMenuState::summary(std::size_t entries, std::size_t active) {
    if (entries == 0) return "No devices";
    // One device reads "1 device": the count's noun follows the number.
    std::string text = std::to_string(entries) + (entries == 1 ? " device" : " devices");
    if (active != 0) text += " \u00B7 " + std::to_string(active) + " active";
    return text;
}

std::string DeviceMenuState::forgetTitle() const {
    return "Forget " + (forgetCandidate_ ? forgetCandidate_->name : std::string("Device")) + "?";
}

const char* DeviceMenuState::forgetMessage() { return "This ends its connection and removes local pairing. Pair again to reconnect."; }

void DeviceMenuState::confirmForget() {
    if (forgetCandidate_) source_.forgetLocalDevice(forgetCandidate_->id);
    forgetCandidate_.reset();
    mayRestoreInitialUSB_ = false;
    selectedID_ = DeviceRouteSelectionPolicy::unselected;
    page_ = "home";
}

}  // namespace tandril
