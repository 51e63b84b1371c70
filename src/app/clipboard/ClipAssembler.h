#pragma once
#include <optional>

#include "app/clipboard/ClipboardWire.h"

namespace tandril {

// Rebuilds one incoming item from a device's chunks, strictly in order. Any chunk that does not
// continue the item in progress drops it; an item older than `timeout` starts over.
class ClipAssembler {
public:
    static constexpr double timeout = 30;

    // The finished item when this chunk completes one, else nothing. `now` is seconds of uptime.
    std::optional<ClipItem> accept(const ClipChunk& chunk, double now);
    void reset();
    bool idle() const { return !id_; }

private:
    std::optional<Uuid> id_;
    Bytes buffer_;
    ClipKind kind_ = ClipKind::text;
    bool sensitive_ = false;
    std::int64_t next_ = 0;
    double startedAt_ = 0;
};

// The digests of the last eight distinct items that went through the link, oldest first.
class ClipEcho {
public:
    static constexpr std::size_t capacity = 8;

    void remember(const ClipItem& item) { remember(item.digest()); }
    bool isEcho(const ClipItem& item) const { return isEcho(item.digest()); }
    // The same with a digest already computed (hashing a large picture once is enough).
    void remember(const std::string& digest);
    bool isEcho(const std::string& digest) const;
    void clear() { recent_.clear(); }
    const std::vector<std::string>& recent() const { return recent_; }

private:
    std::vector<std::string> recent_;
};

}  // namespace tandril
