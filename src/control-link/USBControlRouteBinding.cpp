#include "control-link/USBControlRouteBinding.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/crypto/Crypto.h"

namespace tandril {

namespace {

bool isLowerHex(const std::string& text, std::size_t length) {
    return text.size() == length &&
           std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void require(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "USBControlRouteBinding: %s\n", what);
    std::abort();
}

}  // namespace

USBControlRouteBinding::USBControlRouteBinding(std::string deviceID, std::string generation,
                                               std::set<std::string> trustedFingerprints, ByteView token)
    : deviceID_(std::move(deviceID)), generation_(std::move(generation)), trustedFingerprints_(std::move(trustedFingerprints)) {
    require(isLowerHex(deviceID_, 32), "device id must be 32 lower-case hex characters");
    require(token.size() == 32 && std::any_of(token.begin(), token.end(), [](std::uint8_t b) { return b != 0; }),
            "route token must be 32 bytes, not all zero");
    for (const auto& fingerprint : trustedFingerprints_)
        require(isLowerHex(fingerprint, 64), "trusted fingerprints must be 64 lower-case hex characters");
    std::copy(token.begin(), token.end(), token_.begin());
}

USBControlRouteBinding::USBControlRouteBinding(std::string deviceID, std::string generation,
                                               const std::string& expectedFingerprint, ByteView token)
    : USBControlRouteBinding(std::move(deviceID), std::move(generation), std::set<std::string>{expectedFingerprint}, token) {}

USBControlRouteBinding::~USBControlRouteBinding() { crypto::wipe(token_); }

bool USBControlRouteBinding::constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != 32 || b.size() != 32) return false;
    std::uint8_t accumulator = 0;
    for (std::size_t i = 0; i < 32; ++i) accumulator |= static_cast<std::uint8_t>(a[i] ^ b[i]);
    return accumulator == 0;
}

bool USBControlRouteBinding::acceptsPreamble(ByteView bytes) const {
    std::lock_guard lock(lock_);
    if (!active_ || bytes.size() != 32) return false;
    return constantTimeEqual(bytes, token_);
}

bool USBControlRouteBinding::admit(const std::string& fingerprint) {
    std::lock_guard lock(lock_);
    if (!active_ || bound_ || !trustedFingerprints_.count(fingerprint)) return false;
    bound_ = fingerprint;
    return true;
}

bool USBControlRouteBinding::allowsCandidate(const std::string& fingerprint) const {
    std::lock_guard lock(lock_);
    return active_ && !bound_ && trustedFingerprints_.count(fingerprint);
}

bool USBControlRouteBinding::permits(const std::string& fingerprint) const {
    std::lock_guard lock(lock_);
    return active_ && bound_ && *bound_ == fingerprint && trustedFingerprints_.count(fingerprint);
}

void USBControlRouteBinding::addTrusted(const std::string& fingerprint) {
    std::lock_guard lock(lock_);
    if (!active_ || fingerprint.size() != 64) return;
    trustedFingerprints_.insert(fingerprint);
}

void USBControlRouteBinding::replaceTrustedFingerprints(std::set<std::string> fingerprints) {
    std::lock_guard lock(lock_);
    if (!active_) return;
    trustedFingerprints_ = std::move(fingerprints);
    if (bound_ && !trustedFingerprints_.count(*bound_)) retireLocked();
}

std::optional<std::string> USBControlRouteBinding::authenticatedFingerprint() const {
    std::lock_guard lock(lock_);
    if (!active_) return std::nullopt;
    return bound_;
}

bool USBControlRouteBinding::matchesLocked(const std::string& deviceID, const std::string& generation,
                                           const std::string& fingerprint) const {
    return active_ && deviceID == deviceID_ && generation == generation_ && bound_ && *bound_ == fingerprint &&
           trustedFingerprints_.count(fingerprint);
}

bool USBControlRouteBinding::matches(const std::string& deviceID, const std::string& generation,
                                     const std::string& fingerprint) const {
    std::lock_guard lock(lock_);
    return matchesLocked(deviceID, generation, fingerprint);
}

void USBControlRouteBinding::invalidate() {
    std::lock_guard lock(lock_);
    retireLocked();
}

void USBControlRouteBinding::retireLocked() {
    active_ = false;
    bound_.reset();
    trustedFingerprints_.clear();
    crypto::wipe(token_);
}

}  // namespace tandril
