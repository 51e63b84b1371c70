#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

// What a clipboard item holds.
enum class ClipKind { text, png, jpeg };

std::string_view wireValue(ClipKind kind);
std::optional<ClipKind> clipKindFromRaw(std::string_view raw);
inline bool isImage(ClipKind kind) { return kind != ClipKind::text; }

// One clipboard item, the unit the link moves between the desktop and a device.
struct ClipItem {
    ClipKind kind = ClipKind::text;
    Bytes bytes;  // text: its UTF-8 bytes; images: the whole encoded file
    bool sensitive = false;

    static ClipItem fromText(std::string_view text, bool sensitive = false);
    // The text of a text item; none for an image or bytes that are not valid UTF-8.
    std::optional<std::string> text() const;
    // SHA-256 over the kind's wire value, one zero byte and the bytes, in lower-case hex. The
    // sensitive flag is left out, so both forms of one content share a digest.
    std::string digest() const;
    bool operator==(const ClipItem&) const = default;
};

// One item message as read.
struct ClipChunk {
    Uuid id;
    ClipKind kind = ClipKind::text;
    std::int64_t index = 0;
    std::int64_t count = 0;
    std::int64_t total = 0;
    bool sensitive = false;
    Bytes data;
    bool operator==(const ClipChunk&) const = default;
};

struct ClipCapabilities {
    bool on = false;
    std::string reads;
    bool operator==(const ClipCapabilities&) const = default;
};
struct ClipCopied {
    Uuid id;
    bool operator==(const ClipCopied&) const = default;
};
using ClipboardMessage = std::variant<ClipCapabilities, ClipChunk, ClipCopied>;

// The clipboard protocol on the control channel: constants, builders and the strict reader.
// Stateless.
namespace ClipboardWire {

inline constexpr const char* prefix = "clipboard-";
inline constexpr const char* capabilitiesType = "clipboard-capabilities";
inline constexpr const char* itemType = "clipboard-item";
inline constexpr const char* copiedType = "clipboard-copied";
inline constexpr std::int64_t chunkBytes = 36864;
inline constexpr std::int64_t maximumTextBytes = 1048576;
inline constexpr std::int64_t maximumImageBytes = 8388608;
inline constexpr const char* readsAlways = "always";
inline constexpr const char* readsOpen = "open";
// The base64 length of one full chunk.
inline constexpr std::size_t maximumDataCharacters = 49152;

std::int64_t limit(ClipKind kind);
// The desktop's own capabilities message: type and version only.
const nlohmann::json& capabilities();
nlohmann::json copied(const Uuid& id);
// The item messages of one item in index order; none for an empty item, one over its kind's
// limit or one that is not valid content of its kind.
std::optional<std::vector<nlohmann::json>> chunks(const ClipItem& item, const Uuid& id = Uuid::random());
// Valid content: text is UTF-8 without U+0000; PNG and JPEG start with their signatures.
bool matches(ClipKind kind, ByteView bytes);
std::optional<ClipboardMessage> decode(const nlohmann::json& object);

// Field readers: a JSON integer (no fraction, no exponent) within 64 bits; JSON true or false;
// a 36-character UUID of either case.
std::optional<std::int64_t> integer(const nlohmann::json* value);
std::optional<bool> boolean(const nlohmann::json* value);
std::optional<Uuid> uuid(const nlohmann::json* value);

}  // namespace ClipboardWire

}  // namespace tandril
