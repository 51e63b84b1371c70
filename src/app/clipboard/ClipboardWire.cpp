#include "app/clipboard/ClipboardWire.h"

#include <algorithm>
#include <array>

#include "platform/common/Utf8.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

using Json = nlohmann::json;

std::string_view wireValue(ClipKind kind) {
    switch (kind) {
        case ClipKind::text: return "text";
        case ClipKind::png: return "image/png";
        case ClipKind::jpeg: return "image/jpeg";
    }
    return "text";
}

std::optional<ClipKind> clipKindFromRaw(std::string_view raw) {
    if (raw == "text") return ClipKind::text;
    if (raw == "image/png") return ClipKind::png;
    if (raw == "image/jpeg") return ClipKind::jpeg;
    return std::nullopt;
}

ClipItem ClipItem::fromText(std::string_view text, bool sensitive) {
    const ByteView bytes = asBytes(text);
    return {ClipKind::text, Bytes(bytes.begin(), bytes.end()), sensitive};
}

std::optional<std::string> ClipItem::text() const {
    if (kind != ClipKind::text) return std::nullopt;
    std::string out = asString(bytes);
    if (!validUtf8(out)) return std::nullopt;
    return out;
}

std::string ClipItem::digest() const {
    crypto::Sha256 hash;
    hash.update(asBytes(wireValue(kind)));
    const std::uint8_t zero = 0;
    hash.update(ByteView(&zero, 1));
    hash.update(bytes);
    const auto digest = hash.finish();
    return toHex(digest);
}

namespace ClipboardWire {

namespace {

const Json* member(const Json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool keysAre(const Json& object, std::initializer_list<const char*> keys) {
    if (object.size() != keys.size()) return false;
    return std::all_of(keys.begin(), keys.end(), [&](const char* key) { return object.contains(key); });
}

std::int64_t chunkCount(std::int64_t total) { return (total + chunkBytes - 1) / chunkBytes; }

}  // namespace

std::int64_t limit(ClipKind kind) { return kind == ClipKind::text ? maximumTextBytes : maximumImageBytes; }

const Json& capabilities() {
    static const Json object = {{"type", capabilitiesType}, {"v", 1}};
    return object;
}

Json copied(const Uuid& id) { return {{"type", copiedType}, {"v", 1}, {"id", id.lower()}}; }

std::optional<std::vector<Json>> chunks(const ClipItem& item, const Uuid& id) {
    const auto size = static_cast<std::int64_t>(item.bytes.size());
    if (size == 0 || size > limit(item.kind) || !matches(item.kind, item.bytes)) return std::nullopt;
    const std::int64_t n = chunkCount(size);
    const std::string text = id.lower();
    std::vector<Json> out;
    out.reserve(static_cast<std::size_t>(n));
    for (std::int64_t i = 0; i < n; ++i) {
        const std::int64_t from = i * chunkBytes;
        const std::int64_t to = std::min(size, from + chunkBytes);
        const ByteView piece = ByteView(item.bytes).subspan(static_cast<std::size_t>(from),
                                                            static_cast<std::size_t>(to - from));
        out.push_back({{"type", itemType},
                       {"v", 1},
                       {"id", text},
                       {"kind", wireValue(item.kind)},
                       {"index", i},
                       {"count", n},
                       {"total", size},
                       {"sensitive", item.sensitive},
                       {"data", toBase64(piece)}});
    }
    return out;
}

bool matches(ClipKind kind, ByteView bytes) {
    switch (kind) {
        case ClipKind::text: {
            const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return text.find('\0') == std::string_view::npos && validUtf8(text);
        }
        case ClipKind::png: {
            static constexpr std::array<std::uint8_t, 8> signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
            return bytes.size() > signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
        }
        case ClipKind::jpeg:
            return bytes.size() > 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
    }
    return false;
}

std::optional<std::int64_t> integer(const Json* value) {
    if (!value) return std::nullopt;
    // The parser keeps integers written without fraction or exponent as integers; anything it
    // read as a float (1.0, 1e0) or could not fit in 64 bits is not one.
    if (value->is_number_integer() && !value->is_number_unsigned()) return value->get<std::int64_t>();
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    return std::nullopt;
}

std::optional<bool> boolean(const Json* value) {
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

std::optional<Uuid> uuid(const Json* value) {
    if (!value || !value->is_string()) return std::nullopt;
    return Uuid::parse(value->get_ref<const std::string&>());
}

std::optional<ClipboardMessage> decode(const Json& object) {
    if (!object.is_object()) return std::nullopt;
    if (integer(member(object, "v")) != 1) return std::nullopt;
    const Json* type = member(object, "type");
    if (!type || !type->is_string()) return std::nullopt;
    const std::string& name = type->get_ref<const std::string&>();

    if (name == capabilitiesType) {
        if (!keysAre(object, {"type", "v", "on", "reads"})) return std::nullopt;
        const auto on = boolean(member(object, "on"));
        const Json& reads = object["reads"];
        if (!on || !reads.is_string()) return std::nullopt;
        const std::string& text = reads.get_ref<const std::string&>();
        if (text != readsAlways && text != readsOpen) return std::nullopt;
        return ClipCapabilities{*on, text};
    }
    if (name == copiedType) {
        if (!keysAre(object, {"type", "v", "id"})) return std::nullopt;
        const auto id = uuid(member(object, "id"));
        if (!id) return std::nullopt;
        return ClipCopied{*id};
    }
    if (name == itemType) {
        if (!keysAre(object, {"type", "v", "id", "kind", "index", "count", "total", "sensitive", "data"})) {
            return std::nullopt;
        }
        const auto id = uuid(member(object, "id"));
        if (!id) return std::nullopt;
        const Json& kindValue = object["kind"];
        if (!kindValue.is_string()) return std::nullopt;
        const auto kind = clipKindFromRaw(kindValue.get_ref<const std::string&>());
        if (!kind) return std::nullopt;
        const auto index = integer(member(object, "index"));
        const auto count = integer(member(object, "count"));
        const auto total = integer(member(object, "total"));
        const auto sensitive = boolean(member(object, "sensitive"));
        const Json& data = object["data"];
        if (!index || !count || !total || !sensitive || !data.is_string()) return std::nullopt;
        if (*total < 1 || *total > limit(*kind)) return std::nullopt;
        if (*count != chunkCount(*total)) return std::nullopt;
        if (*index < 0 || *index > *count - 1) return std::nullopt;
        const std::string& text = data.get_ref<const std::string&>();
        if (text.size() > maximumDataCharacters) return std::nullopt;
        Bytes bytes;
        if (!fromBase64(text, bytes)) return std::nullopt;
        const std::int64_t expected = *index < *count - 1 ? chunkBytes : *total - *index * chunkBytes;
        if (static_cast<std::int64_t>(bytes.size()) != expected) return std::nullopt;
        return ClipChunk{*id, *kind, *index, *count, *total, *sensitive, std::move(bytes)};
    }
    return std::nullopt;
}

}  // namespace ClipboardWire

}  // namespace tandril
