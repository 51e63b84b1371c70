#include "CameraControlLease.h"

#include <cmath>

namespace tandril {

bool CameraControlPeerState::advertiseCapabilities() {
    if (disabled_ || localRole_ != CameraControlRole::android || sentCapabilities_) return false;
    sentCapabilities_ = true;
    return true;
}

bool CameraControlPeerState::receiveCapabilities() {
    if (disabled_) return false;
    receivedCapabilities_ = true;
    if (localRole_ == CameraControlRole::mac && !sentCapabilities_) {
        sentCapabilities_ = true;
        return true;
    }
    return false;
}

CameraPrepareFreshness CameraControlPeerState::recordPrepare(const CameraControlBinding& binding) {
    if (seenRequests_.contains(binding.requestID())) return CameraPrepareFreshness::duplicate;
    if (seenRequests_.size() >= requestMemory) return CameraPrepareFreshness::exhausted;
    seenRequests_.insert(binding.requestID());
    return CameraPrepareFreshness::fresh;
}

CameraControlLeasePolicy::CameraControlLeasePolicy(CameraControlBinding binding, CameraControlChannel channel,
                                                   double now, CameraControlRole localRole)
    : binding_(std::move(binding)), channel_(std::move(channel)), localRole_(localRole), preparedAt_(now) {
    if (!std::isfinite(now) || now < 0) invalidate(invalidSessionData);
}

bool CameraControlLeasePolicy::usable(double now) const { return std::isfinite(now) && now >= preparedAt_; }

void CameraControlLeasePolicy::invalidate(std::optional<std::uint8_t> code) {
    if (terminal()) return;
    failureCode_ = code;
    phase_ = CameraControlPhase::terminating;
}

bool CameraControlLeasePolicy::deadlineExpired(double now) {
    if (terminal()) return false;
    if (!usable(now)) {
        invalidate(invalidSessionData);
        return true;
    }
    const bool expired = (!helloAt_ && now - preparedAt_ >= preparationLimit) ||
                         (!authenticatedAt_ && connectionAt_ && now - *connectionAt_ >= connectionLimit) ||
                         (!frameAt_ && helloAt_ && now - *helloAt_ >= firstFrameLimit) ||
                         (frameAt_ && now - *frameAt_ >= frameGapLimit) ||
                         (authenticatedAt_ && peerStatusAt_ && now - *peerStatusAt_ >= peerStatusLimit);
    if (!expired) return false;
    invalidate(timedOut);
    return true;
}

bool CameraControlLeasePolicy::current(double now) {
    if (terminal()) return false;
    if (usable(now)) return !deadlineExpired(now);
    invalidate(invalidSessionData);
    return false;
}

bool CameraControlLeasePolicy::ready(double now) {
    if (!current(now) || readyReceived_) return false;
    if (phase_ != CameraControlPhase::preparing) {
        invalidate(invalidSessionData);
        return false;
    }
    readyReceived_ = true;
    return true;
}

bool CameraControlLeasePolicy::beginConnection(double now) {
    if (!current(now) || connectionAt_) return false;
    if (!readyReceived_) {
        invalidate(invalidSessionData);
        return false;
    }
    connectionAt_ = now;
    phase_ = CameraControlPhase::connecting;
    return true;
}

bool CameraControlLeasePolicy::authenticated(double now) {
    if (!current(now) || authenticatedAt_) return false;
    if (!connectionAt_) {
        invalidate(invalidSessionData);
        return false;
    }
    authenticatedAt_ = now;
    peerStatusAt_ = now;
    phase_ = CameraControlPhase::authenticated;
    return true;
}

bool CameraControlLeasePolicy::hello(double now) {
    if (!current(now)) return false;
    // Unlike the other steps, a repeated hello ends the lease.
    if (!authenticatedAt_ || helloAt_) {
        invalidate(invalidSessionData);
        return false;
    }
    helloAt_ = now;
    phase_ = CameraControlPhase::hello;
    return true;
}

bool CameraControlLeasePolicy::frame(double now) {
    if (!current(now)) return false;
    if (!helloAt_ || (frameAt_ && now < *frameAt_)) {
        invalidate(invalidSessionData);
        return false;
    }
    frameAt_ = now;
    phase_ = CameraControlPhase::active;
    return true;
}

bool CameraControlLeasePolicy::peerStatus(CameraControlState state, std::uint8_t code, CameraControlRole from,
                                          double now) {
    if (!current(now)) return false;
    const bool fits = state == CameraControlState::error ? code >= 1 && code <= 10 : code == 0;
    if (from == localRole_ || !permits(state, from) || !fits) {
        invalidate(invalidSessionData);
        return false;
    }
    if (tandril::terminal(state)) {
        invalidate(state == CameraControlState::error ? std::optional<std::uint8_t>(code) : std::nullopt);
        return true;
    }
    const bool needsConnection = state == CameraControlState::readyToStart && !connectionAt_;
    const bool needsAuthentication =
        (state == CameraControlState::capturing || state == CameraControlState::framesSubmitted) && !authenticatedAt_;
    if (needsConnection || needsAuthentication) {
        invalidate(invalidSessionData);
        return false;
    }
    if (state == CameraControlState::readyToStart) peerReadyToStart_ = true;
    if (authenticatedAt_) peerStatusAt_ = now;
    return true;
}

bool CameraControlLeasePolicy::statusPublicationDue(CameraControlState state, double now) {
    if (!permits(state, localRole_) || tandril::terminal(state)) return false;
    if (!current(now) || !authenticatedAt_) return false;
    if ((state == CameraControlState::capturing || state == CameraControlState::framesSubmitted) && !frameAt_)
        return false;
    const bool due = lastPublicationState_ != state || !lastPublicationAt_ ||
                     now - *lastPublicationAt_ >= republishInterval;
    if (!due) return false;
    lastPublicationAt_ = now;
    lastPublicationState_ = state;
    return true;
}

bool CameraControlLeasePolicy::quiesce() {
    if (phase_ != CameraControlPhase::terminating) return false;
    phase_ = CameraControlPhase::closed;
    return true;
}

CameraControlReservationResult CameraControlAdmission::reserve(const CameraControlBinding& binding,
                                                               CameraControlPeerState& peer) {
    switch (peer.recordPrepare(binding)) {
    case CameraPrepareFreshness::duplicate: return CameraControlReservationResult::duplicate;
    case CameraPrepareFreshness::exhausted: return CameraControlReservationResult::exhausted;
    case CameraPrepareFreshness::fresh: break;
    }
    if (!peer.supportsCamera()) return CameraControlReservationResult::unavailable;
    if (reservation_) return CameraControlReservationResult::busy;
    reservation_ = Reservation{binding, peer.channel()};
    return CameraControlReservationResult::admitted;
}

bool CameraControlAdmission::release(const CameraControlLeasePolicy& lease) {
    if (lease.phase() != CameraControlPhase::closed || !reservation_) return false;
    if (!lease.matches(reservation_->binding, reservation_->channel)) return false;
    reservation_.reset();
    return true;
}

void CameraControlStatusMailbox::offer(CameraControlState state, std::uint8_t code) {
    if (pending_ && terminal(pending_->state)) return;
    pending_ = Pending{state, code};
}

std::optional<CameraControlStatusMailbox::Pending> CameraControlStatusMailbox::take() {
    auto out = pending_;
    pending_.reset();
    return out;
}

}  // namespace tandril
