#include "CameraSetupPolicy.h"

#include <charconv>

namespace tandril::CameraSetupPolicy {

namespace {

// A whole base-10 number with an optional sign, and nothing else.
std::optional<long long> wholeNumber(const std::string& text) {
    std::size_t start = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    long long value = 0;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

State state(bool present, bool stuckThisBoot) {
    if (present) return State::ready;
    return stuckThisBoot ? State::needsRestart : State::needsInstall;
}

std::optional<State> afterActivation(bool present, double elapsed) {
    if (present) return State::ready;
    if (elapsed >= presenceDeadline) return State::needsRestart;
    return std::nullopt;
}

InstallAction install(bool present, bool stuckThisBoot, std::optional<long long> enabledVersion,
                      long long bundledVersion) {
    if (present) return InstallAction::none;
    if (stuckThisBoot) return InstallAction::restart;
    if (enabledVersion && *enabledVersion == bundledVersion) return InstallAction::restart;
    return InstallAction::submit;
}

UpdateStep update(std::optional<long long> enabledVersion, long long bundledVersion, std::optional<int> viewers,
                  bool hostStreaming) {
    if (!enabledVersion || *enabledVersion >= bundledVersion) return UpdateStep::none;
    if (viewers.value_or(0) > 0 || hostStreaming) return UpdateStep::wait;
    return UpdateStep::replace;
}

std::optional<long long> enabledVersion(const std::vector<ExtensionRecord>& records) {
    std::optional<long long> largest;
    for (const auto& record : records) {
        if (!record.enabled || record.uninstalling) continue;
        const auto version = wholeNumber(record.version);
        if (version && (!largest || *version > *largest)) largest = version;
    }
    return largest;
}

}  // namespace tandril::CameraSetupPolicy
