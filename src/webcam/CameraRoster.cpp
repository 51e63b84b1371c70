#include "CameraRoster.h"

#include <chrono>
#include <cmath>
#include <set>

#include <nlohmann/json.hpp>

#include "CameraContract.h"
#include "platform/common/Utf8.h"
#include "platform/crypto/Crypto.h"

namespace tandril {

namespace {

Uuid derived(std::string_view prefix, std::string_view key, bool tagged) {
    std::string text(prefix);
    text.append(key);
    const auto digest = crypto::sha256(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    Uuid id;
    std::copy_n(digest.begin(), 16, id.bytes.begin());
    if (tagged) {
        id.bytes[0] = 'T';
        id.bytes[1] = 'A';
        id.bytes[2] = 'N';
        id.bytes[3] = 'D';
    }
    id.bytes[6] = static_cast<std::uint8_t>((id.bytes[6] & 0x0F) | 0x50);
    id.bytes[8] = static_cast<std::uint8_t>((id.bytes[8] & 0x3F) | 0x80);
    return id;
}

// The White_Space property: what a display name loses at both ends.
bool whiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

std::vector<CameraRosterEntry> CameraRoster::live(double now) const {
    const double distance = std::fabs(now - updated);
    if (!(distance <= staleSeconds)) return {};
    std::vector<CameraRosterEntry> kept;
    std::set<std::string> keys;
    for (const auto& entry : entries) {
        if (kept.size() == maxPhones) break;
        if (entry.key.empty() || !keys.insert(entry.key).second) continue;
        kept.push_back(entry);
    }
    return kept;
}

std::optional<std::string> CameraRoster::message(const std::vector<CameraRosterEntry>& entries, double now) {
    if (!std::isfinite(now)) return std::nullopt;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries) list.push_back({{"key", entry.key}, {"name", entry.name}});
    try {
        return nlohmann::json{{"entries", std::move(list)}, {"updated", now}}.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;  // a key or name that is not UTF-8
    }
}

std::optional<std::string> CameraRoster::message(const std::vector<CameraRosterEntry>& entries) {
    return message(entries, wallClockNow());
}

std::optional<CameraRoster> CameraRoster::parse(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto entries = json.find("entries");
    const auto updated = json.find("updated");
    if (entries == json.end() || !entries->is_array() || updated == json.end() || !updated->is_number())
        return std::nullopt;
    CameraRoster roster;
    roster.updated = updated->get<double>();
    for (const auto& item : *entries) {
        if (!item.is_object()) return std::nullopt;
        const auto key = item.find("key");
        const auto name = item.find("name");
        if (key == item.end() || !key->is_string() || name == item.end() || !name->is_string()) return std::nullopt;
        roster.entries.push_back({key->get<std::string>(), name->get<std::string>()});
    }
    return roster;
}

Uuid CameraRoster::deviceID(std::string_view key) { return derived("tandril.camera.device.", key, true); }
Uuid CameraRoster::streamID(std::string_view key) { return derived("tandril.camera.stream.", key, false); }
Uuid CameraRoster::sinkStreamID(std::string_view key) { return derived("tandril.camera.sink.", key, false); }

Uuid CameraRoster::deviceUID(const std::optional<std::string>& key) {
    return key ? deviceID(*key) : CameraContract::deviceID();
}

bool CameraRoster::isTandrilDevice(std::string_view uid) {
    const auto parsed = Uuid::parse(uid);
    if (parsed && *parsed == CameraContract::deviceID()) return true;
    if (uid.size() < 9) return false;
    static constexpr std::string_view tag = "54414E44-";
    for (std::size_t i = 0; i < tag.size(); ++i) {
        char c = uid[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        if (c != tag[i]) return false;
    }
    return true;
}

std::string CameraRoster::cameraName(std::string_view displayName) {
    const std::u32string scalars = decodeUtf8Replacing(displayName);
    std::size_t begin = 0, end = scalars.size();
    while (begin < end && whiteSpace(scalars[begin])) ++begin;
    while (end > begin && whiteSpace(scalars[end - 1])) --end;
    if (begin == end) return "Android Camera";
    return encodeUtf8(std::u32string_view(scalars).substr(begin, end - begin)) + " Camera";
}

std::map<Uuid, std::string> CameraPublishPlan::wanted(const std::optional<CameraRoster>& roster, double now) {
    const auto live = roster ? roster->live(now) : std::vector<CameraRosterEntry>{};
    std::map<Uuid, std::string> plan;
    if (live.empty()) {
        plan.emplace(CameraContract::deviceID(), "Tandril Camera");
        return plan;
    }
    for (const auto& entry : live) plan.emplace(CameraRoster::deviceID(entry.key), CameraRoster::cameraName(entry.name));
    return plan;
}

double wallClockNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

}  // namespace tandril
