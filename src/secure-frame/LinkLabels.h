#pragma once
#include <string_view>

// Fixed ASCII constants mixed into the link's MACs, key derivations, signatures and associated data.
// They are protocol values: the app, the mode helpers and the device must all use these exact bytes,
// so every side includes this one header. Changing any of them breaks every paired device.
namespace tandril::LinkLabels {

// Secure lane handshake proofs: label followed by the role word.
inline constexpr std::string_view laneHandshake = "tandril-lane-handshake-v1/";
inline constexpr std::string_view laneServerRole = "server";
inline constexpr std::string_view laneClientRole = "client";

// Secure frame key derivation: label followed by the direction word, then the mode byte.
inline constexpr std::string_view frameKeys = "tandril-lane-frames-v1/";
inline constexpr std::string_view androidToMacWord = "android-to-mac";
inline constexpr std::string_view macToAndroidWord = "mac-to-android";

// Control packets: the 8-byte marker opens each packet's associated data; the label opens the
// key derivation's info, followed by the direction digit.
inline constexpr std::string_view controlMarker = "QVCCTRL1";
static_assert(controlMarker.size() == 8);
inline constexpr std::string_view controlKeys = "tandril-control-cipher-v1/";

// Identity handshake: the prefix is followed directly by one role word.
inline constexpr std::string_view identityPrefix = "tandril-identity-v2/";
inline constexpr std::string_view identityServerSignature = "server-signature";
inline constexpr std::string_view identityClientSignature = "client-signature";
inline constexpr std::string_view identitySecret = "session-secret";
inline constexpr std::string_view identityAccepted = "accepted";
inline constexpr std::string_view identityPairingDeclined = "pairing-declined";
inline constexpr std::string_view identityPairingExpired = "pairing-expired";
inline constexpr std::string_view identityPairingFailed = "pairing-failed";
inline constexpr std::string_view identityUnknownPeer = "unknown-peer";
inline constexpr std::string_view identityPaused = "paused";
inline constexpr std::string_view identityDeviceLink = "device-link";

// Opens the pairing context that an invitation's proof covers.
inline constexpr std::string_view pairingDomain = "tandril-pairing-context-v2";

// Domain separator of the per-device key (hardware id and peer fingerprint).
inline constexpr std::string_view deviceKey = "tandril-device-key-v1/";

}  // namespace tandril::LinkLabels
