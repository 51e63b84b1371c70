#include "trusted-store/TrustedConnectionPeer.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace tandril::PeerListCodec {
namespace {

using nlohmann::json;

std::uint8_t modeValue(const json& value) {
    if (value.is_number_unsigned() || value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > 255) throw PeerListDecodingError("mode out of range");
        if (v < 0 || v > 255) throw PeerListDecodingError("mode out of range");
        return static_cast<std::uint8_t>(v);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (!std::isfinite(d) || d < 0 || d > 255 || std::floor(d) != d) throw PeerListDecodingError("mode out of range");
        return static_cast<std::uint8_t>(d);
    }
    throw PeerListDecodingError("mode is not a number");
}

template <class T>
std::optional<T> optionalMember(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) throw PeerListDecodingError(std::string(key) + " is not a boolean");
        return it->get<bool>();
    } else {
        if (!it->is_string()) throw PeerListDecodingError(std::string(key) + " is not a string");
        return it->get<std::string>();
    }
}

std::string requiredString(const json& object, const char* key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) throw PeerListDecodingError(std::string(key) + " is missing");
    return it->get<std::string>();
}

}  // namespace

Bytes encode(const std::vector<TrustedConnectionPeer>& peers) {
    json array = json::array();
    for (const auto& peer : peers) {
        json object = json::object();
        object["fingerprint"] = peer.fingerprint;
        object["displayName"] = peer.displayName;
        json modes = json::array();
        for (const auto mode : peer.modes) modes.push_back(mode);
        object["modes"] = std::move(modes);
        if (peer.netBirdDNS) object["netBirdDNS"] = *peer.netBirdDNS;
        if (peer.paused) object["paused"] = *peer.paused;
        if (peer.deviceKey) object["deviceKey"] = *peer.deviceKey;
        if (peer.ownName) object["ownName"] = *peer.ownName;
        array.push_back(std::move(object));
    }
    // Invalid UTF-8 in a name is written replaced rather than failing the whole list.
    const auto text = array.dump(-1, ' ', false, json::error_handler_t::replace);
    return Bytes(text.begin(), text.end());
}

std::vector<TrustedConnectionPeer> decode(ByteView data) {
    json document;
    try {
        document = json::parse(data.begin(), data.end());
    } catch (const json::exception&) {
        throw PeerListDecodingError("peer list is not JSON");
    }
    if (!document.is_array()) throw PeerListDecodingError("peer list is not an array");
    std::vector<TrustedConnectionPeer> peers;
    peers.reserve(document.size());
    for (const auto& object : document) {
        if (!object.is_object()) throw PeerListDecodingError("peer is not an object");
        TrustedConnectionPeer peer;
        peer.fingerprint = requiredString(object, "fingerprint");
        peer.displayName = requiredString(object, "displayName");
        const auto modes = object.find("modes");
        if (modes == object.end() || !modes->is_array()) throw PeerListDecodingError("modes is missing");
        for (const auto& mode : *modes) peer.modes.insert(modeValue(mode));
        peer.netBirdDNS = optionalMember<std::string>(object, "netBirdDNS");
        peer.paused = optionalMember<bool>(object, "paused");
        peer.deviceKey = optionalMember<std::string>(object, "deviceKey");
        peer.ownName = optionalMember<std::string>(object, "ownName");
        peers.push_back(std::move(peer));
    }
    return peers;
}

}  // namespace tandril::PeerListCodec
