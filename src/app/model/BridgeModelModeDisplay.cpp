// External Display modes per route: which editor belongs to a device, applying a chosen mode by
// restarting External Display, the phone's request to reconnect, and a session's display reports.
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "extend/DisplayArrangement.h"

#include <algorithm>

namespace tandril {

namespace {

bool isCable(const std::string& key) { return key.starts_with("usb:"); }
std::string bareID(const std::string& key) { return key.substr(4); }
using Gate = ExternalDisplaySafetyPolicy;

}  // namespace

void BridgeModel::editDisplay(const std::string& key, const std::function<void(DisplayModeEditor&)>& change) {
    orchestration_.displayModes.modify([&](auto& editors) { change(editors[key]); });
}

bool BridgeModel::hasDisplayEditor(const std::string& key) const { return orchestration_.displayModes->count(key) > 0; }

std::optional<std::string> BridgeModel::displayEditorKey(const std::optional<std::string>& networkID,
                                                         const std::optional<std::string>& usbID) const {
    const std::optional<std::string> cableKey = usbID ? std::optional("usb:" + *usbID) : std::nullopt;
    const auto runsDisplay = [](const std::optional<std::shared_ptr<ModeSession>>& s) {
        return s && (*s)->mode() == BridgeMode::display;
    };
    if (usbID && runsDisplay(sessions_.cable[*usbID])) return cableKey;
    if (networkID && runsDisplay(sessions_.network[*networkID])) return networkID;
    const auto& editors = orchestration_.displayModes.get();
    const auto reported = [&](const std::string& key) {
        const auto found = editors.find(key);
        return found != editors.end() && found->second.inventory.has_value();
    };
    if (cableKey && reported(*cableKey)) return cableKey;
    if (networkID && reported(*networkID)) return networkID;
    return cableKey ? cableKey : networkID;
}

void BridgeModel::chooseDisplayMode(const std::string& key, const DisplayModeChoice& mode) {
    editDisplay(key, [&](DisplayModeEditor& editor) { editor.choose(mode); });
}

void BridgeModel::applyDisplayMode(const std::string& key) {
    Gate::attempt(
        true, Gate::Operation::apply,
        [&](const std::string& sentence) {
            if (hasDisplayEditor(key)) editDisplay(key, [&](DisplayModeEditor& e) { e.rejectApply(sentence); });
        },
        [&] { applyDisplayModeAdmitted(key); });
}

void BridgeModel::applyDisplayModeAdmitted(const std::string& key) {
    const auto session = isCable(key) ? sessions_.cable[bareID(key)] : sessions_.network[key];
    if (session && (*session)->mode() != BridgeMode::display) return;
    bool prepared = false;
    editDisplay(key, [&](DisplayModeEditor& e) {
        prepared = e.prepareApply(session ? std::optional((*session)->id()) : std::nullopt);
    });
    if (!prepared) return;
    if (!session) {
        restartDisplayMode(key);
        return;
    }
    if (isCable(key)) {
        updateUSB(bareID(key), [](USBDeviceStatus& s) {
            s.stopping = true;
            s.connected = false;
            s.message = "Applying display settings\u2026";
        });
    }
    (*session)->requestStop();
}

void BridgeModel::restartDisplayMode(const std::string& key) {
    if (lifecycle_.terminating || lifecycle_.hostSleeping || displaySleeping()) {
        editDisplay(key, [](DisplayModeEditor& e) { e.failed("Reconnect when this Mac is awake."); });
        return;
    }
    if (isCable(key)) {
        const auto id = bareID(key);
        const auto devices = usbDevices();
        const bool listed = std::any_of(devices.begin(), devices.end(),
                                        [&](const CableCandidate& c) { return c.id == id && c.present; });
        if (!listed) {
            editDisplay(key, [](DisplayModeEditor& e) { e.failed("Reconnect this device\u2019s USB cable, then apply again."); });
            return;
        }
        if (selectUSB(id, BridgeMode::display)) enableUSB(id, false, nullptr);
        return;
    }
    bool available = false;
    for (const auto& row : status_.devices.get())
        if (row.id == key) available = row.available;
    if (!channels_.current.count(key) || !available) {
        editDisplay(key, [](DisplayModeEditor& e) { e.failed("Reconnect this device on Wi-Fi, then apply again."); });
        return;
    }
    if (select(key, BridgeMode::display)) enable(key, false, nullptr);
}

void BridgeModel::receiveDisplayReconnect(const std::string& fingerprint) {
    std::optional<std::string> route;
    for (const auto& c : usbDevices()) {
        const auto s = sessions_.cable[c.id];
        if (s && (*s)->mode() == BridgeMode::display && cableOwner(c.id) == fingerprint) {
            route = "usb:" + c.id;
            break;
        }
    }
    if (!route) {
        const auto s = sessions_.network[fingerprint];
        if (s && (*s)->mode() == BridgeMode::display) route = fingerprint;
    }
    if (!route) return;
    const auto session = isCable(*route) ? sessions_.cable[bareID(*route)] : sessions_.network[*route];
    if (!session || (*session)->mode() != BridgeMode::display) return;
    bool prepared = false;
    editDisplay(*route, [&](DisplayModeEditor& e) { prepared = e.preparePeerRestart((*session)->id()); });
    if (!prepared) return;
    record("display", "reconnecting for Android display settings change route=" + ModeSwitcher::routeKind(*route));
    if (isCable(*route)) {
        updateUSB(bareID(*route), [](USBDeviceStatus& s) {
            s.stopping = true;
            s.connected = false;
            s.message = "Applying display settings\u2026";
        });
    }
    (*session)->requestStop();
}

void BridgeModel::observeDisplayModes(const std::shared_ptr<ModeSession>& session, const std::string& key) {
    std::string name = "Android phone";
    if (isCable(key)) {
        name = usbDisplayName(bareID(key));
    } else {
        for (const auto& row : status_.devices.get())
            if (row.id == key) {
                name = row.displayName();
                break;
            }
    }
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    std::weak_ptr<ModeSession> weakSession = session;
    // The device display's size and owner go to the shared arrangement, which the extend helper
    // reads; these writes need neither the session nor the table.
    const auto remember = [weak, key, name](const std::string& displayID, double width, double height) {
        auto self = weak.lock();
        if (!self) return;
        auto& standard = self->defaults();
        DisplayArrangement::rememberSize({width, height}, displayID, name, standard);
        const auto peer = isCable(key) ? self->cableOwner(bareID(key)) : std::optional(key);
        if (!peer) return;
        const auto store = DisplayArrangement::openStore();
        DisplayArrangement::linkDisplay(displayID, *peer, standard, store.get());
    };
    session->onFlowProfile = remember;
    if (session->mode() != BridgeMode::display) return;
    editDisplay(key, [](DisplayModeEditor& e) { e.started(); });
    const auto owns = [key](BridgeModel& model, const ModeSession* s) {
        const auto held = isCable(key) ? model.sessions_.cable[bareID(key)] : model.sessions_.network[key];
        return held && held->get() == s;
    };
    session->onDisplayModes = [weak, weakSession, key, owns, remember](const DisplayModeInventory& inventory) {
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (!self || !s || !owns(*self, s.get())) return;
        self->editDisplay(key, [&](DisplayModeEditor& e) { e.receive(inventory); });
        const double scale = static_cast<double>(std::max<std::int64_t>(inventory.zoom, 100)) / 100.0;
        remember(inventory.deviceID, static_cast<double>(inventory.selected.width) / scale,
                 static_cast<double>(inventory.selected.height) / scale);
    };
    session->onDisplayApplied = [weak, weakSession, key, owns](const DisplayModeChoice& choice) {
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (self && s && owns(*self, s.get()))
            self->editDisplay(key, [&](DisplayModeEditor& e) { e.configured(choice); });
    };
    session->onDisplayError = [weak, weakSession, key, owns](const std::string& sentence) {
        AppDiagnostics::record("display", std::string("rejected route=") + ModeSwitcher::routeKind(key) + ": " + sentence);
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (!self || !s || !owns(*self, s.get())) return;
        self->editDisplay(key, [&](DisplayModeEditor& e) { e.failed(sentence); });
        s->end(SessionCause::displayFailed, sentence);
    };
}

}  // namespace tandril
