#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

// Which side of the link sent a camera control message.
enum class CameraControlRole { mac, android };
std::optional<CameraControlRole> cameraControlRoleFromRaw(std::string_view text);
std::string_view rawValue(CameraControlRole role);

// The camera control reader's refusals; what() is the case name, which is what callers log.
class CameraControlError : public std::runtime_error {
public:
    enum class Case { invalidJSON, notCamera, invalid, unsupportedCapability };
    explicit CameraControlError(Case which);
    Case which() const { return which_; }

private:
    Case which_;
};

// The states a camera-status message carries, in their wire order.
enum class CameraControlState { awaitingConsent, connecting, readyToStart, capturing, framesSubmitted, stopped, error };
std::optional<CameraControlState> cameraControlStateFromRaw(std::string_view text);
std::string_view rawValue(CameraControlState state);
bool terminal(CameraControlState state);
// Whether `role` may report `state`: the phone's own states come only from the phone, the
// computer's only from the computer.
bool permits(CameraControlState state, CameraControlRole role);

// The identity of one camera session; the computer makes it, the phone answers under it.
class CameraControlBinding {
public:
    // Throws CameraControlError invalid for an all-zero identifier or generation 0.
    CameraControlBinding(Uuid requestID, Uuid sessionID, std::uint32_t generation);
    const Uuid& requestID() const { return requestID_; }
    const Uuid& sessionID() const { return sessionID_; }
    std::uint32_t generation() const { return generation_; }
    // "requestId", "sessionId" (lower-case text) and "generation".
    nlohmann::json json() const;
    // The session identifier's own 16 bytes: the media packets' session identity.
    Bytes sessionBytes() const { return Bytes(sessionID_.bytes.begin(), sessionID_.bytes.end()); }
    bool operator==(const CameraControlBinding&) const = default;

private:
    Uuid requestID_;
    Uuid sessionID_;
    std::uint32_t generation_;
};

// One camera control message.
struct CameraControlMessage {
    struct Capabilities {
        std::optional<std::int64_t> revision;
        bool operator==(const Capabilities&) const = default;
    };
    struct Prepare {
        CameraControlBinding binding;
        bool operator==(const Prepare&) const = default;
    };
    struct Ready {
        CameraControlBinding binding;
        bool operator==(const Ready&) const = default;
    };
    struct Start {
        CameraControlBinding binding;
        std::uint16_t port = 0;
        crypto::SecretBytes secret;
        bool operator==(const Start&) const = default;
    };
    struct Status {
        CameraControlBinding binding;
        CameraControlState state = CameraControlState::connecting;
        std::uint8_t code = 0;
        bool operator==(const Status&) const = default;
    };
    struct Cancel {
        CameraControlBinding binding;
        std::uint8_t reason = 0;
        bool operator==(const Cancel&) const = default;
    };
    struct SwitchCamera {
        CameraControlBinding binding;
        bool operator==(const SwitchCamera&) const = default;
    };
    using Body = std::variant<Capabilities, Prepare, Ready, Start, Status, Cancel, SwitchCamera>;

    Body body;

    // Absent for capabilities only.
    std::optional<CameraControlBinding> binding() const;
    // The object the control channel sends; checks nothing.
    nlohmann::json json() const;
    // Compact JSON with sorted keys, after the message read back as sent by `sender`; throws the
    // reader's CameraControlError.
    Bytes encoded(CameraControlRole sender) const;
    bool operator==(const CameraControlMessage&) const = default;
};

// The strict reader of camera control messages.
namespace CameraControlCodec {

inline constexpr std::size_t maximumBytes = 2048;

// One value of a flat object: a text or an unsigned integer.
using Value = std::variant<std::string, std::uint64_t>;

CameraControlMessage decode(ByteView bytes, CameraControlRole sender);
// The same rules for an object already in memory, serialised compactly for the size bound.
CameraControlMessage decodeObject(const nlohmann::json& object, CameraControlRole sender);

// The only identifier form the messages take: 36 characters, lower case; throws invalid.
Uuid canonicalUUID(std::string_view text);

// A cursor over exactly one flat JSON object of texts and unsigned integers; refuses duplicate
// keys, nesting, signs, fractions and anything after the closing brace with invalid.
class FlatObjectReader {
public:
    explicit FlatObjectReader(ByteView bytes, std::size_t index = 0) : bytes_(bytes), index_(index) {}
    std::map<std::string, Value> read();

private:
    void whitespace();
    void consume(std::uint8_t byte);
    std::string string();

    ByteView bytes_;
    std::size_t index_;
};

}  // namespace CameraControlCodec

}  // namespace tandril
