#include <algorithm>
#include <cmath>

#include "extend/DisplayArrangement.h"
#include "platform/common/Ascii.h"
#include "platform/common/Identifiers.h"

namespace tandril {
namespace {

using json = nlohmann::json;

constexpr std::string_view recordPrefix = "arrangement.";
constexpr std::string_view flowPresencePrefix = "flow-present.";
constexpr std::string_view sizePrefix = "arrangement-size.";
constexpr std::string_view linkPrefix = "display-id.";
constexpr std::string_view pendingPrefix = "display-id.pending.";


std::string recordKey(const std::string& deviceID) { return std::string(recordPrefix) + asciiLowercased(deviceID); }

// The display key of a stored record's device anchor; none for anything else.
std::optional<std::string> anchorDeviceOf(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto anchor = value.find("anchor");
    if (anchor == value.end() || !anchor->is_string()) return std::nullopt;
    return DisplayArrangement::anchoredDevice(anchor->get<std::string>());
}

}  // namespace

std::string DisplayArrangement::suite() { return identifiers::appIdentifier() + ".extend"; }

std::string_view DisplayArrangement::rawValue(Edge edge) {
    switch (edge) {
    case Edge::right: return "right";
    case Edge::bottom: return "bottom";
    case Edge::left: return "left";
    case Edge::top: return "top";
    }
    return "right";
}

std::optional<DisplayArrangement::Edge> DisplayArrangement::edgeFromRaw(std::string_view raw) {
    for (Edge edge : allEdges)
        if (rawValue(edge) == raw) return edge;
    return std::nullopt;
}

json DisplayArrangement::Record::values() const {
    return {{"version", 2}, {"anchor", anchor}, {"edge", rawValue(edge)}, {"fraction", fraction}};
}

std::optional<DisplayArrangement::Record> DisplayArrangement::Record::fromValue(const std::optional<json>& value) {
    if (!value || !value->is_object()) return std::nullopt;
    auto version = value->find("version");
    if (version == value->end() || !version->is_number() || version->get<double>() != 2) return std::nullopt;
    if (version->is_number_float() && std::trunc(version->get<double>()) != version->get<double>()) return std::nullopt;
    auto anchor = value->find("anchor");
    auto edge = value->find("edge");
    auto fraction = value->find("fraction");
    if (anchor == value->end() || !anchor->is_string()) return std::nullopt;
    if (edge == value->end() || !edge->is_string()) return std::nullopt;
    auto side = edgeFromRaw(edge->get<std::string>());
    if (!side || fraction == value->end() || !fraction->is_number()) return std::nullopt;
    const double f = fraction->get<double>();
    if (!std::isfinite(f) || f < 0 || f > 1) return std::nullopt;
    return Record{anchor->get<std::string>(), *side, f};
}

std::optional<DisplayArrangement::Record> DisplayArrangement::Record::fromStored(const std::optional<json>& value) {
    if (auto current = fromValue(value)) return current;
    if (!value || !value->is_object() || value->contains("version")) return std::nullopt;
    auto anchor = value->find("anchor");
    auto x = value->find("x");
    auto y = value->find("y");
    if (anchor == value->end() || !anchor->is_string()) return std::nullopt;
    if (x == value->end() || y == value->end() || !x->is_number() || !y->is_number()) return std::nullopt;
    constexpr double limit = 32768;
    const double dx = x->get<double>(), dy = y->get<double>();
    if (!std::isfinite(dx) || !std::isfinite(dy) || std::fabs(dx) >= limit || std::fabs(dy) >= limit) return std::nullopt;
    Record record;
    record.anchor = anchor->get<std::string>();
    record.legacy = LegacyOffset{dx, dy};
    return record;
}

std::string DisplayArrangement::arrangementKey(const std::optional<std::string>& deviceID,
                                               const std::optional<std::string>& screen, bool landscape) {
    std::string key = recordKey(deviceID.value_or(""));
    if (screen && !screen->empty() && *screen != "main")
        key += "." + *screen + "." + (landscape ? "landscape" : "portrait");
    return key;
}

std::vector<std::string> DisplayArrangement::lookupKeys(const std::optional<std::string>& deviceID,
                                                        const std::optional<std::string>& screen, bool landscape) {
    std::vector<std::string> keys{arrangementKey(deviceID, screen, landscape)};
    const std::string plain = arrangementKey(deviceID, std::nullopt, false);
    if (keys.front() != plain) keys.push_back(plain);
    return keys;
}

std::vector<std::string> DisplayArrangement::knownDevices(const json& domain) {
    std::vector<std::string> found;
    if (!domain.is_object()) return found;
    auto add = [&](std::string id) {
        if (id.empty()) return;
        id = asciiLowercased(id);
        if (std::find(found.begin(), found.end(), id) == found.end()) found.push_back(std::move(id));
    };
    for (const auto& [key, value] : domain.items()) {
        if (key.starts_with(recordPrefix)) {
            std::string rest = key.substr(recordPrefix.size());
            add(rest.substr(0, rest.find('.')));  // a posture key names the device of its plain key
            if (auto anchored = anchorDeviceOf(value)) add(*anchored);
        } else if (key.starts_with(flowPresencePrefix)) {
            add(key.substr(flowPresencePrefix.size()));
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::shared_ptr<UserDefaults> DisplayArrangement::openStore() {
    return std::make_shared<UserDefaults>(suite(), std::make_shared<FileDefaultsStore>());
}

std::optional<DisplayArrangement::Record> DisplayArrangement::saved(const std::string& deviceID, UserDefaults* store) {
    if (!store) return std::nullopt;
    return Record::fromValue(store->object(recordKey(deviceID)));
}

SaveResult DisplayArrangement::save(const Record& record, const std::string& deviceID, UserDefaults* store) {
    if (!store) return {};
    const std::string key = recordKey(deviceID);
    // The new record first, then what an older one left beside it: a refused write keeps the old.
    if (auto written = store->setObject(key, record.values()); !written) return written;
    const json all = store->dictionaryRepresentation();
    for (auto it = all.begin(); it != all.end(); ++it)
        if (it.key().starts_with(key + ".")) store->remove(it.key());
    return {};
}

void DisplayArrangement::move(const std::string& from, const std::string& to, UserDefaults* store) {
    if (!store || asciiLowercased(from) == asciiLowercased(to)) return;
    const std::string oldKey = recordKey(from), newKey = recordKey(to);
    const json all = store->dictionaryRepresentation();
    const bool taken = all.contains(newKey);
    for (auto it = all.begin(); it != all.end(); ++it) {
        const std::string& key = it.key();
        if (key != oldKey && !key.starts_with(oldKey + ".")) continue;
        if (!taken) store->setObject(newKey + key.substr(oldKey.size()), it.value());
        store->remove(key);
    }
    const std::string oldID = asciiLowercased(from), anchor = deviceAnchor(to);
    const json now = store->dictionaryRepresentation();
    for (auto it = now.begin(); it != now.end(); ++it) {
        if (!it.key().starts_with(recordPrefix) || anchorDeviceOf(it.value()) != oldID) continue;
        json value = it.value();
        value["anchor"] = anchor;
        store->setObject(it.key(), value);
    }
}

void DisplayArrangement::moveDisplay(const std::string& from, const std::string& to, UserDefaults& standard,
                                     UserDefaults* store) {
    if (asciiLowercased(from) == asciiLowercased(to)) return;
    move(from, to, store);
    const std::string oldKey = std::string(sizePrefix) + asciiLowercased(from), newKey = std::string(sizePrefix) + asciiLowercased(to);
    if (auto size = standard.object(oldKey)) {
        if (!standard.contains(newKey)) standard.setObject(newKey, *size);
        standard.remove(oldKey);
    }
}

void DisplayArrangement::linkDisplay(const std::string& deviceID, const std::string& peer, UserDefaults& standard,
                                     UserDefaults* store) {
    const std::string key = asciiLowercased(deviceID);
    if (key.empty() || peer.empty()) return;
    const std::string pending = std::string(pendingPrefix) + peer, link = std::string(linkPrefix) + peer;
    if (auto inherited = standard.string(pending); inherited && *inherited != key)
        moveDisplay(*inherited, key, standard, store);
    if (auto previous = standard.string(link); previous && asciiLowercased(*previous) != key)
        moveDisplay(*previous, key, standard, store);
    standard.remove(pending);
    standard.set(link, key);
    pruneStale(standard, store);
}

void DisplayArrangement::peerReplaced(const std::string& oldPeer, const std::string& newPeer, UserDefaults& standard,
                                      UserDefaults* store) {
    move(oldPeer, newPeer, store);
    auto display = standard.string(std::string(linkPrefix) + oldPeer);
    if (!display) return;
    standard.remove(std::string(linkPrefix) + oldPeer);
    if (auto current = standard.string(std::string(linkPrefix) + newPeer)) {
        if (*current != *display) moveDisplay(*display, *current, standard, store);
    } else {
        standard.set(std::string(pendingPrefix) + newPeer, *display);
    }
}

void DisplayArrangement::forget(const std::string& deviceID, UserDefaults& standard, UserDefaults* store) {
    const std::string id = asciiLowercased(deviceID);
    standard.remove(std::string(sizePrefix) + id);
    if (!store) return;
    const std::string key = recordKey(id);
    const auto own = store->object(key);
    const json all = store->dictionaryRepresentation();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it.key().starts_with(recordPrefix) || it.key() == key || anchorDeviceOf(it.value()) != id) continue;
        // The dependant takes the forgotten display's place: its chain shortens by one.
        if (own)
            store->setObject(it.key(), *own);
        else
            store->remove(it.key());
    }
    for (auto it = all.begin(); it != all.end(); ++it)
        if (it.key() == key || it.key().starts_with(key + ".")) store->remove(it.key());
}

void DisplayArrangement::pruneStale(UserDefaults& standard, UserDefaults* store) {
    const json all = standard.dictionaryRepresentation();
    std::set<std::string> linked;
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto it = all.begin(); it != all.end(); ++it) {
        const std::string& key = it.key();
        if (key.starts_with(linkPrefix) && !key.starts_with(pendingPrefix) && it.value().is_string())
            linked.insert(asciiLowercased(it.value().get<std::string>()));
        if (key.starts_with(sizePrefix) && it.value().is_object()) {
            auto name = it.value().find("name");
            entries.emplace_back(asciiLowercased(key.substr(sizePrefix.size())),
                                 name != it.value().end() && name->is_string() ? name->get<std::string>() : "");
        }
    }
    std::set<std::string> linkedNames;
    for (const auto& [id, name] : entries)
        if (linked.count(id)) linkedNames.insert(name);
    for (const auto& [id, name] : entries)
        if (!linked.count(id) && linkedNames.count(name)) forget(id, standard, store);
}

void DisplayArrangement::rememberSize(Size size, const std::string& deviceID, const std::string& name,
                                      UserDefaults& standard) {
    standard.setObject(std::string(sizePrefix) + asciiLowercased(deviceID),
                       {{"width", size.width}, {"height", size.height}, {"name", name}});
}

void DisplayArrangement::refreshNames(const std::map<std::string, std::string>& peerNames, UserDefaults& standard) {
    const json all = standard.dictionaryRepresentation();
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it.key().starts_with(linkPrefix) || it.key().starts_with(pendingPrefix) || !it.value().is_string()) continue;
        const std::string peer = it.key().substr(linkPrefix.size());
        const std::string display = asciiLowercased(it.value().get<std::string>());
        auto name = peerNames.find(peer);
        if (name == peerNames.end() || name->second.empty()) continue;
        const std::string sizeKey = std::string(sizePrefix) + display;
        auto entry = standard.object(sizeKey);
        if (!entry || !entry->is_object()) continue;
        auto current = entry->find("name");
        if (current != entry->end() && current->is_string() && current->get<std::string>() == name->second) continue;
        (*entry)["name"] = name->second;
        standard.setObject(sizeKey, *entry);
    }
}

std::vector<DisplayArrangement::RememberedSize> DisplayArrangement::rememberedSizes(UserDefaults& standard) {
    std::vector<RememberedSize> sizes;
    const json all = standard.dictionaryRepresentation();  // ordered by key
    for (auto it = all.begin(); it != all.end(); ++it) {
        if (!it.key().starts_with(sizePrefix) || !it.value().is_object()) continue;
        const json& value = it.value();
        auto width = value.find("width");
        auto height = value.find("height");
        if (width == value.end() || height == value.end() || !width->is_number() || !height->is_number()) continue;
        const double w = width->get<double>(), h = height->get<double>();
        if (!(w > 0) || !(h > 0)) continue;
        auto name = value.find("name");
        sizes.push_back({it.key().substr(sizePrefix.size()),
                         name != value.end() && name->is_string() ? name->get<std::string>() : "Android phone", {w, h}});
    }
    return sizes;
}

}  // namespace tandril
