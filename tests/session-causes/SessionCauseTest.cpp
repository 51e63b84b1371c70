#include <gtest/gtest.h>

#include <set>
#include <string>

#include "session-causes/SessionCause.h"

namespace tandril {
namespace {

TEST(StepVocabulary, RawValuesAreExact) {
    EXPECT_EQ(stepDeviceFromRaw("mac"), StepDevice::mac);
    EXPECT_EQ(stepDeviceFromRaw("android"), StepDevice::android);
    EXPECT_EQ(stepDeviceFromRaw("-"), std::nullopt);
    EXPECT_EQ(stepDeviceFromRaw("Mac"), std::nullopt);
    EXPECT_EQ(stepActionFromRaw("wifi_settings"), std::nullopt);
    EXPECT_EQ(stepActionFromRaw("Retry"), std::nullopt);
    EXPECT_EQ(stepActionFromRaw("wifi-settings"), StepAction::wifiSettings);
    EXPECT_EQ(causeKindFromRaw("transport"), CauseKind::transport);
    EXPECT_EQ(causeKindFromRaw("Transport"), std::nullopt);
    for (auto kind : {CauseKind::person, CauseKind::answer, CauseKind::system, CauseKind::peer,
                      CauseKind::transport, CauseKind::failed})
        EXPECT_EQ(causeKindFromRaw(rawValue(kind)), kind);
}

TEST(StepVocabulary, ActionsInDeclarationOrder) {
    const auto& all = allStepActions();
    ASSERT_EQ(all.size(), 17u);
    EXPECT_EQ(all.front(), StepAction::none);
    EXPECT_EQ(all.back(), StepAction::firewall);
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(stepActionFromTable(rawValue(all[i])), all[i]);
        EXPECT_EQ(stepActionFromRaw(rawValue(all[i])), all[i]);
        // Everything from retry on leads somewhere.
        EXPECT_EQ(isDestination(all[i]), i >= 3) << rawValue(all[i]);
    }
}

TEST(StepVocabularyDeathTest, TableReaderStopsOnUnknownAction) {
    EXPECT_DEATH(stepActionFromTable("wifi_settings"), "unknown step action: wifi_settings");
}

TEST(StepVocabulary, NextStepEqualityTakesEveryField) {
    NextStep a{"Try again", StepDevice::mac, StepAction::retry};
    EXPECT_EQ(a, (NextStep{"Try again", StepDevice::mac, StepAction::retry}));
    EXPECT_NE(a, (NextStep{"Try again", StepDevice::android, StepAction::retry}));
    EXPECT_NE(a, (NextStep{"Try again", StepDevice::mac, StepAction::inform}));
}

TEST(SessionCause, CatalogueAndWireValues) {
    const auto& all = SessionCause::allCases();
    ASSERT_EQ(all.size(), 84u);
    EXPECT_EQ(all.front(), SessionCause::stoppedOnMac);
    EXPECT_EQ(all.back(), SessionCause::unknown);
    std::set<std::string> wires;
    for (auto cause : all) {
        wires.insert(std::string(cause.rawValue()));
        EXPECT_EQ(SessionCause::fromRaw(cause.rawValue()), cause);
        EXPECT_EQ(SessionCause::fromWire(cause.rawValue()), cause);
    }
    EXPECT_EQ(wires.size(), 84u);
    EXPECT_EQ(SessionCause(SessionCause::cameraNeedsWiFi).rawValue(), "camera-needs-wifi");
    EXPECT_EQ(SessionCause(SessionCause::linkForgottenOnAndroid).rawValue(), "link-forgotten-on-android");
    EXPECT_EQ(SessionCause(SessionCause::cableNeedsAndroid11).rawValue(), "cable-needs-android-11");
}

TEST(SessionCause, UnrecognisedWireIsUnknown) {
    EXPECT_EQ(SessionCause::fromWire(std::nullopt), SessionCause::unknown);
    EXPECT_EQ(SessionCause::fromWire(""), SessionCause::unknown);
    EXPECT_EQ(SessionCause::fromWire("WIFI-LOST"), SessionCause::unknown);
    EXPECT_EQ(SessionCause::fromWire(" wifi-lost"), SessionCause::unknown);
    EXPECT_EQ(SessionCause::fromWire("unknown"), SessionCause::unknown);
    std::optional<std::string> owned = std::string("wifi-lost");
    EXPECT_EQ(SessionCause::fromWire(owned), SessionCause::wifiLost);
    EXPECT_EQ(SessionCause::fromRaw(""), std::nullopt);
    EXPECT_EQ(SessionCause::fromRaw("Wifi-lost"), std::nullopt);
}

TEST(SessionCause, RefusalKeys) {
    const std::pair<const char*, SessionCause> cases[] = {
        {"asleep", SessionCause::macAsleep},
        {"unreachable", SessionCause::unreachable},
        {"busy", SessionCause::deviceBusy},
        {"screen-recording", SessionCause::screenRecording},
        {"untrusted-cable", SessionCause::untrustedCable},
        {"Busy", SessionCause::unknown},
        {"device-busy", SessionCause::unknown},
        {"", SessionCause::unknown},
    };
    for (const auto& [key, cause] : cases) EXPECT_EQ(SessionCause::fromRefusalKey(key), cause) << key;
}

TEST(SessionCause, OnlyPersonAndAnswerAreNoProblem) {
    const std::set<std::string> notProblems{"stopped-on-mac", "stopped-on-android", "link-disconnected-on-android",
                                            "link-other-mac", "scan-cancelled", "already-on",
                                            "continued-over-wifi"};
    for (auto cause : SessionCause::allCases())
        EXPECT_EQ(cause.isProblem(), !notProblems.contains(std::string(cause.rawValue()))) << cause.rawValue();
}

TEST(SessionCause, SentencesAndSteps) {
    EXPECT_EQ(SessionCause(SessionCause::stoppedOnAndroid).macSentence("Duzu", "Pixel"), "Duzu stopped on Pixel.");
    // The mode is filled first, so a "{phone}" in it is filled too, and a "{mode}" in the phone is not.
    EXPECT_EQ(SessionCause(SessionCause::stoppedOnAndroid).macSentence("{phone}", "{mode}"), "{mode} stopped on {mode}.");
    EXPECT_EQ(SessionCause(SessionCause::stoppedOnMac).macStep("Mirror", "P"), std::nullopt);
    EXPECT_EQ(SessionCause(SessionCause::macAsleep).macStep("Mirror", "P"),
              (NextStep{"Turn Mirror on again", StepDevice::mac, StepAction::retry}));
    EXPECT_EQ(SessionCause(SessionCause::cableNoReader).macStep("Mirror", "Work phone"),
              (NextStep{"Open Tandril on Work phone", StepDevice::android, StepAction::elsewhere}));
    EXPECT_EQ(SessionCause(SessionCause::linkNotReconnecting).macSentence("", "P"), "Not connected over Wi‑Fi.");
    EXPECT_EQ(SessionCause(SessionCause::linkForgottenOnAndroid).macStep("", "P"),
              (NextStep{"Pair again from its QR, or forget it here", StepDevice::mac, StepAction::pair}));
}

TEST(SessionCause, LegacyMessages) {
    EXPECT_EQ(SessionCause(SessionCause::deviceBusy).legacyAndroidMessage("Mirror"),
              "Your Mac is already using this device. Stop it on the Mac first.");
    EXPECT_EQ(SessionCause(SessionCause::deviceBusy).legacyAndroidMessage("Duzu"),
              "Your Mac is already using this device. Stop it on the Mac first.");
    EXPECT_EQ(SessionCause(SessionCause::authFailed).legacyAndroidMessage("Duzu"),
              "The secure Duzu connection didn’t finish. Try again.");
    EXPECT_EQ(SessionCause(SessionCause::stoppedOnMac).legacyAndroidMessage("Mirror"), "Mirror stopped on your Mac.");
    EXPECT_EQ(SessionCause(SessionCause::oldAppInstalled).legacyAndroidMessage("Mirror"),
              "An older Tandril (Pellion) is installed, and it can take the cable. Remove It.");
    EXPECT_EQ(SessionCause::legacyRefusals().size(), 5u);
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

TEST(SessionCause, EveryRowKeepsTheTableRules) {
    int macStepsOnAndroid = 0;
    for (auto cause : SessionCause::allCases()) {
        SCOPED_TRACE(std::string(cause.rawValue()));
        const auto row = cause.row();
        EXPECT_EQ(row.kind, cause.kind());
        for (bool macSide : {true, false}) {
            const auto& side = macSide ? row.mac : row.android;
            const bool hasStep = side.step.has_value();
            EXPECT_EQ(hasStep, side.device.has_value());
            EXPECT_EQ(hasStep, side.action != StepAction::none);
            if (hasStep) {
                const auto own = macSide ? StepDevice::mac : StepDevice::android;
                const auto other = macSide ? StepDevice::android : StepDevice::mac;
                EXPECT_EQ(*side.device, side.action == StepAction::elsewhere ? other : own);
                EXPECT_NE(side.step->back(), '.');
            }
            EXPECT_EQ(side.sentence.back(), '.');
            for (const auto& text : {side.sentence, side.step.value_or("")}) {
                EXPECT_LE(countOf(text, "{mode}"), 1);
                EXPECT_LE(countOf(text, "{phone}"), 1);
                EXPECT_EQ(countOf(text, "Wi-Fi"), 0);
                EXPECT_EQ(countOf(text, "'"), 0);
            }
        }
        EXPECT_EQ(countOf(row.android.sentence, "{phone}"), 0);
        EXPECT_EQ(countOf(row.android.step.value_or(""), "{"), 0);
        if (row.mac.device == StepDevice::android) {
            ++macStepsOnAndroid;
            EXPECT_EQ(countOf(*row.mac.step, "{phone}"), 1);
        }
        const auto wire = std::string(cause.rawValue());
        if (wire.starts_with("link-") || wire.starts_with("pairing-")) {
            EXPECT_EQ(countOf(row.mac.sentence, "{mode}"), 0);
            EXPECT_EQ(countOf(row.mac.step.value_or(""), "{mode}"), 0);
        }
    }
    EXPECT_EQ(macStepsOnAndroid, 34);
}

TEST(SessionCause, HashAndOrderFollowTheCase) {
    std::hash<SessionCause> h;
    EXPECT_EQ(h(SessionCause::wifiLost), h(SessionCause::fromWire("wifi-lost")));
    EXPECT_LT(SessionCause(SessionCause::stoppedOnMac), SessionCause(SessionCause::unknown));
}

}  // namespace
}  // namespace tandril
