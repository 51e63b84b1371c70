#include <algorithm>
#include <system_error>
#include <tuple>

#include "app/messages/MessagesModel.h"
#include "app/messages/MessagesWire.h"

// Fetching previews and originals of message parts, within the shared limits.
namespace tandril {

namespace {

bool endsAttempt(const AttachmentState* state) {
    if (state == nullptr) return false;
    if (state->isLoading() || std::holds_alternative<AttachmentState::Preview>(state->value)) return true;
    if (const auto* problem = state->problem()) {
        switch (*problem) {
        case AttachmentProblem::phoneOnly:
        case AttachmentProblem::tooBig:
        case AttachmentProblem::noPreview:
        case AttachmentProblem::notFound: return true;
        default: return false;
        }
    }
    return false;
}

}  // namespace

void MessagesModel::setAttachment(const AttachmentKey& key, AttachmentState state) {
    attachments.modify([&](std::map<AttachmentKey, AttachmentState>& map) { map.insert_or_assign(key, std::move(state)); });
}

void MessagesModel::loadPreview(const std::string& device, std::int64_t messageId, const SmsPart& part) {
    const AttachmentKey key{device, messageId, part.id, PartVariant::thumb};
    partInfo_.insert_or_assign(key, part);
    const auto it = attachments->find(key);
    if (endsAttempt(it == attachments->end() ? nullptr : &it->second)) return;
    if (part.isVisual()) {
        enqueue(key);
    } else {
        setAttachment(key, AttachmentState::failed(AttachmentProblem::noPreview));
    }
}

void MessagesModel::loadOriginal(const std::string& device, std::int64_t messageId, const SmsPart& part,
                                 std::function<void(const std::optional<std::filesystem::path>&)> then) {
    const AttachmentKey key{device, messageId, part.id, PartVariant::full};
    partInfo_.insert_or_assign(key, part);
    if (const auto it = attachments->find(key); it != attachments->end()) {
        if (const auto* url = it->second.originalURL()) {
            std::error_code error;
            if (std::filesystem::is_regular_file(*url, error)) {
                const auto copy = *url;
                if (then) then(copy);
                return;
            }
        }
    }
    if (attachmentCache) {
        if (auto url = attachmentCache->cached(key)) {
            setAttachment(key, AttachmentState::original(*url));
            if (then) then(*url);
            return;
        }
    }
    if (then) originalWaiters_[key].push_back(std::move(then));
    const auto features = this->features->find(device);
    if (features != this->features->end() && part.size && features->second.maxPartBytes < *part.size) {
        endTransfer(key, AttachmentState::failed(AttachmentProblem::tooBig));
        return;
    }
    const auto it = attachments->find(key);
    if (it != attachments->end() && it->second.isLoading()) return;
    enqueue(key);
}

void MessagesModel::enqueue(const AttachmentKey& key) {
    const auto device = devices->find(key.deviceID);
    if (device != devices->end() && device->second.connected && links_.count(key.deviceID) > 0) {
        if (features->count(key.deviceID) == 0) {
            setAttachment(key, AttachmentState::failed(AttachmentProblem::updatePhone));
            finishWaiters(key, std::nullopt);
            return;
        }
        setAttachment(key, AttachmentState::loading());
        std::erase(waiting_, key);
        waiting_.insert(waiting_.begin(), key);
        startWaiting();
        return;
    }
    setAttachment(key, AttachmentState::failed(AttachmentProblem::unreachable));
    finishWaiters(key, std::nullopt);
}

void MessagesModel::startWaiting() {
    std::size_t index = 0;
    while (index < waiting_.size()) {
        const AttachmentKey key = waiting_[index];
        const std::size_t running = static_cast<std::size_t>(
            std::count_if(transfers_.begin(), transfers_.end(), [&](const auto& e) { return e.first.variant == key.variant; }));
        const std::size_t limit = key.variant == PartVariant::thumb ? previewsAtOnce : originalsAtOnce;
        if (running >= limit) {
            ++index;
            continue;
        }
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
        begin(key);
    }
}

void MessagesModel::begin(const AttachmentKey& key) {
    const auto features = this->features->find(key.deviceID);
    const auto part = partInfo_.find(key);
    if (features == this->features->end() || part == partInfo_.end()) {
        endTransfer(key, AttachmentState::failed(AttachmentProblem::updatePhone));
        return;
    }
    std::unique_ptr<PartSink> sink;
    std::int64_t maximum = previewMaximumBytes;
    if (key.variant == PartVariant::full) {
        if (!attachmentCache) {
            endTransfer(key, AttachmentState::failed(AttachmentProblem::notSaved));
            return;
        }
        try {
            const auto location = attachmentCache->location(key, AttachmentCache::fileName(part->second));
            sink = std::make_unique<FilePartSink>(location.partial, location.final);
        } catch (const std::exception&) {
            endTransfer(key, AttachmentState::failed(AttachmentProblem::notSaved));
            return;
        }
        // No single part may outgrow the cache that is to hold it.
        maximum = std::min(features->second.maxPartBytes, attachmentCache->limit());
    } else {
        sink = std::make_unique<MemoryPartSink>();
    }
    sinks_[key] = std::move(sink);
    transfers_.insert_or_assign(key, PartTransfer(key, features->second.chunkBytes, 4, maximum));
    armDeadline(key);
    pump();
}

void MessagesModel::pump() {
    std::vector<AttachmentKey> keys;
    for (const auto& [key, transfer] : transfers_) keys.push_back(key);
    std::sort(keys.begin(), keys.end(), [](const AttachmentKey& a, const AttachmentKey& b) {
        return std::make_tuple(a.variant == PartVariant::full ? 1 : 0, a.messageId, a.partId) <
               std::make_tuple(b.variant == PartVariant::full ? 1 : 0, b.messageId, b.partId);
    });
    for (const auto& key : keys)
        if (pieces_.size() < piecesInFlight) askMore(key);
}

void MessagesModel::askMore(const AttachmentKey& key) {
    const auto transfer = transfers_.find(key);
    const auto sender = links_.find(key.deviceID);
    if (transfer == transfers_.end() || sender == links_.end()) {
        endTransfer(key, AttachmentState::failed(AttachmentProblem::unreachable));
        return;
    }
    const auto budget = static_cast<std::int64_t>(piecesInFlight) - static_cast<std::int64_t>(pieces_.size());
    const auto requests = transfer->second.nextRequests(budget, Uuid::random);
    if (requests.empty()) return;
    const SendFunction send = sender->second.send;
    for (const auto& request : requests) {
        const auto message =
            MessagesWire::part(request.id, key.messageId, key.partId, key.variant, request.offset, request.length);
        if (!message) {
            endTransfer(key, AttachmentState::failed(AttachmentProblem::notFound));
            return;
        }
        pieces_[request.id] = key;
        if (send) send(*message);
        // Sending may have reached code that ended this transfer.
        if (transfers_.count(key) == 0) return;
    }
    armDeadline(key);
}

void MessagesModel::armDeadline(const AttachmentKey& key) {
    if (auto it = transferDeadlines_.find(key); it != transferDeadlines_.end()) {
        retire(std::move(it->second));
        transferDeadlines_.erase(it);
    }
    transferDeadlines_[key] = after(pieceTimeout, [this, key] {
        const auto transfer = transfers_.find(key);
        if (transfer == transfers_.end()) return;
        if (transfer->second.inFlight.empty()) {
            armDeadline(key);
        } else {
            endTransfer(key, AttachmentState::failed(AttachmentProblem::unreachable));
        }
    });
}

// What the originals running now will still add to the cache.
std::int64_t MessagesModel::reservedForOriginals() const {
    std::int64_t reserve = 0;
    for (const auto& [key, transfer] : transfers_)
        if (key.variant == PartVariant::full && transfer.total) reserve += *transfer.total;
    return reserve;
}

void MessagesModel::receivePiece(const Uuid& id, const PartChunk& chunk) {
    const auto piece = pieces_.find(id);
    if (piece == pieces_.end()) return;
    const AttachmentKey key = piece->second;
    pieces_.erase(piece);
    const auto transfer = transfers_.find(key);
    const auto sink = sinks_.find(key);
    if (transfer == transfers_.end() || sink == sinks_.end() || !sink->second) return;
    const bool sizeWasOpen = !transfer->second.total.has_value();
    PartTransfer::Step step;
    try {
        step = transfer->second.accept(id, chunk, *sink->second);
    } catch (const std::exception&) {
        endTransfer(key, AttachmentState::failed(AttachmentProblem::notSaved));
        return;
    }
    switch (step.kind) {
    case PartTransfer::Step::Kind::invalid:
        endTransfer(key, AttachmentState::failed(AttachmentProblem::unreachable));
        return;
    case PartTransfer::Step::Kind::complete: {
        AttachmentSinkResult result;
        try {
            result = sink->second->finish();
        } catch (const std::exception&) {
            endTransfer(key, AttachmentState::failed(AttachmentProblem::notSaved));
            return;
        }
        if (const auto* file = std::get_if<AttachmentSinkResult::File>(&result.value)) {
            const auto url = file->url;
            if (attachmentCache) attachmentCache->trim({url.lexically_normal()}, reservedForOriginals() - transfer->second.total.value_or(0));
            endTransfer(key, AttachmentState::original(url));
        } else if (const auto* data = std::get_if<AttachmentSinkResult::Data>(&result.value)) {
            const auto& first = transfer->second.first;
            AttachmentPreview preview{data->bytes, first ? first->width : std::nullopt, first ? first->height : std::nullopt,
                                      first ? first->durationMs : std::nullopt};
            endTransfer(key, AttachmentState::preview(std::move(preview)));
        }
        return;
    }
    case PartTransfer::Step::Kind::progress:
        // Room is made in the cache as soon as an original's size is known.
        if (key.variant == PartVariant::full && sizeWasOpen && transfer->second.total && attachmentCache)
            attachmentCache->trim({}, reservedForOriginals());
        if (key.variant == PartVariant::full) setAttachment(key, AttachmentState::loading(step.fraction));
        armDeadline(key);
        pump();
        return;
    }
}

void MessagesModel::receivePartError(const Uuid& id, const std::string& reason) {
    const auto piece = pieces_.find(id);
    if (piece == pieces_.end()) return;
    const AttachmentKey key = piece->second;
    pieces_.erase(piece);
    const auto transfer = transfers_.find(key);
    if (reason == "busy" && transfer != transfers_.end() && transfer->second.askAgain(id)) {
        std::erase_if(busyPauses_, [](const Deadline& d) { return !d.isScheduled(); });
        busyPauses_.push_back(after(busyPause, [this] { pump(); }));
        return;
    }
    endTransfer(key, AttachmentState::failed(AttachmentProblems::fromReason(reason)));
}

std::unique_ptr<PartSink> MessagesModel::releaseTransfer(const AttachmentKey& key) {
    if (auto it = transferDeadlines_.find(key); it != transferDeadlines_.end()) {
        retire(std::move(it->second));
        transferDeadlines_.erase(it);
    }
    if (transfers_.erase(key) > 0) std::erase_if(pieces_, [&](const auto& entry) { return entry.second == key; });
    std::unique_ptr<PartSink> sink;
    if (auto it = sinks_.find(key); it != sinks_.end()) {
        sink = std::move(it->second);
        sinks_.erase(it);
    }
    return sink;
}

void MessagesModel::stopTransfer(const AttachmentKey& key) {
    if (auto sink = releaseTransfer(key)) sink->discard();
}

void MessagesModel::endTransfer(const AttachmentKey& key, AttachmentState state) {
    // A finished file has become the original; anything else is thrown away.
    if (auto sink = releaseTransfer(key); sink && !state.originalURL()) sink->discard();
    std::erase(waiting_, key);
    std::optional<std::filesystem::path> url;
    if (const auto* u = state.originalURL()) url = *u;
    setAttachment(key, std::move(state));
    finishWaiters(key, url);
    startWaiting();
    pump();
}

void MessagesModel::finishWaiters(const AttachmentKey& key, const std::optional<std::filesystem::path>& url) {
    const auto it = originalWaiters_.find(key);
    if (it == originalWaiters_.end()) return;
    auto list = std::move(it->second);
    originalWaiters_.erase(it);
    for (auto& callback : list)
        if (callback) callback(url);
}

void MessagesModel::cancelOriginal(const AttachmentKey& key) {
    const auto it = attachments->find(key);
    if (it == attachments->end() || !it->second.isLoading()) return;
    std::erase(waiting_, key);
    std::vector<std::function<void(const std::optional<std::filesystem::path>&)>> waiters;
    if (auto w = originalWaiters_.find(key); w != originalWaiters_.end()) {
        waiters = std::move(w->second);
        originalWaiters_.erase(w);
    }
    stopTransfer(key);
    attachments.modify([&](std::map<AttachmentKey, AttachmentState>& map) { map.erase(key); });
    for (auto& callback : waiters)
        if (callback) callback(std::nullopt);
    startWaiting();
    pump();
}

void MessagesModel::retryAttachment(const AttachmentKey& key) {
    const auto it = attachments->find(key);
    if (it == attachments->end() || !it->second.problem()) return;
    const auto part = partInfo_.find(key);
    if (part == partInfo_.end()) return;
    const SmsPart info = part->second;
    attachments.modify([&](std::map<AttachmentKey, AttachmentState>& map) { map.erase(key); });
    if (key.variant == PartVariant::thumb) {
        loadPreview(key.deviceID, key.messageId, info);
    } else {
        loadOriginal(key.deviceID, key.messageId, info);
    }
}

}  // namespace tandril
