// Control frames as the receive loop reads them. The first byte picks the shape: raw socket bytes
// (framing and packet checks), or a genuinely sealed plaintext (JSON and "type" checks).
#include <sys/socket.h>
#include <unistd.h>

#include "control-link/ConnectionError.h"
#include "control-link/ControlChannel.h"
#include "control-link/ControlCipher.h"
#include "platform/crypto/Crypto.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 60'000) return 0;
    const Bytes secret(32, 0x44);
    ByteView body(data + 1, size - 1);

    try {
        ControlCipher cipher(secret, 0);
        cipher.open(body);
    } catch (const ConnectionError&) {
    } catch (const crypto::CryptoError&) {
    }

    Bytes wire;
    if (data[0] & 1) {
        ControlCipher device(secret, 0);
        Bytes packet = device.seal(body);
        const std::uint32_t n = static_cast<std::uint32_t>(packet.size());
        wire = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                static_cast<std::uint8_t>(n)};
        wire.insert(wire.end(), packet.begin(), packet.end());
    } else {
        wire.assign(body.begin(), body.end());
    }

    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
    int buffer = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    std::size_t sent = 0;
    while (sent < wire.size()) {
        ssize_t n = ::send(fds[1], wire.data() + sent, wire.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::close(fds[1]);
    auto channel = ControlChannel::create(fds[0], std::string(64, 'f'), secret);
    try {
        for (;;) channel->receiveEnvelope();
    } catch (const ConnectionError&) {
    } catch (const crypto::CryptoError&) {
    }
    channel->finish();
    return 0;
}
