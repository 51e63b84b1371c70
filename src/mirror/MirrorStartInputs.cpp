#include "mirror/MirrorStartInputs.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>

#include "platform/crypto/Crypto.h"

namespace tandril::mirror {

namespace {

constexpr std::size_t secretLength = 32;
constexpr std::size_t largestRead = secretLength + 1;

// Wipes the intake buffer on every way out.
struct WipedBuffer {
    std::array<std::uint8_t, largestRead> bytes{};
    std::size_t length = 0;
    ~WipedBuffer() { crypto::wipe(bytes); }
};

}  // namespace

PairingSecret readMirrorSecret(int fd, Clock& clock) {
    WipedBuffer buffer;
    const double deadline = clock.now() + mirrorSecretDeadline;
    for (;;) {
        if (buffer.length > secretLength) throw MirrorSecretInputError();
        const double remaining = deadline - clock.now();
        if (!(remaining > 0)) throw MirrorSecretInputError();
        pollfd entry{fd, POLLIN, 0};
        const int timeout = static_cast<int>(std::max(1.0, std::floor(remaining * 1000.0)));
        const int ready = ::poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 1) throw MirrorSecretInputError();
        const ssize_t got = ::read(fd, buffer.bytes.data() + buffer.length, largestRead - buffer.length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw MirrorSecretInputError();
        if (got == 0) {
            if (buffer.length != secretLength) throw MirrorSecretInputError();
            return PairingSecret(ByteView(buffer.bytes.data(), secretLength));
        }
        buffer.length += static_cast<std::size_t>(got);
    }
}

MirrorPortError::MirrorPortError() : std::runtime_error("CORVANE_PORT must be 0 or 1024…65535") {}

std::uint16_t mirrorListenerPort(const std::optional<std::string>& value) {
    if (!value) return mirrorDefaultPort;
    if (value->empty()) throw MirrorPortError();
    std::uint32_t number = 0;
    for (char c : *value) {
        if (c < '0' || c > '9') throw MirrorPortError();
        number = number * 10 + static_cast<std::uint32_t>(c - '0');
        if (number > 65535) throw MirrorPortError();
    }
    if (number != 0 && number < 1024) throw MirrorPortError();
    return static_cast<std::uint16_t>(number);
}

}  // namespace tandril::mirror
