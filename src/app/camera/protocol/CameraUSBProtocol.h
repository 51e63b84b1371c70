#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <variant>

#include "CameraControlCodec.h"
#include "CameraPacketCodec.h"

namespace tandril {

// The refusals of the cable camera lane's records, bootstrap, deadlines and writer mailbox;
// what() is the case name. The packet and message codecs' own errors pass through unchanged.
class CameraUSBError : public std::runtime_error {
public:
    enum class Case { invalid, closed, overflow };
    explicit CameraUSBError(Case which);
    Case which() const { return which_; }

private:
    Case which_;
};

// What one record of a cable camera lane carries.
struct CameraUSBRecord {
    std::variant<CameraControlMessage, CameraPacket> content;
    bool isMedia() const { return content.index() == 1; }
    // The envelope (kind byte and payload) as `sender` would write it, after it read back as
    // coming from that side; throws.
    Bytes encoded(CameraControlRole sender) const;
};

// The session secret and binding the phone needs to open a cable camera lane.
struct CameraUSBBootstrap {
    crypto::SecretBytes secret;
    CameraControlBinding binding;
    // Secret, JSON length, binding JSON; throws CameraUSBError invalid for a secret that is not 32
    // bytes or is all zero, and whatever the reader refuses.
    crypto::SecretBytes encoded() const;
};

namespace CameraUSBProtocol {

inline constexpr std::array<std::uint8_t, 8> marker{'Q', 'V', 'U', 'C', 'A', 'M', '0', '1'};
inline constexpr std::array<std::uint8_t, 8> ready{'Q', 'V', 'C', 'R', 'E', 'A', 'D', 'Y'};
inline constexpr std::size_t maximumBootstrapBytes = 2048;
inline constexpr std::size_t maximumControlBody = 2076;
inline constexpr std::size_t maximumMediaBody = 2'097'180;
inline constexpr std::int64_t cameraRevision = 3;
inline constexpr double preparationSeconds = 120;
inline constexpr double bridgeSeconds = 250;
inline constexpr double connectSeconds = 5;
inline constexpr double authenticationSeconds = 10;
inline constexpr double statusInterval = 2;
inline constexpr double peerStatusSeconds = 6;
inline constexpr double frameSeconds = 5;
inline constexpr double writeSeconds = 0.5;

CameraUSBBootstrap decodeBootstrap(ByteView bytes);
// The JSON length a bootstrap's first 36 bytes announce; throws invalid.
std::size_t bootstrapJSONLength(ByteView prefix);
CameraControlBinding decodeBootstrapJSON(ByteView json);
// Holds a secure frame's announced length to what `sender` may send, before any of it is read.
void validateEncryptedBodyLength(std::uint64_t length, CameraControlRole sender);
CameraUSBRecord decodeEnvelope(ByteView envelope, CameraControlRole sender);

}  // namespace CameraUSBProtocol

enum class CameraUSBDisposition { accepted, ignored };

// The order of one cable camera session's records in both directions: each side's capabilities
// first, media and live states only once both have spoken, records of other sessions ignored, a
// cancel, a final status or the media's end closing it. Any refusal closes it for good.
class CameraUSBRecordOrder {
public:
    // Throws CameraWireError "session identity" for a binding that cannot name a media session.
    explicit CameraUSBRecordOrder(CameraControlBinding binding);

    CameraUSBDisposition observe(ByteView envelope, CameraControlRole from);
    void close();

    const CameraControlBinding& binding() const { return binding_; }
    bool closed() const { return closed_; }
    bool capabilitiesExchanged() const { return !closed_ && macCapabilities_ && androidCapabilities_; }
    std::optional<std::int64_t> revision(CameraControlRole side) const {
        return side == CameraControlRole::mac ? macRevision_ : androidRevision_;
    }

private:
    CameraUSBDisposition admit(ByteView envelope, CameraControlRole from);

    CameraControlBinding binding_;
    CameraPacketSequence media_;
    bool macCapabilities_ = false;
    bool androidCapabilities_ = false;
    std::optional<std::int64_t> macRevision_;
    std::optional<std::int64_t> androidRevision_;
    bool closed_ = false;
};

}  // namespace tandril
