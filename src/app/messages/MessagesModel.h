#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/messages/AttachmentCache.h"
#include "app/messages/Attachments.h"
#include "app/messages/MessagesDates.h"
#include "app/messages/MessagesRecords.h"
#include "app/messages/PartTransfer.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"

namespace tandril {

// The text messages and calls of every connected phone: thread lists, the open conversation, the
// outgoing queue, calls and attachment transfers. Lives on the main queue; talks to each phone only
// through the send operation its control channel was connected with.
class MessagesModel {
public:
    using SendFunction = std::function<void(const nlohmann::json&)>;
    using Date = std::chrono::system_clock::time_point;

    struct Load {
        enum class Kind { idle, loading, loaded, failed };
        Kind kind = Kind::idle;
        std::string reason;  // for failed: a reason word, or a ready sentence
        static Load idle() { return {}; }
        static Load loading() { return {Kind::loading, {}}; }
        static Load loaded() { return {Kind::loaded, {}}; }
        static Load failed(std::string reason) { return {Kind::failed, std::move(reason)}; }
        bool operator==(const Load&) const = default;
    };

    struct Delivery {
        bool failed = false;
        std::string reason;
        static Delivery sending() { return {}; }
        static Delivery failedWith(std::string reason) { return {true, std::move(reason)}; }
        bool operator==(const Delivery&) const = default;
    };

    struct Device {
        std::string id;
        std::string name;
        bool connected = false;
        std::optional<MessagesCapabilities> capabilities;
        std::vector<SmsThreadSummary> threads;
        std::optional<MessagesCursor> threadsNext;
        Load threadsLoad;
        bool operator==(const Device&) const = default;
    };

    struct Conversation {
        std::string deviceID;
        std::int64_t threadId = 0;
        std::vector<SmsMessage> messages;
        std::optional<MessagesCursor> next;
        Load load;
        bool loadingEarlier = false;
        bool operator==(const Conversation&) const = default;
    };

    struct Outgoing {
        Uuid id;
        std::string deviceID;
        std::optional<std::int64_t> threadId;
        std::optional<std::string> address;
        std::string text;
        Date createdAt;
        Delivery delivery;
        bool isPicture = false;
        bool operator==(const Outgoing&) const = default;
    };

    struct PhoneCall {
        std::string state;
        std::optional<std::string> address;
        std::optional<std::string> name;
        bool operator==(const PhoneCall&) const = default;
    };

    // Durations in nanoseconds.
    static constexpr std::int64_t threadsPage = 30;
    static constexpr std::int64_t messagesPage = 50;
    static constexpr std::uint64_t listTimeout = 20'000'000'000ull;
    static constexpr std::uint64_t sendTimeout = 150'000'000'000ull;
    static constexpr std::size_t previewsAtOnce = 3;
    static constexpr std::size_t originalsAtOnce = 2;
    static constexpr std::uint64_t pieceTimeout = 20'000'000'000ull;
    static constexpr std::size_t piecesInFlight = 4;
    static constexpr std::uint64_t busyPause = 500'000'000ull;
    static constexpr std::int64_t previewMaximumBytes = 2'097'152;
    // A picture's chunks and its header are handed to the control channel in one burst, and the
    // channel ends itself at its 65th pending write: larger pictures are refused here instead.
    static constexpr std::int64_t maximumPictureChunks = 63;

    // Deadlines run on `queue` (the app's main queue unless a test gives its own).
    explicit MessagesModel(Queue& queue = MainQueue::shared());
    ~MessagesModel();
    MessagesModel(const MessagesModel&) = delete;
    MessagesModel& operator=(const MessagesModel&) = delete;

    // The one cache of the app's temporary folder, made (and emptied) on first use there.
    static std::shared_ptr<AttachmentCache> sharedAttachmentCache();
    static Date date(std::int64_t milliseconds);
    static std::string reasonText(std::string_view reason);
    // Why a first page of conversations the phone sent but this app refused (an entry over the
    // wire's limits refuses the whole page) is not listed: the phone did answer.
    static constexpr std::string_view refusedPageReason = "Android sent a conversation Tandril can’t show";
    // The numeric characters of a text, in order.
    static std::string digits(std::string_view text);
    // The date texts of the messages window: a conversation-list row's date, the chip above a
    // day's first message and a message's time of day.
    static std::string relativeDate(std::int64_t milliseconds, Date now = std::chrono::system_clock::now(),
                                    const MessagesCalendar& calendar = MessagesCalendar::current(),
                                    const std::string& locale = messagesdates::currentLocale());
    static std::string day(std::int64_t milliseconds, Date now = std::chrono::system_clock::now(),
                           const MessagesCalendar& calendar = MessagesCalendar::current(),
                           const std::string& locale = messagesdates::currentLocale());
    static std::string time(std::int64_t milliseconds, const std::string& locale = messagesdates::currentLocale());

    // Published state.
    Published<std::map<std::string, Device>> devices;
    Published<std::optional<std::string>> selectedDevice;
    Published<std::optional<Conversation>> conversation;
    Published<std::optional<std::string>> draftAddress;
    Published<std::vector<Outgoing>> outgoing;
    Published<std::map<std::string, MessagesFeatures>> features;
    Published<std::map<AttachmentKey, AttachmentState>> attachments;
    Published<std::map<std::string, PhoneCall>> calls;
    Published<std::optional<std::string>> callStatus;
    Published<std::map<std::string, Bytes>> callPhotos;
    Published<std::optional<std::string>> callResult;

    // Installed by the central model.
    std::function<void(const std::string& device)> openPermission;
    std::function<void(const std::string& device, const std::string& state, const std::optional<std::string>& address,
                       const std::optional<std::string>& name)>
        onCall;
    std::function<void(const std::string& device, const std::optional<std::string>& address,
                       const std::optional<std::string>& name)>
        onMissedCall;
    std::function<void(const std::string& device, const SmsIncoming& message, const std::optional<std::string>& name)>
        onIncoming;

    std::shared_ptr<AttachmentCache> attachmentCache;

    std::optional<Device> current() const;
    // The selected device's record in `devices`, without a copy; null when none is selected.
    const Device* currentRecord() const { return currentDevice(); }
    std::vector<Device> sortedDevices() const;

    bool visible() const { return visible_; }
    // Every assignment of true re-greets (when reading is off) and refreshes the shown device.
    void setVisible(bool visible);

    // Devices and thread lists.
    void registerDevice(const std::string& id, const std::string& name);
    void connect(const std::string& id, const std::string& name, const Uuid& channel, SendFunction send);
    void disconnect(const std::string& id, const Uuid& channel);
    void permissionsChanged(const std::string& id);
    void select(const std::string& id);
    void listThreads(const std::string& id, bool more = false);

    // Conversations and sending.
    void openConversation(const std::string& title, const std::optional<std::string>& newTo);
    void open(std::int64_t threadId);
    void loadEarlier();
    void startNewMessage();
    void reloadConversation();
    std::optional<std::string> contactName(const std::string& device, const std::string& address) const;
    bool reply(const std::string& device, const std::string& address, const std::string& text,
               std::function<void(const std::optional<std::string>&)> result = {});
    bool send(const std::string& text);
    bool sendImage(ByteView picture, const std::string& mime, const std::string& text = "");
    void dismiss(const Uuid& id);
    bool retry(const Uuid& id);

    // Every inbound messages payload of a device, as its control channel delivered it.
    void receive(ByteView payload, const std::string& device, const Uuid& channel);

    // Calls.
    void answerCall(const std::string& device, bool answer);
    bool dial(const std::string& address, const std::string& device);
    bool dial(const std::string& address);

    // Attachments.
    void loadPreview(const std::string& device, std::int64_t messageId, const SmsPart& part);
    void loadOriginal(const std::string& device, std::int64_t messageId, const SmsPart& part,
                      std::function<void(const std::optional<std::filesystem::path>&)> then = {});
    void cancelOriginal(const AttachmentKey& key);
    void retryAttachment(const AttachmentKey& key);

    // A tracked request's deadline has passed.
    void expire(const Uuid& id);

    // For design-time previews of the message views: put attachment and feature state in
    // directly (an absent value removes the entry; an absent part leaves the part record alone).
    void setPreviewAttachment(const AttachmentKey& key, const std::optional<AttachmentState>& state,
                              const std::optional<SmsPart>& part = std::nullopt);
    void setPreviewFeatures(const std::string& device, const std::optional<MessagesFeatures>& features);
    std::optional<SmsPart> partRecord(const AttachmentKey& key) const;

    // Read-only views for the views and tests.
    std::size_t waitingRequests() const { return requests_.size(); }
    std::size_t runningTransfers() const { return transfers_.size(); }
    std::size_t piecesOutstanding() const { return pieces_.size(); }

private:
    // What is kept for one connected device, in one record: clear() removes all of it at once.
    struct DeviceLink {
        Uuid channel;
        SendFunction send;
        // A new conversation's address, adopted once the thread list shows it.
        std::optional<std::string> pendingAdoption;
    };
    struct Request {
        enum class Kind { threads, thread, send };
        Kind kind;
        std::string device;
        std::int64_t threadId = 0;
        bool append = false;
    };

    // Requests (state and requests).
    bool issue(const Uuid& id, Request request, const nlohmann::json& message, const std::string& device,
               std::uint64_t timeout);
    std::optional<Request> finish(const Uuid& id);
    void fail(const Request& request, const Uuid& id, const std::string& reason);
    Deadline after(std::uint64_t nanoseconds, std::function<void()> work);
    void retire(Deadline deadline);

    // Devices.
    void listThread(const std::string& device, std::int64_t threadId, bool more = false);
    // `askFeatures` false: the phone has just answered a greeting, so it is not greeted again.
    void refreshSelected(bool askFeatures = true);
    void regreetIfReadOff();
    void clear(const std::string& id);
    void clearAttachments(const std::string& id);
    template <class F>
    void updateDevice(const std::string& id, F&& change);
    bool canSend(const std::string& device) const;
    std::string deviceName(const std::string& device) const;

    // The selected device without copying it; valid until `devices` is next changed.
    const Device* currentDevice() const;

    // Where each listed thread stands and the first contact name of each number (by its last ten
    // digits), per device, so that no incoming text or opened thread walks the whole list. Kept
    // in step with the model's own changes of a list; anyone else's assignment of `devices` drops
    // it and it is rebuilt on its next use.
    struct ThreadIndex {
        const SmsThreadSummary* data = nullptr;
        std::size_t size = 0;
        std::unordered_map<std::int64_t, std::size_t> position;
        std::unordered_map<std::string, std::string> names;
        void add(const SmsThreadSummary& thread, std::size_t at);
    };
    ThreadIndex& threadIndex(const Device& device) const;
    // Lists and indexes the model lets go of are freed on a worker, off the main queue.
    static void discard(std::shared_ptr<void> garbage);
    void watchDevices();

    // Conversations.
    void openPendingConversation();
    std::optional<std::string> draftRecipient() const;

    // Receiving.
    void adoptNewConversation(const std::string& device);
    void onThreads(const std::string& device, const MessagesInbound::Threads& page);
    void onThread(const std::string& device, const MessagesInbound::Thread& page);
    void onSent(const std::string& device, const MessagesInbound::Sent& outcome);
    void onIncomingText(const std::string& device, const SmsIncoming& message);
    void onCapabilities(const std::string& device, const MessagesCapabilities& capabilities);
    void onFeatures(const std::string& device, const MessagesFeatures& value);

    // Calls.
    void onCallState(const std::string& device, const MessagesInbound::Call& call);
    void onCallPhoto(const std::string& device, const MessagesInbound::CallPhoto& photo);
    void onCallResult(const std::string& device, const MessagesInbound::CallResult& result);

    // Attachment transfers.
    void receivePiece(const Uuid& id, const PartChunk& chunk);
    void receivePartError(const Uuid& id, const std::string& reason);
    void endTransfer(const AttachmentKey& key, AttachmentState state);
    void enqueue(const AttachmentKey& key);
    void startWaiting();
    void begin(const AttachmentKey& key);
    void pump();
    void askMore(const AttachmentKey& key);
    void armDeadline(const AttachmentKey& key);
    void stopTransfer(const AttachmentKey& key);
    // Drops a transfer's deadline, piece requests and sink entry, handing the sink to the caller.
    std::unique_ptr<PartSink> releaseTransfer(const AttachmentKey& key);
    void finishWaiters(const AttachmentKey& key, const std::optional<std::filesystem::path>& url);
    void setAttachment(const AttachmentKey& key, AttachmentState state);
    std::int64_t reservedForOriginals() const;

    Queue& queue_;
    bool visible_ = false;
    std::map<std::string, DeviceLink> links_;
    std::map<Uuid, Request> requests_;
    std::map<Uuid, std::function<void(const std::optional<std::string>&)>> replyResults_;
    std::map<Uuid, Deadline> deadlines_;
    std::map<AttachmentKey, PartTransfer> transfers_;
    std::map<AttachmentKey, std::unique_ptr<PartSink>> sinks_;
    std::map<Uuid, AttachmentKey> pieces_;
    std::map<AttachmentKey, SmsPart> partInfo_;
    std::vector<AttachmentKey> waiting_;
    std::map<AttachmentKey, std::vector<std::function<void(const std::optional<std::filesystem::path>&)>>> originalWaiters_;
    std::map<AttachmentKey, Deadline> transferDeadlines_;
    std::optional<std::string> pendingOpenTitle_;
    std::optional<std::string> pendingNewAddress_;
    std::vector<Deadline> busyPauses_;
    // Handles of deadlines that ended; released only outside any deadline's own callback.
    std::vector<Deadline> retired_;
    mutable std::map<std::string, ThreadIndex> threadIndexes_;
    bool writingDevices_ = false;
    Connection devicesWatch_;
};

template <class F>
void MessagesModel::updateDevice(const std::string& id, F&& change) {
    if (devices->find(id) == devices->end()) return;
    writingDevices_ = true;
    devices.modify([&](std::map<std::string, Device>& map) { change(map.at(id)); });
    writingDevices_ = false;
}

}  // namespace tandril
