#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/facts/CableActions.h"
#include "app/facts/CableFacts.h"
#include "app/compatibility/AppCompatibilityPolicy.h"
#include "app/device-files/DeviceFilesState.h"
#include "app/facts/DeviceDirectory.h"
#include "app/files/FilesControlPolicy.h"
#include "app/link/ChannelDirectory.h"
#include "app/roster/FilesEntryPolicy.h"
#include "app/facts/HostState.h"

namespace tandril {

class CableTransportController;
class ControlChannel;
class Queue;

// Device files: the files capabilities a device announces, single-file transfers over Wi-Fi or the
// selected cable, the Files entry of a device (its step, its line, carrying it out), the files
// browser windows per route, the recovery alert and the broker of the browser's reconnects.
// Main queue only; what it hands out holds it weakly.
class DeviceFiles : public std::enable_shared_from_this<DeviceFiles> {
public:
    using ChannelPtr = std::shared_ptr<ControlChannel>;
    static constexpr double reconnectTimeout = 20;

    // What the area takes of the rest of the app: the device directory, the channel directory,
    // this computer's state and the cable's facts, each read through its interface; and the few
    // effects that are its own.
    struct Services {
        Queue& main;
        DeviceDirectory& devices;
        ChannelDirectory& channels;
        HostState& host;
        CableFacts& cables;
        // What a transfer asks of the cables: its status line, and the listeners looking again
        // once it ends.
        CableActions& cableActions;
        // The cable side of a single-file transfer: the tool run for it, and freeing the cable of
        // its listener (the continuation always runs later on the main queue).
        std::function<std::shared_ptr<CableTransportController>(const std::optional<std::string>& usbID)> cableTransport = {};
        std::function<void(const std::optional<std::string>& usbID, std::function<void()> then)> freeCable = {};
        // The compatibility layer: whether Files can be used with a device, its help.
        std::function<AppCompatibilityPolicy::Resolution(AppCompatibility::Feature, const std::string& peerID)>
            compatibility = {};
        std::function<void(AppCompatibility::Feature, const std::string& peerID)> showCompatibilityHelp = {};
        // Resuming a paused connection: the device row's toggle, or the pairing controller's peer.
        std::function<void(const std::string& fingerprint)> resumeConnection = {};
        std::function<void(const std::string& fingerprint)> resumePausedPeer = {};
        std::function<void(const std::string& fingerprint, const std::optional<std::string>& usbID)> openAllFilesOnAndroid = {};
    };

    static std::shared_ptr<DeviceFiles> create(Services services);
    explicit DeviceFiles(Services services);
    DeviceFiles(const DeviceFiles&) = delete;
    DeviceFiles& operator=(const DeviceFiles&) = delete;

    const DeviceFilesState& state() const { return state_; }
    DeviceFilesState& state() { return state_; }
    const FilesEntryState& entryState() const { return entry_; }
    FilesEntryState& entryState() { return entry_; }

    // Every "files-" and "file-manager-" message of a network control channel.
    void receive(const ChannelPtr& channel, const std::string& type, const nlohmann::json& value);
    bool busy(const std::string& key) const;
    // Opens the panel of a transfer to or from a device (none: the selected cable).
    void chooseFile(const std::optional<std::string>& deviceID, FilesDirection direction);
    // A device's control connection went away: its transfer ends, its browser session stays.
    void disconnected(const std::string& fingerprint);
    // The computer is going to sleep: every transfer is cancelled (the device is told) and no
    // open panel counts as busy any more; a panel confirmed after wake starts nothing.
    void willSleep();

    FilesEntryAction entry(const std::optional<std::string>& networkID, const std::optional<std::string>& usbID);
    std::string entryDetail(const std::optional<std::string>& networkID, const std::optional<std::string>& usbID);
    void performEntry(const std::optional<std::string>& networkID, const std::optional<std::string>& usbID);
    void openNetwork(const std::string& networkID);
    void openUSB(const std::string& usbID);
    // The recovery alert's answer: the index of the chosen button.
    void answerRecovery(std::size_t button);
    // Heard when a transfer starts or ends: a single-file transfer on any route, or one of a files
    // browser session on either route.
    Signal<>& transfers() { return transfers_; }

private:
    struct Resolution {
        std::optional<std::string> networkID;
        std::optional<FilesEntryPolicy::Network> network;
        std::optional<FilesEntryPolicy::USB> usb;
        FilesEntryAction action;
    };
    Resolution resolve(const std::optional<std::string>& networkID, const std::optional<std::string>& usbID);
    void start(const std::string& key, FilesDirection direction, const std::filesystem::path& path,
               const ChannelPtr& channel, const std::optional<std::string>& cableID = std::nullopt);
    bool routeReady(const std::string& id) const;
    void showRecovery(const FilesEntryAction& action, const std::optional<std::string>& networkID,
                      const std::optional<std::string>& usbID);
    void configureReconnect(const std::shared_ptr<ManagedFilesSession>& session, const std::string& fingerprint,
                            const ManagedFilesRoute& route);
    void beginReconnect(const DeviceFilesState::Reconnect& reconnect);
    void finishReconnect(const Uuid& attempt, const ChannelPtr& channel);
    void failReconnect(const Uuid& attempt);
    void bringForward(const FilesEntryState::Window& window);
    void followTransfers(const std::shared_ptr<ManagedFilesSession>& session);
    void activateApp();
    void showPairing();

    Services services_;
    DeviceFilesState state_;
    FilesEntryState entry_;
    Signal<> transfers_;
    // Each browser session's transfer, followed for `transfers_` (one session per route, kept for the run).
    std::vector<Connection> transferWatches_;
};

}  // namespace tandril
