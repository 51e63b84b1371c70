#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "platform/common/Bytes.h"

namespace tandril {

// The facts that bind one loopback cable control route: its route token (the connection's first 32
// bytes), the devices that may authenticate over it, and, once one has, the fingerprint it belongs
// to. Retired for good by invalidate() or by a trust set without the bound device. Thread-safe.
class USBControlRouteBinding {
public:
    // Preconditions (checked; a violation stops the program): deviceID is 32 lower-case hex
    // characters, the token 32 bytes not all zero, each fingerprint 64 lower-case hex characters.
    USBControlRouteBinding(std::string deviceID, std::string generation, std::set<std::string> trustedFingerprints,
                           ByteView token);
    USBControlRouteBinding(std::string deviceID, std::string generation, const std::string& expectedFingerprint,
                           ByteView token);
    ~USBControlRouteBinding();
    USBControlRouteBinding(const USBControlRouteBinding&) = delete;
    USBControlRouteBinding& operator=(const USBControlRouteBinding&) = delete;

    const std::string& deviceID() const { return deviceID_; }
    const std::string& generation() const { return generation_; }

    bool acceptsPreamble(ByteView bytes) const;
    bool admit(const std::string& fingerprint);
    bool allowsCandidate(const std::string& fingerprint) const;
    bool permits(const std::string& fingerprint) const;
    void addTrusted(const std::string& fingerprint);
    void replaceTrustedFingerprints(std::set<std::string> fingerprints);
    std::optional<std::string> authenticatedFingerprint() const;
    bool matches(const std::string& deviceID, const std::string& generation, const std::string& fingerprint) const;
    void invalidate();

    // All 32 positions are always visited.
    static bool constantTimeEqual(ByteView a, ByteView b);

private:
    void retireLocked();
    bool matchesLocked(const std::string& deviceID, const std::string& generation, const std::string& fingerprint) const;

    const std::string deviceID_;
    const std::string generation_;
    mutable std::mutex lock_;
    std::array<std::uint8_t, 32> token_{};
    std::set<std::string> trustedFingerprints_;
    bool active_ = true;
    std::optional<std::string> bound_;
};

}  // namespace tandril
