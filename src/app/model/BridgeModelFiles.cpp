// Files: the files-* and file-manager-* messages of network control channels, single-file
// transfers started from a panel, and the files browser sessions with their reconnect attempts.
#include <algorithm>

#include "app/files/FilesSession.h"
#include "app/files/ManagedFilesSession.h"
#include "app/main/diagnostics/AppDiagnostics.h"
#include "app/model/BridgeModel.h"

namespace tandril {

namespace {

using Json = nlohmann::json;

bool exactlyVersionOne(const Json& value) {
    if (value.size() != 2) return false;
    const auto version = value.find("version");
    return version != value.end() && version->is_number() && version->get<double>() == 1;
}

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
            if (reconnect.session.lock() == session) return finishFilesReconnect(attempt, channel);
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
    if (filesBusy(key)) return;
    const auto routeReady = [this](const std::string& id) {
        const auto& rows = status_.devices.get();
        const bool row = std::any_of(rows.begin(), rows.end(),
                                     [&](const DeviceRow& r) { return r.id == id && r.available && r.filesSupported; });
        return row && channels_.current.count(id) > 0;
    };
    if (!deviceID) {
        // No cable route carries single-file transfers in this build.
        files_.messages.modify([&](auto& m) { m[key] = "The cable is busy or unavailable. The active display keeps its connection."; });
        return;
    }
    if (!routeReady(*deviceID)) return;
    if (!files_.choosePath) {
        record("files", "no file panel in this build; nothing was chosen");
        return;
    }
    files_.selections.modify([&](auto& s) { s.insert(key); });
    Files::Panel panel;
    if (direction == FilesDirection::toAndroid) {
        panel = {"Send a file to Android", "Send file",
                 "Choose one file (up to 1 GiB in this build). Android saves it to Downloads › Tandril.", true, false, false};
    } else {
        panel = {"Receive a file from Android", "Receive here",
                 "Choose a folder. Android will ask you to select one file; existing files are kept.", false, true, true};
    }
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    const bool wasSleeping = lifecycle_.hostSleeping;
    files_.choosePath(panel, [weak, key, direction, deviceID, routeReady, wasSleeping](std::optional<std::filesystem::path> url) {
        auto self = weak.lock();
        if (!self) return;
        self->files_.selections.modify([&](auto& s) { s.erase(key); });
        if (!url || self->lifecycle_.terminating || self->lifecycle_.hostSleeping || wasSleeping) return;
        if (!routeReady(*deviceID) || self->files_.sessions.count(key)) return;
        self->startFiles(key, direction, *url, self->channels_.current.at(*deviceID));
    });
}

void BridgeModel::startFiles(const std::string& key, FilesDirection direction, const std::filesystem::path& path,
                             const ChannelPtr& channel) {
    if (lifecycle_.hostSleeping) return;
    FilesSession::Environment environment{environment_.main, {}, 30, 250, 120};
    auto session = FilesSession::create(environment, direction, path, channel, nullptr);
    files_.sessions[key] = session;
    files_.messages.modify([&](auto& m) { m[key] = "Preparing file request…"; });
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

void BridgeModel::openManagedFiles(const std::string& networkID) {
    const auto channel = channels_.current.find(networkID);
    const DeviceRow* row = nullptr;
    for (const auto& r : status_.devices.get())
        if (r.id == networkID) row = &r;
    if (channel == channels_.current.end() || !row || !row->available || !row->fileManagerSupported) {
        record("files", "the files browser is not ready on this route");
        return;
    }
    const std::string name = row->displayName();
    const bool cable = channels_.cableLinks.count(channel->second->id()) > 0;
    const std::string title = "Files · " + name + " · " + (cable ? "USB" : "Wi-Fi");
    auto held = files_.managed.find(networkID);
    if (held == files_.managed.end()) {
        auto session = ManagedFilesSession::create(environment_.main, name, channel->second);
        files_.managed[networkID] = session;
        configureFilesReconnect(session, networkID);
        session->refresh(true);
        presentBrowser(session, title);
        return;
    }
    const auto session = held->second;
    configureFilesReconnect(session, networkID);
    session->updateDeviceName(name);
    if (!*session->connected) session->reconnect();
    presentBrowser(session, title);
}

void BridgeModel::presentBrowser(const std::shared_ptr<ManagedFilesSession>& session, const std::string& title) {
    if (files_.showBrowser) return files_.showBrowser(session, title);
    record("files", "no files browser window in this build");
}

void BridgeModel::configureFilesReconnect(const std::shared_ptr<ManagedFilesSession>& session, const std::string& fingerprint) {
    files_.routed.insert(session.get());
    std::weak_ptr<BridgeModel> weakModel = weak_from_this();
    std::weak_ptr<ManagedFilesSession> weakSession = session;
    session->openAllFilesOnAndroid = [weakModel, fingerprint] {
        auto self = weakModel.lock();
        if (!self) return;
        const auto channel = self->channels_.current.find(fingerprint);
        if (channel == self->channels_.current.end()) return;
        channel->second->send({{"type", "open-permission"}, {"version", 1}, {"permission", "android.all-files"}});
    };
    session->configureReconnect(
        ManagedFilesSession::ReconnectRoute::wifi, fingerprint,
        [weakModel, weakSession, fingerprint](const Uuid& attempt) {
            auto self = weakModel.lock();
            auto s = weakSession.lock();
            if (self && s) self->beginFilesReconnect(attempt, fingerprint, s);
        },
        [weakModel, weakSession](const Uuid& attempt) {
            auto self = weakModel.lock();
            auto s = weakSession.lock();
            if (!self || !s) return;
            self->files_.blockedAutomaticReconnect.insert(s.get());
            self->files_.reconnects.erase(attempt);
            self->files_.reconnectDeadlines.erase(attempt);
        });
}

void BridgeModel::beginFilesReconnect(const Uuid& attempt, const std::string& fingerprint,
                                      const std::shared_ptr<ManagedFilesSession>& session) {
    if (lifecycle_.hostSleeping || lifecycle_.terminating) return session->reconnectFailed(attempt);
    files_.reconnects[attempt] = Files::Reconnect{attempt, fingerprint, session};
    files_.blockedAutomaticReconnect.erase(session.get());
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    files_.reconnectDeadlines[attempt] = environment_.main.after(filesReconnectTimeout, [weak, attempt] {
        auto self = weak.lock();
        if (self && self->files_.reconnects.count(attempt)) self->failFilesReconnect(attempt);
    });
    const auto held = files_.managed.find(fingerprint);
    if (held == files_.managed.end() || held->second != session) return failFilesReconnect(attempt);
    const auto channel = channels_.current.find(fingerprint);
    bool supported = false;
    for (const auto& row : status_.devices.get())
        if (row.id == fingerprint) supported = row.fileManagerSupported;
    if (channel != channels_.current.end() && supported) return finishFilesReconnect(attempt, channel->second);
    // Otherwise the attempt waits for the device to announce its file manager again.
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
    for (const auto& row : status_.devices.get())
        if (row.id == fingerprint) name = row.displayName();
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

}  // namespace tandril
