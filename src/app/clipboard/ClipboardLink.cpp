#include "app/clipboard/ClipboardLink.h"

#include <algorithm>

#include "app/clipboard/ClipImages.h"
#include "app/clipboard/OneTimeCodeFormat.h"

namespace tandril {

namespace {

std::string_view typeFor(ClipKind kind) {
    switch (kind) {
        case ClipKind::text: return PasteboardMarkers::string;
        case ClipKind::png: return PasteboardMarkers::png;
        case ClipKind::jpeg: return PasteboardMarkers::jpeg;
    }
    return PasteboardMarkers::string;
}

PasteboardEntry entry(std::string_view type, Bytes bytes = {}) { return {std::string(type), std::move(bytes)}; }

}  // namespace

ClipboardLink::ClipboardLink(std::shared_ptr<PasteboardStore> pasteboard, Queue& main, std::function<double()> now)
    : pasteboard_(std::move(pasteboard)), main_(main), now_(std::move(now)) {
    if (!now_) now_ = [&clock = main_.clock()] { return clock.now(); };
    // Whatever is on the pasteboard when the link starts stays here.
    lastChange_ = pasteboard_->changeCount();
}

ClipboardLink::~ClipboardLink() = default;

void ClipboardLink::setTimers(bool on) {
    timers_ = on;
    if (!on) {
        pollTimer_.reset();
        drainTimer_.reset();
        eventChecks_.clear();
    }
}

std::size_t ClipboardLink::queued(const std::string& device) const {
    const auto found = outbox_.find(device);
    return found == outbox_.end() ? 0 : found->second.size();
}

std::size_t ClipboardLink::routeCount(const std::string& device) const {
    const auto found = routes_.find(device);
    return found == routes_.end() ? 0 : found->second.size();
}

void ClipboardLink::receive(const std::string& device, const Uuid& channel, const Json& value, Send send, Room room) {
    const auto message = ClipboardWire::decode(value);
    if (!message) return;
    if (const auto* capabilities = std::get_if<ClipCapabilities>(&*message)) {
        receiveCapabilities(device, channel, *capabilities, send, room);
    } else if (const auto* chunk = std::get_if<ClipChunk>(&*message)) {
        receiveChunk(device, channel, *chunk, send);
    } else if (const auto* copied = std::get_if<ClipCopied>(&*message)) {
        const auto found = sent_.find(copied->id);
        if (found == sent_.end()) return;
        const bool mine = found->second == device;
        sent_.erase(found);
        std::erase(sentOrder_, copied->id);
        if (mine) note(device, {Event::Kind::copied, now_()});
    }
}

void ClipboardLink::receiveCapabilities(const std::string& device, const Uuid& channel,
                                        const ClipCapabilities& message, const Send& send, const Room& room) {
    auto& list = routes_[device];
    if (std::none_of(list.begin(), list.end(), [&](const Route& r) { return r.channel == channel; })) {
        list.push_back({channel, send, room});
    }
    if (answered_.insert(channel).second && send) send(ClipboardWire::capabilities());

    const auto held = devices_->find(device);
    Device record = held == devices_->end() ? Device{} : held->second;
    // A device that switches sharing on gets only what is copied from now on.
    if (message.on && !record.on) lastChange_ = pasteboard_->changeCount();
    record.on = message.on;
    record.reads = message.reads;
    devices_.modify([&](auto& devices) { devices[device] = record; });
    if (!message.on) outbox_.erase(device);
    schedule();
}

void ClipboardLink::receiveChunk(const std::string& device, const Uuid& channel, const ClipChunk& chunk,
                                 const Send& send) {
    const auto record = devices_->find(device);
    if (record == devices_->end() || !record->second.on) return;
    const auto list = routes_.find(device);
    if (list == routes_.end() ||
        std::none_of(list->second.begin(), list->second.end(), [&](const Route& r) { return r.channel == channel; })) {
        return;
    }
    auto item = assemblers_[device].accept(chunk, now_());
    if (!item) return;
    write(*item);
    if (send) send(ClipboardWire::copied(chunk.id));
}

void ClipboardLink::write(const ClipItem& item) {
    std::vector<PasteboardEntry> entries;
    entries.push_back(entry(typeFor(item.kind), item.bytes));
    entries.push_back(entry(PasteboardMarkers::tandril));
    if (item.sensitive) entries.push_back(entry(PasteboardMarkers::concealed));
    echo_.remember(item);
    const long change = pasteboard_->write(entries);
    ownChange_ = change;
    lastChange_ = change;
    if (item.sensitive) clearAt_ = Clear{change, now_() + sensitiveClearAfter};
    schedule();
}

bool ClipboardLink::copyCode(const std::string& code) {
    if (!OneTimeCodeFormat::valid(code)) return false;
    const ByteView bytes = asBytes(code);
    const long change = pasteboard_->write({entry(PasteboardMarkers::string, Bytes(bytes.begin(), bytes.end())),
                                            entry(PasteboardMarkers::concealed), entry(PasteboardMarkers::tandril)});
    ownChange_ = change;
    lastChange_ = change;
    clearAt_ = Clear{change, now_() + codeClearAfter};
    schedule();
    return true;
}

void ClipboardLink::tick() {
    if (clearAt_ && now_() >= clearAt_->at) {
        const long change = clearAt_->change;
        clearAt_.reset();
        // Only what we wrote is erased: a newer copy of the user's stays.
        if (pasteboard_->changeCount() == change) {
            pasteboard_->clear();
            lastChange_ = pasteboard_->changeCount();
            ownChange_ = lastChange_;
        }
    }

    const long change = pasteboard_->changeCount();
    if (change == lastChange_) {
        schedule();
        return;
    }
    lastChange_ = change;
    if (ownChange_ == change) {
        schedule();
        return;
    }

    std::vector<std::string> targets;
    for (const auto& [key, device] : devices_.get()) {
        if (device.on && routeCount(key) > 0) targets.push_back(key);
    }
    if (targets.empty()) {
        schedule();
        return;
    }
    const auto choice = PasteboardMarkers::choose(pasteboard_->types());
    if (!choice) {
        schedule();
        return;
    }
    const Read result = read(*choice);
    if (std::holds_alternative<TooLarge>(result)) {
        for (const auto& target : targets) note(target, {Event::Kind::tooLarge, now_()});
        schedule();
        return;
    }
    const auto* item = std::get_if<ClipItem>(&result);
    const std::string digest = item ? item->digest() : std::string();
    if (!item || echo_.isEcho(digest)) {
        schedule();
        return;
    }
    echo_.remember(digest);
    for (const auto& target : targets) {
        const Uuid id = Uuid::random();
        auto messages = ClipboardWire::chunks(*item, id);
        if (!messages) {
            note(target, {Event::Kind::tooLarge, now_()});
            continue;
        }
        remember(id, target);
        // A newer copy replaces what is left of an older one.
        outbox_[target] = std::deque<Json>(std::make_move_iterator(messages->begin()),
                                           std::make_move_iterator(messages->end()));
    }
    drain();
}

void ClipboardLink::remember(const Uuid& id, const std::string& device) {
    sent_[id] = device;
    sentOrder_.push_back(id);
    // The oldest unanswered item goes first.
    while (sent_.size() > sentLimit && !sentOrder_.empty()) {
        sent_.erase(sentOrder_.front());
        sentOrder_.pop_front();
    }
}

ClipboardLink::Read ClipboardLink::read(PasteboardMarkers::Choice choice) const {
    using Choice = PasteboardMarkers::Choice;
    if (choice == Choice::text) {
        auto data = pasteboard_->data(PasteboardMarkers::string);
        if (!data || data->empty() || !ClipboardWire::matches(ClipKind::text, *data)) return Nothing{};
        if (static_cast<std::int64_t>(data->size()) > ClipboardWire::maximumTextBytes) return TooLarge{};
        return ClipItem{ClipKind::text, std::move(*data), false};
    }
    const std::string_view type = choice == Choice::png    ? PasteboardMarkers::png
                                  : choice == Choice::jpeg ? PasteboardMarkers::jpeg
                                                           : PasteboardMarkers::tiff;
    auto data = pasteboard_->data(type);
    if (!data || data->empty()) return Nothing{};
    const auto fits = [](const Bytes& bytes) {
        return static_cast<std::int64_t>(bytes.size()) <= ClipboardWire::maximumImageBytes;
    };
    if (choice == Choice::jpeg) {
        if (!fits(*data)) return TooLarge{};
        return ClipItem{ClipKind::jpeg, std::move(*data), false};
    }
    if (choice == Choice::png && fits(*data) && ClipboardWire::matches(ClipKind::png, *data)) {
        return ClipItem{ClipKind::png, std::move(*data), false};
    }
    const std::optional<Bytes> candidate = choice == Choice::png ? std::optional<Bytes>(*data) : ClipImages::png(*data);
    if (candidate && fits(*candidate) && ClipboardWire::matches(ClipKind::png, *candidate)) {
        return ClipItem{ClipKind::png, *candidate, false};
    }
    const auto fallback = ClipImages::jpeg(*data);
    if (fallback && fits(*fallback)) return ClipItem{ClipKind::jpeg, *fallback, false};
    if (!candidate) return Nothing{};
    return TooLarge{};
}

void ClipboardLink::drain() {
    std::vector<std::string> keys;
    for (const auto& [key, queue] : outbox_) keys.push_back(key);
    for (const auto& key : keys) {
        const auto found = outbox_.find(key);
        if (found == outbox_.end()) continue;
        const auto list = routes_.find(key);
        if (list == routes_.end() || list->second.empty()) {
            outbox_.erase(found);
            continue;
        }
        // The newest route: a second channel of the device takes over the rest of an item.
        const Route route = list->second.back();
        auto& queue = found->second;
        while (!queue.empty() && route.room && route.room()) {
            Json message = std::move(queue.front());
            queue.pop_front();
            if (route.send) route.send(message);
        }
        // `send` may have re-entered the link; look the entry up again before trimming it.
        const auto again = outbox_.find(key);
        if (again != outbox_.end() && again->second.empty()) outbox_.erase(again);
    }
    schedule();
}

void ClipboardLink::schedule() {
    if (!timers_) return;
    const bool anyOn = std::any_of(devices_->begin(), devices_->end(), [](const auto& d) { return d.second.on; });
    if (anyOn || clearAt_) {
        if (!pollTimer_) pollTimer_ = main_.every(pollEvery, [this] { tick(); }, pollTolerance);
    } else {
        pollTimer_.reset();
    }
    if (!outbox_.empty()) {
        if (!drainTimer_) drainTimer_ = main_.every(drainEvery, [this] { drain(); });
    } else {
        drainTimer_.reset();
    }
}

void ClipboardLink::note(const std::string& device, Event event) {
    if (!devices_->count(device)) return;
    devices_.modify([&](auto& devices) { devices[device].event = event; });
    if (!timers_) return;
    eventChecks_[device] = main_.after(eventSeconds + 0.1, [this, device, event] {
        const auto found = devices_->find(device);
        if (found == devices_->end() || found->second.event != event) return;
        devices_.modify([&](auto& devices) { devices[device].event.reset(); });
    });
}

std::optional<std::string> ClipboardLink::detail(const std::string& device, const std::string& phone) const {
    const auto found = devices_->find(device);
    if (found == devices_->end()) return std::nullopt;
    const Device& record = found->second;
    if (record.event && now_() - record.event->time < eventSeconds) {
        if (record.event->kind == Event::Kind::copied) return std::string("Copied to ") + phone;
        return std::string("Too large to copy to ") + phone;
    }
    if (record.on) {
        if (record.reads == ClipboardWire::readsAlways) return "Copy on either, paste on the other";
        return std::string("Your Mac\u2019s copies go to ") + phone + ". To send one back, choose Send Copy in its notification.";
    }
    return std::string("Off on ") + phone + ". Turn it on in its Mirror or Duzu card.";
}

void ClipboardLink::disconnect(const std::string& device, const Uuid& channel) {
    answered_.erase(channel);
    const auto list = routes_.find(device);
    if (list != routes_.end()) std::erase_if(list->second, [&](const Route& r) { return r.channel == channel; });
    if (list == routes_.end() || list->second.empty()) {
        if (list != routes_.end()) routes_.erase(list);
        if (devices_->count(device)) devices_.modify([&](auto& devices) { devices.erase(device); });
        outbox_.erase(device);
        assemblers_.erase(device);
        eventChecks_.erase(device);
        for (auto it = sent_.begin(); it != sent_.end();) {
            if (it->second == device) {
                std::erase(sentOrder_, it->first);
                it = sent_.erase(it);
            } else {
                ++it;
            }
        }
    }
    schedule();
}

}  // namespace tandril
