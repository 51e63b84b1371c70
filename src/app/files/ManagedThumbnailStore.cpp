#include "app/files/ManagedThumbnailStore.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>
#include <algorithm>
#include <cmath>

#include "platform/common/Bytes.h"
#include "platform/dispatch/SerialQueue.h"

namespace tandril {

namespace {

using nlohmann::json;

// A JSON number that is no boolean and holds an integer value; nothing otherwise.
std::optional<std::int64_t> integralNumber(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    if (it->is_number_integer()) {
        if (it->is_number_unsigned() && it->get<std::uint64_t>() > 1'000'000) return std::nullopt;
        return it->get<std::int64_t>();
    }
    const double value = it->get<double>();
    if (!std::isfinite(value) || std::floor(value) != value || std::fabs(value) > 1e6) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

bool isText(const json& object, const char* key, const char* expected) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

}  // namespace

std::optional<ManagedThumbnailPayload> ManagedThumbnailPayload::fromReply(const json& reply) {
    if (!reply.is_object()) return std::nullopt;
    if (!isText(reply, "state", "ok") || !isText(reply, "mime", "image/jpeg")) return std::nullopt;
    const auto width = integralNumber(reply, "width");
    const auto height = integralNumber(reply, "height");
    if (!width || !height) return std::nullopt;
    if (*width < 1 || *width > ManagedThumbnailStore::maximumSide || *height < 1 ||
        *height > ManagedThumbnailStore::maximumSide)
        return std::nullopt;
    const auto data = reply.find("data");
    if (data == reply.end() || !data->is_string()) return std::nullopt;
    const auto& text = data->get_ref<const std::string&>();
    if (text.empty() || text.size() > ManagedThumbnailStore::maximumDataCharacters) return std::nullopt;
    return ManagedThumbnailPayload{text, static_cast<int>(*width), static_cast<int>(*height)};
}

std::optional<QImage> ManagedThumbnailPayload::decode() const {
    Bytes bytes;
    if (!fromBase64(base64, bytes) || bytes.size() > ManagedThumbnailStore::maximumJPEGBytes) return std::nullopt;
    QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    // The format is read from the bytes themselves, never guessed from a name.
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    if (reader.format() != "jpeg") return std::nullopt;
    if (reader.imageCount() > 1) return std::nullopt;
    const QSize size = reader.size();
    if (size.width() != width || size.height() != height) return std::nullopt;
    reader.setAutoTransform(true);
    QImage image;
    if (!reader.read(&image) || image.isNull()) return std::nullopt;
    if (image.width() > ManagedThumbnailStore::maximumSide || image.height() > ManagedThumbnailStore::maximumSide)
        image = image.scaled(ManagedThumbnailStore::maximumSide, ManagedThumbnailStore::maximumSide, Qt::KeepAspectRatio,
                             Qt::SmoothTransformation);
    return image;
}

std::shared_ptr<ManagedThumbnailStore> ManagedThumbnailStore::create(Queue& main, double timeout, std::int64_t byteLimit) {
    return std::shared_ptr<ManagedThumbnailStore>(new ManagedThumbnailStore(main, timeout, byteLimit));
}

ManagedThumbnailStore::ManagedThumbnailStore(Queue& main, double timeout, std::int64_t byteLimit)
    : main_(main), timeout_(timeout), byteLimit_(byteLimit),
      decoder_(std::make_unique<SerialQueue>("app.tandril.files-thumbnails")) {}

ManagedThumbnailStore::~ManagedThumbnailStore() = default;

void ManagedThumbnailStore::complete(Waiter waiter, Image image) {
    if (!waiter) return;
    main_.async([waiter = std::move(waiter), image = std::move(image)]() mutable { waiter(std::move(image)); });
}

ManagedThumbnailStore::Pending* ManagedThumbnailStore::pendingFor(const Key& key) {
    for (auto& p : pending_)
        if (p.key == key) return &p;
    return nullptr;
}

bool ManagedThumbnailStore::cached(const Key& key) const {
    return std::any_of(cache_.begin(), cache_.end(), [&](const Cached& c) { return c.key == key; });
}

std::optional<Uuid> ManagedThumbnailStore::load(const Key& key, Send send, Waiter done) {
    if (key.generation != generation_) {
        complete(std::move(done), std::nullopt);
        return std::nullopt;
    }
    for (const auto& c : cache_) {
        if (c.key == key) {
            Image image = c.image;
            touch(key);
            complete(std::move(done), std::move(image));
            return std::nullopt;
        }
    }
    const Uuid waiter = Uuid::random();
    if (Pending* p = pendingFor(key)) {
        p->waiters.emplace_back(waiter, std::move(done));
        return waiter;
    }
    auto queued = std::find_if(queued_.begin(), queued_.end(), [&](const Queued& q) { return q.key == key; });
    if (queued == queued_.end()) {
        if (queued_.size() >= maximumQueued) {
            complete(std::move(done), std::nullopt);
            return std::nullopt;
        }
        queued_.push_back(Queued{key, {}, std::move(send)});
        queued = std::prev(queued_.end());
    }
    queued->waiters.emplace_back(waiter, std::move(done));
    pump();
    return waiter;
}

void ManagedThumbnailStore::pump() {
    while (pending_.size() < static_cast<std::size_t>(maximumInFlight) && !queued_.empty()) {
        Queued next = std::move(queued_.front());
        queued_.erase(queued_.begin());
        if (!next.send) {
            for (auto& w : next.waiters) complete(std::move(w.second), std::nullopt);
            continue;
        }
        const std::string id = Uuid::random().lower();
        std::weak_ptr<ManagedThumbnailStore> weak = weak_from_this();
        Pending pending{id, next.key, std::move(next.waiters), false, {}};
        pending.timer = main_.after(timeout_, [weak, id] {
            auto self = weak.lock();
            if (!self) return;
            for (const auto& p : self->pending_)
                if (p.id == id && !p.decoding) return self->finish(id, std::nullopt);
        });
        pending_.push_back(std::move(pending));
        next.send(json{{"type", "file-manager-request"}, {"id", id}, {"op", "thumbnail"}, {"handle", next.key.item.id}, {"version", 2}});
    }
}

bool ManagedThumbnailStore::receive(const json& reply) {
    if (!reply.is_object()) return false;
    const auto idValue = reply.find("id");
    if (idValue == reply.end() || !idValue->is_string()) return false;
    const std::string id = idValue->get<std::string>();
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id; });
    if (it == pending_.end()) return false;
    if (it->decoding) return true;
    if (it->key.generation != generation_ || it->waiters.empty()) {
        finish(id, std::nullopt);
        return true;
    }
    auto payload = ManagedThumbnailPayload::fromReply(reply);
    if (!payload) {
        finish(id, std::nullopt);
        return true;
    }
    it->decoding = true;
    std::weak_ptr<ManagedThumbnailStore> weak = weak_from_this();
    Queue& main = main_;
    decoder_->async([weak, id, payload = std::move(*payload), &main] {
        Image image = payload.decode();
        main.async([weak, id, image = std::move(image)]() mutable {
            if (auto self = weak.lock()) self->finish(id, std::move(image));
        });
    });
    return true;
}

bool ManagedThumbnailStore::isCurrentRequest(const std::optional<std::string>& id) const {
    if (!id) return false;
    return std::any_of(pending_.begin(), pending_.end(),
                       [&](const Pending& p) { return p.id == *id && p.key.generation == generation_; });
}

void ManagedThumbnailStore::finish(const std::string& id, Image image) {
    auto it = std::find_if(pending_.begin(), pending_.end(), [&](const Pending& p) { return p.id == id; });
    if (it == pending_.end()) return;
    Pending request = std::move(*it);
    pending_.erase(it);
    request.timer.cancel();
    const bool current = request.key.generation == generation_;
    if (current && !request.waiters.empty()) {
        const std::int64_t cost =
            image ? static_cast<std::int64_t>(image->bytesPerLine()) * static_cast<std::int64_t>(image->height()) : 0;
        if (cost <= byteLimit_) {
            while (!cache_.empty() && (cacheBytes_ + cost > byteLimit_ || cache_.size() > maximumCached - 1)) {
                cacheBytes_ -= cache_.front().cost;
                cache_.erase(cache_.begin());
            }
            cache_.push_back(Cached{request.key, image, cost});
            cacheBytes_ += cost;
        }
    }
    for (auto& w : request.waiters) complete(std::move(w.second), current ? image : std::nullopt);
    pump();
}

void ManagedThumbnailStore::touch(const Key& key) {
    auto it = std::find_if(cache_.begin(), cache_.end(), [&](const Cached& c) { return c.key == key; });
    if (it == cache_.end() || std::next(it) == cache_.end()) return;
    Cached entry = std::move(*it);
    cache_.erase(it);
    cache_.push_back(std::move(entry));
}

void ManagedThumbnailStore::cancel(const Uuid& waiter, const Key& key) {
    const auto take = [&](std::vector<std::pair<Uuid, Waiter>>& waiters) {
        auto w = std::find_if(waiters.begin(), waiters.end(), [&](const auto& entry) { return entry.first == waiter; });
        if (w == waiters.end()) return;
        Waiter done = std::move(w->second);
        waiters.erase(w);
        complete(std::move(done), std::nullopt);
    };
    if (Pending* p = pendingFor(key)) take(p->waiters);
    auto q = std::find_if(queued_.begin(), queued_.end(), [&](const Queued& entry) { return entry.key == key; });
    if (q == queued_.end()) return;
    take(q->waiters);
    if (q->waiters.empty()) queued_.erase(q);
}

void ManagedThumbnailStore::reset(const Uuid& generation) {
    generation_ = generation;
    std::vector<Queued> queued = std::move(queued_);
    queued_.clear();
    for (auto& q : queued)
        for (auto& w : q.waiters) complete(std::move(w.second), std::nullopt);
    for (auto& p : pending_) {
        auto waiters = std::move(p.waiters);
        p.waiters.clear();
        for (auto& w : waiters) complete(std::move(w.second), std::nullopt);
    }
    cache_.clear();
    cacheBytes_ = 0;
}

}  // namespace tandril
