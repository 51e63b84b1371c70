#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>

#include "CameraControlCodec.h"

namespace tandril {

// The control channel a camera session belongs to: the connection and the peer's fingerprint.
struct CameraControlChannel {
    Uuid id;
    std::string fingerprint;
    bool operator==(const CameraControlChannel&) const = default;
};

enum class CameraPrepareFreshness { fresh, duplicate, exhausted };

// The camera state of one control channel: the capability exchange, whether camera was turned
// off on it, and every request prepared on it (bounded, never pruned).
class CameraControlPeerState {
public:
    static constexpr std::size_t requestMemory = 4096;

    CameraControlPeerState(CameraControlChannel channel, CameraControlRole localRole)
        : channel_(std::move(channel)), localRole_(localRole) {}

    const CameraControlChannel& channel() const { return channel_; }
    CameraControlRole localRole() const { return localRole_; }
    bool disabled() const { return disabled_; }
    bool sentCapabilities() const { return sentCapabilities_; }
    bool receivedCapabilities() const { return receivedCapabilities_; }
    std::size_t seenRequestCount() const { return seenRequests_.size(); }
    bool supportsCamera() const { return !disabled_ && sentCapabilities_ && receivedCapabilities_; }

    // Whether this side opens the exchange now (only the phone's side does).
    bool advertiseCapabilities();
    // Records the peer's capabilities; true when this side must answer with its own.
    bool receiveCapabilities();
    void disable() { disabled_ = true; }
    CameraPrepareFreshness recordPrepare(const CameraControlBinding& binding);

private:
    CameraControlChannel channel_;
    CameraControlRole localRole_;
    bool disabled_ = false;
    bool sentCapabilities_ = false;
    bool receivedCapabilities_ = false;
    std::unordered_set<Uuid> seenRequests_;
};

enum class CameraControlPhase { preparing, connecting, authenticated, hello, active, terminating, closed };

// The lease of one camera session: the order its events must come in, its deadlines and the
// checks on the phone's reports. It only decides; its owner sends, ends and shows. Times are
// seconds of the uptime clock; a reading that is not finite or goes back ends the lease.
class CameraControlLeasePolicy {
public:
    static constexpr std::uint8_t invalidSessionData = 8;
    static constexpr std::uint8_t timedOut = 9;
    static constexpr double preparationLimit = 120;
    static constexpr double connectionLimit = 10;
    static constexpr double firstFrameLimit = 5;
    static constexpr double frameGapLimit = 5;
    static constexpr double peerStatusLimit = 6;
    static constexpr double republishInterval = 2;

    CameraControlLeasePolicy(CameraControlBinding binding, CameraControlChannel channel, double now,
                             CameraControlRole localRole = CameraControlRole::mac);

    const CameraControlBinding& binding() const { return binding_; }
    const CameraControlChannel& channel() const { return channel_; }
    CameraControlRole localRole() const { return localRole_; }
    double preparedAt() const { return preparedAt_; }
    CameraControlPhase phase() const { return phase_; }
    std::optional<std::uint8_t> failureCode() const { return failureCode_; }
    bool peerReadyToStart() const { return peerReadyToStart_; }
    bool readyReceived() const { return readyReceived_; }
    bool terminal() const { return phase_ == CameraControlPhase::terminating || phase_ == CameraControlPhase::closed; }
    bool awaitingReady() const { return phase_ == CameraControlPhase::preparing && !readyReceived_; }

    bool matches(const CameraControlBinding& binding, const CameraControlChannel& channel) const {
        return binding == binding_ && channel == channel_;
    }
    // Ends the lease; the first reason to end wins.
    void invalidate(std::optional<std::uint8_t> code);
    // True when this call ended the lease: a deadline passed, or `now` is unusable.
    bool deadlineExpired(double now);

    // Each answers whether the event was accepted; when not, terminal() and failureCode() tell an
    // ignored repeat from an end.
    bool ready(double now);
    bool beginConnection(double now);
    bool authenticated(double now);
    bool hello(double now);
    bool frame(double now);
    bool peerStatus(CameraControlState state, std::uint8_t code, CameraControlRole from, double now);

    // Whether this side should publish `state` now; records the publication when it should.
    bool statusPublicationDue(CameraControlState state, double now);
    // Moves a terminating lease to closed.
    bool quiesce();

private:
    bool current(double now);
    bool usable(double now) const;

    CameraControlBinding binding_;
    CameraControlChannel channel_;
    CameraControlRole localRole_;
    double preparedAt_;
    CameraControlPhase phase_ = CameraControlPhase::preparing;
    std::optional<std::uint8_t> failureCode_;
    bool peerReadyToStart_ = false;
    bool readyReceived_ = false;
    std::optional<double> connectionAt_, authenticatedAt_, helloAt_, frameAt_, peerStatusAt_, lastPublicationAt_;
    std::optional<CameraControlState> lastPublicationState_;
};

enum class CameraControlReservationResult { admitted, duplicate, exhausted, unavailable, busy };

// The app's one camera slot: at most one session holds a reservation at a time.
class CameraControlAdmission {
public:
    struct Reservation {
        CameraControlBinding binding;
        CameraControlChannel channel;
    };
    CameraControlAdmission() = default;
    explicit CameraControlAdmission(std::optional<Reservation> reservation) : reservation_(std::move(reservation)) {}

    const std::optional<Reservation>& reservation() const { return reservation_; }
    // Remembers the request on `peer` whatever the result, so a retry of it is a duplicate.
    CameraControlReservationResult reserve(const CameraControlBinding& binding, CameraControlPeerState& peer);
    // Frees the slot for the closed lease that holds it; a stale lease never frees a newer one's.
    bool release(const CameraControlLeasePolicy& lease);

private:
    std::optional<Reservation> reservation_;
};

// The next camera status to publish; a final status stays until it is taken.
class CameraControlStatusMailbox {
public:
    struct Pending {
        CameraControlState state;
        std::uint8_t code = 0;
        bool operator==(const Pending&) const = default;
    };
    CameraControlStatusMailbox() = default;
    explicit CameraControlStatusMailbox(std::optional<Pending> pending) : pending_(pending) {}

    void offer(CameraControlState state, std::uint8_t code = 0);
    std::optional<Pending> take();

private:
    std::optional<Pending> pending_;
};

}  // namespace tandril
