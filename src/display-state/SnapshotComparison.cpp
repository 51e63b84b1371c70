#include "display-state/SnapshotComparison.h"

#include <set>
#include <string>

#include "display-state/DisplayStateWords.h"
#include "platform/common/JsonFields.h"

namespace tandril::displaystate {
namespace {

using json = nlohmann::json;

bool comparable(const json& snapshot) {
    const json* status = jsonMember(snapshot, "status");
    if (!status || *status != "available") return false;
    const json* limit = jsonMember(snapshot, "enumerationLimitReached");
    return !(limit && *limit == true);
}

const json& displaysOf(const json& snapshot) {
    static const json empty = json::object();
    const json* displays = jsonMember(snapshot, "displays");
    return displays && displays->is_object() ? *displays : empty;
}

const char* verdict(const json& display1, const json& display2, std::string_view field) {
    const json* a = jsonMember(display1, std::string(field).c_str());
    const json* b = jsonMember(display2, std::string(field).c_str());
    if (!a || !b) return "unobserved";
    const json* sa = jsonMember(*a, "status");
    const json* sb = jsonMember(*b, "status");
    const json* va = jsonMember(*a, "value");
    const json* vb = jsonMember(*b, "value");
    if (!sa || !sb || *sa != "available" || *sb != "available" || !va || !vb) return "unobserved";
    return *va == *vb ? "unchanged" : "changed";
}

}  // namespace

json comparePhysicalDisplaySnapshots(const json& before, const json& after) {
    if (!comparable(before) || !comparable(after))
        return {{"status", "unobserved"}, {"reason", "Both snapshots must have complete available enumeration"}};
    const json& first = displaysOf(before);
    const json& second = displaysOf(after);
    std::set<std::string> uuids;
    for (auto it = first.begin(); it != first.end(); ++it) uuids.insert(it.key());
    for (auto it = second.begin(); it != second.end(); ++it) uuids.insert(it.key());
    bool changed = false, partial = false;
    json displays = json::object();
    for (const auto& uuid : uuids) {
        const bool inFirst = first.contains(uuid), inSecond = second.contains(uuid);
        if (!inFirst || !inSecond) {
            displays[uuid] = {{"presence", inFirst ? "removed" : "added"}};
            changed = true;
            continue;
        }
        json verdicts = json::object();
        for (auto field : fields) {
            const char* v = verdict(first[uuid], second[uuid], field);
            verdicts[std::string(field)] = v;
            if (std::string_view(v) == "changed") changed = true;
            if (std::string_view(v) == "unobserved") partial = true;
        }
        displays[uuid] = std::move(verdicts);
    }
    return {{"status", changed ? "changed" : partial ? "partially-observed" : "unchanged"}, {"displays", displays}};
}

bool physicalDisplayBaselineIsUsable(const json& snapshot) {
    const json* status = jsonMember(snapshot, "status");
    if (!status || *status != "available") return false;
    const json* limit = jsonMember(snapshot, "enumerationLimitReached");
    if (limit && *limit != false) return false;
    const json* missing = jsonMember(snapshot, "missingUUIDCount");
    if (missing && *missing != 0) return false;
    const json* displays = jsonMember(snapshot, "displays");
    if (!displays || !displays->is_object() || displays->empty()) return false;
    return comparePhysicalDisplaySnapshots(snapshot, snapshot)["status"] == "unchanged";
}

}  // namespace tandril::displaystate
