#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"

// Bytes of the identity handshake that both ends compute: labels, fingerprints, the pairing
// context and proof, and the signature field codec. Stateless; safe on any thread.
namespace tandril::IdentityWire {

inline constexpr std::string_view magic = "QVC1";
inline constexpr std::size_t helloLength = 200;
inline constexpr std::size_t responseFixedLength = 162;  // keys and Mac nonce, before the signature field
inline constexpr std::size_t ackLength = 32;
inline constexpr std::size_t minSignatureLength = 8;
inline constexpr std::size_t maxSignatureLength = 72;
inline constexpr std::uint8_t linkVersion = 1;
inline constexpr std::uint8_t pairingVersion = 2;

// `count` bytes from the secure generator; throws ConnectionError::storage with its status.
Bytes random(std::size_t count);
// 64 lower-case hex digits of the SHA-256 of `key` (callers pass X9.63 keys).
std::string fingerprint(ByteView key);
// The 32 digest bytes of a fingerprint; throws ConnectionError::malformed unless it is exactly 64
// characters of 0-9 or a-f.
crypto::Digest fingerprintBytes(std::string_view fingerprint);
// True when `text` is a well-formed fingerprint.
bool isFingerprint(std::string_view text);
// The identity label prefix followed by `role`.
Bytes label(std::string_view role);
ByteView pairingDomain();
// Throws ConnectionError::malformed unless `hello` is a 200-byte version-2 hello with mode 1-3 and
// the fingerprint parses.
Bytes pairingContext(ByteView hello, std::string_view macFingerprint);
crypto::Digest pairingProof(ByteView token, ByteView context);
// 0x00, the length as one byte, the DER bytes. DER over 255 bytes is a programming error.
Bytes encodeSignature(ByteView der);
// Decodes a signature field (2-byte length, 8 to 72 DER bytes, nothing more); throws
// ConnectionError::malformed otherwise.
Bytes signature(ByteView field);

}  // namespace tandril::IdentityWire
