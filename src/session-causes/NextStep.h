#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace tandril {

// What a cause is; every kind but person and answer counts as a problem.
enum class CauseKind { person, answer, system, peer, transport, failed };

std::optional<CauseKind> causeKindFromRaw(std::string_view raw);
std::string_view rawValue(CauseKind kind);

// The device on which the user carries out a step.
enum class StepDevice { mac, android };

std::optional<StepDevice> stepDeviceFromRaw(std::string_view raw);
std::string_view rawValue(StepDevice device);

// Where a step leads; declaration order is significant (allStepActions, isDestination).
enum class StepAction {
    none,
    elsewhere,
    inform,
    retry,
    connect,
    pair,
    wifiSettings,
    notificationSettings,
    backgroundSettings,
    storageSettings,
    uninstallOld,
    androidInput,
    screenRecording,
    accessibility,
    displaySettings,
    deviceSettings,
    firewall,
};

std::optional<StepAction> stepActionFromRaw(std::string_view raw);
// Reader of the built-in cause table's action column: an unknown text is a defect of the
// table and stops the program with "unknown step action: <text>". Never for outside input.
StepAction stepActionFromTable(std::string_view raw);
std::string_view rawValue(StepAction action);
const std::array<StepAction, 17>& allStepActions();
// True for every action that leads somewhere (all but none, elsewhere and inform).
bool isDestination(StepAction action);

// A step as shown: the label has its placeholders filled.
struct NextStep {
    std::string label;
    StepDevice device;
    StepAction action;

    bool operator==(const NextStep&) const = default;
};

}  // namespace tandril
