// The Files entry of a device row: which step it offers, its explanation line and carrying it
// out; opening the files browser over the network or the cable; the recovery alert; and the
// broker of the browser's reconnect attempts.
#include <algorithm>

#include "app/files/ManagedFilesSession.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/roster/AndroidModelCatalog.h"
#include "app/sessions/BridgeMode.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

namespace {

using Feature = AppCompatibility::Feature;
using Kind = FilesEntryAction::Kind;

const DeviceRow* findRow(const std::vector<DeviceRow>& rows, const std::string& id) {
    for (const auto& row : rows)
        if (row.id == id) return &row;
    return nullptr;
}

std::string endpointName(const AppCompatibility::Endpoint& endpoint) {
    if (endpoint.platform == AppCompatibility::Platform::android) return AndroidModelCatalog::displayName(endpoint.deviceName);
    return endpoint.deviceName;
}

}  // namespace

BridgeModel::FilesResolution BridgeModel::resolveFilesEntry(const std::optional<std::string>& networkID,
                                                            const std::optional<std::string>& usbID) {
    FilesResolution result;
    const auto owner = usbID ? cableOwner(*usbID) : std::nullopt;
    result.networkID = FilesEntryPolicy::networkID(networkID, usbID, owner);
    const auto& rows = status_.devices.get();
    if (result.networkID) {
        const DeviceRow* row = findRow(rows, *result.networkID);
        result.network = FilesEntryPolicy::Network{*result.networkID, row && row->available,
                                                   channels_.current.count(*result.networkID) > 0,
                                                   row && row->fileManagerSupported};
    }
    if (usbID) {
        const auto control = filesCableControl(*usbID);
        const auto status = usbStatus(*usbID);
        const auto candidates = usbDevices();
        const bool present = std::any_of(candidates.begin(), candidates.end(),
                                         [&](const CableCandidate& c) { return c.id == *usbID && c.present; });
        std::optional<std::string> linkFilesID;
        if (owner) {
            const auto channel = channels_.current.find(*owner);
            const DeviceRow* ownerRow = findRow(rows, *owner);
            if (channel != channels_.current.end() && channel->second && ownerRow && ownerRow->fileManagerSupported) {
                const auto link = channels_.cableLinks.find(channel->second->id());
                if (link != channels_.cableLinks.end() && link->second == *usbID) linkFilesID = owner;
            }
        }
        const auto pairing = local_.pairing.get();
        const auto allowed = pairing ? pairing->allowedFingerprints() : std::set<std::string>{};
        bool needsPairing = pairing && allowed.empty();
        if (!needsPairing && sessions_.cable[*usbID]) {
            const bool knownOwner = owner && pairing && allowed.count(*owner);
            needsPairing = filesCableUnpaired(*usbID) || (!control && !knownOwner);
        }
        result.usb = FilesEntryPolicy::USB(*usbID, control && control->channel && control->admitted,
                                           status.fileManagerSupported, status.stopping, present,
                                           linkFilesID, needsPairing);
    }
    result.action = FilesEntryPolicy::action(result.usb, result.network);
    return result;
}

FilesEntryAction BridgeModel::filesEntry(const std::optional<std::string>& networkID,
                                         const std::optional<std::string>& usbID) {
    return resolveFilesEntry(networkID, usbID).action;
}

std::string BridgeModel::filesEntryDetail(const std::optional<std::string>& networkID,
                                          const std::optional<std::string>& usbID) {
    if (!usbID && networkID) {
        const auto resolution = compatibilityResolution(Feature::managedFiles, *networkID);
        if (resolution.kind == AppCompatibilityPolicy::Resolution::Kind::update && resolution.update)
            return "Files needs a newer Tandril on " + endpointName(resolution.update->endpoint) + ".";
    }
    std::optional<std::string> device;
    const auto physical = physicalDevices();
    if (usbID) {
        for (const auto& entry : physical)
            if (std::find(entry.usbIDs.begin(), entry.usbIDs.end(), *usbID) != entry.usbIDs.end()) {
                device = entry.name;
                break;
            }
    }
    if (!device && networkID) {
        for (const auto& entry : physical)
            if (entry.networkIDs().count(*networkID)) {
                device = entry.name;
                break;
            }
    }
    const auto action = filesEntry(networkID, usbID);
    if (action.kind == Kind::setupUSB && usbID) {
        if (const auto session = sessions_.cable[*usbID]; session && *session) {
            const std::string name = device.value_or("this device");
            if (filesCableControl(*usbID)) return "Connecting Files over this cable…";
            const auto mode = (*session)->mode();
            const auto features = cableFeatures(*usbID);
            if (mode == BridgeMode::flow && features.owner && !features.has(Feature::soundLane))
                return "Switch to Mirror or External Display on " + name + " to browse its files.";
            return "Restart " + title(mode) + " on " + name + " to browse its files.";
        }
    }
    return action.detail(device);
}

void BridgeModel::performFilesEntry(const std::optional<std::string>& networkID,
                                    const std::optional<std::string>& usbID) {
    const auto resolution = resolveFilesEntry(networkID, usbID);
    const auto& action = resolution.action;
    switch (action.kind) {
        case Kind::openUSB: return openUSBManagedFiles(action.id);
        case Kind::openNetwork: return openManagedFiles(action.id);
        case Kind::pair:
            if (filesEntry_.showPairing) return filesEntry_.showPairing();
            return record("files", "no pairing window in this build");
        case Kind::updateAndroid:
            // The compatibility peer of a row is the network identity the entry resolved.
            if (resolution.networkID) return showCompatibilityHelp(Feature::managedFiles, *resolution.networkID, true);
            return showFilesRecovery(action, networkID, usbID);
        case Kind::setupUSB:
        case Kind::reconnect: return showFilesRecovery(action, networkID, usbID);
    }
}

void BridgeModel::openUSBManagedFiles(const std::string& usbID) {
    const auto control = filesCableControl(usbID);
    const auto status = usbStatus(usbID);
    if (!control || !control->channel || !status.fileManagerSupported || status.stopping || !control->admitted)
        return performFilesEntry(std::nullopt, usbID);
    const auto& channel = control->channel;
    const DeviceRow* row = findRow(status_.devices.get(), channel->fingerprint());
    const std::string name = row ? row->displayName() : usbDisplayName(usbID);
    const ManagedFilesRoute route = ManagedFilesRoute::accessoryUSB(usbID);
    const auto held = filesEntry_.usbManaged.find(usbID);
    if (held == filesEntry_.usbManaged.end()) {
        auto session = ManagedFilesSession::create(environment_.main, name, channel);
        filesEntry_.usbManaged[usbID] = session;
        configureFilesReconnect(session, channel->fingerprint(), route);
        session->refresh(true);
        const FilesEntryState::Window window{session, "Files · " + name + " · USB"};
        filesEntry_.usbWindows[usbID] = window;
        bringBrowserForward(window);
    } else {
        const auto session = held->second;
        configureFilesReconnect(session, channel->fingerprint(), route);
        session->updateDeviceName(name);
        if (!*session->connected) session->reconnect();
        if (const auto window = filesEntry_.usbWindows.find(usbID); window != filesEntry_.usbWindows.end())
            bringBrowserForward(window->second);
    }
    activateApp();
}

void BridgeModel::openManagedFiles(const std::string& networkID) {
    const auto channel = channels_.current.find(networkID);
    const DeviceRow* row = findRow(status_.devices.get(), networkID);
    if (channel == channels_.current.end() || !row || !row->available || !row->fileManagerSupported)
        return performFilesEntry(networkID, std::nullopt);
    const std::string name = row->displayName();
    const std::string title = "Files · " + name + " · " + (linkedByCable(networkID) ? "USB" : "Wi-Fi");
    const auto held = files_.managed.find(networkID);
    if (held == files_.managed.end()) {
        auto session = ManagedFilesSession::create(environment_.main, name, channel->second);
        files_.managed[networkID] = session;
        configureFilesReconnect(session, networkID, ManagedFilesRoute::wifi());
        session->refresh(true);
        const FilesEntryState::Window window{session, title};
        filesEntry_.windows[networkID] = window;
        bringBrowserForward(window);
    } else {
        const auto session = held->second;
        configureFilesReconnect(session, networkID, ManagedFilesRoute::wifi());
        auto& window = filesEntry_.windows[networkID];
        window.session = session;
        window.title = title;
        session->updateDeviceName(name);
        if (!*session->connected) session->reconnect();
        bringBrowserForward(window);
    }
    activateApp();
}

void BridgeModel::bringBrowserForward(const FilesEntryState::Window& window) {
    filesEntry_.front = window;
    presentBrowser(window.session, window.title);
}

void BridgeModel::presentBrowser(const std::shared_ptr<ManagedFilesSession>& session, const std::string& title) {
    if (files_.showBrowser) return files_.showBrowser(session, title);
    record("files", "no files browser window in this build");
}

void BridgeModel::activateApp() {
    if (filesEntry_.activate) filesEntry_.activate();
}

void BridgeModel::showFilesRecovery(const FilesEntryAction& action, const std::optional<std::string>& networkID,
                                    const std::optional<std::string>& usbID) {
    FilesEntryState::Recovery alert;
    alert.buttons = {"OK", "Show Pairing QR"};
    if (action.kind == Kind::setupUSB) {
        alert.message = "Browse Files over the Cable";
        const auto session = usbID ? sessions_.cable[*usbID] : std::nullopt;
        if (session && *session) {
            const auto mode = (*session)->mode();
            const auto features = cableFeatures(*usbID);
            if (filesCableControl(*usbID)) {
                alert.informative = title(mode) + " is connected on this cable, and Files is still getting ready. Wait a moment and choose Open Files again, or choose Show Pairing QR if Tandril was reinstalled.";
            } else if (mode == BridgeMode::flow && features.owner && !features.has(Feature::soundLane)) {
                alert.informative = "This Android version doesn’t carry Files during Duzu on a cable. Switch to Mirror or External Display, or connect both devices to the same Wi‑Fi.";
            } else {
                alert.informative = title(mode) + " started before Files was ready on this cable. Restart " + title(mode) + ", then choose Open Files again, or connect both devices to the same Wi‑Fi.";
            }
        } else if (usbID && filesCableDecline(*usbID) == std::optional<std::string>("link-off")) {
            alert.informative = "Open Tandril on your Android device and turn on Connect, or start Duzu, Mirror, or External Display on this cable. If you reinstalled Tandril, choose Show Pairing QR to pair again.";
        } else {
            alert.informative = "Open Tandril on your Android device, or start Duzu, Mirror, or External Display on this cable, then choose Open Files again. You can also connect both devices to the same Wi‑Fi.";
        }
    } else if (action.kind == Kind::updateAndroid) {
        alert.message = "Check Files Support";
        alert.informative = "We can’t check which features this Tandril supports. Updating may help. Install Tandril on Android the same way you installed it before, open it, then try Files again.";
    } else {
        const auto owner = usbID ? cableOwner(*usbID) : std::nullopt;
        if (const auto resolved = FilesEntryPolicy::networkID(networkID, usbID, owner)) {
            const DeviceRow* row = findRow(status_.devices.get(), *resolved);
            if (row && row->connectionPaused) toggleLocalConnection(*resolved);
        }
        alert.message = "Reconnect to Browse Files";
        alert.informative = "Open Tandril on your Android device and connect both devices to the same Wi‑Fi. Files becomes available when the paired connection is ready. To use only a cable, select the USB device and choose Open Files.";
    }
    activateApp();
    filesEntry_.recovery = std::move(alert);
}

void BridgeModel::answerFilesRecovery(std::size_t button) {
    if (!filesEntry_.recovery.get()) return;
    filesEntry_.recovery = std::nullopt;
    if (button != 1) return;
    if (filesEntry_.showPairing) return filesEntry_.showPairing();
    record("files", "no pairing window in this build");
}

void BridgeModel::configureFilesReconnect(const std::shared_ptr<ManagedFilesSession>& session,
                                          const std::string& fingerprint, const ManagedFilesRoute& route) {
    // A session keeps the route it was first configured with.
    const auto known = filesEntry_.routes.find(session.get());
    if (known != filesEntry_.routes.end() && known->second != route) return;
    filesEntry_.routes[session.get()] = route;
    std::weak_ptr<BridgeModel> weakModel = weak_from_this();
    std::weak_ptr<ManagedFilesSession> weakSession = session;
    session->openAllFilesOnAndroid = [weakModel, fingerprint, route] {
        if (auto self = weakModel.lock()) self->filesOpenAllFiles(fingerprint, route);
    };
    const auto reconnectRoute = route.kind == ManagedFilesRoute::Kind::wifi ? ManagedFilesSession::ReconnectRoute::wifi
                                                                            : ManagedFilesSession::ReconnectRoute::usb;
    session->configureReconnect(
        reconnectRoute, fingerprint,
        [weakModel, weakSession, fingerprint, route](const Uuid& attempt) {
            auto self = weakModel.lock();
            auto s = weakSession.lock();
            if (self && s) self->beginFilesReconnect(Files::Reconnect{attempt, fingerprint, route, s});
        },
        [weakModel, weakSession](const Uuid& attempt) {
            auto self = weakModel.lock();
            auto s = weakSession.lock();
            if (!self || !s) return;
            self->files_.blockedAutomaticReconnect.insert(s.get());
            self->files_.reconnects.erase(attempt);
            self->files_.reconnectDeadlines.erase(attempt);  // dropping the handle cancels it
        });
}

void BridgeModel::beginFilesReconnect(const Files::Reconnect& reconnect) {
    const auto session = reconnect.session.lock();
    if (!session) return;
    const Uuid attempt = reconnect.attempt;
    if (lifecycle_.hostSleeping || lifecycle_.terminating) return session->reconnectFailed(attempt);
    files_.reconnects[attempt] = reconnect;
    files_.blockedAutomaticReconnect.erase(session.get());
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    files_.reconnectDeadlines[attempt] = environment_.main.after(filesReconnectTimeout, [weak, attempt] {
        auto self = weak.lock();
        if (self && self->files_.reconnects.count(attempt)) self->failFilesReconnect(attempt);
    });
    const std::string& fingerprint = reconnect.fingerprint;
    if (reconnect.route.kind == ManagedFilesRoute::Kind::accessoryUSB) {
        // A cable attempt never waits: its channel is there and admitted, or the attempt fails.
        const std::string& usbID = reconnect.route.usbID;
        const auto held = filesEntry_.usbManaged.find(usbID);
        const auto control = filesCableControl(usbID);
        if (held != filesEntry_.usbManaged.end() && held->second == session && control && control->channel &&
            control->channel->fingerprint() == fingerprint && usbStatus(usbID).fileManagerSupported && control->admitted)
            return finishFilesReconnect(attempt, control->channel);
        return failFilesReconnect(attempt);
    }
    const auto held = files_.managed.find(fingerprint);
    if (held == files_.managed.end() || held->second != session) return failFilesReconnect(attempt);
    const auto channel = channels_.current.find(fingerprint);
    const DeviceRow* row = findRow(status_.devices.get(), fingerprint);
    if (channel != channels_.current.end() && row && row->fileManagerSupported)
        return finishFilesReconnect(attempt, channel->second);
    // The attempt waits for the device to announce its file manager; a paused connection is
    // resumed so that it can.
    if (const auto pairing = local_.pairing.get()) {
        const auto& peers = pairing->peers.get();
        const auto peer = std::find_if(peers.begin(), peers.end(),
                                       [&](const TrustedConnectionPeer& p) { return p.fingerprint == fingerprint; });
        if (peer != peers.end() && peer->isPaused()) pairing->setPaused(fingerprint, false);
    }
}

void BridgeModel::finishFilesReconnect(const Uuid& attemptRef, const ChannelPtr& channel) {
    const Uuid attempt = attemptRef;  // the caller's reference may live in the record erased below
    const auto held = files_.reconnects.find(attempt);
    if (held == files_.reconnects.end()) return;
    const auto session = held->second.session.lock();
    if (!session || session->reconnectAttempt != attempt || channel->fingerprint() != held->second.fingerprint) return;
    const std::string fingerprint = held->second.fingerprint;
    files_.reconnects.erase(held);
    files_.reconnectDeadlines.erase(attempt);
    std::string name = *session->deviceName;
    if (const DeviceRow* row = findRow(status_.devices.get(), fingerprint)) name = row->displayName();
    session->reconnected(channel, name, attempt);
}

void BridgeModel::failFilesReconnect(const Uuid& attemptRef) {
    const Uuid attempt = attemptRef;
    const auto held = files_.reconnects.find(attempt);
    if (held == files_.reconnects.end()) return;
    const auto session = held->second.session.lock();
    files_.reconnects.erase(held);
    files_.reconnectDeadlines.erase(attempt);
    if (!session) return;
    files_.blockedAutomaticReconnect.insert(session.get());
    session->reconnectFailed(attempt);
}

void BridgeModel::filesOpenAllFiles(const std::string& fingerprint, const ManagedFilesRoute& route) {
    // Wi-Fi first, then the cable the session runs on; nothing when the phone never reported its permissions.
    std::optional<std::string> usbID;
    if (route.kind == ManagedFilesRoute::Kind::accessoryUSB) usbID = route.usbID;
    openOnAndroid(PermissionID::androidAllFiles, fingerprint, usbID);
}

// ---- What the cable orchestration provides once its control route joins the model ----

std::optional<BridgeModel::FilesCableControl> BridgeModel::filesCableControl(const std::string& usbID) const {
    const auto runtime = cable_.controls.find(usbID);
    if (runtime == cable_.controls.end()) return std::nullopt;
    FilesCableControl control;
    control.channel = runtime->second.channel;
    control.admitted = control.channel && runtime->second.admission &&
                       runtime->second.admission->permits(*control.channel, usbID, runtime->second.generation);
    return control;
}

std::optional<std::string> BridgeModel::filesCableDecline(const std::string& usbID) const {
    const auto& notes = cable_.linkNotes.get();
    const auto note = notes.find(usbID);
    if (note == notes.end()) return std::nullopt;
    return note->second.rawValue();
}

bool BridgeModel::filesCableUnpaired(const std::string& usbID) const { return cable_.controlUnpaired.contains(usbID); }

void BridgeModel::filesFreeCable(const std::optional<std::string>& usbID, std::function<void()> then) {
    if (!cable_.listeners) {
        environment_.main.async(std::move(then));
        return;
    }
    // The transfer starts as soon as the pool has let the cable go, before the pool looks at the
    // cable again: a stored transfer keeps it from re-arming the cable's listener.
    cable_.listeners->free(usbID, std::move(then));
}

}  // namespace tandril
