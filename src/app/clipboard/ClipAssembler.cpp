#include "app/clipboard/ClipAssembler.h"

#include <algorithm>

namespace tandril {

std::optional<ClipItem> ClipAssembler::accept(const ClipChunk& chunk, double now) {
    const bool continues = id_ && *id_ == chunk.id && !(now - startedAt_ > timeout);
    if (!continues) {
        if (chunk.index != 0) {
            reset();
            return std::nullopt;
        }
        id_ = chunk.id;
        kind_ = chunk.kind;
        sensitive_ = chunk.sensitive;
        // Drops whatever an earlier item had gathered and its reservation with it.
        Bytes fresh;
        fresh.reserve(static_cast<std::size_t>(std::max<std::int64_t>(chunk.total, 0)));
        buffer_ = std::move(fresh);
        next_ = 0;
        startedAt_ = now;
    }
    if (chunk.index != next_ || chunk.kind != kind_ || chunk.sensitive != sensitive_) {
        reset();
        return std::nullopt;
    }
    if (static_cast<std::int64_t>(buffer_.size() + chunk.data.size()) > chunk.total) {
        reset();
        return std::nullopt;
    }
    buffer_.insert(buffer_.end(), chunk.data.begin(), chunk.data.end());
    ++next_;
    if (next_ < chunk.count) return std::nullopt;

    ClipItem item{kind_, std::move(buffer_), sensitive_};
    reset();
    if (!ClipboardWire::matches(item.kind, item.bytes) || static_cast<std::int64_t>(item.bytes.size()) != chunk.total) {
        return std::nullopt;
    }
    return item;
}

void ClipAssembler::reset() {
    id_.reset();
    buffer_ = Bytes{};  // gives the reservation back too
    next_ = 0;
    sensitive_ = false;
}

void ClipEcho::remember(const std::string& digest) {
    std::erase(recent_, digest);
    recent_.push_back(digest);
    if (recent_.size() > capacity) recent_.erase(recent_.begin());
}

bool ClipEcho::isEcho(const std::string& digest) const {
    return std::find(recent_.begin(), recent_.end(), digest) != recent_.end();
}

}  // namespace tandril
