#include "app/main/launch/SettingsMigration.h"

#include <algorithm>
#include <chrono>

#include "platform/defaults/UserDefaults.h"

namespace tandril::SettingsMigration {

const std::vector<Step>& steps() {
    static const std::vector<Step> list{{1, "record the settings schema", [](UserDefaults&) {}}};
    return list;
}

const std::vector<StaleArtifact>& staleArtifacts() {
    static const std::vector<StaleArtifact> list{
        {"quitForUpdateAt", "update-quit stamp older than its 120 s reader window",
         [](UserDefaults& defaults, double now) {
             const auto stored = defaults.object("quitForUpdateAt");
             if (!stored || !stored->is_number()) return false;
             return now - stored->get<double>() > 600.0;
         }},
    };
    return list;
}

std::int64_t currentSchema() { return steps().empty() ? 0 : steps().back().version; }

Report run(UserDefaults& defaults, const std::vector<Step>& given, const std::vector<StaleArtifact>& stale, double now) {
    const auto value = defaults.object(schemaKey);
    std::int64_t stored = 0;
    if (value && value->is_number_integer()) stored = value->get<std::int64_t>();
    Report report{stored, stored, {}, {}, std::nullopt};
    const std::int64_t target = given.empty() ? 0 : given.back().version;
    if (stored < target) {
        std::vector<Step> ordered = given;
        std::stable_sort(ordered.begin(), ordered.end(), [](const Step& a, const Step& b) { return a.version < b.version; });
        for (const auto& step : ordered) {
            if (step.version <= report.to) continue;
            try {
                step.apply(defaults);
            } catch (const std::exception& error) {
                report.failure = "step " + std::to_string(step.version) + " (" + step.summary + "): " + error.what();
                break;
            }
            report.applied.push_back(step.version);
            // A version the disk refused is not reached: the step runs again at the next start.
            if (const auto saved = defaults.set(schemaKey, step.version); !saved) {
                report.failure = "step " + std::to_string(step.version) + " (" + step.summary + "): " + saved.failure;
                break;
            }
            report.to = step.version;
        }
    }
    for (const auto& artifact : stale) {
        if (artifact.provablyObsolete(defaults, now)) {
            defaults.remove(artifact.defaultsKey);
            report.removed.push_back(artifact.defaultsKey);
        }
    }
    return report;
}

Report run(UserDefaults& defaults) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    return run(defaults, steps(), staleArtifacts(), now);
}

}  // namespace tandril::SettingsMigration
