#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trusted-store/AppKeychain.h"
#include "trusted-store/DeviceIdentity.h"
#include "trusted-store/TrustedConnectionPeer.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

// The Mac's long-term signing identity and the trusted peers, in the keychain. Holds no copy:
// every operation reads the items afresh. Main thread only.
//
// Errors: ConnectionError (storage with the keychain status, malformed, unauthorized),
// PeerListDecodingError for a peers item that cannot be read, crypto::CryptoError for an identity
// item that is not a P-256 private key. Unreadable items are reported, never reset.
class ProtectedConnectionStore {
public:
    struct Loaded {
        std::vector<TrustedConnectionPeer> peers;
        std::vector<DeviceIdentity::Replacement> collapsed;
    };

    // `testNamespace` is a canonical upper-case UUID string; `accountUID` the account's user id.
    explicit ProtectedConnectionStore(std::optional<std::string> testNamespace = std::nullopt,
                                      std::optional<std::string> accountUID = std::nullopt);

    const std::string& service() const { return service_; }
    // Where the items are kept, for a log line a person can act on.
    std::string location() const;
    bool isTestNamespace() const { return isTestNamespace_; }
    const std::set<std::string>& createdAccounts() const { return createdAccounts_; }

    crypto::P256SigningKey identity();
    // The collapsed list and the merges it made; nothing is written.
    Loaded loadPeers();
    std::vector<TrustedConnectionPeer> peers();
    std::vector<std::string> approve(const TrustedConnectionPeer& peer);
    bool permits(const std::string& fingerprint, std::uint8_t mode);
    void revoke(const std::string& fingerprint);
    // Drops the stored entries of earlier pairings whose settings now belong to the pairing that
    // replaced them. Until then every write keeps them (behind every read's collapse), so a start
    // after a refused or cut-short move still finds the merge and moves them again.
    void settle(const std::set<std::string>& moved);
    void cleanupCreatedTestStorage();
    bool testStorageIsEmpty();

    static constexpr const char* identityAccount = "identity";
    static constexpr const char* peersAccount = "peers";

private:
    KeychainQuery query(const std::string& account) const;
    std::optional<crypto::SecretBytes> read(const std::string& account);
    void write(ByteView data, const std::string& account);
    std::vector<TrustedConnectionPeer> storedPeers();
    void persistPeers(const std::vector<TrustedConnectionPeer>& peers,
                      const std::vector<TrustedConnectionPeer>& replacedToKeep);
    static std::vector<TrustedConnectionPeer> waitingToSettle(const std::vector<TrustedConnectionPeer>& stored);

    std::string service_;
    bool isTestNamespace_;
    std::set<std::string> createdAccounts_;
};

// Admitted connection sessions, so a revocation closes the live ones at once. One thread.
class ConnectionSessionRegistry {
public:
    using Permits = std::function<bool(const std::string& fingerprint, std::uint8_t mode)>;
    using PersistRevocation = std::function<void(const std::string& fingerprint)>;
    using Close = std::function<void()>;

    ConnectionSessionRegistry(Permits permits, PersistRevocation persistRevocation);
    explicit ConnectionSessionRegistry(ProtectedConnectionStore& store);

    // Throws ConnectionError::unauthorized (or what `permits` throws) after running `close` once.
    std::string admit(const std::string& fingerprint, std::uint8_t mode, Close close);
    void remove(const std::string& session);
    void revoke(const std::string& fingerprint);
    void didExplicitlyReapprove(const std::string& fingerprint);

    std::size_t sessionCount() const { return sessions_.size(); }
    const std::set<std::string>& denied() const { return denied_; }

private:
    Permits permits_;
    PersistRevocation persistRevocation_;
    std::map<std::string, std::pair<std::string, Close>> sessions_;
    std::set<std::string> denied_;
};

}  // namespace tandril
