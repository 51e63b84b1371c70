// Device files: the files-* and file-manager-* messages of network control channels, single-file
// transfers started from a panel over Wi-Fi or the selected cable, the Files entry with its
// recovery alert, and the files browser's opening and reconnects.
#include "app/device-files/DeviceFiles.h"

#include <algorithm>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/files/FilesSession.h"
#include "app/files/ManagedFilesSession.h"
#include "app/roster/AndroidModelCatalog.h"
#include "app/sessions/BridgeMode.h"
#include "app/sessions/ModeSession.h"
#include "app/usb/CableTransportController.h"
#include "control-link/ControlChannel.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

using Json = nlohmann::json;
using Feature = AppCompatibility::Feature;
using Kind = FilesEntryAction::Kind;

bool exactlyVersionOne(const Json& value) {
    if (value.size() != 2) return false;
    const auto version = value.find("version");
    return version != value.end() && version->is_number() && version->get<double>() == 1;
}

std::string endpointName(const AppCompatibility::Endpoint& endpoint) {
    if (endpoint.platform == AppCompatibility::Platform::android) return AndroidModelCatalog::displayName(endpoint.deviceName);
    return endpoint.deviceName;
}

void record(const std::string& message) { AppDiagnostics::record("files", message); }

// A single-file transfer's cable run: the cable tool's controller for the selected device.
class CableFilesTransport final : public FilesCableTransport {
public:
    // How long a finished transfer's run may take to carry its last packets to the phone.
    static constexpr double drainWithin = 3.0;

    explicit CableFilesTransport(std::shared_ptr<CableTransportController> controller)
        : controller_(std::move(controller)) {}
    void setFilesCallbacks(std::function<void(const std::string&)> onChange, std::function<void()> onFailure) override {
        controller_->onChange = std::move(onChange);
        controller_->onFailure = [onFailure = std::move(onFailure)](const std::string&) {
            if (onFailure) onFailure();
        };
    }
    void armFiles(std::uint16_t port, const PairingSecret& secret, const std::string& bootstrapJSON) override {
        controller_->armFiles(port, secret.bytes(), asBytes(bootstrapJSON));
    }
    void listenerReady() override { controller_->listenerReady(); }
    void authenticated() override { controller_->authenticated(MacTransportPreference::cable); }
    void shutdown() override { controller_->shutdown(); }
    // The run ends by itself once it has carried the lane's last bytes; the controller stays
    // alive until then, whoever lets go of this transport.
    void finishAfterTransfer() override {
        controller_->finishAfterHelper(drainWithin, [keep = controller_] {});
    }

private:
    std::shared_ptr<CableTransportController> controller_;
};

}  // namespace

std::shared_ptr<DeviceFiles> DeviceFiles::create(Services services) {
    return std::make_shared<DeviceFiles>(std::move(services));
}

DeviceFiles::DeviceFiles(Services services) : services_(std::move(services)) {}

// ---- Capabilities and single-file transfers ----

bool DeviceFiles::busy(const std::string& key) const {
    requireMainQueue(services_.main);
    return state_.sessions.count(key) > 0 || state_.selections->count(key) > 0;
}

void DeviceFiles::receive(const ChannelPtr& channel, const std::string& type, const Json& value) {
    requireMainQueue(services_.main);
    const std::string& fingerprint = channel->fingerprint();
    if (type == "file-manager-capabilities") {
        if (!exactlyVersionOne(value)) return;
        services_.devices.markFileManagerSupported(fingerprint);
        const auto held = state_.managed.find(fingerprint);
        if (held == state_.managed.end()) return;
        const auto session = held->second;
        for (const auto& [attempt, reconnect] : state_.reconnects) {
            if (reconnect.route.kind == ManagedFilesRoute::Kind::wifi && reconnect.session.lock() == session)
                return finishReconnect(attempt, channel);
        }
        if (state_.blockedAutomaticReconnect.count(session.get())) return;
        const auto device = services_.devices.row(fingerprint);
        session->reconnected(channel, device ? device->name : "Android", std::nullopt);
        return;
    }
    if (type == "file-manager-response") {
        if (const auto held = state_.managed.find(fingerprint); held != state_.managed.end()) held->second->receive(value, channel);
        return;
    }
    if (type == "files-capabilities") {
        if (services_.channels.cableOf(channel->id())) return;
        try {
            if (!std::holds_alternative<files_control::Capabilities>(FilesControlPolicy::decode(value))) return;
        } catch (const FileTransferFailure&) {
            return;
        }
        services_.devices.markFilesSupported(fingerprint);
        channel->send({{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", 1'073'741'824}});
        return;
    }
    if (const auto held = state_.sessions.find(fingerprint); held != state_.sessions.end()) {
        const auto session = held->second;
        session->receive(value, channel);
    }
}

bool DeviceFiles::routeReady(const std::string& id) const {
    const auto device = services_.devices.row(id);
    return device && device->available && device->filesSupported && services_.channels.current(id) != nullptr;
}

void DeviceFiles::chooseFile(const std::optional<std::string>& deviceID, FilesDirection direction) {
    requireMainQueue(services_.main);
    if (services_.host.hostSleeping()) return;
    const std::string key = deviceID.value_or(DeviceFilesState::usbKey);
    const auto cableID = deviceID ? std::nullopt : services_.cables.selected();
    if (busy(key)) return;
    if (deviceID && !routeReady(*deviceID)) return;
    if (!deviceID && !services_.cables.filesAvailable()) {
        state_.messages.modify([&](auto& m) { m[key] = "The cable is busy or unavailable. The active display keeps its connection."; });
        return;
    }
    if (!state_.choosePath) {
        record("no file panel in this build; nothing was chosen");
        return;
    }
    state_.selections.modify([&](auto& s) { s.insert(key); });
    const Uuid generation = services_.host.sleepGeneration();
    DeviceFilesState::Panel panel;
    if (direction == FilesDirection::toAndroid) {
        panel = {"Send a file to Android", "Send file",
                 "Choose one file (up to 1 GiB in this build). Android saves it to Downloads › Tandril.", true, false, false};
    } else {
        panel = {"Receive a file from Android", "Receive here",
                 "Choose a folder. Android will ask you to select one file; existing files are kept.", false, true, true};
    }
    activateApp();
    std::weak_ptr<DeviceFiles> weak = weak_from_this();
    state_.choosePath(panel, [weak, key, direction, deviceID, cableID, generation](std::optional<std::filesystem::path> url) {
        auto self = weak.lock();
        if (!self) return;
        self->state_.selections.modify([&](auto& s) { s.erase(key); });
        // A cancelled panel, a quitting app or a sleep since the panel opened start nothing.
        if (!url || self->services_.host.terminating() || !self->services_.host.accepts(generation)) return;
        if (deviceID) {
            if (!self->routeReady(*deviceID) || self->state_.sessions.count(key)) return;
            self->start(key, direction, *url, self->services_.channels.current(*deviceID));
            return;
        }
        if (self->services_.cables.filesAvailable() && !self->busy(key) && self->services_.cables.selected() == cableID) {
            const auto path = *url;
            self->services_.freeCable(cableID, [weak, key, direction, path, cableID] {
                if (auto files = weak.lock()) files->start(key, direction, path, nullptr, cableID);
            });
            return;
        }
        self->state_.messages.modify([&](auto& m) { m[key] = "The selected cable device changed or disconnected. Choose it again."; });
    });
}

void DeviceFiles::start(const std::string& key, FilesDirection direction, const std::filesystem::path& path,
                        const ChannelPtr& channel, const std::optional<std::string>& cableID) {
    if (services_.host.hostSleeping()) return;
    std::shared_ptr<FilesCableTransport> cable;
    if (!channel) cable = std::make_shared<CableFilesTransport>(services_.cableTransport(cableID));
    FilesSession::Environment environment{services_.main, {}, 30, 250, 120};
    auto session = FilesSession::create(environment, direction, path, channel, cable);
    state_.sessions[key] = session;
    state_.messages.modify([&](auto& m) { m[key] = "Preparing file request…"; });
    if (!channel && cableID) {
        entry_.activeUSBFilesID = cableID;
        services_.cableActions.setMessage(*cableID, "Cable in use by Files. Display settings are unchanged.");
    }
    transfers_.emit();
    std::weak_ptr<DeviceFiles> weakFiles = weak_from_this();
    std::weak_ptr<FilesSession> weakSession = session;
    session->onState = [weakFiles, weakSession, key](const std::string& text, bool) {
        auto self = weakFiles.lock();
        auto s = weakSession.lock();
        if (!self || !s) return;
        const auto held = self->state_.sessions.find(key);
        if (held == self->state_.sessions.end() || held->second != s) return;
        self->state_.messages.modify([&](auto& m) { m[key] = text; });
    };
    session->onFinish = [weakFiles, weakSession, key] {
        auto self = weakFiles.lock();
        auto s = weakSession.lock();
        if (!self || !s) return;
        const auto held = self->state_.sessions.find(key);
        if (held == self->state_.sessions.end() || held->second != s) return;
        self->state_.sessions.erase(held);
        self->services_.devices.changed();  // observers redraw
        if (key == DeviceFilesState::usbKey) {
            // The cable's request listener comes back.
            self->entry_.activeUSBFilesID = std::nullopt;
            self->services_.cableActions.reconcileListeners();
        }
        self->transfers_.emit();
    };
    try {
        session->start();
    } catch (const FileTransferFailure&) {
        // A session that fails after its precondition has already said so and finished.
    }
}

void DeviceFiles::disconnected(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    if (const auto held = state_.sessions.find(fingerprint); held != state_.sessions.end()) {
        const auto session = held->second;
        session->cancel();
    }
    if (const auto held = state_.managed.find(fingerprint); held != state_.managed.end()) held->second->disconnected();
}

void DeviceFiles::willSleep() {
    requireMainQueue(services_.main);
    const auto running = state_.sessions;  // each cancel finishes its session and removes it
    for (const auto& [key, session] : running)
        session->cancel(1, "Mac went to sleep. Select the file again after wake.", true);
    state_.selections = std::set<std::string>{};
}

// ---- The Files entry ----

DeviceFiles::Resolution DeviceFiles::resolve(const std::optional<std::string>& networkID,
                                             const std::optional<std::string>& usbID) {
    Resolution result;
    const auto owner = usbID ? services_.cables.owner(*usbID) : std::nullopt;
    result.networkID = FilesEntryPolicy::networkID(networkID, usbID, owner);
    if (result.networkID) {
        const auto device = services_.devices.row(*result.networkID);
        result.network = FilesEntryPolicy::Network{*result.networkID, device && device->available,
                                                   services_.channels.current(*result.networkID) != nullptr,
                                                   device && device->fileManagerSupported};
    }
    if (usbID) {
        const auto control = services_.cables.control(*usbID);
        const auto status = services_.cables.status(*usbID);
        const bool present = services_.cables.present(*usbID);
        std::optional<std::string> linkFilesID;
        if (owner) {
            const auto channel = services_.channels.current(*owner);
            const auto ownerDevice = services_.devices.row(*owner);
            if (channel && ownerDevice && ownerDevice->fileManagerSupported &&
                services_.channels.cableOf(channel->id()) == std::optional<std::string>(*usbID))
                linkFilesID = owner;
        }
        const auto allowed = services_.devices.paired();
        bool needsPairing = allowed && allowed->empty();
        if (!needsPairing && services_.cables.session(*usbID)) {
            const bool knownOwner = owner && allowed && allowed->count(*owner);
            needsPairing = services_.cables.unpaired(*usbID) || (!control && !knownOwner);
        }
        result.usb = FilesEntryPolicy::USB(*usbID, control && control->channel && control->admitted,
                                           status.fileManagerSupported, status.stopping, present, linkFilesID,
                                           needsPairing);
    }
    result.action = FilesEntryPolicy::action(result.usb, result.network);
    return result;
}

FilesEntryAction DeviceFiles::entry(const std::optional<std::string>& networkID, const std::optional<std::string>& usbID) {
    requireMainQueue(services_.main);
    return resolve(networkID, usbID).action;
}

std::string DeviceFiles::entryDetail(const std::optional<std::string>& networkID,
                                     const std::optional<std::string>& usbID) {
    requireMainQueue(services_.main);
    if (!usbID && networkID) {
        const auto resolution = services_.compatibility(Feature::managedFiles, *networkID);
        if (resolution.kind == AppCompatibilityPolicy::Resolution::Kind::update && resolution.update)
            return "Files needs a newer Tandril on " + endpointName(resolution.update->endpoint) + ".";
    }
    std::optional<std::string> device;
    const auto physical = services_.devices.physical();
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
    const auto action = resolve(networkID, usbID).action;
    if (action.kind == Kind::setupUSB && usbID) {
        if (const auto session = services_.cables.session(*usbID); session && *session) {
            const std::string name = device.value_or("this device");
            if (services_.cables.control(*usbID)) return "Connecting Files over this cable…";
            const auto mode = (*session)->mode();
            const bool withoutFiles = services_.cables.flowWithoutFiles(*usbID);
            if (mode == BridgeMode::flow && withoutFiles)
                return "Switch to Mirror or External Display on " + name + " to browse its files.";
            return "Restart " + title(mode) + " on " + name + " to browse its files.";
        }
    }
    return action.detail(device);
}

void DeviceFiles::performEntry(const std::optional<std::string>& networkID, const std::optional<std::string>& usbID) {
    requireMainQueue(services_.main);
    const auto resolution = resolve(networkID, usbID);
    const auto& action = resolution.action;
    switch (action.kind) {
        case Kind::openUSB: return openUSB(action.id);
        case Kind::openNetwork: return openNetwork(action.id);
        case Kind::pair: return showPairing();
        case Kind::updateAndroid:
            // The compatibility peer of a row is the network identity the entry resolved.
            if (resolution.networkID) return services_.showCompatibilityHelp(Feature::managedFiles, *resolution.networkID);
            return showRecovery(action, networkID, usbID);
        case Kind::setupUSB:
        case Kind::reconnect: return showRecovery(action, networkID, usbID);
    }
}

void DeviceFiles::openUSB(const std::string& usbID) {
    requireMainQueue(services_.main);
    const auto control = services_.cables.control(usbID);
    const auto status = services_.cables.status(usbID);
    if (!control || !control->channel || !status.fileManagerSupported || status.stopping || !control->admitted)
        return performEntry(std::nullopt, usbID);
    const auto& channel = control->channel;
    const auto device = services_.devices.row(channel->fingerprint());
    const std::string name = device ? device->name : services_.cables.name(usbID);
    const ManagedFilesRoute route = ManagedFilesRoute::accessoryUSB(usbID);
    const auto held = entry_.usbManaged.find(usbID);
    if (held == entry_.usbManaged.end()) {
        auto session = ManagedFilesSession::create(services_.main, name, channel);
        entry_.usbManaged[usbID] = session;
        followTransfers(session);
        configureReconnect(session, channel->fingerprint(), route);
        session->refresh(true);
        const FilesEntryState::Window window{session, "Files · " + name + " · USB"};
        entry_.usbWindows[usbID] = window;
        bringForward(window);
    } else {
        const auto session = held->second;
        configureReconnect(session, channel->fingerprint(), route);
        session->updateDeviceName(name);
        if (!*session->connected) session->reconnect();
        if (const auto window = entry_.usbWindows.find(usbID); window != entry_.usbWindows.end())
            bringForward(window->second);
    }
    activateApp();
}

void DeviceFiles::openNetwork(const std::string& networkID) {
    requireMainQueue(services_.main);
    const auto channel = services_.channels.current(networkID);
    const auto device = services_.devices.row(networkID);
    if (!channel || !device || !device->available || !device->fileManagerSupported)
        return performEntry(networkID, std::nullopt);
    const std::string& name = device->name;
    const std::string title = "Files · " + name + " · " + (services_.channels.cableLinked(networkID) ? "USB" : "Wi-Fi");
    const auto held = state_.managed.find(networkID);
    if (held == state_.managed.end()) {
        auto session = ManagedFilesSession::create(services_.main, name, channel);
        state_.managed[networkID] = session;
        followTransfers(session);
        configureReconnect(session, networkID, ManagedFilesRoute::wifi());
        session->refresh(true);
        const FilesEntryState::Window window{session, title};
        entry_.windows[networkID] = window;
        bringForward(window);
    } else {
        const auto session = held->second;
        configureReconnect(session, networkID, ManagedFilesRoute::wifi());
        auto& window = entry_.windows[networkID];
        window.session = session;
        window.title = title;
        session->updateDeviceName(name);
        if (!*session->connected) session->reconnect();
        bringForward(window);
    }
    activateApp();
}

void DeviceFiles::followTransfers(const std::shared_ptr<ManagedFilesSession>& session) {
    transferWatches_.push_back(session->transfer.observe([this](const auto&) { transfers_.emit(); }));
}

void DeviceFiles::bringForward(const FilesEntryState::Window& window) {
    entry_.front = window;
    if (state_.showBrowser) return state_.showBrowser(window.session, window.title);
    record("no files browser window in this build");
}

void DeviceFiles::activateApp() {
    if (entry_.activate) entry_.activate();
}

void DeviceFiles::showPairing() {
    if (entry_.showPairing) return entry_.showPairing();
    record("no pairing window in this build");
}

void DeviceFiles::showRecovery(const FilesEntryAction& action, const std::optional<std::string>& networkID,
                               const std::optional<std::string>& usbID) {
    FilesEntryState::Recovery alert;
    alert.buttons = {"OK", "Show Pairing QR"};
    if (action.kind == Kind::setupUSB) {
        alert.message = "Browse Files over the Cable";
        const auto session = usbID ? services_.cables.session(*usbID) : std::nullopt;
        if (session && *session) {
            const auto mode = (*session)->mode();
            const bool withoutFiles = services_.cables.flowWithoutFiles(*usbID);
            if (services_.cables.control(*usbID)) {
                alert.informative = title(mode) + " is connected on this cable, and Files is still getting ready. Wait a moment and choose Open Files again, or choose Show Pairing QR if Tandril was reinstalled.";
            } else if (mode == BridgeMode::flow && withoutFiles) {
                alert.informative = "This Android version doesn’t carry Files during Duzu on a cable. Switch to Mirror or External Display, or connect both devices to the same Wi‑Fi.";
            } else {
                alert.informative = title(mode) + " started before Files was ready on this cable. Restart " + title(mode) + ", then choose Open Files again, or connect both devices to the same Wi‑Fi.";
            }
        } else if (usbID && services_.cables.decline(*usbID) == std::optional<std::string>("link-off")) {
            alert.informative = "Open Tandril on your Android device and turn on Connect, or start Duzu, Mirror, or External Display on this cable. If you reinstalled Tandril, choose Show Pairing QR to pair again.";
        } else {
            alert.informative = "Open Tandril on your Android device, or start Duzu, Mirror, or External Display on this cable, then choose Open Files again. You can also connect both devices to the same Wi‑Fi.";
        }
    } else if (action.kind == Kind::updateAndroid) {
        alert.message = "Check Files Support";
        alert.informative = "We can’t check which features this Tandril supports. Updating may help. Install Tandril on Android the same way you installed it before, open it, then try Files again.";
    } else {
        const auto owner = usbID ? services_.cables.owner(*usbID) : std::nullopt;
        if (const auto resolved = FilesEntryPolicy::networkID(networkID, usbID, owner)) {
            const auto device = services_.devices.row(*resolved);
            if (device && device->connectionPaused) services_.resumeConnection(*resolved);
        }
        alert.message = "Reconnect to Browse Files";
        alert.informative = "Open Tandril on your Android device and connect both devices to the same Wi‑Fi. Files becomes available when the paired connection is ready. To use only a cable, select the USB device and choose Open Files.";
    }
    activateApp();
    entry_.recovery = std::move(alert);
}

void DeviceFiles::answerRecovery(std::size_t button) {
    requireMainQueue(services_.main);
    if (!entry_.recovery.get()) return;
    entry_.recovery = std::nullopt;
    if (button != 1) return;
    showPairing();
}

// ---- The browser's reconnects ----

void DeviceFiles::configureReconnect(const std::shared_ptr<ManagedFilesSession>& session, const std::string& fingerprint,
                                     const ManagedFilesRoute& route) {
    // A session keeps the route it was first configured with.
    const auto known = entry_.routes.find(session.get());
    if (known != entry_.routes.end() && known->second != route) return;
    entry_.routes[session.get()] = route;
    std::weak_ptr<DeviceFiles> weakFiles = weak_from_this();
    std::weak_ptr<ManagedFilesSession> weakSession = session;
    session->openAllFilesOnAndroid = [weakFiles, fingerprint, route] {
        // Wi-Fi first, then the cable the session runs on.
        auto self = weakFiles.lock();
        if (!self) return;
        std::optional<std::string> usbID;
        if (route.kind == ManagedFilesRoute::Kind::accessoryUSB) usbID = route.usbID;
        self->services_.openAllFilesOnAndroid(fingerprint, usbID);
    };
    const auto reconnectRoute = route.kind == ManagedFilesRoute::Kind::wifi ? ManagedFilesSession::ReconnectRoute::wifi
                                                                            : ManagedFilesSession::ReconnectRoute::usb;
    session->configureReconnect(
        reconnectRoute, fingerprint,
        [weakFiles, weakSession, fingerprint, route](const Uuid& attempt) {
            auto self = weakFiles.lock();
            auto s = weakSession.lock();
            if (self && s) self->beginReconnect(DeviceFilesState::Reconnect{attempt, fingerprint, route, s});
        },
        [weakFiles, weakSession](const Uuid& attempt) {
            auto self = weakFiles.lock();
            auto s = weakSession.lock();
            if (!self || !s) return;
            self->state_.blockedAutomaticReconnect.insert(s.get());
            self->state_.reconnects.erase(attempt);
            self->state_.reconnectDeadlines.erase(attempt);  // dropping the handle cancels it
        });
}

void DeviceFiles::beginReconnect(const DeviceFilesState::Reconnect& reconnect) {
    const auto session = reconnect.session.lock();
    if (!session) return;
    const Uuid attempt = reconnect.attempt;
    if (services_.host.hostSleeping() || services_.host.terminating()) return session->reconnectFailed(attempt);
    state_.reconnects[attempt] = reconnect;
    state_.blockedAutomaticReconnect.erase(session.get());
    std::weak_ptr<DeviceFiles> weak = weak_from_this();
    state_.reconnectDeadlines[attempt] = services_.main.after(reconnectTimeout, [weak, attempt] {
        auto self = weak.lock();
        if (self && self->state_.reconnects.count(attempt)) self->failReconnect(attempt);
    });
    const std::string& fingerprint = reconnect.fingerprint;
    if (reconnect.route.kind == ManagedFilesRoute::Kind::accessoryUSB) {
        // A cable attempt never waits: its channel is there and admitted, or the attempt fails.
        const std::string& usbID = reconnect.route.usbID;
        const auto held = entry_.usbManaged.find(usbID);
        const auto control = services_.cables.control(usbID);
        if (held != entry_.usbManaged.end() && held->second == session && control && control->channel &&
            control->channel->fingerprint() == fingerprint && services_.cables.status(usbID).fileManagerSupported &&
            control->admitted)
            return finishReconnect(attempt, control->channel);
        return failReconnect(attempt);
    }
    const auto held = state_.managed.find(fingerprint);
    if (held == state_.managed.end() || held->second != session) return failReconnect(attempt);
    const auto channel = services_.channels.current(fingerprint);
    const auto device = services_.devices.row(fingerprint);
    if (channel && device && device->fileManagerSupported) return finishReconnect(attempt, channel);
    // The attempt waits for the device to announce its file manager; a paused connection is
    // resumed so that it can.
    services_.resumePausedPeer(fingerprint);
}

void DeviceFiles::finishReconnect(const Uuid& attemptRef, const ChannelPtr& channel) {
    const Uuid attempt = attemptRef;  // the caller's reference may live in the record erased below
    const auto held = state_.reconnects.find(attempt);
    if (held == state_.reconnects.end()) return;
    const auto session = held->second.session.lock();
    if (!session || session->reconnectAttempt != attempt || channel->fingerprint() != held->second.fingerprint) return;
    const std::string fingerprint = held->second.fingerprint;
    state_.reconnects.erase(held);
    state_.reconnectDeadlines.erase(attempt);
    std::string name = *session->deviceName;
    if (const auto device = services_.devices.row(fingerprint)) name = device->name;
    session->reconnected(channel, name, attempt);
}

void DeviceFiles::failReconnect(const Uuid& attemptRef) {
    const Uuid attempt = attemptRef;
    const auto held = state_.reconnects.find(attempt);
    if (held == state_.reconnects.end()) return;
    const auto session = held->second.session.lock();
    state_.reconnects.erase(held);
    state_.reconnectDeadlines.erase(attempt);
    if (!session) return;
    state_.blockedAutomaticReconnect.insert(session.get());
    session->reconnectFailed(attempt);
}

}  // namespace tandril
