// External Display modes per route: which editor belongs to a device, applying a chosen mode by
// restarting External Display, the phone's request to reconnect, and a session's display reports.
#include "app/orchestration/display-modes/DisplayModes.h"

#include <algorithm>

#include "app/facts/CableFacts.h"
#include "app/facts/DeviceDirectory.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/display/ExternalDisplaySafetyPolicy.h"
#include "app/link/ChannelDirectory.h"
#include "app/orchestration/SessionLedger.h"
#include "app/facts/ModeOperations.h"
#include "app/sessions/ModeSession.h"
#include "app/sessions/ModeSwitcher.h"
#include "app/facts/HostState.h"
#include "extend/DisplayArrangement.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

bool isCable(const std::string& key) { return key.starts_with("usb:"); }
std::string bareID(const std::string& key) { return key.substr(4); }
using Gate = ExternalDisplaySafetyPolicy;

}  // namespace

DisplayModes::DisplayModes(Services services) : services_(std::move(services)) {}

std::shared_ptr<ModeSession> DisplayModes::session(const std::string& key) const {
    return services_.sessions.session(key);
}

bool DisplayModes::owns(const std::string& key, const ModeSession* candidate) const {
    const auto held = session(key);
    return held && held.get() == candidate;
}

void DisplayModes::edit(const std::string& key, const std::function<void(DisplayModeEditor&)>& change) {
    requireMainQueue(services_.main);
    editors_.modify([&](auto& editors) { change(editors[key]); });
}

bool DisplayModes::has(const std::string& key) const {
    requireMainQueue(services_.main);
    return editors_->count(key) > 0;
}

std::optional<std::string> DisplayModes::displayEditorKey(const std::optional<std::string>& networkID,
                                                          const std::optional<std::string>& usbID) const {
    requireMainQueue(services_.main);
    const std::optional<std::string> cableKey = usbID ? std::optional("usb:" + *usbID) : std::nullopt;
    const auto runsDisplay = [](const std::shared_ptr<ModeSession>& s) { return s && s->mode() == BridgeMode::display; };
    if (cableKey && runsDisplay(session(*cableKey))) return cableKey;
    if (networkID && runsDisplay(session(*networkID))) return networkID;
    const auto& editors = editors_.get();
    const auto reported = [&](const std::string& key) {
        const auto found = editors.find(key);
        return found != editors.end() && found->second.inventory.has_value();
    };
    if (cableKey && reported(*cableKey)) return cableKey;
    if (networkID && reported(*networkID)) return networkID;
    return cableKey ? cableKey : networkID;
}

void DisplayModes::chooseDisplayMode(const std::string& key, const DisplayModeChoice& mode) {
    requireMainQueue(services_.main);
    edit(key, [&](DisplayModeEditor& editor) { editor.choose(mode); });
}

void DisplayModes::applyDisplayMode(const std::string& key) {
    requireMainQueue(services_.main);
    Gate::attempt(
        true, Gate::Operation::apply,
        [&](const std::string& sentence) {
            if (has(key)) edit(key, [&](DisplayModeEditor& e) { e.rejectApply(sentence); });
        },
        [&] { applyAdmitted(key); });
}

void DisplayModes::applyAdmitted(const std::string& key) {
    const auto running = session(key);
    if (running && running->mode() != BridgeMode::display) return;
    bool prepared = false;
    edit(key, [&](DisplayModeEditor& e) {
        prepared = e.prepareApply(running ? std::optional(running->id()) : std::nullopt);
    });
    if (!prepared) return;
    if (!running) {
        restartDisplayMode(key);
        return;
    }
    if (isCable(key) && services_.cableApplying) services_.cableApplying(bareID(key));
    running->requestStop();
}

void DisplayModes::restartDisplayMode(const std::string& key) {
    requireMainQueue(services_.main);
    const auto& host = services_.host;
    if (host.terminating() || host.hostSleeping() || host.displaySleeping()) {
        edit(key, [](DisplayModeEditor& e) { e.failed("Reconnect when this Mac is awake."); });
        return;
    }
    if (isCable(key)) {
        const auto id = bareID(key);
        if (!services_.cables.present(id)) {
            edit(key, [](DisplayModeEditor& e) { e.failed("Reconnect this device\u2019s USB cable, then apply again."); });
            return;
        }
        if (services_.modes.selectUSB(id, BridgeMode::display)) services_.modes.enableUSB(id, false, nullptr);
        return;
    }
    const auto row = services_.devices.row(key);
    if (!services_.channels.connected().contains(key) || !row || !row->available) {
        edit(key, [](DisplayModeEditor& e) { e.failed("Reconnect this device on Wi-Fi, then apply again."); });
        return;
    }
    if (services_.modes.select(key, BridgeMode::display)) services_.modes.enable(key, false, nullptr);
}

void DisplayModes::receiveDisplayReconnect(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    std::optional<std::string> route;
    for (const auto& id : services_.cables.listed()) {
        const auto s = session("usb:" + id);
        if (s && s->mode() == BridgeMode::display && services_.cables.owner(id) == fingerprint) {
            route = "usb:" + id;
            break;
        }
    }
    if (!route) {
        const auto s = session(fingerprint);
        if (s && s->mode() == BridgeMode::display) route = fingerprint;
    }
    if (!route) return;
    const auto running = session(*route);
    if (!running || running->mode() != BridgeMode::display) return;
    bool prepared = false;
    edit(*route, [&](DisplayModeEditor& e) { prepared = e.preparePeerRestart(running->id()); });
    if (!prepared) return;
    AppDiagnostics::record("display", "reconnecting for Android display settings change route=" + ModeSwitcher::routeKind(*route));
    if (isCable(*route) && services_.cableApplying) services_.cableApplying(bareID(*route));
    running->requestStop();
}

std::optional<DisplayModeSelection> DisplayModes::selection(const std::string& key) const {
    requireMainQueue(services_.main);
    const auto editor = editors_->find(key);
    if (editor == editors_->end()) return std::nullopt;
    return editor->second.request;
}

void DisplayModes::failed(const std::string& key, const std::string& sentence) {
    if (has(key)) edit(key, [&](DisplayModeEditor& e) { e.failed(sentence); });
}

bool DisplayModes::ended(const std::string& key, const std::string& session, const std::string& sentence) {
    if (!has(key)) return false;
    bool restart = false;
    edit(key, [&](DisplayModeEditor& e) { restart = e.ended(session, sentence); });
    return restart;
}

void DisplayModes::cancel(const std::string& key) {
    if (has(key)) edit(key, [](DisplayModeEditor& e) { e.cancel(); });
}

void DisplayModes::observe(const std::shared_ptr<ModeSession>& session, const std::string& key) {
    requireMainQueue(services_.main);
    std::string name = "Android phone";
    if (isCable(key)) {
        name = services_.cables.name(bareID(key));
    } else if (const auto row = services_.devices.row(key)) {
        name = row->name;
    }
    std::weak_ptr<DisplayModes> weak = weak_from_this();
    std::weak_ptr<ModeSession> weakSession = session;
    // The device display's size and owner go to the shared arrangement, which the extend helper
    // reads; these writes need neither the session nor the table.
    const auto remember = [weak, key, name](const std::string& displayID, double width, double height) {
        auto self = weak.lock();
        if (!self) return;
        auto& standard = self->services_.defaults;
        DisplayArrangement::rememberSize({width, height}, displayID, name, standard);
        const auto peer = isCable(key) ? self->services_.cables.owner(bareID(key)) : std::optional(key);
        if (!peer) return;
        const auto store = DisplayArrangement::openStore();
        DisplayArrangement::linkDisplay(displayID, *peer, standard, store.get());
    };
    session->onFlowProfile = remember;
    if (session->mode() != BridgeMode::display) return;
    edit(key, [](DisplayModeEditor& e) { e.started(); });
    session->onDisplayModes = [weak, weakSession, key, remember](const DisplayModeInventory& inventory) {
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (!self || !s || !self->owns(key, s.get())) return;
        self->edit(key, [&](DisplayModeEditor& e) { e.receive(inventory); });
        const double scale = static_cast<double>(std::max<std::int64_t>(inventory.zoom, 100)) / 100.0;
        remember(inventory.deviceID, static_cast<double>(inventory.selected.width) / scale,
                 static_cast<double>(inventory.selected.height) / scale);
    };
    session->onDisplayApplied = [weak, weakSession, key](const DisplayModeChoice& choice) {
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (self && s && self->owns(key, s.get()))
            self->edit(key, [&](DisplayModeEditor& e) { e.configured(choice); });
    };
    session->onDisplayError = [weak, weakSession, key](const std::string& sentence) {
        AppDiagnostics::record("display", std::string("rejected route=") + ModeSwitcher::routeKind(key) + ": " + sentence);
        auto self = weak.lock();
        auto s = weakSession.lock();
        if (!self || !s || !self->owns(key, s.get())) return;
        self->edit(key, [&](DisplayModeEditor& e) { e.failed(sentence); });
        s->end(SessionCause::displayFailed, sentence);
    };
}

}  // namespace tandril
