#include "trusted-store/RememberedDeviceAssociations.h"

#include <string_view>

#include <nlohmann/json.hpp>

#include "trusted-store/UnicodeText.h"
#include "platform/common/Identifiers.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/log/Log.h"

namespace tandril {
namespace {

using nlohmann::json;

const Logger& log() {
    static const Logger logger(identifiers::developer(".corvane"), "pairing");
    return logger;
}

bool fingerprint(const std::string& text) { return UnicodeText::isLowerHex64(text); }

std::optional<RememberedDeviceAssociations::Map> stringMap(const json& value) {
    if (!value.is_object()) return std::nullopt;
    RememberedDeviceAssociations::Map out;
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it.value().is_string()) return std::nullopt;
        out[it.key()] = it.value().get<std::string>();
    }
    return out;
}

json toJson(const RememberedDeviceAssociations::Map& map) {
    json object = json::object();
    for (const auto& [k, v] : map) object[k] = v;
    return object;
}

bool startsWithOwnerPrefix(const std::string& key) {
    return std::string_view(key).substr(0, 12) == RememberedDeviceAssociations::cableOwnerPrefix;
}

}  // namespace

RememberedDeviceAssociations::RememberedDeviceAssociations() : RememberedDeviceAssociations(UserDefaults::standard()) {}

RememberedDeviceAssociations::RememberedDeviceAssociations(std::shared_ptr<UserDefaults> defaults)
    : defaults_(std::move(defaults)) {
    if (const auto data = defaults_->data(key)) {
        bool readable = false;
        try {
            const auto document = json::parse(data->begin(), data->end());
            if (document.is_object() && document.contains("localToAccount") && document.contains("usbToLocal")) {
                auto localToAccount = stringMap(document["localToAccount"]);
                auto usbToLocal = stringMap(document["usbToLocal"]);
                std::optional<Map> successors;
                bool ok = localToAccount && usbToLocal;
                if (ok && document.contains("cableSuccessor") && !document["cableSuccessor"].is_null()) {
                    successors = stringMap(document["cableSuccessor"]);
                    ok = successors.has_value();
                }
                if (ok) {
                    record_ = Record{std::move(*localToAccount), std::move(*usbToLocal), std::move(successors)};
                    readable = true;
                }
            }
        } catch (const json::exception&) {
            record_ = Record{};
        }
        if (!readable) {
            unreadable_ = *data;
            log().error("stored device associations cannot be read; starting empty, the stored bytes are kept");
        }
    } else if (defaults_->contains(key)) {
        log().error("stored device associations are not data; starting empty");
    }
    std::erase_if(record_.localToAccount, [](const auto& entry) { return !fingerprint(entry.first) || !fingerprint(entry.second); });
    std::erase_if(record_.usbToLocal, [](const auto& entry) { return entry.first.empty() || !fingerprint(entry.second); });
    const auto all = defaults_->dictionaryRepresentation();
    if (all.is_object()) {
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (!startsWithOwnerPrefix(it.key())) continue;
            const auto usb = it.key().substr(12);
            if (usb.empty() || !it.value().is_string()) continue;
            const auto owner = it.value().get<std::string>();
            if (!fingerprint(owner)) continue;
            record_.usbToLocal.try_emplace(usb, owner);
        }
    }
}

void RememberedDeviceAssociations::save(UserDefaults::Changes alongside) {
    // The first save replaces an unreadable record; keep its bytes beside it rather than lose them.
    std::optional<std::vector<std::uint8_t>> keepAside;
    if (unreadable_ && !defaults_->contains(unreadableKey)) keepAside = unreadable_;
    json document = json::object();
    document["localToAccount"] = toJson(record_.localToAccount);
    document["usbToLocal"] = toJson(record_.usbToLocal);
    if (record_.cableSuccessor) document["cableSuccessor"] = toJson(*record_.cableSuccessor);
    std::string text;
    try {
        text = document.dump();
    } catch (const json::exception&) {
        return;  // not encodable: the store keeps its old value; the next good save writes it
    }
    alongside.emplace_back(key, UserDefaults::dataValue(ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    if (keepAside) alongside.emplace_back(unreadableKey, UserDefaults::dataValue(*keepAside));
    // The record and the cable owners it names are one change: a refused write leaves both as stored.
    if (defaults_->setAll(alongside).ok()) unreadable_.reset();
}

bool RememberedDeviceAssociations::rememberAccountLink(const std::string& local, const std::string& account,
                                                       const std::set<std::string>& allowedLocal,
                                                       const std::set<std::string>& registeredAccounts) {
    if (!allowedLocal.count(local) || !registeredAccounts.count(account) || !fingerprint(local) || !fingerprint(account)) {
        return false;
    }
    record_.localToAccount[local] = account;
    save();
    return true;
}

bool RememberedDeviceAssociations::rememberUSBProof(const std::string& usb, const std::string& local,
                                                    const std::set<std::string>& allowedLocal) {
    if (usb.empty() || !allowedLocal.count(local) || !fingerprint(local)) return false;
    const auto earlier = record_.usbToLocal.find(usb);
    if (earlier != record_.usbToLocal.end() && earlier->second != local && fingerprint(earlier->second)) {
        auto successors = record_.cableSuccessor.value_or(Map{});
        successors[earlier->second] = local;
        successors.erase(local);
        record_.cableSuccessor = std::move(successors);
    }
    record_.usbToLocal[usb] = local;
    defaults_->set(std::string(cableOwnerPrefix) + usb, local);
    save();
    return true;
}

void RememberedDeviceAssociations::reassign(const std::string& local, const std::string& to) {
    if (!fingerprint(local) || !fingerprint(to) || local == to) return;
    const auto earlier = record_.localToAccount.find(local);
    if (earlier != record_.localToAccount.end() && !record_.localToAccount.count(to)) {
        record_.localToAccount[to] = earlier->second;
    }
    record_.localToAccount.erase(local);
    UserDefaults::Changes owners;
    for (auto& [usb, owner] : record_.usbToLocal) {
        if (owner != local) continue;
        owner = to;
        owners.emplace_back(std::string(cableOwnerPrefix) + usb, nlohmann::json(to));
    }
    if (record_.cableSuccessor) {
        std::erase_if(*record_.cableSuccessor, [&](const auto& e) { return e.first == local || e.second == local; });
    }
    save(std::move(owners));
}

void RememberedDeviceAssociations::forget(const std::string& local) {
    if (record_.cableSuccessor) {
        std::erase_if(*record_.cableSuccessor, [&](const auto& e) { return e.first == local || e.second == local; });
    }
    record_.localToAccount.erase(local);
    std::erase_if(record_.usbToLocal, [&](const auto& e) { return e.second == local; });
    UserDefaults::Changes owners;
    const auto all = defaults_->dictionaryRepresentation();
    if (all.is_object()) {
        for (auto it = all.begin(); it != all.end(); ++it) {
            if (startsWithOwnerPrefix(it.key()) && it.value().is_string() && it.value().get<std::string>() == local) {
                owners.emplace_back(it.key(), std::nullopt);
            }
        }
    }
    save(std::move(owners));
}

std::set<std::string> RememberedDeviceAssociations::prune(const std::set<std::string>& keepLocal) {
    std::set<std::string> stale;
    for (const auto& [usb, owner] : record_.usbToLocal) {
        if (!keepLocal.count(owner)) stale.insert(owner);
    }
    for (const auto& [local, account] : record_.localToAccount) {
        if (!keepLocal.count(local)) stale.insert(local);
    }
    for (const auto& local : stale) forget(local);
    if (record_.cableSuccessor) {
        Map kept;
        for (const auto& [from, to] : *record_.cableSuccessor) {
            if (keepLocal.count(from) || keepLocal.count(to)) kept[from] = to;
        }
        if (kept.size() != record_.cableSuccessor->size()) {
            record_.cableSuccessor = std::move(kept);
            save();
        }
    }
    return stale;
}

}  // namespace tandril
