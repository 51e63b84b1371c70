#include "mirror/input/MirrorInputBuffer.h"

namespace tandril::mirror {

std::size_t MirrorInputBuffer::byteCount() const {
    std::size_t total = flight_ ? flight_->bytes.size() : 0;
    for (const auto& command : pending_) total += command.size();
    return total;
}

void MirrorInputBuffer::configure(const MirrorInputPresentation& presentation) {
    if (presentation == presentation_) return;
    if (!presentation_.hasSameTarget(presentation)) clearPending();
    presentation_ = presentation;
}

bool MirrorInputBuffer::enqueue(ByteView command, std::uint64_t session, double now) {
    if (session != presentation_.session || !presentation_.ready || !presentation_.capability) return false;
    if (command.size() < minimumLength || command.size() > maximumLength) return false;
    if (command[0] != MirrorInputWire::type || command[1] != MirrorInputWire::version) return false;
    const std::uint32_t epoch = (std::uint32_t(command[2]) << 24) | (std::uint32_t(command[3]) << 16) |
                                (std::uint32_t(command[4]) << 8) | std::uint32_t(command[5]);
    if (epoch != presentation_.capability->epoch) return false;
    const std::uint8_t op = command[6];
    const bool essential = op == MirrorInputWire::opPointerDown || op == MirrorInputWire::opPointerUp;
    if (op == MirrorInputWire::opPointerMove && !pending_.empty() && pending_.back().size() > 6 &&
        pending_.back()[6] == MirrorInputWire::opPointerMove) {
        pending_.back().assign(command.begin(), command.end());
        return true;
    }
    if (!essential) {
        if (count() > maximumCount - 1) return false;
        if (byteCount() + command.size() > maximumBytes) return false;
    }
    while (!acceptedAt_.empty() && now - acceptedAt_.front() >= 1.0) acceptedAt_.pop_front();
    if (!essential && acceptedAt_.size() >= maximumPerSecond) return false;
    acceptedAt_.push_back(now);
    pending_.emplace_back(command.begin(), command.end());
    return true;
}

std::optional<MirrorInputBuffer::Flight> MirrorInputBuffer::take() {
    if (!presentation_.ready || flight_ || pending_.empty()) return std::nullopt;
    ++nextID_;
    flight_ = Flight{nextID_, generation_, std::move(pending_.front())};
    pending_.pop_front();
    return flight_;
}

void MirrorInputBuffer::finish(std::uint64_t id) {
    if (flight_ && flight_->id == id) flight_.reset();
}

void MirrorInputBuffer::clearPending() {
    pending_.clear();
    ++generation_;
}

void MirrorInputBuffer::newSession() {
    presentation_ = MirrorInputPresentation();
    clearPending();
    acceptedAt_.clear();
}

}  // namespace tandril::mirror
