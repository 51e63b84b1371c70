#include "app/beacon/MacBackBook.h"

#include <algorithm>
#include <charconv>

#include "app/beacon/MacBackWire.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/keychain/Keychain.h"
#include "platform/log/Log.h"
#include "platform/net/Udp.h"

namespace tandril {

std::string_view rawValue(MacBackTrigger trigger) {
    switch (trigger) {
        case MacBackTrigger::wake: return "wake";
        case MacBackTrigger::launch: return "launch";
        case MacBackTrigger::network: return "network";
    }
    return "launch";
}

std::optional<MacBackTrigger> macBackTriggerFromRaw(std::string_view raw) {
    for (auto trigger : {MacBackTrigger::wake, MacBackTrigger::launch, MacBackTrigger::network})
        if (rawValue(trigger) == raw) return trigger;
    return std::nullopt;
}

namespace {

std::vector<std::string> pieces(const std::string& value) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const auto bar = value.find('|', start);
        const auto piece = value.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        if (!piece.empty()) out.push_back(piece);
        if (bar == std::string::npos) return out;
        start = bar + 1;
    }
}

std::optional<std::uint16_t> portOf(const std::string& text) {
    unsigned value = 0;
    const auto* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

MacBackBook::MacBackBook(const std::map<std::string, std::string>& persisted,
                         const std::function<std::optional<Bytes>(const std::string&)>& keyOf) {
    for (const auto& [fingerprint, value] : persisted) {
        const auto parts = pieces(value);
        if (parts.size() != 2 && parts.size() != 3) continue;
        const auto port = portOf(parts[1]);
        if (!port) continue;
        Bytes key;
        if (parts.size() == 3) {
            if (!fromBase64(parts[2], key) || key.size() != MacBackWire::keyLength) continue;
            readEarlierForm_ = true;
        } else {
            auto stored = keyOf ? keyOf(fingerprint) : std::nullopt;
            if (!stored || stored->size() != MacBackWire::keyLength) continue;
            key = std::move(*stored);
        }
        phones_[fingerprint] = Phone{parts[0], *port, std::move(key)};
    }
}

std::map<std::string, std::string> MacBackBook::persisted() const {
    std::map<std::string, std::string> out;
    for (const auto& [fingerprint, phone] : phones_) out[fingerprint] = phone.host + "|" + std::to_string(phone.port);
    return out;
}

std::optional<Bytes> MacBackBook::listen(const std::string& fingerprint, const std::string& host, std::int64_t port,
                                         const std::function<Bytes()>& newKey) {
    if (port < lowestPort || port > 65535 || host.empty()) return std::nullopt;
    // A host that could not be written back whole is not kept.
    if (host.find('|') != std::string::npos) return std::nullopt;
    Bytes key;
    if (const auto known = phones_.find(fingerprint); known != phones_.end()) key = known->second.key;
    else key = newKey();
    if (key.size() != MacBackWire::keyLength) return std::nullopt;
    phones_[fingerprint] = Phone{host, static_cast<std::uint16_t>(port), key};
    return key;
}

void MacBackBook::forget(const std::string& fingerprint) { phones_.erase(fingerprint); }

std::vector<std::pair<std::string, MacBackBook::Phone>> MacBackBook::targets(const std::set<std::string>& paired,
                                                                             const std::set<std::string>& linked) const {
    std::vector<std::pair<std::string, Phone>> out;
    for (const auto& [fingerprint, phone] : phones_)  // a map: already in ascending order
        if (paired.count(fingerprint) && !linked.count(fingerprint)) out.emplace_back(fingerprint, phone);
    return out;
}

MacBackBook MacBackStore::load(UserDefaults& defaults, Keychain& keychain) {
    std::map<std::string, std::string> persisted;
    if (const auto value = defaults.object(MacBackBook::defaultsKey); value && value->is_object()) {
        // A map with any value that is not text is not ours to pick from: the book starts empty
        // (the phones tell their addresses again when they link), and the map stays as it is until
        // the book is next saved.
        const bool texts = std::all_of(value->begin(), value->end(), [](const auto& entry) { return entry.is_string(); });
        if (texts) {
            for (const auto& [fingerprint, entry] : value->items()) persisted[fingerprint] = entry.get<std::string>();
        } else {
            static const Logger logger("app", "mac-back");
            logger.notice(std::string(MacBackBook::defaultsKey) + " holds a value that is not text; starting with no phones");
        }
    }
    MacBackBook book(persisted, [&](const std::string& fingerprint) -> std::optional<Bytes> {
        Bytes key;
        if (keychain.copy(service, fingerprint, key) != KeychainStatus::success) return std::nullopt;
        return key;
    });
    if (book.readEarlierForm()) {
        // The earlier form kept each key in the defaults: move the keys out and rewrite the map.
        for (const auto& [fingerprint, phone] : book.phones()) {
            if (keychain.update(service, fingerprint, phone.key) == KeychainStatus::itemNotFound)
                keychain.add(service, fingerprint, phone.key);
        }
        nlohmann::json map = nlohmann::json::object();
        for (const auto& [fingerprint, value] : book.persisted()) map[fingerprint] = value;
        defaults.setObject(MacBackBook::defaultsKey, map);
    }
    return book;
}

void MacBackStore::save(const MacBackBook& previous, const MacBackBook& next, UserDefaults& defaults,
                        Keychain& keychain) {
    for (const auto& [fingerprint, phone] : next.phones()) {
        const auto before = previous.phones().find(fingerprint);
        if (before != previous.phones().end() && before->second.key == phone.key) continue;
        if (keychain.update(service, fingerprint, phone.key) == KeychainStatus::itemNotFound)
            keychain.add(service, fingerprint, phone.key);
    }
    for (const auto& [fingerprint, phone] : previous.phones())
        if (!next.phones().count(fingerprint)) keychain.remove(service, fingerprint);
    if (previous.persisted() == next.persisted()) return;
    nlohmann::json map = nlohmann::json::object();
    for (const auto& [fingerprint, value] : next.persisted()) map[fingerprint] = value;
    defaults.setObject(MacBackBook::defaultsKey, map);
}

MacBackSender::MacBackSender() : queue_(std::make_unique<SerialQueue>("dev.tandril.mac-back")) {}

MacBackSender::~MacBackSender() {
    std::map<std::uint64_t, Deadline> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(repeats_);
    }
    for (auto& [id, deadline] : pending) deadline.cancel();
}

void MacBackSender::send(const Bytes& packet, const std::string& host, std::uint16_t port) {
    auto socket = net::UdpSocket::connect(host, port);
    if (!socket) return;
    auto shared = std::make_shared<net::UdpSocket>(std::move(*socket));
    std::uint64_t id;
    {
        std::lock_guard lock(mutex_);
        id = next_++;
    }
    queue_->async([this, shared, packet, id] {
        (void)shared->send(packet);
        auto repeat = queue_->after(repeatAfter, [this, shared, packet, id] {
            (void)shared->send(packet);
            std::lock_guard lock(mutex_);
            // The handle goes with the entry; the socket closes when the last copy of it does.
            auto done = repeats_.extract(id);
        });
        std::lock_guard lock(mutex_);
        repeats_.emplace(id, std::move(repeat));
    });
}

}  // namespace tandril
