#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandril {

// The five stages of first-run setup and the rules the setup window, its dock and the checklist
// model share: which stages count as done, where a requested move lands, whether a stage lets the
// user go on, where setup resumes, and what it waits for. Pure; nothing here holds state.
enum class OnboardingStage { welcome = 0, connect = 1, allow = 2, tryIt = 3, done = 4 };

// What the Connect stage waits for, with its sentence.
struct OnboardingConnectWait {
    enum class Kind { either, cable, wifiNoCode, wifiCodeShown, wifiApprove, wifiPaired, wifiProblem };
    Kind kind = Kind::either;
    std::string message;  // wifiProblem only: shown as it comes

    std::string text() const;
    // The Wi-Fi wait from the pairing facts.
    static OnboardingConnectWait wifi(bool code, bool candidate, const std::optional<std::string>& error, bool paired,
                                      const std::optional<std::string>& notice);
    bool operator==(const OnboardingConnectWait& other) const {
        return kind == other.kind && (kind != Kind::wifiProblem || message == other.message);
    }
};

namespace OnboardingStages {

const std::vector<OnboardingStage>& all();
std::optional<OnboardingStage> fromRaw(int raw);
bool isDone(OnboardingStage stage, bool hasDevice, int macNeededRemaining, bool complete);
// The raw values of the done stages; always holds 0.
std::set<int> doneIndices(bool hasDevice, int macNeededRemaining, bool complete);
bool canContinue(OnboardingStage from, bool hasDevice, int macNeededRemaining);
// Where a requested move (by raw value, as the pager reports it) lands: back always, forward only
// as far as every stage passed on the way lets the user continue.
OnboardingStage accept(int requested, OnboardingStage from, bool hasDevice, int macNeededRemaining);
// The stage setup opens on; never Welcome.
OnboardingStage resume(bool setupDone, bool hasDevice, int requiredRemaining);
std::optional<std::string> waiting(OnboardingStage at, bool hasDevice, const std::optional<std::string>& missing,
                                   bool devicePresent, const OnboardingConnectWait& connect = {});

}  // namespace OnboardingStages

// The prompts the device shows when a mode starts for the first time.
struct OnboardingPrompts {
    bool openPellion = false;  // asks once to open the companion app (a start on the cable)
    bool shareScreen = false;  // asks once to share its screen (Mirror)
    static OnboardingPrompts first(bool mirror, bool cable) { return {cable, mirror}; }
    bool operator==(const OnboardingPrompts&) const = default;
};

namespace MacFirstOpen {
// Whether the launch opens the pairing window.
inline bool shouldShowPairing(bool hasPriorDevices) { return !hasPriorDevices; }
}  // namespace MacFirstOpen

// The state of setup's try-it run.
struct OnboardingTrial {
    // `ended`: the run reached running and its session has ended since, as a person stops it.
    enum class Kind { idle, starting, running, failed, ended };
    Kind kind = Kind::idle;
    std::string sentence;  // failed only

    // How long a requested run may show no sign of life on its route, in seconds.
    static constexpr double startGrace = 8;
    static const char* const stopSentence;

    static OnboardingTrial idle() { return {}; }
    static OnboardingTrial starting() { return {Kind::starting, {}}; }
    static OnboardingTrial running() { return {Kind::running, {}}; }
    static OnboardingTrial failed(std::string sentence) { return {Kind::failed, std::move(sentence)}; }
    static OnboardingTrial ended() { return {Kind::ended, {}}; }
    // The run's state from its route: an error wins, then connected, then enabled, then the grace.
    // `previous` is the state derived last: a run that was running, or had ended, and whose route
    // shows no session now has ended; it never "stopped before it started".
    static OnboardingTrial resolve(bool requested, double since, bool enabled, bool connected,
                                   const std::optional<std::string>& error, const OnboardingTrial& previous);
    static OnboardingTrial resolve(bool requested, double since, bool enabled, bool connected,
                                   const std::optional<std::string>& error) {
        return resolve(requested, since, enabled, connected, error, idle());
    }
    bool operator==(const OnboardingTrial& other) const {
        return kind == other.kind && (kind != Kind::failed || sentence == other.sentence);
    }
};

}  // namespace tandril
