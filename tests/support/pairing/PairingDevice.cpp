#include "support/pairing/PairingDevice.h"

#include <chrono>
#include <thread>

#include "control-link/IdentityWire.h"
#include "secure-frame/LinkLabels.h"

namespace tandril::support {
namespace {

std::optional<std::string> queryValue(const std::string& query, const std::string& key) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const auto end = query.find('&', start);
        const auto item = query.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (item.rfind(key + "=", 0) == 0) return item.substr(key.size() + 1);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

Bytes concat(ByteView a, ByteView b) {
    Bytes out(a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

}  // namespace

std::optional<PairingCode> parsePairingCode(const std::string& text) {
    const std::string prefix = "corvane://pair?";
    if (text.rfind(prefix, 0) != 0) return std::nullopt;
    const auto query = text.substr(prefix.size());
    if (queryValue(query, "v") != "2") return std::nullopt;
    PairingCode code;
    const auto fp = queryValue(query, "fp");
    const auto token = queryValue(query, "token");
    if (!fp || !token || !IdentityWire::isFingerprint(*fp) || !fromHex(*token, code.token) || code.token.size() != 32) {
        return std::nullopt;
    }
    code.fingerprint = *fp;
    code.networks = queryValue(query, "net").value_or("");
    return code;
}

const char* describe(MacAnswer answer) {
    switch (answer) {
    case MacAnswer::accepted: return "accepted";
    case MacAnswer::declined: return "declined";
    case MacAnswer::expired: return "expired";
    case MacAnswer::failed: return "failed";
    case MacAnswer::unknownPeer: return "unknown-peer";
    case MacAnswer::paused: return "paused";
    case MacAnswer::closedWithoutAnswer: return "closed";
    case MacAnswer::badServer: return "bad-server";
    }
    return "?";
}

PairingDevice::PairingDevice(crypto::P256SigningKey signingKey) : signingKey_(std::move(signingKey)) {}

std::string PairingDevice::fingerprint() const { return IdentityWire::fingerprint(signingKey_.publicKey().x963Representation()); }

PairingDevice::Outcome PairingDevice::pair(std::uint16_t port, const PairingCode& code, std::uint8_t mode,
                                           std::optional<Bytes> proofToken, double answerWait) {
    return run(port, 2, mode, code.fingerprint, proofToken ? proofToken : std::optional<Bytes>(code.token), answerWait, -1);
}

PairingDevice::Outcome PairingDevice::link(std::uint16_t port, const std::string& expectedMac, std::uint8_t mode, double answerWait) {
    return run(port, 1, mode, expectedMac, std::nullopt, answerWait, -1);
}

void PairingDevice::pairAndHangUp(std::uint16_t port, const PairingCode& code, double holdSeconds) {
    (void)run(port, 2, 1, code.fingerprint, code.token, holdSeconds + 5, holdSeconds);
}

PairingDevice::Outcome PairingDevice::run(std::uint16_t port, std::uint8_t version, std::uint8_t mode,
                                          const std::string& expectedMac, const std::optional<Bytes>& token,
                                          double answerWait, double hangUpAfter) {
    Outcome outcome;
    const auto ephemeral = crypto::P256KeyAgreementKey::generate();
    Bytes hello;
    hello.insert(hello.end(), IdentityWire::magic.begin(), IdentityWire::magic.end());
    hello.push_back(version);
    hello.push_back(mode);
    hello.resize(38, 0);  // the proof field, filled below for a pairing request
    const auto nonce = crypto::randomBytes(32);
    hello.insert(hello.end(), nonce.begin(), nonce.end());
    const auto signingPoint = signingKey_.publicKey().x963Representation();
    const auto ephemeralPoint = ephemeral.publicKey().x963Representation();
    hello.insert(hello.end(), signingPoint.begin(), signingPoint.end());
    hello.insert(hello.end(), ephemeralPoint.begin(), ephemeralPoint.end());
    if (version == 2 && token) {
        const auto context = IdentityWire::pairingContext(hello, expectedMac);
        const auto proof = IdentityWire::pairingProof(*token, context);
        std::copy(proof.begin(), proof.end(), hello.begin() + 6);
    }

    net::Fd socket = net::connectTcp("127.0.0.1", port, 5.0);
    const Seconds deadline = uptimeNow() + 10.0;
    if (net::writeAll(socket, hello, deadline) != net::IoStatus::ok) return outcome;
    Bytes response(IdentityWire::responseFixedLength + 2);
    if (net::readExact(socket, response, deadline) != net::IoStatus::ok) return outcome;
    const std::size_t n = static_cast<std::size_t>(response[162]) * 256 + response[163];
    if (n < 8 || n > 72) {
        outcome.answer = MacAnswer::badServer;
        return outcome;
    }
    Bytes der(n);
    if (net::readExact(socket, der, deadline) != net::IoStatus::ok) return outcome;

    const ByteView macPoint(response.data(), 65);
    const ByteView macEphemeral(response.data() + 65, 65);
    Bytes transcript = concat(hello, ByteView(response.data(), IdentityWire::responseFixedLength));
    const auto macKey = crypto::P256PublicKey::fromX963(macPoint);
    if (!macKey || IdentityWire::fingerprint(macPoint) != expectedMac ||
        !macKey->isValidSignature(der, concat(IdentityWire::label(LinkLabels::identityServerSignature), transcript))) {
        outcome.answer = MacAnswer::badServer;
        return outcome;
    }
    const auto signature = signingKey_.signature(concat(IdentityWire::label(LinkLabels::identityClientSignature), transcript));
    if (net::writeAll(socket, IdentityWire::encodeSignature(signature), deadline) != net::IoStatus::ok) return outcome;

    const auto peerEphemeral = crypto::P256PublicKey::fromX963(macEphemeral);
    if (!peerEphemeral) {
        outcome.answer = MacAnswer::badServer;
        return outcome;
    }
    const auto shared = ephemeral.sharedSecret(*peerEphemeral);
    const auto salt = crypto::sha256(transcript);
    Bytes info = IdentityWire::label(LinkLabels::identitySecret);
    info.push_back(mode);
    auto secret = crypto::hkdfSha256(shared.view(), salt, info, 32);

    if (hangUpAfter >= 0) {
        std::this_thread::sleep_for(std::chrono::duration<double>(hangUpAfter));
        return outcome;  // the socket closes here
    }
    Bytes ack(32);
    if (net::readExact(socket, ack, uptimeNow() + answerWait) != net::IoStatus::ok) return outcome;
    const std::pair<std::string_view, MacAnswer> roles[] = {
        {LinkLabels::identityAccepted, MacAnswer::accepted},
        {LinkLabels::identityPairingDeclined, MacAnswer::declined},
        {LinkLabels::identityPairingExpired, MacAnswer::expired},
        {LinkLabels::identityPairingFailed, MacAnswer::failed},
        {LinkLabels::identityUnknownPeer, MacAnswer::unknownPeer},
        {LinkLabels::identityPaused, MacAnswer::paused},
    };
    outcome.answer = MacAnswer::badServer;
    for (const auto& [role, answer] : roles) {
        if (crypto::hmacSha256Valid(secret.view(), concat(IdentityWire::label(role), transcript), ack)) {
            outcome.answer = answer;
            break;
        }
    }
    if (outcome.answer == MacAnswer::accepted) {
        outcome.secret = std::move(secret);
        outcome.socket = std::move(socket);
    }
    return outcome;
}

}  // namespace tandril::support
