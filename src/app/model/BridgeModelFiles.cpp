// Files: the files-* and file-manager-* messages of network control channels and single-file
// transfers started from a panel, over Wi-Fi or the selected cable. The Files entry and the
// browser's opening and reconnects are in BridgeModelFilesEntry.cpp.
#include <algorithm>

#include "app/files/FilesSession.h"
#include "app/files/ManagedFilesSession.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"
#include "app/usb/CableTransportController.h"

namespace tandril {

namespace {

using Json = nlohmann::json;

bool exactlyVersionOne(const Json& value) {
    if (value.size() != 2) return false;
    const auto version = value.find("version");
    return version != value.end() && version->is_number() && version->get<double>() == 1;
}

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

bool BridgeModel::filesBusy(const std::string& key) const {
    return files_.sessions.count(key) > 0 || files_.selections->count(key) > 0;
}

void BridgeModel::receiveFiles(const ChannelPtr& channel, const std::string& type, const Json& value) {
    const std::string& fingerprint = channel->fingerprint();
    if (type == "file-manager-capabilities") {
        if (!exactlyVersionOne(value)) return;
        update(fingerprint, [](DeviceRow& row) { row.fileManagerSupported = true; });
        const auto held = files_.managed.find(fingerprint);
        if (held == files_.managed.end()) return;
        const auto session = held->second;
        for (const auto& [attempt, reconnect] : files_.reconnects) {
            if (reconnect.route.kind == ManagedFilesRoute::Kind::wifi && reconnect.session.lock() == session)
                return finishFilesReconnect(attempt, channel);
        }
        if (files_.blockedAutomaticReconnect.count(session.get())) return;
        std::string name = "Android";
        for (const auto& row : status_.devices.get())
            if (row.id == fingerprint) name = row.displayName();
        session->reconnected(channel, name, std::nullopt);
        return;
    }
    if (type == "file-manager-response") {
        if (const auto held = files_.managed.find(fingerprint); held != files_.managed.end()) held->second->receive(value, channel);
        return;
    }
    if (type == "files-capabilities") {
        if (channels_.cableLinks.count(channel->id())) return;
        try {
            if (!std::holds_alternative<files_control::Capabilities>(FilesControlPolicy::decode(value))) return;
        } catch (const FileTransferFailure&) {
            return;
        }
        update(fingerprint, [](DeviceRow& row) { row.filesSupported = true; });
        channel->send({{"type", "files-capabilities"}, {"version", 1}, {"maxFileBytes", 1'073'741'824}});
        return;
    }
    if (const auto held = files_.sessions.find(fingerprint); held != files_.sessions.end()) {
        const auto session = held->second;
        session->receive(value, channel);
    }
}

void BridgeModel::chooseFile(const std::optional<std::string>& deviceID, FilesDirection direction) {
    if (lifecycle_.hostSleeping) return;
    const std::string key = deviceID.value_or(usbFilesKey);
    const auto selectedUSB = [](const BridgeModel& model) -> std::optional<std::string> {
        return model.orchestration_.cable.selectedID ? model.orchestration_.cable.selectedID() : std::nullopt;
    };
    const auto cableID = deviceID ? std::nullopt : selectedUSB(*this);
    if (filesBusy(key)) return;
    const auto routeReady = [](const BridgeModel& model, const std::string& id) {
        const auto& rows = model.status_.devices.get();
        const bool row = std::any_of(rows.begin(), rows.end(),
                                     [&](const DeviceRow& r) { return r.id == id && r.available && r.filesSupported; });
        return row && model.channels_.current.count(id) > 0;
    };
    if (deviceID && !routeReady(*this, *deviceID)) return;
    if (!deviceID && !cableFilesAvailable()) {
        files_.messages.modify([&](auto& m) { m[key] = "The cable is busy or unavailable. The active display keeps its connection."; });
        return;
    }
    if (!files_.choosePath) {
        record("files", "no file panel in this build; nothing was chosen");
        return;
    }
    files_.selections.modify([&](auto& s) { s.insert(key); });
    const Uuid generation = sleepGeneration();
    Files::Panel panel;
    if (direction == FilesDirection::toAndroid) {
        panel = {"Send a file to Android", "Send file",
                 "Choose one file (up to 1 GiB in this build). Android saves it to Downloads › Tandril.", true, false, false};
    } else {
        panel = {"Receive a file from Android", "Receive here",
                 "Choose a folder. Android will ask you to select one file; existing files are kept.", false, true, true};
    }
    activateApp();
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    files_.choosePath(panel, [weak, key, direction, deviceID, cableID, generation, routeReady,
                              selectedUSB](std::optional<std::filesystem::path> url) {
        auto self = weak.lock();
        if (!self) return;
        self->files_.selections.modify([&](auto& s) { s.erase(key); });
        // A cancelled panel, a quitting app or a sleep since the panel opened start nothing.
        if (!url || self->lifecycle_.terminating || !self->deviceState_.sleepPolicy->accepts(generation)) return;
        if (deviceID) {
            if (!routeReady(*self, *deviceID) || self->files_.sessions.count(key)) return;
            self->startFiles(key, direction, *url, self->channels_.current.at(*deviceID));
            return;
        }
        if (self->cableFilesAvailable() && !self->filesBusy(key) && selectedUSB(*self) == cableID) {
            const auto path = *url;
            self->filesFreeCable(cableID, [weak, key, direction, path, cableID] {
                if (auto model = weak.lock()) model->startFiles(key, direction, path, nullptr, cableID);
            });
            return;
        }
        self->files_.messages.modify([&](auto& m) { m[key] = "The selected cable device changed or disconnected. Choose it again."; });
    });
}

void BridgeModel::startFiles(const std::string& key, FilesDirection direction, const std::filesystem::path& path,
                             const ChannelPtr& channel, const std::optional<std::string>& cableID) {
    if (lifecycle_.hostSleeping) return;
    std::shared_ptr<FilesCableTransport> cable;
    if (!channel) cable = std::make_shared<CableFilesTransport>(
            CableTransportController::create(cable_.executable, cableID, cable_.environment));
    FilesSession::Environment environment{environment_.main, {}, 30, 250, 120};
    auto session = FilesSession::create(environment, direction, path, channel, cable);
    files_.sessions[key] = session;
    files_.messages.modify([&](auto& m) { m[key] = "Preparing file request…"; });
    if (!channel && cableID) {
        filesEntry_.activeUSBFilesID = cableID;
        updateUSB(*cableID, [](USBDeviceStatus& status) { status.message = "Cable in use by Files. Display settings are unchanged."; });
    }
    std::weak_ptr<BridgeModel> weakModel = weak_from_this();
    std::weak_ptr<FilesSession> weakSession = session;
    session->onState = [weakModel, weakSession, key](const std::string& text, bool) {
        auto self = weakModel.lock();
        auto s = weakSession.lock();
        if (!self || !s) return;
        const auto held = self->files_.sessions.find(key);
        if (held == self->files_.sessions.end() || held->second != s) return;
        self->files_.messages.modify([&](auto& m) { m[key] = text; });
    };
    session->onFinish = [weakModel, weakSession, key] {
        auto self = weakModel.lock();
        auto s = weakSession.lock();
        if (!self || !s) return;
        const auto held = self->files_.sessions.find(key);
        if (held == self->files_.sessions.end() || held->second != s) return;
        self->files_.sessions.erase(held);
        self->status_.devices.modify([](auto&) {});  // observers redraw
        if (key == usbFilesKey) {
            // The cable's request listener comes back.
            self->filesEntry_.activeUSBFilesID = std::nullopt;
            self->reconcileUSBRequestListeners();
        }
    };
    try {
        session->start();
    } catch (const FileTransferFailure&) {
        // A session that fails after its precondition has already said so and finished.
    }
}

void BridgeModel::filesDisconnected(const std::string& fingerprint) {
    if (const auto held = files_.sessions.find(fingerprint); held != files_.sessions.end()) {
        const auto session = held->second;
        session->cancel();
    }
    if (const auto held = files_.managed.find(fingerprint); held != files_.managed.end()) held->second->disconnected();
}

void BridgeModel::filesWillSleep() {
    const auto running = files_.sessions;  // each cancel finishes its session and removes it
    for (const auto& [key, session] : running)
        session->cancel(1, "Mac went to sleep. Select the file again after wake.", true);
    files_.selections = std::set<std::string>{};
}

}  // namespace tandril
