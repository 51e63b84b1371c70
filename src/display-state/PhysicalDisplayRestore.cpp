#include "display-state/PhysicalDisplayRestore.h"

#include <cmath>
#include <memory>
#include <vector>

#include "display-state/DisplayStateLog.h"
#include "display-state/PhysicalDisplaySnapshot.h"
#include "display-state/SnapshotComparison.h"
#include "platform/common/JsonFields.h"

namespace tandril::displaystate {
namespace {

using json = nlohmann::json;

void emit(const StatusWriter& writer, std::string_view line) {
    if (writer)
        writer(line);
    else
        DisplayStateLog::writeStandardError(line);
}

// The observation's value when it is available.
const json* valueOf(const json& display, const char* field) {
    const json* observation = jsonMember(display, field);
    if (!observation) return nullptr;
    const json* status = jsonMember(*observation, "status");
    if (!status || *status != "available") return nullptr;
    return jsonMember(*observation, "value");
}

// A number as the platform's property lists read one: JSON booleans count as 0 and 1, so the
// snapshot's boolean "supported" passes where a number is wanted.
std::optional<double> numeric(const json* value) {
    if (!value) return std::nullopt;
    if (value->is_boolean()) return value->get<bool>() ? 1.0 : 0.0;
    if (value->is_number()) return value->get<double>();
    return std::nullopt;
}

bool wellFormedHdr(const json& display) {
    const json* hdr = valueOf(display, "hdr");
    return hdr && hdr->is_object() && numeric(jsonMember(*hdr, "supported")) && numeric(jsonMember(*hdr, "enabled"));
}

bool restorable(const json& baseline) { return physicalRestoreVerified(baseline, baseline, false); }

std::string joined(const std::vector<std::string>& actions) {
    std::string text;
    for (const auto& action : actions) text += (text.empty() ? "" : " ") + action;
    return text;
}

}  // namespace

bool physicalDisplayModeMatches(const json& target, const json& candidate) {
    for (const char* key : {"pixelWidth", "pixelHeight", "logicalWidth", "logicalHeight"}) {
        const json* a = jsonMember(target, key);
        const json* b = jsonMember(candidate, key);
        if (!a || !b || !a->is_number() || !b->is_number()) return false;
        const double x = a->get<double>(), y = b->get<double>();
        if (!std::isfinite(x) || x <= 0 || x != y) return false;
    }
    const json* a = jsonMember(target, "refreshHz");
    const json* b = jsonMember(candidate, "refreshHz");
    if (!a || !b || !a->is_number() || !b->is_number()) return false;
    const double x = a->get<double>(), y = b->get<double>();
    return std::isfinite(x) && std::isfinite(y) && x >= 0 && y >= 0 && std::fabs(x - y) < 1.0;
}

bool physicalRestoreVerified(const json& baseline, const json& current, bool priorFailure) {
    if (priorFailure || !physicalDisplayBaselineIsUsable(baseline) || !physicalDisplayBaselineIsUsable(current))
        return false;
    json copy = current;
    for (const auto& [uuid, display] : baseline["displays"].items()) {
        if (!wellFormedHdr(display) || !copy["displays"].contains(uuid)) return false;
        copy["displays"][uuid]["profile"] = display["profile"];
    }
    return comparePhysicalDisplaySnapshots(baseline, copy)["status"] == "unchanged";
}

std::optional<std::string> restorePhysicalMirrorAndMode(display::DisplaySystem& system, const json& baseline,
                                                        bool& unverified, const StatusWriter& writer) {
    unverified = false;
    if (!restorable(baseline)) {
        unverified = true;
        emit(writer, "QVEXTEND arrangement-restore-unverified reason=incomplete-baseline");
        return std::nullopt;
    }
    std::unique_ptr<display::Configuration> configuration;
    std::vector<std::string> actions;
    bool failure = false;
    for (const auto& [uuid, display] : baseline["displays"].items()) {
        const display::DisplayID id = displayForUUID(system, uuid);
        if (id == 0) {
            failure = true;
            continue;
        }
        const json* mirror = valueOf(display, "mirror");
        const bool unmirror = mirror && numeric(jsonMember(*mirror, "inMirrorSet")) == 0.0 && system.inMirrorSet(id);
        std::optional<display::Mode> target;
        const json* wanted = valueOf(display, "mode");
        auto current = system.currentMode(id);
        if (!current) failure = true;
        if (wanted && current && !physicalDisplayModeMatches(*wanted, modeValues(*current))) {
            for (const auto& candidate : system.modes(id))
                if (physicalDisplayModeMatches(*wanted, modeValues(candidate))) {
                    target = candidate;
                    break;
                }
            if (!target) failure = true;
        }
        if (!unmirror && !target) continue;
        if (!configuration) {
            configuration = system.beginConfiguration();
            if (!configuration) {
                unverified = true;
                emit(writer, "QVEXTEND arrangement-restore-unverified reason=begin-failed");
                return std::nullopt;
            }
        }
        if (unmirror) {
            if (configuration->unmirror(id) == 0)
                actions.push_back("unmirrored");
            else
                failure = true;
        }
        if (target) {
            if (configuration->setMode(id, *target) == 0)
                actions.push_back("mode");
            else
                failure = true;
        }
    }
    if (configuration && configuration->complete(display::Configuration::Scope::app) != 0) failure = true;
    unverified = failure;
    if (failure) {
        emit(writer, "QVEXTEND arrangement-restore-unverified reason=request-or-readback-failed");
        return std::nullopt;
    }
    if (actions.empty()) return std::nullopt;
    return joined(actions);
}

std::optional<std::string> restorePhysicalHDR(display::DisplaySystem& system, const json& baseline, bool& unverified,
                                              const StatusWriter& writer) {
    using display::HdrFunction;
    unverified = false;
    if (!restorable(baseline)) {
        unverified = true;
        emit(writer, "QVEXTEND hdr-restore-unverified reason=incomplete-baseline");
        return std::nullopt;
    }
    if (!system.hasHdrFunction(HdrFunction::set) || !system.hasHdrFunction(HdrFunction::enabled) ||
        !system.hasHdrFunction(HdrFunction::supported)) {
        unverified = true;
        emit(writer, "QVEXTEND hdr-restore-unverified reason=api-unavailable");
        return std::nullopt;
    }
    std::vector<std::string> actions;
    int setterFailure = 0;
    for (const auto& [uuid, display] : baseline["displays"].items()) {
        if (!wellFormedHdr(display)) {
            unverified = true;
            emit(writer, "QVEXTEND hdr-restore-unverified reason=invalid-baseline-hdr");
            return std::nullopt;
        }
        const json& hdr = *valueOf(display, "hdr");
        if (numeric(jsonMember(hdr, "supported")) == 0.0) continue;
        const display::DisplayID id = displayForUUID(system, uuid);
        if (id == 0 || !system.hdrSupported(id)) continue;
        const bool desired = numeric(jsonMember(hdr, "enabled")) != 0.0;
        if (system.hdrEnabled(id) == desired) continue;
        const int result = system.setHdr(id, desired);
        if (result != 0) setterFailure = result;
        emit(writer, std::string("QVEXTEND hdr-restore-requested desired=") + (desired ? "on" : "off") +
                         " setter-result=" + std::to_string(result));
        actions.push_back(std::string("hdr=") + (desired ? "on" : "off"));
    }
    if (actions.empty()) return std::nullopt;
    const json fresh = physicalDisplaySnapshot(system, onMainThread());
    if (physicalRestoreVerified(baseline, fresh, setterFailure != 0)) return joined(actions);
    unverified = true;
    emit(writer, std::string("QVEXTEND hdr-restore-unverified reason=") +
                     (setterFailure != 0 ? "setter-failed" : "baseline-not-observed-restored"));
    return std::nullopt;
}

}  // namespace tandril::displaystate
