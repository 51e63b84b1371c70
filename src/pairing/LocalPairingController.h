#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "trusted-store/DeviceIdentity.h"
#include "control-link/IdentityServerHandshake.h"
#include "pairing/LocalPairingDecision.h"
#include "pairing/PairingInvitation.h"
#include "trusted-store/ProtectedConnectionStore.h"
#include "trusted-store/TrustedConnectionPeer.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"

namespace tandril {

class UserDefaults;

// The observable controller of local pairing and local trust: the Mac's identity, the trusted
// peers, the QR invitation and the one decision that waits for the user. Everything but
// authorize() runs on the main queue. Trust is stored before it is granted and withdrawn in memory
// (`denied`) before its removal is stored.
class LocalPairingController : public std::enable_shared_from_this<LocalPairingController> {
    struct Token {};

public:
    using PersistApproval = std::function<void(const TrustedConnectionPeer&)>;
    using PersistRevocation = std::function<void(const std::string& fingerprint)>;
    // Drops the stored entries of replaced pairings whose settings have moved (the store's settle).
    using PersistSettled = std::function<void(const std::set<std::string>& moved)>;
    using Now = std::function<Seconds()>;
    using SuccessorMap = std::map<std::string, std::string>;

    struct SameDeviceQuestion {
        std::string fresh;  // the newer pairing, which has just reported itself
        std::string old;    // the earlier pairing that may be the same device
        std::string name;   // the device's shown name
        bool operator==(const SameDeviceQuestion&) const = default;
    };

    static constexpr Seconds unreachedHintAfter = 15.0;
    static constexpr Seconds invitationLifetime = 120.0;
    static const char* const unreachedHint;
    static const char* const pairedStatus;
    static const char* const cancelledStatus;
    static constexpr const char* answeredKey = "same-device-answered.v1";

    // Loads the peers (merging duplicates) and the identity; throws what the store throws, and
    // then no controller exists and the stored identity is untouched.
    static std::shared_ptr<LocalPairingController> create(std::shared_ptr<ProtectedConnectionStore> store,
                                                          Queue& main = MainQueue::shared());
    static std::shared_ptr<LocalPairingController> create(crypto::P256SigningKey identity,
                                                          std::vector<TrustedConnectionPeer> peers,
                                                          PersistApproval persistApproval,
                                                          PersistRevocation persistRevocation, Queue& main,
                                                          Now now = {});
    LocalPairingController(Token, crypto::P256SigningKey identity, std::vector<TrustedConnectionPeer> peers,
                           PersistApproval persistApproval, PersistRevocation persistRevocation, Queue& main, Now now);
    ~LocalPairingController();
    LocalPairingController(const LocalPairingController&) = delete;
    LocalPairingController& operator=(const LocalPairingController&) = delete;

    // Published state.
    Published<std::vector<TrustedConnectionPeer>> peers;
    Published<std::optional<std::string>> qrPayload;
    Published<std::optional<std::string>> candidateFingerprint;
    Published<std::optional<std::string>> error;
    Published<std::optional<std::string>> status;
    Published<std::optional<std::string>> usbDeviceName;
    Published<std::optional<std::string>> usbReplacing;
    Published<std::optional<SameDeviceQuestion>> sameDeviceQuestion;

    // Callbacks, all on the main queue. The central model installs onPeerReplaced, onPeersChanged
    // (which must update the control server's allow-list before returning) and onPresentationChanged.
    // onPeerReplaced moves the old pairing's settings to the fresh one and says whether that move
    // was stored; the old pairing leaves the trust store only once it was.
    std::function<bool(const std::string& old, const std::string& fresh)> onPeerReplaced;
    std::function<void(const std::string& expected, bool approved)> onUSBPairingEnded;
    std::function<void(const std::set<std::string>& allowed)> onPeersChanged;
    std::function<void()> onPresentationChanged;

    // The networks offered in the QR text; MacNetworks::current() unless replaced.
    std::function<std::vector<std::string>()> networks;
    // Bound to the store's settle by create(store); without it nothing is kept back.
    PersistSettled persistSettled;
    // Where the same-device answers are remembered; the standard defaults unless replaced.
    std::shared_ptr<UserDefaults> answerDefaults;
    // How long a handshake waits for the user's decision.
    Seconds authorizationWait = 120.0;

    // Derived values.
    std::set<std::string> allowedFingerprints() const;
    std::string macFingerprint() const;
    static std::string shortFingerprint(const std::string& fingerprint);
    // The refusal sets for the local control server: paused peers, and every peer still trusted.
    // A blocked (forgotten, replaced) fingerprint is in neither, so it is told at once that it is
    // unknown, even while its stored removal is pending or failed.
    struct Refusals {
        std::set<std::string> paused;
        std::set<std::string> known;
    };
    Refusals localRefusals() const;
    const std::vector<DeviceIdentity::Replacement>& collapsedOnLoad() const { return collapsedOnLoad_; }
    // The launch's merges, once the central model has tried to move each one's settings (`moved`
    // holds the old fingerprints whose move was stored): those leave the trust store, the rest
    // stay there for the next start and are kept from any pruning meanwhile.
    void settleCollapsed(const std::set<std::string>& moved);
    // Earlier pairings whose settings are still theirs because the move was refused: no pruning
    // may take them.
    const std::set<std::string>& unsettled() const { return unsettled_; }
    const crypto::P256SigningKey& identity() const { return identity_; }
    const std::set<std::string>& denied() const { return denied_; }
    bool phoneReached() const { return phoneReached_; }
    bool hasInvitation() const { return invitation_ != nullptr; }
    std::shared_ptr<LocalPairingDecision> pendingDecision() const { return pending_; }

    // Invitations.
    void begin();
    void cancel();
    void remindIfUnreached();
    void expireIfNeeded();

    // Approval and cable pairing.
    void approve();
    void deny();
    std::optional<std::string> beginUSB(const std::string& expectedFingerprint, const std::string& deviceName,
                                        const std::optional<std::string>& replacing);

    // Peer updates.
    void updateDevice(const std::string& fingerprint, const std::string& name, const std::optional<std::string>& deviceKey,
                      const std::optional<std::string>& ownName, const SuccessorMap& cableSuccessor = {});
    void updateName(const std::string& fingerprint, const std::string& name);
    void replaceEarlier(const std::string& fingerprint, const SuccessorMap& cableSuccessor = {});
    // Drops control and format characters, keeps at most 80 scalars, trims.
    static std::string cleanName(const std::string& name);

    // Handshake authorisation. authorize() runs on a handshake thread and blocks until decided.
    bool authorize(IdentityServerHandshake& handshake);
    void receive(const std::shared_ptr<LocalPairingDecision>& decision);
    void pairingHelloArrived();
    void cablePairingHello(const std::string& deviceName);
    // A pairing hook that holds the controller weakly and refuses once it is gone.
    static std::function<bool(IdentityServerHandshake&)> authorizer(std::weak_ptr<LocalPairingController> controller);

    // Same-device question, forget and pause.
    void considerSameDevice(const std::string& fingerprint, const std::set<std::string>& connected,
                            const std::string& shownName);
    void answerSameDevice(bool same);
    void forget(const std::string& fingerprint);
    void setPaused(const std::string& fingerprint, bool paused);

private:
    void invalidate(PairingRefusal refusal = PairingRefusal::declined);
    void changed();
    void notifyPeersChanged();
    void admit(const TrustedConnectionPeer& peer, bool inMemory = true);
    void applyAdmitted(const TrustedConnectionPeer& peer);
    void rejectExpiredApproval(const TrustedConnectionPeer& peer);
    void finishUSBPairing(bool approved);
    static bool authorizeWith(const std::weak_ptr<LocalPairingController>& weak, IdentityServerHandshake& handshake);
    void cleanUpAfterRefusal(const std::shared_ptr<LocalPairingDecision>& decision, bool withdrawn);
    std::set<std::string> answeredSameDevice() const;
    void setAnsweredSameDevice(const std::set<std::string>& answered);
    void removePeer(const std::string& fingerprint);
    bool moveSettings(const std::string& old, const std::string& fresh);

    crypto::P256SigningKey identity_;
    PersistApproval persistApproval_;
    PersistRevocation persistRevocation_;
    Queue& main_;
    Now now_;

    std::optional<std::string> usbExpectedFingerprint_;
    std::set<std::string> denied_;
    std::unique_ptr<PairingInvitation> invitation_;
    Seconds expiresAt_ = 0;
    std::string generation_;
    std::shared_ptr<LocalPairingDecision> pending_;
    Deadline expirationTask_;
    Deadline reminderTask_;
    Seconds invitedAt_ = 0;
    bool phoneReached_ = false;
    std::vector<DeviceIdentity::Replacement> collapsedOnLoad_;
    std::set<std::string> unsettled_;
};

}  // namespace tandril
