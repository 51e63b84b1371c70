#pragma once
#include <array>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "session-causes/SessionCause.h"

namespace tandril {

// Why one side ends a network control link, said in "link-closing" just before closing.
enum class LinkClosing {
    macAsleep,
    macQuit,
    macUpdating,
    pausedOnMac,
    forgottenOnMac,
    forgottenOnAndroid,
    disconnectedOnAndroid,
    otherMac,
};

namespace LinkClosingWire {

inline constexpr std::string_view type = "link-closing";
inline constexpr std::string_view capabilities = "link-capabilities";
inline constexpr int version = 1;

const std::array<LinkClosing, 8>& allCases();
std::string_view rawValue(LinkClosing reason);
std::optional<LinkClosing> fromRaw(std::string_view raw);
SessionCause cause(LinkClosing reason);
// The closing message, ready for the control channel.
nlohmann::json message(LinkClosing reason);
// The reason of a received closing message; none for anything not exactly that message.
std::optional<LinkClosing> decode(const nlohmann::json& message);
bool isCapabilities(const nlohmann::json& message);
nlohmann::json capabilitiesMessage();

}  // namespace LinkClosingWire
}  // namespace tandril
