#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"

// The "mic-" messages of the control channel: the builders of what the Mac sends, the strict
// readers of what the phone sends, and the values the microphone parts speak in.
namespace tandril::PhoneMicWire {

inline constexpr int version = 1;
inline constexpr std::string_view capabilities = "mic-capabilities";
inline constexpr std::string_view start = "mic-start";
inline constexpr std::string_view stop = "mic-stop";
inline constexpr std::string_view switchType = "mic-switch";
inline constexpr std::string_view state = "mic-state";
// Largest plaintext of one sealed microphone frame: 4,800 samples of 2 bytes and the 10-byte head.
inline constexpr std::size_t maximumPlaintext = 9610;

enum class Permission { granted, ask, blocked };
enum class Reason { off, needsPermission, needsPhone, busy, failed };

std::optional<Permission> permissionFrom(std::string_view wire);
std::string_view wire(Permission permission);
std::optional<Reason> reasonFrom(std::string_view wire);
std::string_view wire(Reason reason);

struct Peer {
    bool switchOn = false;
    Permission permission = Permission::ask;
    bool ready = false;
    bool shownOn() const { return switchOn && permission == Permission::granted; }
    bool operator==(const Peer&) const = default;
};

struct State {
    std::string requestID;
    std::string state;  // "live", "silenced", "stopped" or "refused"
    std::optional<Reason> reason;
    bool operator==(const State&) const = default;
};

nlohmann::json macCapabilities();
// The secret goes as standard Base64 with padding.
nlohmann::json startMessage(const std::string& requestID, std::uint16_t port, ByteView secret);
nlohmann::json stopMessage(const std::string& requestID);
nlohmann::json switchMessage(bool on);

// All or nothing; never throw.
std::optional<Peer> parsePeer(const nlohmann::json& message);
std::optional<State> parseState(const nlohmann::json& message);

}  // namespace tandril::PhoneMicWire
