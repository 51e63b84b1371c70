// The Mac-back beacon's registrations, their store and the announcements.
#include "app/orchestration/mac-back/MacBackBeacons.h"

#include <algorithm>
#include <stdexcept>

#include "app/beacon/MacBackWire.h"
#include "app/link/ChannelDirectory.h"
#include "app/facts/HostState.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

MacBackBeacons::MacBackBeacons(Services services) : services_(std::move(services)) {}

void MacBackBeacons::load(std::shared_ptr<Keychain> keychain, std::shared_ptr<MacBackSender> sender) {
    requireMainQueue(services_.main);
    keychain_ = std::move(keychain);
    sender_ = std::move(sender);
    if (keychain_) book_ = MacBackStore::load(services_.defaults, *keychain_);
}

void MacBackBeacons::replace(MacBackBook book) {
    const MacBackBook previous = book_;
    book_ = std::move(book);
    if (keychain_) MacBackStore::save(previous, book_, services_.defaults, *keychain_);
}

std::optional<Bytes> MacBackBeacons::listen(const std::string& fingerprint, const std::string& host,
                                            std::int64_t port) {
    requireMainQueue(services_.main);
    MacBackBook book = book_;
    const auto key = book.listen(fingerprint, host, port, [] { return crypto::randomBytes(MacBackWire::keyLength); });
    replace(std::move(book));
    return key;
}

void MacBackBeacons::forget(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    MacBackBook book = book_;
    book.forget(fingerprint);
    replace(std::move(book));
}

void MacBackBeacons::announce(MacBackTrigger trigger) {
    requireMainQueue(services_.main);
    if (services_.host.terminating() || services_.host.hostSleeping() || !sender_ || !services_.pairing) return;
    const auto pairing = services_.pairing();
    if (!pairing) return;
    const auto targets = book_.targets(pairing->allowed, services_.channels.connected());
    if (targets.empty()) return;
    const double now = services_.wallNow ? services_.wallNow() : 0.0;
    const auto millis = static_cast<std::uint64_t>(std::max(0.0, now) * 1000.0);
    for (const auto& [fingerprint, phone] : targets) {
        const auto packet = MacBackWire::packet(pairing->macFingerprint, phone.key, millis);
        if (packet) sender_->send(*packet, phone.host, phone.port);
    }
    if (services_.record)
        services_.record("base-link",
                         "back " + std::string(rawValue(trigger)) + " phones=" + std::to_string(targets.size()));
}

Bytes MacBackBeacons::freshKey() {
    Bytes key(32);
    if (crypto::randomBytes(MutableByteView(key.data(), key.size())) != 0)
        throw std::runtime_error("the secure random source failed");
    return key;
}

}  // namespace tandril
