#include "session-causes/NextStep.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tandril {

namespace {

constexpr std::array<std::pair<CauseKind, std::string_view>, 6> kKinds{{
    {CauseKind::person, "person"},
    {CauseKind::answer, "answer"},
    {CauseKind::system, "system"},
    {CauseKind::peer, "peer"},
    {CauseKind::transport, "transport"},
    {CauseKind::failed, "failed"},
}};

constexpr std::array<std::string_view, 17> kActions{
    "none",
    "elsewhere",
    "inform",
    "retry",
    "connect",
    "pair",
    "wifi-settings",
    "notification-settings",
    "background-settings",
    "storage-settings",
    "uninstall-old",
    "android-input",
    "screen-recording",
    "accessibility",
    "display-settings",
    "device-settings",
    "firewall",
};

}  // namespace

std::optional<CauseKind> causeKindFromRaw(std::string_view raw) {
    for (const auto& [kind, text] : kKinds)
        if (text == raw) return kind;
    return std::nullopt;
}

std::string_view rawValue(CauseKind kind) {
    return kKinds[static_cast<std::size_t>(kind)].second;
}

std::optional<StepDevice> stepDeviceFromRaw(std::string_view raw) {
    if (raw == "mac") return StepDevice::mac;
    if (raw == "android") return StepDevice::android;
    return std::nullopt;
}

std::string_view rawValue(StepDevice device) {
    return device == StepDevice::mac ? "mac" : "android";
}

std::optional<StepAction> stepActionFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < kActions.size(); ++i)
        if (kActions[i] == raw) return static_cast<StepAction>(i);
    return std::nullopt;
}

StepAction stepActionFromTable(std::string_view raw) {
    if (auto action = stepActionFromRaw(raw)) return *action;
    std::fprintf(stderr, "unknown step action: %.*s\n", static_cast<int>(raw.size()), raw.data());
    std::abort();
}

std::string_view rawValue(StepAction action) {
    return kActions[static_cast<std::size_t>(action)];
}

const std::array<StepAction, 17>& allStepActions() {
    static const std::array<StepAction, 17> all = [] {
        std::array<StepAction, 17> a{};
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<StepAction>(i);
        return a;
    }();
    return all;
}

bool isDestination(StepAction action) {
    return action != StepAction::none && action != StepAction::elsewhere && action != StepAction::inform;
}

}  // namespace tandril
