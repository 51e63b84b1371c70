#include "platform/display/DisplaySystem.h"

#include <algorithm>
#include <cstring>

#include "platform/crypto/Crypto.h"
#include "platform/common/Utf8.h"
#include "platform/crypto/Uuid.h"

namespace tandril::display {
namespace {

void putBigEndian(Bytes& out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<std::uint8_t>(value >> 24);
    out[at + 1] = static_cast<std::uint8_t>(value >> 16);
    out[at + 2] = static_cast<std::uint8_t>(value >> 8);
    out[at + 3] = static_cast<std::uint8_t>(value);
}

void appendBigEndian(Bytes& out, std::uint32_t value) {
    out.resize(out.size() + 4);
    putBigEndian(out, out.size() - 4, value);
}

void appendTag(Bytes& out, const char* signature) {
    // Grown and copied by hand: GCC 12's optimiser misjudges vector::insert after earlier growth.
    const auto at = out.size();
    out.resize(at + 4);
    std::memcpy(out.data() + at, signature, 4);
}

std::uint32_t s15Fixed16(double value) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(value * 65536.0 + (value < 0 ? -0.5 : 0.5)));
}

Bytes xyzType(double x, double y, double z) {
    Bytes out;
    appendTag(out, "XYZ ");
    appendBigEndian(out, 0);
    for (double v : {x, y, z}) appendBigEndian(out, s15Fixed16(v));
    return out;
}

Bytes buildSrgbProfile() {
    Bytes desc;
    const std::string name = "sRGB";
    appendTag(desc, "desc");
    appendBigEndian(desc, 0);
    appendBigEndian(desc, static_cast<std::uint32_t>(name.size() + 1));
    desc.insert(desc.end(), name.begin(), name.end());
    desc.push_back(0);
    desc.resize(desc.size() + 4 + 4 + 2 + 1 + 67, 0);  // no Unicode or ScriptCode description
    Bytes cprt;
    const std::string notice = "No copyright, use freely";
    appendTag(cprt, "text");
    appendBigEndian(cprt, 0);
    cprt.insert(cprt.end(), notice.begin(), notice.end());
    cprt.push_back(0);
    Bytes curve;
    appendTag(curve, "curv");
    appendBigEndian(curve, 0);
    appendBigEndian(curve, 1);
    curve.push_back(0x02);  // gamma 2.2 as u8Fixed8
    curve.push_back(0x33);

    struct Tag {
        const char* signature;
        Bytes data;
    };
    // Primaries and white point adapted to the D50 connection space.
    std::vector<Tag> tags{{"desc", desc},
                          {"cprt", cprt},
                          {"wtpt", xyzType(0.9642, 1.0, 0.8249)},
                          {"rXYZ", xyzType(0.4361, 0.2225, 0.0139)},
                          {"gXYZ", xyzType(0.3851, 0.7169, 0.0971)},
                          {"bXYZ", xyzType(0.1431, 0.0606, 0.7141)},
                          {"rTRC", curve},
                          {"gTRC", curve},
                          {"bTRC", curve}};
    Bytes profile(128, 0);
    appendBigEndian(profile, static_cast<std::uint32_t>(tags.size()));
    std::size_t offset = profile.size() + 12 * tags.size();
    std::vector<std::size_t> offsets;
    for (auto& tag : tags) {
        offsets.push_back(offset);
        offset += (tag.data.size() + 3) & ~std::size_t{3};
    }
    for (std::size_t i = 0; i < tags.size(); ++i) {
        appendTag(profile, tags[i].signature);
        appendBigEndian(profile, static_cast<std::uint32_t>(offsets[i]));
        appendBigEndian(profile, static_cast<std::uint32_t>(tags[i].data.size()));
    }
    for (auto& tag : tags) {
        profile.insert(profile.end(), tag.data.begin(), tag.data.end());
        profile.resize((profile.size() + 3) & ~std::size_t{3}, 0);
    }
    putBigEndian(profile, 0, static_cast<std::uint32_t>(profile.size()));
    putBigEndian(profile, 8, 0x02100000);  // version 2.1
    std::memcpy(&profile[12], "mntrRGB XYZ ", 12);
    std::memcpy(&profile[36], "acsp", 4);
    putBigEndian(profile, 68, s15Fixed16(0.9642));
    putBigEndian(profile, 72, s15Fixed16(1.0));
    putBigEndian(profile, 76, s15Fixed16(0.8249));
    return profile;
}

}  // namespace

std::optional<EdidIdentity> parseEdid(ByteView edid) {
    static constexpr std::uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    if (edid.size() < 128 || std::memcmp(edid.data(), header, 8) != 0) return std::nullopt;
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i < 128; ++i) sum = static_cast<std::uint8_t>(sum + edid[i]);
    if (sum != 0) return std::nullopt;
    EdidIdentity identity;
    identity.vendor = static_cast<std::uint32_t>(edid[8]) << 8 | edid[9];
    identity.model = static_cast<std::uint32_t>(edid[10]) | static_cast<std::uint32_t>(edid[11]) << 8;
    identity.serial = static_cast<std::uint32_t>(edid[12]) | static_cast<std::uint32_t>(edid[13]) << 8 |
                      static_cast<std::uint32_t>(edid[14]) << 16 | static_cast<std::uint32_t>(edid[15]) << 24;
    return identity;
}

std::string stableDisplayUUID(ByteView edid, const std::string& connector) {
    std::string material = "tandril.display-identity\n";
    if (auto identity = parseEdid(edid)) {
        material += "edid:" + std::to_string(identity->vendor) + ":" + std::to_string(identity->model) + ":" +
                    std::to_string(identity->serial);
        if (identity->serial == 0) material += "\nconnector:" + connector;
    } else {
        material += "connector:" + connector;
    }
    const auto digest = crypto::sha256(asBytes(material));
    Uuid uuid;
    std::memcpy(uuid.bytes.data(), digest.data(), uuid.bytes.size());
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x50);  // name-based
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
    return uuid.upper();
}

std::string iccDescription(ByteView profile) {
    auto be32 = [&](std::size_t at) -> std::uint32_t {
        return static_cast<std::uint32_t>(profile[at]) << 24 | static_cast<std::uint32_t>(profile[at + 1]) << 16 |
               static_cast<std::uint32_t>(profile[at + 2]) << 8 | profile[at + 3];
    };
    if (profile.size() < 132) return {};
    const std::uint32_t count = be32(128);
    for (std::uint32_t i = 0; i < count && 144 + 12 * static_cast<std::size_t>(i) <= profile.size(); ++i) {
        const std::size_t entry = 132 + 12 * static_cast<std::size_t>(i);
        if (std::memcmp(&profile[entry], "desc", 4) != 0) continue;
        const std::size_t offset = be32(entry + 4), size = be32(entry + 8);
        if (offset > profile.size() || size > profile.size() - offset || size < 12) return {};
        ByteView tag = profile.subspan(offset, size);
        std::string text;
        if (std::memcmp(tag.data(), "desc", 4) == 0) {
            const std::size_t length = std::min<std::size_t>(be32(offset + 8), size - 12);
            for (std::size_t k = 0; k < length && tag[12 + k] != 0; ++k) appendUtf8(text, tag[12 + k]);  // Latin-1
        } else if (std::memcmp(tag.data(), "mluc", 4) == 0 && size >= 28 && be32(offset + 8) >= 1) {
            const std::size_t length = be32(offset + 20), at = be32(offset + 24);
            if (at > size || length > size - at) return {};
            for (std::size_t k = 0; k + 1 < length; k += 2) {
                char32_t unit = static_cast<char32_t>(tag[at + k]) << 8 | tag[at + k + 1];
                if (unit >= 0xd800 && unit <= 0xdbff && k + 3 < length) {
                    const char32_t low = static_cast<char32_t>(tag[at + k + 2]) << 8 | tag[at + k + 3];
                    if (low >= 0xdc00 && low <= 0xdfff) {
                        unit = 0x10000 + ((unit - 0xd800) << 10) + (low - 0xdc00);
                        k += 2;
                    }
                }
                if (unit >= 0xd800 && unit <= 0xdfff) unit = 0xfffd;
                if (unit == 0) break;
                appendUtf8(text, unit);
            }
        }
        return text;
    }
    return {};
}

const Bytes& defaultSrgbProfile() {
    static const Bytes profile = buildSrgbProfile();
    return profile;
}

}  // namespace tandril::display
