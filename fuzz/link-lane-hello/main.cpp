// The lane hellos from both ends: a client hello and finish as the Mac reads them, and a server
// hello as the device reads it.
#include <algorithm>
#include <cstdlib>

#include "secure-frame/Handshake.h"
#include "secure-frame/SecureWire.h"
#include "support/link/DeviceLane.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteView input(data, size);
    const Bytes secret(32, 0x22);

    // Mac side: the first 38 bytes are the client hello, the rest the client finish.
    if (size >= SecureWire::clientHelloLength && std::equal(input.begin(), input.begin() + 4, SecureWire::magic.begin()) &&
        input[4] == SecureWire::version && input[5] == 1) {
        Handshake handshake(PairingSecret(secret), CorvaneMode::mirror, input.subspan(6, 32), Bytes(32, 3));
        if (handshake.serverHello().size() != SecureWire::serverHelloLength) std::abort();
        if (handshake.verifyClientProof(input.subspan(38))) {
            // Only the genuine proof may verify.
            auto proof = handshake.clientProof();
            if (!std::equal(proof.begin(), proof.end(), input.begin() + 38, input.end())) std::abort();
        }
    }

    // Device side: the input as a server hello.
    test::DeviceLaneClient client(secret, 1);
    (void)client.acceptServerHello(input);
    return 0;
}
