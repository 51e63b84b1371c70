#include "app/compatibility/CompatibilityNoticeLedger.h"

#include <algorithm>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace tandril {

namespace {

std::string sortKey(const CompatibilityNoticeLedger::Key& key) {
    return key.deviceID + "|" + key.side + "|" + key.scope + "|" + std::to_string(key.minimumRevision);
}

}  // namespace

bool CompatibilityNoticeLedger::Key::valid() const {
    if (deviceID.size() != 64) return false;
    for (const char c : deviceID)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    if (side != "local" && side != "peer") return false;
    if (scope != "control" && !AppCompatibility::featureFromRaw(scope)) return false;
    return minimumRevision >= 1 && minimumRevision <= 65535;
}

CompatibilityNoticeLedger::CompatibilityNoticeLedger(const std::optional<Bytes>& data) {
    if (!data) return;
    const auto refuse = [this] {
        delivered.clear();
        invalidStorage = true;
    };
    if (data->size() > maximumStoredBytes) { refuse(); return; }
    const auto array = nlohmann::json::parse(data->begin(), data->end(), nullptr, false);
    if (array.is_discarded() || !array.is_array() || array.size() > limit) { refuse(); return; }
    for (const auto& item : array) {
        if (!item.is_object()) { refuse(); return; }
        const auto device = item.find("deviceID");
        const auto side = item.find("side");
        const auto scope = item.find("scope");
        const auto revision = item.find("minimumRevision");
        if (device == item.end() || side == item.end() || scope == item.end() || revision == item.end())
            { refuse(); return; }
        if (!device->is_string() || !side->is_string() || !scope->is_string() || !revision->is_number_integer())
            { refuse(); return; }
        Key key{device->get<std::string>(), side->get<std::string>(), scope->get<std::string>(), 0};
        if (revision->is_number_unsigned()) {
            const auto u = revision->get<std::uint64_t>();
            if (u > 65535) { refuse(); return; }
            key.minimumRevision = static_cast<std::int64_t>(u);
        } else {
            key.minimumRevision = revision->get<std::int64_t>();
        }
        if (!key.valid()) { refuse(); return; }
        delivered.insert(std::move(key));
    }
}

std::optional<CompatibilityNoticeLedger::Key> CompatibilityNoticeLedger::key(
    const std::string& deviceID, const AppCompatibilityPolicy::Resolution& resolution, bool deliberateBlockedAction) {
    if (!deliberateBlockedAction || resolution.kind != AppCompatibilityPolicy::Resolution::Kind::update ||
        !resolution.update)
        return std::nullopt;
    const auto& update = *resolution.update;
    Key key{deviceID, update.target == AppCompatibilityPolicy::Target::local ? "local" : "peer",
            update.scope.isControl() ? std::string("control") : std::string(AppCompatibility::rawValue(*update.scope.feature)),
            update.minimumRevision};
    if (!key.valid()) return std::nullopt;
    return key;
}

bool CompatibilityNoticeLedger::reserve(const Key& key, bool authorized, bool currentMismatch) {
    if (!authorized || !currentMismatch || !key.valid() || invalidStorage) return false;
    if (delivered.contains(key) || pending.contains(key)) return false;
    if (delivered.size() + pending.size() >= limit) return false;
    pending.insert(key);
    return true;
}

void CompatibilityNoticeLedger::complete(const Key& key, bool wasDelivered) {
    if (pending.erase(key) == 0) return;
    if (wasDelivered) delivered.insert(key);
}

std::optional<Bytes> CompatibilityNoticeLedger::encoded() const {
    if (invalidStorage) return std::nullopt;
    std::vector<const Key*> keys;
    for (const auto& key : delivered) keys.push_back(&key);
    std::sort(keys.begin(), keys.end(), [](const Key* a, const Key* b) { return sortKey(*a) < sortKey(*b); });
    auto array = nlohmann::json::array();
    for (const Key* key : keys)
        array.push_back({{"deviceID", key->deviceID}, {"side", key->side}, {"scope", key->scope},
                         {"minimumRevision", key->minimumRevision}});
    const std::string text = array.dump();
    return Bytes(text.begin(), text.end());
}

}  // namespace tandril
