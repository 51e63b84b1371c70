#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "control-link/ControlChannel.h"
#include "control-link/ControlRuntime.h"
#include "control-link/IdentityServerHandshake.h"
#include "control-link/IdentitySocket.h"
#include "control-link/USBControlRouteBinding.h"
#include "platform/common/Bytes.h"
#include "platform/common/Fd.h"
#include "platform/crypto/Crypto.h"
#include "secure-frame/AdmissionBudget.h"
#include "secure-frame/LaneAdmission.h"

namespace tandril {

// The control channel's TCP listener: one handshake loop that serves every connection up to the
// device's finish at once (preamble on cable routes, the identity hello and response, the finish),
// then one worker per connection (the decision, admission, receive loop), the registry of admitted
// channels and the trust sets. Every start and stop begins a new generation; work of an earlier
// one is dropped.
//
// Anyone may connect first, so the loop admits as the lanes do (AdmissionRoom): a room sized by
// the descriptor limit as it is at start() (one place on a cable route) shared out by source address, another user's
// connections from this computer turned away, a whole hello (read, or waiting unread) counting as
// progress, a newcomer's place and an answered one kept a fixed time, whatever the device's path
// reads as, against any stranger ranked no better (while every place is so kept, newcomers wait their turn in AdmissionLine and then the
// listener's queue, which is said once in the log, until that queue is deeper than the room serves
// in time or half full: then it is read on and the line keeps those that spoke and those of earned
// addresses over silent ones), a hello naming a trusted key taking a stranger's kept place (the
// listener read while one could be waiting), a source ranked lower for each place it wasted, a
// newcomer already reset
// or closed taking no place, a bounded number of accepts between two reads
// of the room, and connections that give way or find no place held unread until their own deadline
// (at most as many as the room has places, and never fewer than 128). The public-key work a hello
// asks for is charged to its source's budget (AdmissionBudget), so replayed hellos cannot buy the
// server's time; a hello from a key this computer trusts draws on a total of its own and is served
// before strangers', and one from an address where that key linked before is served first of all,
// so replays of the phone's hello from elsewhere never delay its next link; the places of such an
// address never give way to a stranger's newcomer. A hello read in a round has its public-key step,
// when its budget allows, before the round's newcomers are taken. Why a stranger's handshake ended
// is said once for each reason and then counted, at most a line a minute.
class ControlServer {
public:
    static constexpr std::uint16_t defaultPreferredPort = 50278;
    // Connections past their finish (deciding, or admitted) at once; and the cable route's room.
    static constexpr int networkConnectionLimit = 16;
    static constexpr int cableConnectionLimit = 1;
    static constexpr int authenticatedIdleTimeout = 600;  // seconds
    static constexpr Seconds registryLifetime = 180;
    static constexpr Seconds preambleDeadline = 2;
    // From the connection (or its accepted preamble) to the acknowledgement, as the identity socket
    // has it: a slow route may need seconds, and the room, not this, keeps strangers out.
    static constexpr Seconds handshakeDeadline = IdentitySocket::initialDeadline;
    static constexpr int acceptsPerRound = LaneAdmission::acceptsPerRound;
    static constexpr int listenBacklog = LaneAdmission::listenBacklog;
    static constexpr std::size_t maximumIgnoredCableTypes = 64;
    // Addresses where a trusted key linked that are remembered, as many as the room keeps.
    static constexpr std::size_t linkedSourcesKept = AdmissionRoom::linkedKept;

    // Class-level timing, read at each use.
    static inline Seconds duplicateProbeGrace = 5.0;
    static inline Seconds keepaliveQuiet = 270.0;
    static inline Seconds keepaliveGrace = 15.0;
    static inline Seconds keepaliveEvery = 30.0;

    using ChannelPtr = std::shared_ptr<ControlChannel>;

    // A full link needs a cable binding and cable pairing a full link; breaking that stops the
    // program. `preferredPort` is what startWithFallback() tries first.
    ControlServer(crypto::P256SigningKey identity, std::shared_ptr<USBControlRouteBinding> usbBinding,
                  bool fullLink = false, bool cablePairing = false, ControlRuntime& runtime = ControlRuntime::shared(),
                  std::uint16_t preferredPort = defaultPreferredPort);
    // Stops, then waits for the accept loop and the workers to end. Never destroy a server from one
    // of its own callbacks.
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Set before start(); read without the lock. Every connection has its own worker thread once its
    // handshake has reached the decision, so
    // callbacks of different connections may run at the same time; those of one connection never
    // overlap, except the raw notification and messages payloads, which run on the main queue.
    //
    // On the connection's worker, once the channel is admitted and before its first message is read.
    std::function<void(const ChannelPtr&)> onConnect;
    // On the connection's worker, in the order the device sent them.
    std::function<void(const ChannelPtr&, const nlohmann::json&)> onMessage;
    std::function<void(const ChannelPtr&, const Bytes&)> onRawCameraMessage;
    // On the runtime's main queue (ControlRuntime::main()), in order, within the channel's budget.
    std::function<void(const ChannelPtr&, const Bytes&)> onRawNotificationMessage;
    std::function<void(const ChannelPtr&, const Bytes&)> onRawMessagesMessage;
    // On the connection's worker, once for each channel that onConnect was told of, after its
    // descriptor is closed. A connection refused at admission (a duplicate of a linked device, a
    // peer no longer trusted, a stopped server) never reaches onConnect nor onDisconnect.
    std::function<void(const ChannelPtr&)> onDisconnect;
    // The pairing decision, given synchronously on the connection's worker; may block and throw.
    std::function<bool(IdentityServerHandshake&)> onPairingAuthorize;
    // On the handshake loop, when a device's hello asks to pair.
    std::function<void()> onPairingHello;
    // On the handshake loop or the connection's worker, when a cable connection whose preamble was
    // accepted fails its handshake while the server still runs.
    std::function<void()> onHandshakeFailed;
    // On the connection's worker, during the handshake, when an unknown device is refused.
    std::function<void(const std::string& fingerprint)> onUnknownPeer;
    // On the handshake loop, before any byte of a new connection is read (an owner check on a
    // cable route, say): false closes it unanswered.
    std::function<bool(const Fd& socket)> screen;
    // What the public-key step of the handshake may cost, per source and in all; read at start().
    AdmissionBudget::Rules handshakeBudget;

    // Returns the bound port. Throws ConnectionError: reused (already listening), malformed.
    std::uint16_t start(std::uint16_t preferredPort = 0, bool loopbackOnly = false);
    // The preferred port from the constructor, else a port the system chooses.
    std::uint16_t startWithFallback(bool loopbackOnly = false);
    void stop();
    std::optional<std::uint32_t> boundIPv4Address() const;

    void replaceRegistry(std::set<std::string> fingerprints);
    void replaceLocalPeers(std::set<std::string> fingerprints);
    void replaceLocalRefusals(std::set<std::string> paused, std::set<std::string> known);
    std::set<std::string> ignoredCableTypeNames() const;

    static bool delivers(const std::optional<std::string>& type, bool cable, bool fullLink);
    static bool cableRoutes(const std::optional<std::string>& type);

    std::uint64_t generation() const;
    std::vector<ChannelPtr> admittedChannels() const;
    std::size_t pendingConnections() const;
    const std::shared_ptr<USBControlRouteBinding>& usbBinding() const { return usbBinding_; }

private:
    struct Refusals {
        std::set<std::string> paused;
        std::set<std::string> known;
    };

    struct Handshaking;
    class HandshakeLoop;
    // `descriptors`: the limit the room is sized by, as it was at start().
    void handshakeLoop(int listener, int wakeRead, std::uint64_t epoch, std::size_t descriptors);
    // The rest of a connection once its finish is in, on its own worker.
    // `linked`: the source of a hello that named a trusted key, remembered once its finish holds.
    void decide(int fd, std::shared_ptr<IdentityServerHandshake> handshake, Bytes finish, bool preambleAccepted,
                Seconds deadline, std::uint64_t epoch, std::optional<AdmissionSource> linked);
    void noteLinked(const AdmissionSource& source);
    void route(const ChannelPtr& channel, ControlEnvelope& envelope, bool& endLoop);
    bool allowsPairing() const { return !usbBinding_ || cablePairing_; }
    bool permits(const std::string& fingerprint) const;
    bool permitsLocked(const std::string& fingerprint) const;
    // Whether any key's hello would be permitted now.
    bool permitsAny() const;
    std::optional<LinkRefusal> refusalReason(const std::string& fingerprint);
    void noteIgnoredCableType(const std::optional<std::string>& type);
    void replaceTrust(const std::function<void()>& change);
    void spawn(std::function<void()> work);

    const crypto::P256SigningKey identity_;
    const std::shared_ptr<USBControlRouteBinding> usbBinding_;
    const bool fullLink_;
    const bool cablePairing_;
    ControlRuntime& runtime_;
    const std::uint16_t preferredPort_;

    mutable std::mutex lock_;
    std::set<std::string> registry_;
    Seconds registryDeadline_ = 0;
    std::set<std::string> localRegistry_;
    std::map<std::string, ChannelPtr> channels_;
    int listener_ = -1;
    std::uint64_t generation_ = 0;
    std::set<int> pending_;  // handed to a worker, not yet decided
    std::atomic<std::size_t> handshaking_{0};  // in the handshake loop's room
    int acceptWake_ = -1;
    std::optional<Refusals> refusalPeers_;
    // Sources from which a trusted key's hello went on to a verified finish, newest last: their
    // next hellos are served before any other of a trusted key (a replay of the phone's hello from
    // elsewhere never gets here). Kept across restarts of the listener.
    std::mutex linkedLock_;
    std::vector<AdmissionSource> linkedSources_;
    std::atomic<std::uint64_t> linkedVersion_{0};
    std::set<std::string> ignoredCableTypes_;

    // Threads of the accept loop and the workers: those still running, and those that have ended
    // and wait to be joined (by the next spawn or the destructor). None is ever detached.
    std::mutex threadsLock_;
    std::condition_variable threadsDone_;
    std::uint64_t nextThread_ = 0;
    std::map<std::uint64_t, std::thread> running_;
    std::vector<std::thread> ended_;
};

}  // namespace tandril
