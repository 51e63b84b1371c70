#include <cmath>

#include "app/sessions/DisplayStateEvidence.h"
#include "display-state/DisplayStateWords.h"
#include "platform/common/JsonFields.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

using nlohmann::json;

namespace {

bool isHex64(const json* value) {
    if (!value || !value->is_string()) return false;
    const auto& s = value->get_ref<const std::string&>();
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::optional<std::int64_t> integerValue(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) {
        const auto u = value->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value->is_number_integer()) return value->get<std::int64_t>();
    return std::nullopt;
}

// Integral values are written without a fraction, as the evidence format asks.
json storedNumber(double value) {
    if (std::floor(value) == value && std::fabs(value) < 9.0e15) return static_cast<std::int64_t>(value);
    return value;
}

std::optional<bool> truth(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0;
    return std::nullopt;
}

// 0 or 1 exactly, as a number or a boolean.
std::optional<bool> zeroOrOne(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>();
    if (!value->is_number()) return std::nullopt;
    const double d = value->get<double>();
    if (d == 0.0) return false;
    if (d == 1.0) return true;
    return std::nullopt;
}

const json kUnavailable = {{"status", "unavailable"}};

}  // namespace

std::optional<double> DisplayStateEvidence::number(const json* value) {
    if (!value || !value->is_number()) return std::nullopt;
    const double d = value->get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

json DisplayStateEvidence::field(const json* raw, std::string_view key) {
    if (!raw || !raw->is_object()) return kUnavailable;
    const auto* status = jsonMember(*raw, "status");
    if (!status || !status->is_string() || status->get_ref<const std::string&>() != "available") return kUnavailable;
    const auto* v = jsonMember(*raw, "value");
    if (!v) return kUnavailable;
    std::optional<json> kept;
    if (key == "profile") {
        if (v->is_object() && isHex64(jsonMember(*v, "sha256"))) kept = json{{"sha256", jsonMember(*v, "sha256")->get<std::string>()}};
    } else if (key == "colorimetry") {
        if (isHex64(v)) kept = v->get<std::string>();
    } else if (key == "hdr") {
        if (v->is_object()) {
            const auto supported = truth(jsonMember(*v, "supported"));
            const auto enabled = truth(jsonMember(*v, "enabled"));
            if (supported && enabled) kept = json{{"supported", *supported}, {"enabled", *enabled}};
        }
    } else if (key == "gamma") {
        if (v->is_object() && isHex64(jsonMember(*v, "sha256"))) {
            const auto samples = integerValue(jsonMember(*v, "samples"));
            if (samples && *samples >= 1 && *samples <= 16384)
                kept = json{{"sha256", jsonMember(*v, "sha256")->get<std::string>()}, {"samples", *samples}};
        }
    } else if (key == "mode") {
        if (v->is_object()) {
            json out = json::object();
            bool ok = true;
            for (const char* size : {"logicalWidth", "logicalHeight", "pixelWidth", "pixelHeight", "refreshHz"}) {
                const auto n = number(jsonMember(*v, size));
                const double limit = std::string_view(size) == "refreshHz" ? 1000 : 65536;
                if (!n || *n < 0 || *n > limit) {
                    ok = false;
                    break;
                }
                out[size] = storedNumber(*n);
            }
            if (ok) kept = out;
        }
    } else if (key == "origin") {
        if (v->is_object()) {
            const auto x = number(jsonMember(*v, "x"));
            if (x && std::fabs(*x) <= 1000000) {
                const auto y = number(jsonMember(*v, "y"));
                if (y && std::fabs(*y) <= 1000000) kept = json{{"x", storedNumber(*x)}, {"y", storedNumber(*y)}};
            }
        }
    } else if (key == "main") {
        if (const auto b = zeroOrOne(v)) kept = *b;
    } else if (key == "mirror") {
        if (v->is_object()) {
            const auto* target = jsonMember(*v, "targetUUID");
            if (target && target->is_string() &&
                (target->get_ref<const std::string&>() == "none" ||
                 Uuid::parse(target->get_ref<const std::string&>()).has_value())) {
                if (const auto inSet = zeroOrOne(jsonMember(*v, "inMirrorSet")))
                    kept = json{{"targetUUID", target->get<std::string>()}, {"inMirrorSet", *inSet}};
            }
        }
    } else if (key == "edrHeadroom") {
        const auto n = number(v);
        if (n && *n >= 1 && *n <= 1000) kept = storedNumber(*n);
    }
    if (!kept) return kUnavailable;
    return json{{"status", "available"}, {"value", std::move(*kept)}};
}

std::optional<json> DisplayStateEvidence::sanitize(const json& snapshot) {
    if (!snapshot.is_object()) return std::nullopt;
    const auto schema = integerValue(jsonMember(snapshot, "schema"));
    if (!schema || *schema != 1) return std::nullopt;
    const auto* status = jsonMember(snapshot, "status");
    if (!status || !status->is_string()) return std::nullopt;
    std::string statusText = status->get<std::string>();
    if (statusText != "available" && statusText != "partial" && statusText != "unavailable") return std::nullopt;
    const auto* displays = jsonMember(snapshot, "displays");
    if (!displays || !displays->is_object() || displays->size() > 32) return std::nullopt;

    json result = {{"schema", 1},
                   {"scope", "Online displays excluding Tandril vendor; other virtual displays may be included"},
                   {"edrMeaning", "Current EDR headroom, not an HDR settings toggle"},
                   {"displays", json::object()}};
    if (const auto t = number(jsonMember(snapshot, "timestamp")); t && *t >= 0) result["timestamp"] = *jsonMember(snapshot, "timestamp");
    if (const auto* limit = jsonMember(snapshot, "enumerationLimitReached"); limit && limit->is_boolean() && limit->get<bool>())
        result["enumerationLimitReached"] = true;
    if (const auto missing = integerValue(jsonMember(snapshot, "missingUUIDCount")); missing && *missing >= 1 && *missing <= 32) {
        result["missingUUIDCount"] = *missing;
        statusText = "partial";
    }
    json kept = json::object();
    for (const auto& [key, value] : displays->items()) {
        if (!Uuid::parse(key) || !value.is_object()) return std::nullopt;
        json display = json::object();
        for (const auto name : displaystate::fields) display[std::string(name)] = field(jsonMember(value, name), name);
        kept[key] = std::move(display);
    }
    if (kept.empty()) statusText = "unavailable";
    result["status"] = statusText;
    result["displays"] = std::move(kept);
    return result;
}

json DisplayStateEvidence::compare(const json& baseline, const json& later) {
    const json unobserved = {{"status", "unobserved"}};
    auto comparable = [](const json& s) {
        const auto* status = jsonMember(s, "status");
        if (!status || !status->is_string() || status->get_ref<const std::string&>() != "available") return false;
        const auto* limit = jsonMember(s, "enumerationLimitReached");
        if (limit && limit->is_boolean() && limit->get<bool>()) return false;
        const auto* displays = jsonMember(s, "displays");
        if (!displays || !displays->is_object()) return false;
        for (const auto& [key, value] : displays->items())
            if (!value.is_object()) return false;
        return true;
    };
    if (!comparable(baseline) || !comparable(later)) return unobserved;
    const auto& before = *jsonMember(baseline, "displays");
    const auto& after = *jsonMember(later, "displays");
    bool changed = false, partial = false;
    json verdicts = json::object();
    std::set<std::string> keys;
    for (const auto& [key, value] : before.items()) keys.insert(key);
    for (const auto& [key, value] : after.items()) keys.insert(key);
    auto observed = [](const json* field) -> const json* {
        if (!field || !field->is_object()) return nullptr;
        const auto* status = jsonMember(*field, "status");
        if (!status || !status->is_string() || status->get_ref<const std::string&>() != "available") return nullptr;
        return jsonMember(*field, "value");
    };
    for (const auto& key : keys) {
        const auto* b = jsonMember(before, key);
        const auto* a = jsonMember(after, key);
        if (!a || !b) {
            verdicts[key] = {{"presence", b ? "removed" : "added"}};
            changed = true;
            continue;
        }
        json fields = json::object();
        for (const auto name : displaystate::fields) {
            const auto* vb = observed(jsonMember(*b, name));
            const auto* va = observed(jsonMember(*a, name));
            std::string verdict;
            if (!vb || !va) {
                verdict = "unobserved";
                partial = true;
            } else if (*vb == *va) {
                verdict = "unchanged";
            } else {
                verdict = "changed";
                changed = true;
            }
            fields[std::string(name)] = verdict;
        }
        verdicts[key] = std::move(fields);
    }
    return {{"status", changed ? "changed" : partial ? "partially-observed" : "unchanged"}, {"displays", std::move(verdicts)}};
}

}  // namespace tandril
