#include "pairing/PairingInvitation.h"

#include <cmath>

#include "control-link/ConnectionError.h"
#include "control-link/IdentityWire.h"
#include "reachability/MacNetworks.h"

namespace tandril {

PairingInvitation::PairingInvitation(std::string fingerprint, Seconds now) : fingerprint_(std::move(fingerprint)) {
    if (!IdentityWire::isFingerprint(fingerprint_)) throw ConnectionError::malformed();
    token_.resize(32);
    if (const int status = crypto::randomBytes(token_.mutableView()); status != 0) throw ConnectionError::storage(status);
    expires_ = now + lifetime;
}

std::string PairingInvitation::qrPayload(const std::vector<std::string>& networks) const {
    std::string text = "corvane://pair?v=2&fp=" + fingerprint_ + "&token=" + toHex(token_.view());
    std::string net;
    std::size_t taken = 0;
    for (const auto& network : networks) {
        if (taken == MacNetworks::maximum) break;
        if (!MacNetworks::isValid(network)) continue;
        if (taken++) net += ",";
        net += network;
    }
    if (taken) text += "&net=" + net;
    return text;
}

void PairingInvitation::cancel() {
    std::lock_guard guard(lock_);
    consumed_ = true;
}

bool PairingInvitation::consume(ByteView proof, ByteView context, Seconds now) {
    std::lock_guard guard(lock_);
    if (consumed_ || !std::isfinite(now) || !(now < expires_) || proof.size() != 32) return false;
    const auto macDigest = IdentityWire::fingerprintBytes(fingerprint_);
    const auto domain = IdentityWire::pairingDomain();
    Bytes start(domain.begin(), domain.end());
    start.insert(start.end(), macDigest.begin(), macDigest.end());
    start.insert(start.end(), IdentityWire::magic.begin(), IdentityWire::magic.end());
    start.push_back(IdentityWire::pairingVersion);
    if (context.size() != start.size() + 163) return false;
    if (!std::equal(start.begin(), start.end(), context.begin())) return false;
    const auto mode = context[start.size()];
    if (mode < 1 || mode > 3) return false;
    if (!crypto::hmacSha256Valid(token_.view(), context, proof)) return false;
    consumed_ = true;
    return true;
}

}  // namespace tandril
