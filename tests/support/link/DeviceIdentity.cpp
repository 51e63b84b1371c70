#include "support/link/DeviceIdentity.h"

#include "secure-frame/LinkLabels.h"

namespace tandril::test {

namespace {

Bytes labelled(std::string_view role, ByteView data) {
    std::string prefix(LinkLabels::identityPrefix);
    prefix += role;
    Bytes out(prefix.begin(), prefix.end());
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::string hexDigest(ByteView data) { return toHex(crypto::sha256(data)); }

}  // namespace

DeviceIdentity::DeviceIdentity() : key_(crypto::P256SigningKey::generate()) {}
DeviceIdentity::DeviceIdentity(crypto::P256SigningKey key) : key_(std::move(key)) {}
Bytes DeviceIdentity::publicKey() const { return key_.publicKey().x963Representation(); }
std::string DeviceIdentity::fingerprint() const { return hexDigest(publicKey()); }

DeviceIdentityHandshake::DeviceIdentityHandshake(const DeviceIdentity& device, std::uint8_t version, std::uint8_t mode)
    : device_(&device), ephemeral_(crypto::P256KeyAgreementKey::generate()) {
    const Bytes nonce = crypto::randomBytes(32);
    const Bytes key = device.publicKey();
    const Bytes agreement = ephemeral_.publicKey().x963Representation();
    hello_.reserve(38 + nonce.size() + key.size() + agreement.size());
    hello_.assign({'Q', 'V', 'C', '1', version, mode});
    hello_.resize(38, 0);
    hello_.insert(hello_.end(), nonce.begin(), nonce.end());
    hello_.insert(hello_.end(), key.begin(), key.end());
    hello_.insert(hello_.end(), agreement.begin(), agreement.end());
}

DeviceIdentityHandshake DeviceIdentityHandshake::link(const DeviceIdentity& device, std::uint8_t mode) {
    return DeviceIdentityHandshake(device, 1, mode);
}

Bytes DeviceIdentityHandshake::pairingContext(ByteView hello, const std::string& macFingerprint) {
    Bytes context(LinkLabels::pairingDomain.begin(), LinkLabels::pairingDomain.end());
    Bytes mac;
    fromHex(macFingerprint, mac);
    context.insert(context.end(), mac.begin(), mac.end());
    context.insert(context.end(), hello.begin(), hello.begin() + 6);
    context.insert(context.end(), hello.begin() + 38, hello.end());
    return context;
}

DeviceIdentityHandshake DeviceIdentityHandshake::pairing(const DeviceIdentity& device, const std::string& macFingerprint,
                                                         ByteView token, std::uint8_t mode) {
    DeviceIdentityHandshake handshake(device, 2, mode);
    crypto::Digest proof = crypto::hmacSha256(token, pairingContext(handshake.hello_, macFingerprint));
    std::copy(proof.begin(), proof.end(), handshake.hello_.begin() + 6);
    return handshake;
}

std::optional<Bytes> DeviceIdentityHandshake::acceptResponse(ByteView response) {
    if (response.size() < 164) return std::nullopt;
    const std::size_t n = static_cast<std::size_t>(response[162]) * 256 + response[163];
    if (response.size() != 164 + n) return std::nullopt;
    auto macKey = crypto::P256PublicKey::fromX963(response.first(65));
    auto macEphemeral = crypto::P256PublicKey::fromX963(response.subspan(65, 65));
    if (!macKey || !macEphemeral) return std::nullopt;
    transcript_ = hello_;
    transcript_.insert(transcript_.end(), response.begin(), response.begin() + 162);
    if (!macKey->isValidSignature(response.subspan(164), labelled(LinkLabels::identityServerSignature, transcript_)))
        return std::nullopt;
    macFingerprint_ = hexDigest(response.first(65));

    crypto::SecretBytes shared = ephemeral_.sharedSecret(*macEphemeral);
    crypto::Digest salt = crypto::sha256(transcript_);
    std::string info(LinkLabels::identityPrefix);
    info += LinkLabels::identitySecret;
    info.push_back(static_cast<char>(hello_[5]));
    secret_ = crypto::hkdfSha256(shared.view(), salt, asBytes(info), 32);

    Bytes der = device_->key().signature(labelled(LinkLabels::identityClientSignature, transcript_));
    Bytes finish = {static_cast<std::uint8_t>(der.size() >> 8), static_cast<std::uint8_t>(der.size() & 0xff)};
    finish.insert(finish.end(), der.begin(), der.end());
    return finish;
}

DeviceIdentityHandshake::Verdict DeviceIdentityHandshake::verdict(ByteView acknowledgement) const {
    const std::pair<std::string_view, Verdict> roles[] = {
        {LinkLabels::identityAccepted, Verdict::accepted},
        {LinkLabels::identityPairingDeclined, Verdict::pairingDeclined},
        {LinkLabels::identityPairingExpired, Verdict::pairingExpired},
        {LinkLabels::identityPairingFailed, Verdict::pairingFailed},
        {LinkLabels::identityUnknownPeer, Verdict::unknownPeer},
        {LinkLabels::identityPaused, Verdict::paused},
    };
    for (const auto& [role, verdict] : roles)
        if (crypto::hmacSha256Valid(secret_.view(), labelled(role, transcript_), acknowledgement)) return verdict;
    return Verdict::unrecognised;
}

DeviceIdentityHandshake::Outcome DeviceIdentityHandshake::run(const net::Fd& socket, Seconds deadline, Seconds answerDelay) {
    Outcome outcome;
    if (net::writeAll(socket, hello_, deadline) != net::IoStatus::ok) return outcome;
    Bytes response(164);
    if (net::readExact(socket, response, deadline) != net::IoStatus::ok) return outcome;
    const std::size_t n = static_cast<std::size_t>(response[162]) * 256 + response[163];
    response.resize(164 + n);
    if (net::readExact(socket, MutableByteView(response).subspan(164), deadline) != net::IoStatus::ok) return outcome;
    auto finish = acceptResponse(response);
    if (!finish) return outcome;
    outcome.responseValid = true;
    if (answerDelay > 0 && net::waitReadable(socket.get(), uptimeNow() + answerDelay) != net::PollResult::timedOut)
        return outcome;
    if (net::writeAll(socket, *finish, deadline) != net::IoStatus::ok) return outcome;
    Bytes ack(32);
    if (net::readExact(socket, ack, deadline) != net::IoStatus::ok) return outcome;
    outcome.verdict = verdict(ack);
    return outcome;
}

}  // namespace tandril::test
