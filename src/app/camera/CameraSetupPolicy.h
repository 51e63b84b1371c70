#pragma once
#include <optional>
#include <string>
#include <vector>

// The decisions of camera setup, as pure functions of what the installer found: is the virtual
// camera listed, is an update still waiting for a restart of this boot, which camera program
// version is enabled, which one the app carries, and who uses the camera.
namespace tandril::CameraSetupPolicy {

enum class State { ready, needsInstall, needsRestart };
enum class InstallAction { none, restart, submit };
enum class UpdateStep { none, wait, replace };

// How long the camera may stay unlisted after a completed activation.
inline constexpr double presenceDeadline = 20;

struct ExtensionRecord {
    std::string version;
    bool enabled = false;
    bool uninstalling = false;
};

State state(bool present, bool stuckThisBoot);
// Nothing while the caller should look again later.
std::optional<State> afterActivation(bool present, double elapsed);
InstallAction install(bool present, bool stuckThisBoot, std::optional<long long> enabledVersion,
                      long long bundledVersion);
UpdateStep update(std::optional<long long> enabledVersion, long long bundledVersion, std::optional<int> viewers,
                  bool hostStreaming);
// The largest version among the enabled records that are not being uninstalled.
std::optional<long long> enabledVersion(const std::vector<ExtensionRecord>& records);

}  // namespace tandril::CameraSetupPolicy
