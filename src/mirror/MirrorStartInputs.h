#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/dispatch/Clock.h"
#include "secure-frame/PairingSecret.h"

// What the app hands the helper at start: the session secret on standard input and the listening
// port in CORVANE_PORT.
namespace tandril::mirror {

class MirrorSecretInputError : public std::runtime_error {
public:
    MirrorSecretInputError() : std::runtime_error("invalid secret input") {}
};

inline constexpr double mirrorSecretDeadline = 10.0;

// Exactly 32 bytes and then end of file within 10 seconds; a 33rd byte fails at once. Every buffer
// holding secret bytes is wiped on the way out. Blocks the calling thread.
PairingSecret readMirrorSecret(int fd, Clock& clock = systemClock());

class MirrorPortError : public std::runtime_error {
public:
    MirrorPortError();
    static constexpr const char* domain = "MirrorPort";
    static constexpr int code = 1;
};

inline constexpr std::uint16_t mirrorDefaultPort = 47688;

// Unset: 47688. Otherwise decimal digits only, 0 or 1024 to 65535; throws MirrorPortError.
std::uint16_t mirrorListenerPort(const std::optional<std::string>& value);

}  // namespace tandril::mirror
