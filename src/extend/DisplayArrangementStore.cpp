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
    return save({{deviceID, record}}, store);
}

SaveResult DisplayArrangement::save(const std::vector<std::pair<std::string, Record>>& places, UserDefaults* store) {
    if (!store || places.empty()) return {};
    std::string keys;
    for (const auto& [deviceID, record] : places) keys += (keys.empty() ? "\"" : ", \"") + recordKey(deviceID) + "\"";
    // Each new record and the end of what an older one left beside it, in one write.
    return store->change(keys, [&](json& contents) {
        for (const auto& [deviceID, record] : places) {
            const std::string key = recordKey(deviceID);
            for (auto it = contents.begin(); it != contents.end();)
                it = it.key().starts_with(key + ".") ? contents.erase(it) : std::next(it);
            contents[key] = record.values();
        }
    });
}

SaveResult DisplayArrangement::move(const std::string& from, const std::string& to, UserDefaults* store) {
    if (!store || asciiLowercased(from) == asciiLowercased(to)) return {};
    const std::string oldKey = recordKey(from), newKey = recordKey(to);
    const std::string oldID = asciiLowercased(from), anchor = deviceAnchor(to);
    // One write: the records reach their new keys and every record hanging on the display follows
    // it, or nothing changes.
    return store->change("\"" + oldKey + "\" to \"" + newKey + "\"", [&](json& contents) {
        const bool taken = contents.contains(newKey);
        json moved = json::object();
        for (auto it = contents.begin(); it != contents.end();) {
            const std::string key = it.key();
            if (key != oldKey && !key.starts_with(oldKey + ".")) {
                ++it;
                continue;
            }
            if (!taken) moved[newKey + key.substr(oldKey.size())] = it.value();
            it = contents.erase(it);
        }
        for (auto& [key, value] : moved.items()) contents[key] = std::move(value);
        for (auto& [key, value] : contents.items())
            if (key.starts_with(recordPrefix) && anchorDeviceOf(value) == oldID) value["anchor"] = anchor;
    });
}

SaveResult DisplayArrangement::moveDisplay(const std::string& from, const std::string& to, UserDefaults& standard,
                                           UserDefaults* store) {
    if (asciiLowercased(from) == asciiLowercased(to)) return {};
    // Each domain's part is one write, the place first: a refused one leaves that part with the
    // old display, where the next move finds it.
    if (auto placed = move(from, to, store); !placed) return placed;
    return standard.move(std::string(sizePrefix) + asciiLowercased(from), std::string(sizePrefix) + asciiLowercased(to));
}

void DisplayArrangement::linkDisplay(const std::string& deviceID, const std::string& peer, UserDefaults& standard,
                                     UserDefaults* store) {
    const std::string key = asciiLowercased(deviceID);
    if (key.empty() || peer.empty()) return;
    const std::string pending = std::string(pendingPrefix) + peer, link = std::string(linkPrefix) + peer;
    bool moved = true;
    if (auto inherited = standard.string(pending); inherited && *inherited != key)
        moved = moveDisplay(*inherited, key, standard, store).ok();
    if (auto previous = standard.string(link); moved && previous && asciiLowercased(*previous) != key)
        moved = moveDisplay(*previous, key, standard, store).ok();
    // Until the old display's place and size are stored under the new one, the keys that name it
    // stay, so the next link moves them and nothing takes them for stale.
    if (!moved) return;
    if (!standard.setAll({{pending, std::nullopt}, {link, key}})) return;
    pruneStale(standard, store);
}

SaveResult DisplayArrangement::peerReplaced(const std::string& oldPeer, const std::string& newPeer, UserDefaults& standard,
                                            UserDefaults* store) {
    if (auto placed = move(oldPeer, newPeer, store); !placed) return placed;
    const std::string oldLink = std::string(linkPrefix) + oldPeer;
    auto display = standard.string(oldLink);
    if (!display) return {};
    if (auto current = standard.string(std::string(linkPrefix) + newPeer)) {
        // The old link goes once its display is stored under the new one.
        if (*current != *display)
            if (auto merged = moveDisplay(*display, *current, standard, store); !merged) return merged;
        return standard.remove(oldLink);
    }
    return standard.setAll({{oldLink, std::nullopt}, {std::string(pendingPrefix) + newPeer, *display}});
}

SaveResult DisplayArrangement::forget(const std::string& deviceID, UserDefaults& standard, UserDefaults* store) {
    const std::string id = asciiLowercased(deviceID);
    if (store) {
        const std::string key = recordKey(id);
        const auto forgotten = store->change("\"" + key + "\"", [&](json& contents) {
            const auto own = contents.find(key);
            const std::optional<json> place = own == contents.end() ? std::nullopt : std::optional<json>(*own);
            for (auto it = contents.begin(); it != contents.end();) {
                if (it.key() == key || it.key().starts_with(key + ".")) {
                    it = contents.erase(it);
                } else if (it.key().starts_with(recordPrefix) && anchorDeviceOf(it.value()) == id) {
                    // The dependant takes the forgotten display's place: its chain shortens by one.
                    if (place) {
                        it.value() = *place;
                        ++it;
                    } else {
                        it = contents.erase(it);
                    }
                } else {
                    ++it;
                }
            }
        });
        // The size stays while the place does, so the display is still listed where it is kept.
        if (!forgotten) return forgotten;
    }
    return standard.remove(std::string(sizePrefix) + id);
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
        if (!linked.count(id) && linkedNames.count(name)) (void)forget(id, standard, store);  // the store logs a refusal
}

void DisplayArrangement::rememberSize(Size size, const std::string& deviceID, const std::string& name,
                                      UserDefaults& standard) {
    standard.setObject(std::string(sizePrefix) + asciiLowercased(deviceID),
                       {{"width", size.width}, {"height", size.height}, {"name", name}});
}

void DisplayArrangement::refreshNames(const std::map<std::string, std::string>& peerNames, UserDefaults& standard) {
    (void)standard.change("the names of remembered displays", [&](json& contents) {
        for (auto it = contents.begin(); it != contents.end(); ++it) {
            if (!it.key().starts_with(linkPrefix) || it.key().starts_with(pendingPrefix) || !it.value().is_string()) continue;
            const std::string peer = it.key().substr(linkPrefix.size());
            auto name = peerNames.find(peer);
            if (name == peerNames.end() || name->second.empty()) continue;
            auto entry = contents.find(std::string(sizePrefix) + asciiLowercased(it.value().get<std::string>()));
            if (entry != contents.end() && entry->is_object()) (*entry)["name"] = name->second;
        }
    });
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
