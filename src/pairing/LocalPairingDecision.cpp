#include "pairing/LocalPairingDecision.h"

#include <algorithm>
#include <chrono>

#include "platform/crypto/Crypto.h"

namespace tandril {
namespace {

// The uptime clock is CLOCK_MONOTONIC, which is what steady_clock measures on Linux.
std::chrono::steady_clock::time_point steadyAt(Seconds uptime) {
    const auto delta = uptime - uptimeNow();
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(std::max(0.0, delta)));
}

}  // namespace

LocalPairingDecision::LocalPairingDecision(std::string fingerprint, std::uint8_t mode, Bytes proof, std::optional<Bytes> context)
    : id_(crypto::uuidString()),
      fingerprint_(std::move(fingerprint)),
      mode_(mode),
      proof_(std::move(proof)),
      context_(std::move(context)) {}

bool LocalPairingDecision::isPending() const {
    std::lock_guard guard(lock_);
    return !result_.has_value();
}

PairingRefusal LocalPairingDecision::refusal() const {
    std::lock_guard guard(lock_);
    return reason_;
}

bool LocalPairingDecision::wasWithdrawn() const {
    std::lock_guard guard(lock_);
    return withdrawn_;
}

bool LocalPairingDecision::finish(bool approved, PairingRefusal refusal, bool withdrawn) {
    {
        std::lock_guard guard(lock_);
        if (result_) return false;
        result_ = approved;
        reason_ = refusal;
        withdrawn_ = withdrawn;
        signal_ = true;
    }
    signalled_.notify_all();
    return true;
}

bool LocalPairingDecision::wait(Seconds seconds, const std::function<bool()>& peerClosed) {
    const Seconds deadline = uptimeNow() + std::max(0.0, seconds);
    for (;;) {
        const Seconds sliceEnd = peerClosed ? std::min(deadline, uptimeNow() + 0.25) : deadline;
        {
            std::unique_lock guard(lock_);
            if (signalled_.wait_until(guard, steadyAt(sliceEnd), [&] { return signal_; })) break;
        }
        if (uptimeNow() >= deadline) {
            finish(false, PairingRefusal::expired);
            break;
        }
        if (peerClosed && peerClosed()) {
            finish(false, PairingRefusal::declined, true);
            break;
        }
    }
    std::lock_guard guard(lock_);
    return result_.value_or(false);
}

}  // namespace tandril
