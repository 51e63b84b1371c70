// The identity handshake as the Mac reads it: a 200-byte hello, then a finish.
#include "control-link/ConnectionError.h"
#include "control-link/IdentityServerHandshake.h"
#include "control-link/IdentityWire.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const crypto::P256SigningKey mac = crypto::P256SigningKey::generate();
    ByteView input(data, size);
    ByteView hello = input.first(std::min<std::size_t>(size, 200));
    try {
        (void)IdentityWire::signature(input);
    } catch (const ConnectionError&) {
    }
    try {
        IdentityServerHandshake handshake(hello, mac);
        handshake.finish(input.subspan(hello.size()), [](auto&&...) { return true; });
    } catch (const ConnectionError&) {
    } catch (const crypto::CryptoError&) {
    }
    return 0;
}
