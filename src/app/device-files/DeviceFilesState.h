#pragma once
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/roster/FilesEntryPolicy.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"

namespace tandril {

class FilesSession;
class ManagedFilesSession;

// Single-file transfers and the network files browser sessions, as the device files area keeps
// them; the views observe the published parts.
struct DeviceFilesState {
    // The key of the transfer that runs over the selected cable.
    static constexpr const char* usbKey = "offline-usb-files";

    std::map<std::string, std::shared_ptr<FilesSession>> sessions;              // by key
    Published<std::map<std::string, std::string>> messages;                     // last sentence by key
    Published<std::set<std::string>> selections;                               // keys whose panel shows
    std::map<std::string, std::shared_ptr<ManagedFilesSession>> managed;        // by network id
    struct Reconnect {
        Uuid attempt;
        std::string fingerprint;
        ManagedFilesRoute route;
        std::weak_ptr<ManagedFilesSession> session;
    };
    std::map<Uuid, Reconnect> reconnects;
    std::map<Uuid, Deadline> reconnectDeadlines;
    std::set<const ManagedFilesSession*> blockedAutomaticReconnect;
    // The panel that picks a file (to the device) or a folder (from it), and the files
    // browser window; the app wires both. Without them a line is logged and nothing opens.
    struct Panel {
        std::string title, prompt, message;
        bool chooseFiles = false, chooseFolders = false, createFolders = false;
    };
    std::function<void(const Panel&, std::function<void(std::optional<std::filesystem::path>)>)> choosePath;
    std::function<void(const std::shared_ptr<ManagedFilesSession>&, const std::string& title)> showBrowser;
};

// The Files entry: the browser windows and routes, the recovery alert.
struct FilesEntryState {
    // What a files browser window is given: its session and its title. The window is made
    // from it by `DeviceFilesState::showBrowser`; one per route key is kept for the whole run.
    struct Window {
        std::shared_ptr<ManagedFilesSession> session;
        std::string title;
        bool operator==(const Window&) const = default;
    };
    std::map<std::string, Window> windows;                                     // by network id
    std::map<std::string, std::shared_ptr<ManagedFilesSession>> usbManaged;    // by USB id
    std::map<std::string, Window> usbWindows;                                  // by USB id
    std::map<const ManagedFilesSession*, ManagedFilesRoute> routes;            // set once per session
    // The window last brought forward.
    Published<std::optional<Window>> front;
    // The recovery alert while it shows; answering it closes it.
    struct Recovery {
        std::string message;
        std::string informative;
        std::vector<std::string> buttons;  // "OK", "Show Pairing QR"
        bool operator==(const Recovery&) const = default;
    };
    Published<std::optional<Recovery>> recovery;
    // The USB id whose cable a single-file transfer occupies.
    Published<std::optional<std::string>> activeUSBFilesID;
    // The pairing window with a fresh invitation, and bringing the app in front; the app wires
    // the first (without it a line is logged). Nothing sets the second on this desktop: every
    // window the Files entry opens raises and activates itself as it is shown.
    std::function<void()> showPairing;
    std::function<void()> activate;
};

}  // namespace tandril
