#include "control-link/IdentityWire.h"

#include <cstring>
#include <cstdlib>

#include "control-link/ConnectionError.h"
#include "secure-frame/LinkLabels.h"

namespace tandril::IdentityWire {

Bytes random(std::size_t count) {
    Bytes out(count);
    int status = crypto::randomBytes(out);
    if (status != 0) throw ConnectionError::storage(status);
    return out;
}

std::string fingerprint(ByteView key) { return toHex(crypto::sha256(key)); }

bool isFingerprint(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

crypto::Digest fingerprintBytes(std::string_view text) {
    if (!isFingerprint(text)) throw ConnectionError::malformed();
    Bytes bytes;
    if (!fromHex(text, bytes) || bytes.size() != 32) throw ConnectionError::malformed();
    crypto::Digest digest{};
    std::copy(bytes.begin(), bytes.end(), digest.begin());
    return digest;
}

Bytes label(std::string_view role) {
    // Sized once and copied by hand: GCC 12's optimiser misjudges vector::insert after construction.
    const auto prefix = LinkLabels::identityPrefix.size();
    Bytes out(prefix + role.size());
    std::memcpy(out.data(), LinkLabels::identityPrefix.data(), prefix);
    if (!role.empty()) std::memcpy(out.data() + prefix, role.data(), role.size());
    return out;
}

ByteView pairingDomain() { return asBytes(LinkLabels::pairingDomain); }

Bytes pairingContext(ByteView hello, std::string_view macFingerprint) {
    if (hello.size() != helloLength || asString(hello.first(4)) != magic || hello[4] != pairingVersion ||
        hello[5] < 1 || hello[5] > 3)
        throw ConnectionError::malformed();
    crypto::Digest mac = fingerprintBytes(macFingerprint);
    ByteView domain = pairingDomain();
    Bytes context;
    context.reserve(domain.size() + 200);
    context.insert(context.end(), domain.begin(), domain.end());
    context.insert(context.end(), mac.begin(), mac.end());
    context.insert(context.end(), hello.begin(), hello.begin() + 6);
    context.insert(context.end(), hello.begin() + 38, hello.end());
    return context;
}

crypto::Digest pairingProof(ByteView token, ByteView context) { return crypto::hmacSha256(token, context); }

Bytes encodeSignature(ByteView der) {
    if (der.size() > 255) std::abort();  // P-256 DER never exceeds 72 bytes
    Bytes out(der.size() + 2, 0);
    out[1] = static_cast<std::uint8_t>(der.size());
    if (!der.empty()) std::memcpy(out.data() + 2, der.data(), der.size());
    return out;
}

Bytes signature(ByteView field) {
    if (field.size() < 2) throw ConnectionError::malformed();
    std::size_t n = static_cast<std::size_t>(field[0]) * 256 + field[1];
    if (n < minSignatureLength || n > maxSignatureLength || field.size() != n + 2) throw ConnectionError::malformed();
    return Bytes(field.begin() + 2, field.end());
}

}  // namespace tandril::IdentityWire
