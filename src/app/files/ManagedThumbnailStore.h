#pragma once
#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/files/ManagedFileItem.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Queue.h"

namespace tandril {

class SerialQueue;

// A thumbnail reply's picture, as read from the reply and before it is decoded.
struct ManagedThumbnailPayload {
    std::string base64;
    int width = 0;
    int height = 0;

    // Nothing when any member breaks its rule (checked in a fixed order).
    static std::optional<ManagedThumbnailPayload> fromReply(const nlohmann::json& reply);
    // Runs off the main thread; nothing unless the bytes hold exactly one JPEG of the announced size.
    std::optional<QImage> decode() const;
};

// The thumbnail request queue and cache of one files browser session: at most three requests in
// flight, at most 96 queued keys, and a least-recently-used cache bounded by decoded bytes and by
// 96 entries. A generation stamp makes all earlier work stale at once. Main queue only; decoding
// runs on a serial queue of its own and comes back to the main queue.
class ManagedThumbnailStore : public std::enable_shared_from_this<ManagedThumbnailStore> {
public:
    struct Key {
        Uuid generation;
        ManagedFileItem item;
        bool operator==(const Key&) const = default;
    };
    using Image = std::optional<QImage>;
    using Waiter = std::function<void(Image)>;
    using Send = std::function<void(const nlohmann::json&)>;

    static constexpr int maximumInFlight = 3;
    static constexpr std::size_t maximumQueued = 96;
    static constexpr std::size_t maximumCached = 96;
    static constexpr std::size_t maximumDataCharacters = 43'692;
    static constexpr std::size_t maximumJPEGBytes = 32'768;
    static constexpr int maximumSide = 256;

    static std::shared_ptr<ManagedThumbnailStore> create(Queue& main, double timeout = 12, std::int64_t byteLimit = 8'388'608);
    ~ManagedThumbnailStore();

    // Completes `done` (always on a later turn of the main queue) with the cached image, or once
    // the key's request ends. Returns the waiter's id while it waits, for cancel().
    std::optional<Uuid> load(const Key& key, Send send, Waiter done);
    // Withdraws one waiter, which then gets nothing.
    void cancel(const Uuid& waiter, const Key& key);
    // True when the reply answers one of this store's requests; the store then consumes it.
    bool receive(const nlohmann::json& reply);
    bool isCurrentRequest(const std::optional<std::string>& id) const;
    void reset(const Uuid& generation);

    const Uuid& generation() const { return generation_; }
    std::size_t pendingCount() const { return pending_.size(); }
    std::size_t queuedCount() const { return queued_.size(); }
    std::size_t cachedCount() const { return cache_.size(); }
    std::int64_t cacheBytes() const { return cacheBytes_; }
    bool cached(const Key& key) const;

private:
    struct Pending {
        std::string id;
        Key key;
        std::vector<std::pair<Uuid, Waiter>> waiters;
        bool decoding = false;
        Deadline timer;
    };
    struct Queued {
        Key key;
        std::vector<std::pair<Uuid, Waiter>> waiters;
        Send send;
    };
    struct Cached {
        Key key;
        Image image;
        std::int64_t cost = 0;
    };

    ManagedThumbnailStore(Queue& main, double timeout, std::int64_t byteLimit);
    void pump();
    void finish(const std::string& id, Image image);
    void touch(const Key& key);
    void complete(Waiter waiter, Image image);
    Pending* pendingFor(const Key& key);

    Queue& main_;
    double timeout_;
    std::int64_t byteLimit_;
    Uuid generation_ = Uuid::random();
    std::vector<Pending> pending_;
    std::vector<Queued> queued_;      // oldest first; holds each key's waiters and send operation
    std::vector<Cached> cache_;       // least recently used first
    std::int64_t cacheBytes_ = 0;
    std::unique_ptr<SerialQueue> decoder_;
};

}  // namespace tandril
