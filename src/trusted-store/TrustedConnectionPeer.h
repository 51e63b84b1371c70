#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"

namespace tandril {

// The stored form of a trusted device.
struct TrustedConnectionPeer {
    std::string fingerprint;
    std::string displayName;
    std::set<std::uint8_t> modes;
    std::optional<std::string> netBirdDNS;
    std::optional<bool> paused;
    std::optional<std::string> deviceKey;
    std::optional<std::string> ownName;

    bool isPaused() const { return paused.value_or(false); }
    bool operator==(const TrustedConnectionPeer&) const = default;
};

// A stored item that cannot be decoded (the peer list JSON), raised by the reader and passed on
// unchanged by the store: such an item is reported, never reset.
class PeerListDecodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The peer list as stored: one compact JSON array of objects.
namespace PeerListCodec {
Bytes encode(const std::vector<TrustedConnectionPeer>& peers);
// Throws PeerListDecodingError for anything but an array of well-formed peer objects.
std::vector<TrustedConnectionPeer> decode(ByteView data);
}  // namespace PeerListCodec

}  // namespace tandril
