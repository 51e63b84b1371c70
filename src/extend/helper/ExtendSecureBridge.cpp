#include "extend/helper/ExtendSecureBridge.h"

#include <algorithm>
#include <array>

#include "platform/net/Socket.h"
#include "secure-frame/SecureProtocolError.h"
#include "secure-frame/SecureWire.h"

namespace tandril::extend {

std::unique_ptr<ExtendSecureBridge> ExtendSecureBridge::authenticate(int fd, ByteView secret, Seconds ioTimeout) {
    if (secret.size() != PairingSecret::length) return nullptr;
    try {
        PairingSecret pairing(secret);
        std::array<std::uint8_t, 38> hello{};
        if (net::readExact(fd, hello, uptimeNow() + ioTimeout) != net::IoStatus::ok) return nullptr;
        const auto& magic = SecureWire::magic;
        if (!std::equal(magic.begin(), magic.end(), hello.begin()) || hello[4] != SecureWire::version ||
            hello[5] != static_cast<std::uint8_t>(CorvaneMode::extend))
            return nullptr;
        const auto serverNonce = Handshake::randomNonce();
        Handshake handshake(std::move(pairing), CorvaneMode::extend, ByteView(hello).subspan(6), serverNonce);
        if (net::writeAll(fd, handshake.serverHello(), uptimeNow() + ioTimeout) != net::IoStatus::ok) return nullptr;
        std::array<std::uint8_t, 32> proof{};
        if (net::readExact(fd, proof, uptimeNow() + ioTimeout) != net::IoStatus::ok) return nullptr;
        if (!handshake.verifyClientProof(proof)) return nullptr;
        return std::make_unique<ExtendSecureBridge>(handshake);
    } catch (const std::exception&) {
        return nullptr;  // the random generator or the key derivation failed
    }
}

std::optional<Bytes> ExtendSecureBridge::seal(ByteView plaintext) {
    try {
        return outbound_.seal(plaintext);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Bytes> ExtendSecureBridge::open(ByteView frame) {
    try {
        return inbound_.open(frame);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace tandril::extend
