#include "app/permissions/OnboardingFlow.h"

namespace tandril {

std::string OnboardingConnectWait::text() const {
    switch (kind) {
        case Kind::either: return "Plug in your Android, or pair it on Wi‑Fi";
        case Kind::cable: return "Waiting for the cable. Plug your Android into this Mac";
        case Kind::wifiNoCode: return "Show Pairing Code, then scan it with Tandril on your Android";
        case Kind::wifiCodeShown: return "Waiting for your Android to scan the code";
        case Kind::wifiApprove: return "Approve your Android to finish pairing";
        case Kind::wifiPaired: return "Paired. Waiting for your Android to connect on this Wi‑Fi";
        case Kind::wifiProblem: return message;
    }
    return {};
}

OnboardingConnectWait OnboardingConnectWait::wifi(bool code, bool candidate, const std::optional<std::string>& error,
                                                  bool paired, const std::optional<std::string>& notice) {
    if (candidate) return {Kind::wifiApprove, {}};
    if (error && !error->empty()) return {Kind::wifiProblem, *error};
    if (paired) return {Kind::wifiPaired, {}};
    if (notice && !notice->empty()) return {Kind::wifiProblem, *notice};
    return {code ? Kind::wifiCodeShown : Kind::wifiNoCode, {}};
}

namespace OnboardingStages {

const std::vector<OnboardingStage>& all() {
    static const std::vector<OnboardingStage> stages{OnboardingStage::welcome, OnboardingStage::connect,
                                                     OnboardingStage::allow, OnboardingStage::tryIt,
                                                     OnboardingStage::done};
    return stages;
}

std::optional<OnboardingStage> fromRaw(int raw) {
    if (raw < 0 || raw > 4) return std::nullopt;
    return static_cast<OnboardingStage>(raw);
}

bool isDone(OnboardingStage stage, bool hasDevice, int macNeededRemaining, bool complete) {
    switch (stage) {
        case OnboardingStage::welcome: return true;
        case OnboardingStage::connect: return hasDevice || complete;
        case OnboardingStage::allow: return (hasDevice && macNeededRemaining == 0) || complete;
        case OnboardingStage::tryIt:
        case OnboardingStage::done: return complete;
    }
    return false;
}

std::set<int> doneIndices(bool hasDevice, int macNeededRemaining, bool complete) {
    std::set<int> done;
    for (const auto stage : all())
        if (isDone(stage, hasDevice, macNeededRemaining, complete)) done.insert(static_cast<int>(stage));
    return done;
}

bool canContinue(OnboardingStage from, bool hasDevice, int macNeededRemaining) {
    switch (from) {
        case OnboardingStage::connect: return hasDevice;
        case OnboardingStage::allow: return macNeededRemaining == 0;
        default: return true;
    }
}

OnboardingStage accept(int requested, OnboardingStage from, bool hasDevice, int macNeededRemaining) {
    const auto target = fromRaw(requested);
    if (!target) return from;
    if (requested <= static_cast<int>(from)) return *target;
    auto at = from;
    while (static_cast<int>(at) < requested) {
        if (!canContinue(at, hasDevice, macNeededRemaining)) break;
        at = static_cast<OnboardingStage>(static_cast<int>(at) + 1);
    }
    return at;
}

OnboardingStage resume(bool setupDone, bool hasDevice, int requiredRemaining) {
    if (!hasDevice) return OnboardingStage::connect;
    if (requiredRemaining > 0) return OnboardingStage::allow;
    return setupDone ? OnboardingStage::done : OnboardingStage::tryIt;
}

std::optional<std::string> waiting(OnboardingStage at, bool hasDevice, const std::optional<std::string>& missing,
                                   bool devicePresent, const OnboardingConnectWait& connect) {
    switch (at) {
        case OnboardingStage::connect:
            if (hasDevice) return std::nullopt;
            return connect.text();
        case OnboardingStage::allow: {
            if (!missing) return std::nullopt;
            std::string text = "Allow ";
            text += *missing;
            text += " above";
            return text;
        }
        case OnboardingStage::tryIt:
            if (devicePresent) return std::nullopt;
            return std::string("Plug your Android back in to start");
        default: return std::nullopt;
    }
}

}  // namespace OnboardingStages

const char* const OnboardingTrial::stopSentence = "It stopped before it started. Check your Android, then try again.";

OnboardingTrial OnboardingTrial::resolve(bool requested, double since, bool enabled, bool connected,
                                         const std::optional<std::string>& error, const OnboardingTrial& previous) {
    if (!requested) return idle();
    if (error && !error->empty()) return failed(*error);
    if (connected) return running();
    if (enabled) return starting();
    if (previous.kind == Kind::running || previous.kind == Kind::ended) return ended();
    if (since < startGrace) return starting();
    return failed(stopSentence);
}

}  // namespace tandril
