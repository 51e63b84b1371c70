#include "trusted-store/ProtectedConnectionStore.h"

#include <algorithm>

#include "control-link/ConnectionError.h"
#include "control-link/IdentityWire.h"
#include "trusted-store/UnicodeText.h"
#include "platform/common/Identifiers.h"

namespace tandril {

ProtectedConnectionStore::ProtectedConnectionStore(std::optional<std::string> testNamespace, std::optional<std::string> accountUID)
    : isTestNamespace_(testNamespace.has_value()) {
    service_ = identifiers::developer(".continuity.connection.v1");
    if (accountUID) service_ += ".account." + IdentityWire::fingerprint(asBytes(*accountUID));
    if (testNamespace) service_ += ".test." + *testNamespace;
    else service_ += StorageProfile::serviceSuffix();
}

std::string ProtectedConnectionStore::location() const { return AppKeychain::location(query(identityAccount)); }

KeychainQuery ProtectedConnectionStore::query(const std::string& account) const {
    return KeychainQuery{service_, account, false, std::nullopt};
}

std::optional<crypto::SecretBytes> ProtectedConnectionStore::read(const std::string& account) {
    auto result = AppKeychain::read(query(account));
    if (result.status == errSecItemNotFound) return std::nullopt;
    if (result.status == errSecSuccess && result.data) return std::move(result.data);
    throw ConnectionError::storage(result.status);
}

void ProtectedConnectionStore::write(ByteView data, const std::string& account) {
    const auto result = AppKeychain::write(query(account), data);
    if (result.status != errSecSuccess) throw ConnectionError::storage(result.status);
    if (result.added && isTestNamespace_) createdAccounts_.insert(account);
}

crypto::P256SigningKey ProtectedConnectionStore::identity() {
    if (const auto raw = read(identityAccount)) {
        auto key = crypto::P256SigningKey::fromRaw(raw->view());
        if (raw->size() != 32 || !key) throw crypto::CryptoError("the stored identity is not a P-256 private key");
        return std::move(*key);
    }
    if (read(peersAccount)) throw ConnectionError::unauthorized();
    auto key = crypto::P256SigningKey::generate();
    const auto raw = key.rawRepresentation();
    write(raw.view(), identityAccount);
    return key;
}

std::vector<TrustedConnectionPeer> ProtectedConnectionStore::storedPeers() {
    const auto data = read(peersAccount);
    if (!data) return {};
    return PeerListCodec::decode(data->view());
}

std::vector<TrustedConnectionPeer> ProtectedConnectionStore::peers() { return DeviceIdentity::collapse(storedPeers()).peers; }

ProtectedConnectionStore::Loaded ProtectedConnectionStore::loadPeers() {
    // Nothing is written here: an earlier pairing a merge replaced stays stored until its settings
    // have moved to the pairing that replaced it (settle), so a move the disk refused, or a run
    // that ended between the two writes, is tried again at the next start.
    auto collapsed = DeviceIdentity::collapse(storedPeers());
    return Loaded{std::move(collapsed.peers), std::move(collapsed.replaced)};
}

void ProtectedConnectionStore::persistPeers(const std::vector<TrustedConnectionPeer>& list,
                                            const std::vector<TrustedConnectionPeer>& replacedToKeep) {
    const auto collapsed = DeviceIdentity::collapse(list);
    if (!DeviceIdentity::holds(collapsed.peers)) throw ConnectionError::malformed();
    // Replaced pairings still waiting for their settings to move are kept ahead of the list, each
    // beside a later entry of its device key, so every read collapses them away again.
    std::vector<TrustedConnectionPeer> stored;
    std::set<std::string> fingerprints;
    for (const auto& entry : collapsed.peers) fingerprints.insert(entry.fingerprint);
    for (const auto& entry : replacedToKeep) {
        if (!entry.deviceKey || fingerprints.count(entry.fingerprint)) continue;
        const bool succeeded = std::any_of(collapsed.peers.begin(), collapsed.peers.end(),
                                           [&](const auto& kept) { return kept.deviceKey == entry.deviceKey; });
        if (succeeded && fingerprints.insert(entry.fingerprint).second) stored.push_back(entry);
    }
    stored.insert(stored.end(), collapsed.peers.begin(), collapsed.peers.end());
    const auto data = PeerListCodec::encode(stored);
    write(data, peersAccount);
}

std::vector<TrustedConnectionPeer> ProtectedConnectionStore::waitingToSettle(const std::vector<TrustedConnectionPeer>& stored) {
    const auto collapsed = DeviceIdentity::collapse(stored);
    std::vector<TrustedConnectionPeer> waiting;
    for (const auto& replacement : collapsed.replaced)
        for (const auto& entry : stored)
            if (entry.fingerprint == replacement.old) waiting.push_back(entry);
    return waiting;
}

void ProtectedConnectionStore::settle(const std::set<std::string>& moved) {
    const auto stored = storedPeers();
    auto waiting = waitingToSettle(stored);
    std::erase_if(waiting, [&](const auto& entry) { return moved.count(entry.fingerprint) > 0; });
    persistPeers(DeviceIdentity::collapse(stored).peers, waiting);
}

std::vector<std::string> ProtectedConnectionStore::approve(const TrustedConnectionPeer& peer) {
    if (!UnicodeText::isLowerHex64(peer.fingerprint)) throw ConnectionError::malformed();
    if (peer.modes.empty() || std::any_of(peer.modes.begin(), peer.modes.end(), [](auto m) { return m < 1 || m > 3; })) {
        throw ConnectionError::malformed();
    }
    if (peer.deviceKey && !DeviceIdentity::isKey(*peer.deviceKey)) throw ConnectionError::malformed();
    (void)identity();
    const auto stored = storedPeers();
    const auto current = DeviceIdentity::collapse(stored).peers;
    auto admitted = DeviceIdentity::admitting(peer, current);
    auto waiting = waitingToSettle(stored);
    for (const auto& entry : current)
        if (std::find(admitted.replaced.begin(), admitted.replaced.end(), entry.fingerprint) != admitted.replaced.end())
            waiting.push_back(entry);
    persistPeers(admitted.peers, waiting);
    return std::move(admitted.replaced);
}

bool ProtectedConnectionStore::permits(const std::string& fingerprint, std::uint8_t mode) {
    const auto list = peers();
    return std::any_of(list.begin(), list.end(), [&](const auto& p) {
        return p.fingerprint == fingerprint && p.modes.count(mode) && !p.isPaused();
    });
}

void ProtectedConnectionStore::revoke(const std::string& fingerprint) {
    const auto stored = storedPeers();
    auto list = DeviceIdentity::collapse(stored).peers;
    std::erase_if(list, [&](const auto& p) { return p.fingerprint == fingerprint; });
    auto waiting = waitingToSettle(stored);
    std::erase_if(waiting, [&](const auto& p) { return p.fingerprint == fingerprint; });
    persistPeers(list, waiting);
}

void ProtectedConnectionStore::cleanupCreatedTestStorage() {
    if (!isTestNamespace_) throw ConnectionError::unauthorized();
    for (const auto& account : createdAccounts_) {
        const auto status = AppKeychain::deleteItem(query(account));
        if (status != errSecSuccess && status != errSecItemNotFound) throw ConnectionError::storage(status);
    }
    createdAccounts_.clear();
}

bool ProtectedConnectionStore::testStorageIsEmpty() {
    if (!isTestNamespace_) throw ConnectionError::unauthorized();
    return !read(identityAccount) && !read(peersAccount);
}

ConnectionSessionRegistry::ConnectionSessionRegistry(Permits permits, PersistRevocation persistRevocation)
    : permits_(std::move(permits)), persistRevocation_(std::move(persistRevocation)) {}

ConnectionSessionRegistry::ConnectionSessionRegistry(ProtectedConnectionStore& store)
    : ConnectionSessionRegistry([&store](const std::string& f, std::uint8_t m) { return store.permits(f, m); },
                                [&store](const std::string& f) { store.revoke(f); }) {}

std::string ConnectionSessionRegistry::admit(const std::string& fingerprint, std::uint8_t mode, Close close) {
    try {
        if (denied_.count(fingerprint) || !permits_(fingerprint, mode)) throw ConnectionError::unauthorized();
    } catch (...) {
        if (close) close();
        throw;
    }
    auto id = crypto::uuidString();
    sessions_[id] = {fingerprint, std::move(close)};
    return id;
}

void ConnectionSessionRegistry::remove(const std::string& session) { sessions_.erase(session); }

void ConnectionSessionRegistry::revoke(const std::string& fingerprint) {
    denied_.insert(fingerprint);
    std::vector<Close> closing;
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (it->second.first == fingerprint) {
            closing.push_back(std::move(it->second.second));
            it = sessions_.erase(it);
        } else {
            ++it;
        }
    }
    std::exception_ptr failure;
    try {
        persistRevocation_(fingerprint);
    } catch (...) {
        failure = std::current_exception();
    }
    for (auto& close : closing) {
        if (close) close();
    }
    if (failure) std::rethrow_exception(failure);
}

void ConnectionSessionRegistry::didExplicitlyReapprove(const std::string& fingerprint) { denied_.erase(fingerprint); }

}  // namespace tandril
