#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/files/ManagedFileItem.h"
#include "app/files/ManagedThumbnailStore.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"

namespace tandril {

class ControlChannel;

// The desktop's model of one device's storage behind one files browser window: the folder shown
// and its entries, the path to it, volumes and places, what the device allows, history,
// selection, the running transfer, thumbnails and the reconnect state. It speaks file-manager
// requests on the device's control channel and survives the loss of that channel.
//
// Main queue only. Every asynchronous step completes on a later turn of the main queue and
// re-tests what it captured (a request id, an attempt, a channel id, a generation) before it
// changes anything. Timers and the callbacks handed out hold the session weakly.
class ManagedFilesSession : public std::enable_shared_from_this<ManagedFilesSession> {
    struct Token {};

public:
    using Channel = std::shared_ptr<ControlChannel>;

    struct Location {
        std::string id;  // the device's handle, exactly as received
        std::string name;
        bool removable = false;
        bool operator==(const Location&) const = default;
    };
    enum class Scope { folder, device };
    enum class ReconnectState { none, disconnected, reconnecting, failed };
    enum class ReconnectRoute { usb, wifi };
    static std::optional<ReconnectRoute> reconnectRouteFromRaw(std::string_view raw);
    static std::string rawValue(ReconnectRoute route);

    struct Transfer {
        enum class Direction { download, upload, delete_ };
        Direction direction = Direction::download;
        std::string title;
        std::int64_t completed = 0;
        std::int64_t total = 0;
        int files = 0;
        bool operator==(const Transfer&) const = default;
    };
    struct TransferOutcome {
        enum class Kind { done, failed };
        Kind kind = Kind::done;
        std::string text;
        bool operator==(const TransferOutcome&) const = default;
    };
    enum class Navigation { none, push, back, forward };

    // Why an asynchronous operation failed: the user's stop, or a failure whose sentence (when it
    // has one) is shown as it is. The session's own failures always carry their sentence.
    struct Error {
        bool cancelled = false;
        std::optional<std::string> description;
        static Error failure(std::string text) { return Error{false, std::move(text)}; }
        static Error cancellation() { return Error{true, std::nullopt}; }
    };
    template <class T>
    using Outcome = std::variant<T, Error>;
    using ReplyHandler = std::function<void(Outcome<nlohmann::json>)>;
    // The work of a transfer: given its completion, it ends with the finishing sentence or an error.
    using Work = std::function<void(std::function<void(Outcome<std::string>)>)>;

    struct Pending {
        std::string id;
        std::string op;
        std::string handle;
        std::int64_t offset = 0;
        std::optional<std::string> name;
        Navigation navigation = Navigation::none;
    };

    static constexpr double replyTimeout = 20;
    static constexpr std::size_t maximumPageEntries = 80;
    static constexpr std::size_t maximumEntries = 200'000;
    static constexpr std::int64_t defaultChunk = 32'768;
    // A write request's data travels as base64 inside one control message of at most 65,512 bytes,
    // so reads and writes never ask for more than this, whatever the device announces.
    static constexpr std::int64_t maximumWireChunk = 48'000;
    static constexpr int maximumNameAttempts = 20;

    static std::shared_ptr<ManagedFilesSession> create(Queue& main, std::string name, Channel channel);
    ManagedFilesSession(Token, Queue& main, std::string name, Channel channel);
    ~ManagedFilesSession();
    ManagedFilesSession(const ManagedFilesSession&) = delete;
    ManagedFilesSession& operator=(const ManagedFilesSession&) = delete;

    // ---- Observed state ----
    Published<ReconnectState> reconnectState{ReconnectState::none};
    Published<ReconnectRoute> reconnectRoute{ReconnectRoute::wifi};
    Published<std::set<std::string>> selection;
    Published<std::string> deviceName;
    Published<std::vector<Location>> locations;
    Published<std::vector<ManagedFileItem>> items;
    Published<std::string> status;
    Published<bool> connected{true};
    Published<bool> loading{false};
    Published<bool> more{false};
    Published<bool> canCreate{false};
    Published<bool> readOnly{false};
    Published<bool> changesBlocked{true};
    Published<bool> folderGrantNeeded{false};
    Published<bool> awaitingAllFiles{false};
    Published<std::optional<std::string>> staleNotice;
    Published<Scope> scope{Scope::folder};
    Published<std::vector<Location>> volumes;
    Published<std::vector<Location>> places;
    Published<std::optional<Transfer>> transfer;
    Published<std::optional<TransferOutcome>> transferOutcome;
    Published<std::optional<std::string>> transferWords;
    Published<bool> canGoBack{false};
    Published<bool> canGoForward{false};
    Published<std::optional<std::string>> selected;
    Published<Uuid> thumbnailGeneration{Uuid::random()};

    // ---- Plain fields the model reads or writes ----
    std::optional<std::string> reconnectIdentity;
    std::optional<Uuid> reconnectAttempt;
    std::function<void()> openAllFilesOnAndroid;

    // ---- State (Parts of the window and tests read it) ----
    bool canChange() const;
    bool canTransfer() const;
    bool canRetryTransfer() const;
    bool canRead() const;
    bool canUpload() const;
    bool canMove() const;
    bool canNavigateBack() const;
    bool canNavigateForward() const;
    bool canReconnect() const;
    std::optional<Location> current() const;
    std::optional<ManagedFileItem> selectedItem() const;
    const Channel& channel() const { return channel_; }
    const std::optional<Pending>& pending() const { return pending_; }
    const std::vector<Location>& history() const { return history_; }
    int historyIndex() const { return historyIndex_; }
    const std::set<std::string>& operations() const { return operations_; }
    std::int64_t chunk() const { return chunk_; }
    // The chunk a read or write actually asks for.
    std::int64_t wireChunk() const { return std::min(chunk_, maximumWireChunk); }
    bool needsRoot() const { return needsRoot_; }
    bool transferCancelled() const { return transferCancelled_; }
    bool thumbnailSuspended() const { return thumbnailSuspended_; }
    std::size_t waitingCalls() const { return calls_.size(); }
    bool acceptsAutomaticReconnect() const { return acceptAutomaticReconnect_; }
    ManagedThumbnailStore& thumbnails() const { return *thumbnails_; }

    // ---- Listing, refresh, access ----
    void refresh(bool root = false);
    void requestAllFilesAccess();
    void allFilesAccessChanged(bool allowed);
    void retryLastTransfer();
    void clearTransferOutcome();

    // ---- File-manager protocol ----
    // One request awaited: `done` gets the whole reply when its state is "ok", otherwise the
    // failure of its state, the deadline or the disconnection; a cancellation after a stop.
    // Fixed keys ("type", "id", "op", "version") cannot be overridden by `fields`.
    void call(const std::string& op, const nlohmann::json& fields, bool forReconnect, ReplyHandler done);
    // The single pending listing or change request, applied to the published state.
    void request(const std::string& op, const std::string& handle, std::int64_t offset = 0,
                 std::optional<std::string> name = std::nullopt, std::optional<std::string> to = std::nullopt,
                 Navigation navigation = Navigation::none);
    // Every "file-manager-response" of this session's device, with the channel it came on.
    void receive(const nlohmann::json& reply, const Channel& from);

    // ---- Navigation and edits ----
    void open(const ManagedFileItem& item);
    void go(const Location& location);
    void visit(const Location& location);
    void goUp();
    void goBack();
    void goForward();
    void loadMore();
    void create(const std::string& name);
    void rename(const ManagedFileItem& item, const std::string& name);
    void move(const ManagedFileItem& item, const Location& destination);
    void deleteItems(const std::vector<ManagedFileItem>& targets);
    void runTransfer(Transfer::Direction direction, const std::string& title, std::function<void()> retry, Work work);
    void cancelTransfer();
    static bool validName(const std::string& name);

    // ---- Reconnect ----
    void configureReconnect(ReconnectRoute route, const std::string& identity, std::function<void(const Uuid&)> request,
                            std::function<void(const Uuid&)> cancel);
    void reconnect();
    void cancelReconnect();
    void reconnectFailed(const Uuid& attempt);
    void disconnected();
    void updateDeviceName(const std::string& name);
    void reconnected(const Channel& channel, const std::string& name, std::optional<Uuid> attempt);

    // ---- Thumbnails ----
    std::optional<ManagedThumbnailStore::Key> thumbnailKey(const ManagedFileItem& item) const;
    // `done` gets the picture or nothing; the returned id withdraws the wait (cancelThumbnail).
    std::optional<Uuid> thumbnail(const ManagedThumbnailStore::Key& key, ManagedThumbnailStore::Waiter done);
    void cancelThumbnail(const Uuid& waiter, const ManagedThumbnailStore::Key& key);
    void cancelThumbnails();
    void resetThumbnails();

    // ---- Transfers between this computer and the device ----
    void download(const std::vector<ManagedFileItem>& entries, const std::filesystem::path& folder);
    // A copy outside the transfer record (previews, drags); needs no free transfer slot.
    void copy(const ManagedFileItem& item, const std::filesystem::path& folder,
              std::function<void(Outcome<std::filesystem::path>)> done);
    // A copy into a fresh private drag folder.
    void dragFile(const ManagedFileItem& item, std::function<void(Outcome<std::filesystem::path>)> done);
    void upload(const std::vector<std::filesystem::path>& urls);
    // Where drags are copied: a private folder of the per-user temporary folder.
    static std::filesystem::path dragRoot();

    // ---- Unique names ----
    static std::string bump(const std::string& name);
    static std::filesystem::path uniqueURL(const std::filesystem::path& url);
    static std::string uniqueName(const std::string& name, const std::set<std::string>& taken);

    // The stale-listing pause and the history step after a listing (also used by tests).
    void blockForStaleListing(const std::string& notice);
    void record(Navigation navigation);

private:
    struct WaitingCall {
        ReplyHandler done;
        Deadline deadline;
    };
    struct RestoredFolder {
        nlohmann::json value;
        std::vector<ManagedFileItem> items;
        std::vector<Location> path;
    };
    struct RestoreTask {
        bool cancelled = false;
    };
    using RestoreTaskPtr = std::shared_ptr<RestoreTask>;

    void applyListing(const nlohmann::json& reply, const Pending& pending);
    void applyRefusal(const std::string& state, const Pending& pending);
    void adoptScope(const nlohmann::json& reply);
    void updateHistory();
    void failCalls();
    void resume(ReplyHandler done, Outcome<nlohmann::json> outcome);
    void listingStatus();
    void resolveRetainedFolder(const RestoreTaskPtr& task, std::vector<Location> retained,
                               std::function<void(Outcome<RestoredFolder>)> done);
    void reconnectListing(const RestoreTaskPtr& task, const std::string& handle, std::vector<Location> fallbackPath,
                          std::function<void(Outcome<RestoredFolder>)> done);
    void applyRestore(RestoredFolder result, const std::vector<ManagedFileItem>& retainedSelection);
    void cancelRestore();
    void fetch(const ManagedFileItem& item, const std::filesystem::path& folder, bool reporting,
               std::function<void(Outcome<std::filesystem::path>)> done);
    void sendItem(const std::filesystem::path& url, const std::string& parent, std::set<std::string> existing,
                  std::function<void(Outcome<bool>)> done);

    Queue& main_;
    Channel channel_;
    std::function<void(const Uuid&)> requestReconnect_;
    std::function<void(const Uuid&)> cancelReconnectRequest_;
    RestoreTaskPtr restoreTask_;
    bool acceptAutomaticReconnect_ = true;
    std::function<void()> retryTransfer_;
    Transfer::Direction retryDirection_ = Transfer::Direction::download;
    bool needsRoot_ = false;
    std::optional<Pending> pending_;
    Deadline deadline_;
    std::vector<Location> history_;
    int historyIndex_ = -1;
    std::set<std::string> operations_;
    std::int64_t chunk_ = defaultChunk;
    std::map<std::string, WaitingCall> calls_;
    bool transferCancelled_ = false;
    std::shared_ptr<ManagedThumbnailStore> thumbnails_;
    bool thumbnailSuspended_ = true;
};

}  // namespace tandril
