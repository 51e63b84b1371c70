#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "control-link/IdentityServerHandshake.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/Clock.h"

namespace tandril {

// One pending pairing approval, shared by the connection thread that waits on it and the main
// thread that finishes it. Used once; the first finish wins.
class LocalPairingDecision {
public:
    LocalPairingDecision(std::string fingerprint, std::uint8_t mode, Bytes proof, std::optional<Bytes> context);
    LocalPairingDecision(const LocalPairingDecision&) = delete;
    LocalPairingDecision& operator=(const LocalPairingDecision&) = delete;

    const std::string& id() const { return id_; }
    const std::string& fingerprint() const { return fingerprint_; }
    std::uint8_t mode() const { return mode_; }
    const Bytes& proof() const { return proof_; }
    const std::optional<Bytes>& context() const { return context_; }

    bool isPending() const;
    PairingRefusal refusal() const;
    bool wasWithdrawn() const;

    // Records the outcome if none is recorded yet; true when this call recorded it.
    bool finish(bool approved, PairingRefusal refusal = PairingRefusal::declined, bool withdrawn = false);
    // Blocks until finished, the deadline passes (then `expired`), or `peerClosed` reports true
    // (polled every 0.25 s; then `declined`, withdrawn). True only for an approval. Never call it on
    // the thread that finishes decisions.
    bool wait(Seconds seconds = 120.0, const std::function<bool()>& peerClosed = {});

private:
    const std::string id_;
    const std::string fingerprint_;
    const std::uint8_t mode_;
    const Bytes proof_;
    const std::optional<Bytes> context_;

    mutable std::mutex lock_;
    std::condition_variable signalled_;
    bool signal_ = false;
    std::optional<bool> result_;
    PairingRefusal reason_ = PairingRefusal::declined;
    bool withdrawn_ = false;
};

}  // namespace tandril
