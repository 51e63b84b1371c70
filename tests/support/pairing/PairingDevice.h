#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Socket.h"

// The device's side of pairing and linking: reads the Mac's pairing code, runs the identity
// handshake as the client (hello version 2 with the invitation proof, or version 1 as a trusted
// device) and tells which answer the Mac gave.
namespace tandril::support {

struct PairingCode {
    std::string fingerprint;
    Bytes token;
    std::string networks;  // the "net" value, or empty
};
// Parses "corvane://pair?v=2&fp=...&token=...[&net=...]"; none for anything else.
std::optional<PairingCode> parsePairingCode(const std::string& text);

enum class MacAnswer { accepted, declined, expired, failed, unknownPeer, paused, closedWithoutAnswer, badServer };
const char* describe(MacAnswer answer);

class PairingDevice {
public:
    explicit PairingDevice(crypto::P256SigningKey signingKey = crypto::P256SigningKey::generate());

    std::string fingerprint() const;
    const crypto::P256SigningKey& signingKey() const { return signingKey_; }

    struct Outcome {
        MacAnswer answer = MacAnswer::closedWithoutAnswer;
        crypto::SecretBytes secret;  // set when accepted
        net::Fd socket;              // kept open when accepted, for the control channel
    };

    // Pairs with `code` (a version-2 hello) over 127.0.0.1:`port`. `proofToken` replaces the
    // code's token when given, to send a wrong proof. `expectedMac` pins the Mac's fingerprint.
    Outcome pair(std::uint16_t port, const PairingCode& code, std::uint8_t mode = 1,
                 std::optional<Bytes> proofToken = std::nullopt, double answerWait = 30.0);
    // Links as an already trusted device (a version-1 hello with a zero proof).
    Outcome link(std::uint16_t port, const std::string& expectedMac, std::uint8_t mode = 1, double answerWait = 10.0);
    // Starts a pairing and hangs up once the Mac has answered the hello, before its verdict.
    void pairAndHangUp(std::uint16_t port, const PairingCode& code, double holdSeconds);

private:
    Outcome run(std::uint16_t port, std::uint8_t version, std::uint8_t mode, const std::string& expectedMac,
                const std::optional<Bytes>& token, double answerWait, double hangUpAfter);

    crypto::P256SigningKey signingKey_;
};

}  // namespace tandril::support
