#include <gtest/gtest.h>

#include "app/sessions/ModeIntents.h"
#include "app/sessions/ModeResumeCopy.h"

namespace tandril {
namespace {

using Trigger = ModeResumePolicy::Trigger;

TEST(ModeResumePolicy, EveryCauseHasAClass) {
    const std::pair<const char*, ResumeClass> samples[] = {
        {"mac-quit", ResumeClass::retry},         {"link-mac-asleep", ResumeClass::wake},
        {"display-folded", ResumeClass::unlock},  {"scan-cancelled", ResumeClass::stop},
        {"continued-over-wifi", ResumeClass::keep}, {"untrusted-cable", ResumeClass::you},
        {"wifi-needs-share", ResumeClass::tap},    {"unknown", ResumeClass::retry},
    };
    for (const auto& [wire, expected] : samples)
        EXPECT_EQ(ModeResumePolicy::resumeClass(*SessionCause::fromRaw(wire)), expected) << wire;
    int counts[7] = {};
    for (auto cause : SessionCause::allCases()) ++counts[static_cast<int>(ModeResumePolicy::resumeClass(cause))];
    EXPECT_EQ((std::vector<int>(counts, counts + 7)), (std::vector<int>{14, 2, 33, 2, 3, 2, 28}));
    for (auto cause : ModeResumePolicy::transientCauses())
        EXPECT_EQ(ModeResumePolicy::resumeClass(cause), ResumeClass::retry) << cause.rawValue();
    EXPECT_EQ(ModeIntent(1, "wifi", false).resume(), ResumeClass::retry);
    EXPECT_EQ(resumeClassFromRaw("you"), ResumeClass::you);
    EXPECT_EQ(resumeClassFromRaw("You"), std::nullopt);
}

TEST(ModeIntents, TimedRetriesAfterUnsettledTransientEnds) {
    ModeIntents intents;
    intents.ran("d", 1, "wifi", 100);
    EXPECT_EQ(intents.ended("d", 1, SessionCause::mediaConnectFailed, false, 105),
              ModeIntents::Step(ModeIntents::Waiting{ResumeClass::retry}));
    auto i = *intents.intent("d");
    EXPECT_EQ(i.failures, 1);
    EXPECT_EQ(i.transientTries, 1);
    EXPECT_EQ(i.retryAt, 110);
    EXPECT_EQ(intents.nextRetry({"d"}), 110);
    EXPECT_EQ(intents.nextRetry({"other"}), std::nullopt);
    EXPECT_TRUE(ModeResumePolicy::attempts(i, Trigger::transientRetry, true, false, 110));
    EXPECT_FALSE(ModeResumePolicy::attempts(i, Trigger::transientRetry, true, false, 109.9));

    const double ends[] = {200, 300, 400};
    const std::optional<double> expected[] = {215, 345, std::nullopt};
    for (int k = 0; k < 3; ++k) {
        intents.attempted("d");
        EXPECT_EQ(intents.nextRetry({"d"}), std::nullopt);  // attempting
        intents.ended("d", 1, SessionCause::mediaConnectFailed, false, ends[k]);
        EXPECT_EQ(intents.intent("d")->retryAt, expected[k]);
    }
    EXPECT_EQ(intents.intent("d")->transientTries, 3);
    EXPECT_EQ(intents.intent("d")->failures, 4);
}

TEST(ModeIntents, SettledRunsResumeOnTheEndedTrigger) {
    ModeIntents intents;
    intents.ran("d", 1, "wifi", 100);
    intents.ended("d", 1, SessionCause::wifiLost, false, 120);
    auto i = *intents.intent("d");
    EXPECT_TRUE(i.endedSettled);
    EXPECT_EQ(i.failures, 0);
    EXPECT_EQ(i.retryAt, std::nullopt);
    EXPECT_TRUE(ModeResumePolicy::attempts(i, Trigger::ended, true, false, 121));
    EXPECT_FALSE(ModeResumePolicy::attempts(i, Trigger::ended, true, true, 121));
    EXPECT_FALSE(ModeResumePolicy::attempts(i, Trigger::ended, false, false, 121));

    ModeIntents early;
    early.ran("d", 1, "wifi", 100);
    early.ended("d", 1, SessionCause::wifiLost, false, 119.9);
    EXPECT_FALSE(early.intent("d")->endedSettled);
    EXPECT_EQ(early.intent("d")->retryAt, std::nullopt);
    EXPECT_FALSE(ModeResumePolicy::attempts(*early.intent("d"), Trigger::ended, true, false, 121));
    EXPECT_TRUE(ModeResumePolicy::attempts(*early.intent("d"), Trigger::route, true, false, 121));
}

TEST(ModeIntents, StopKeepAndOtherModes) {
    ModeIntents intents;
    EXPECT_EQ(intents.ended("none", 1, SessionCause::wifiLost, false, 1), ModeIntents::Step(ModeIntents::None{}));
    intents.ran("d", 1, "wifi", 100);
    EXPECT_EQ(intents.ended("d", 1, SessionCause::stoppedOnMac, true, 101), ModeIntents::Step(ModeIntents::None{}));
    EXPECT_TRUE(intents.intent("d"));
    EXPECT_EQ(intents.ended("d", 1, SessionCause::alreadyOn, false, 101), ModeIntents::Step(ModeIntents::None{}));
    EXPECT_EQ(intents.ended("d", 3, SessionCause::wifiLost, false, 101), ModeIntents::Step(ModeIntents::None{}));
    EXPECT_TRUE(intents.intent("d")->running);
    EXPECT_EQ(intents.ended("d", 3, SessionCause::stoppedOnMac, false, 101), ModeIntents::Step(ModeIntents::Forgotten{}));
    EXPECT_FALSE(intents.intent("d"));
    intents.ran("d", 4, "wifi", 1);  // Remote Mac never gets an intent
    EXPECT_FALSE(intents.intent("d"));
}

// A helper's refusal answers the request: whatever the cause, the intent is forgotten, with no
// timed retry and nothing for the resume to attempt; the same cause without a refusal retries.
TEST(ModeIntents, ARefusalIsNeverRetried) {
    for (const SessionCause cause : {SessionCause::macHelperFailed, SessionCause::displayFailed}) {
        SCOPED_TRACE(std::string(cause.rawValue()));
        ModeIntents intents;
        intents.ran("d", 3, "wifi", 100);
        EXPECT_EQ(intents.ended("d", 3, cause, false, 105, true), ModeIntents::Step(ModeIntents::Forgotten{}));
        EXPECT_EQ(intents.intent("d"), std::nullopt);
        EXPECT_EQ(intents.nextRetry({"d"}), std::nullopt);

        ModeIntents plain;
        plain.ran("d", 3, "wifi", 100);
        EXPECT_EQ(plain.ended("d", 3, cause, false, 105), ModeIntents::Step(ModeIntents::Waiting{ResumeClass::retry}));
        EXPECT_EQ(plain.nextRetry({"d"}), 110);

        // While another session holds the device, its intent is that session's: left alone.
        ModeIntents held;
        held.ran("d", 3, "wifi", 100);
        EXPECT_EQ(held.ended("d", 3, cause, true, 105, true), ModeIntents::Step(ModeIntents::None{}));
        EXPECT_TRUE(held.intent("d"));
    }
}

TEST(ModeIntents, CableRefusalPrefersWifi) {
    ModeIntents intents;
    intents.ran("d", 1, "usb", 100);
    intents.ended("d", 1, SessionCause::cableNoReader, false, 101);
    auto i = *intents.intent("d");
    EXPECT_TRUE(i.cableRefused);
    EXPECT_EQ(ModeResumePolicy::route(i, "usb:x", "fp"), "fp");
    EXPECT_EQ(ModeResumePolicy::route(i, "usb:x", std::nullopt), "usb:x");
    intents.cableGone("d");
    EXPECT_FALSE(intents.intent("d")->cableRefused);

    intents.ended("d", 1, SessionCause::cableNoReader, false, 102);
    intents.ran("d", 1, "wifi", 103);
    EXPECT_TRUE(intents.intent("d")->cableRefused);
    EXPECT_FALSE(ModeResumePolicy::movesToCable(*intents.intent("d"), true, false));
    intents.ran("d", 1, "usb", 104);
    EXPECT_FALSE(intents.intent("d")->cableRefused);

    ModeIntent display(2, "wifi", false);
    EXPECT_EQ(ModeResumePolicy::route(display, "usb:x", "fp", false), "fp");
    EXPECT_EQ(ModeResumePolicy::route(display, "usb:x", "fp", true), "usb:x");
    EXPECT_EQ(ModeResumePolicy::route(ModeIntent(1, "wifi", false), "usb:x", "fp"), "usb:x");
    EXPECT_EQ(ModeResumePolicy::route(display, std::nullopt, std::nullopt), std::nullopt);

    ModeIntent running(3, "wifi", true);
    EXPECT_TRUE(ModeResumePolicy::movesToCable(running, true, false));
    EXPECT_FALSE(ModeResumePolicy::movesToCable(running, true, true));
    EXPECT_FALSE(ModeResumePolicy::movesToCable(ModeIntent(2, "wifi", true), true, false, false));
    EXPECT_TRUE(ModeResumePolicy::movesToCable(ModeIntent(2, "wifi", true), true, false, true));
}

TEST(ModeIntents, AttemptsByClassAndTrigger) {
    auto withCause = [](SessionCause c) {
        ModeIntent i(1, "wifi", false);
        i.lastCause = c;
        return i;
    };
    for (auto cause : {SessionCause::androidLocked, SessionCause::backgroundBlocked})
        for (auto t : {Trigger::route, Trigger::wake, Trigger::ended, Trigger::transientRetry})
            EXPECT_FALSE(ModeResumePolicy::attempts(withCause(cause), t, true, false, 0));
    auto you = withCause(SessionCause::screenRecording);
    you.endedSettled = true;
    you.retryAt = 0;
    EXPECT_TRUE(ModeResumePolicy::attempts(you, Trigger::route, true, false, 0));
    EXPECT_TRUE(ModeResumePolicy::attempts(you, Trigger::wake, true, false, 0));
    EXPECT_FALSE(ModeResumePolicy::attempts(you, Trigger::ended, true, false, 0));
    EXPECT_FALSE(ModeResumePolicy::attempts(you, Trigger::transientRetry, true, false, 0));
    auto attempting = withCause(SessionCause::wifiLost);
    attempting.attempting = true;
    EXPECT_FALSE(ModeResumePolicy::attempts(attempting, Trigger::route, true, false, 0));
}

TEST(ModeIntents, AttemptsRekeyAndWaiting) {
    ModeIntents intents;
    intents.ran("a", 1, "wifi", 0);
    intents.ran("b", 3, "usb", 0);
    intents.ended("b", 3, SessionCause::wifiLost, false, 1);
    intents.attemptNotStarted("b");
    EXPECT_EQ(intents.intent("b")->failures, 1);
    intents.attempted("b");
    intents.attemptNotStarted("b");
    EXPECT_EQ(intents.intent("b")->failures, 2);
    EXPECT_FALSE(intents.intent("b")->attempting);
    intents.attempted("b");
    EXPECT_EQ(intents.waitingDevices(), std::vector<std::string>{"b"});

    intents.rekey("b", "a");  // the target keeps its own
    EXPECT_FALSE(intents.intent("b"));
    EXPECT_EQ(intents.intent("a")->mode, 1);
    intents.rekey("a", "a");
    intents.rekey("a", "c");
    EXPECT_EQ(intents.intent("c")->mode, 1);
    EXPECT_TRUE(intents.cancel("c"));
    EXPECT_FALSE(intents.cancel("c"));
}

TEST(ModeIntents, PersistedForm) {
    ModeIntents intents;
    intents.ran("d", 3, "usb", 0);
    EXPECT_EQ(intents.persisted(), (std::map<std::string, std::string>{{"d", "3,usb"}}));
    const ModeIntents restored({{"ok", ",1,,wifi"}, {"remote", "4,wifi"}, {"word", "x,wifi"}, {"nocomma", "1"},
                                {"three", "1,wifi,usb"}, {"duzu", "3,usb"}});
    EXPECT_EQ(restored.intents().size(), 2u);
    const auto ok = *restored.intent("ok");
    EXPECT_EQ(ok.mode, 1);
    EXPECT_EQ(ok.routeKind, "wifi");
    EXPECT_FALSE(ok.running);
    EXPECT_EQ(ok.lastCause, SessionCause::macQuit);
    EXPECT_TRUE(ModeResumePolicy::attempts(ok, Trigger::route, true, false, 0));
    EXPECT_FALSE(ModeResumePolicy::attempts(ok, Trigger::ended, true, false, 0));
}

TEST(ModeResumeCopy, Lines) {
    auto intent = [](std::optional<SessionCause> cause, int mode = 1) {
        ModeIntent i(mode, "wifi", false);
        i.lastCause = cause;
        return i;
    };
    const auto locked = intent(SessionCause::androidLocked);
    EXPECT_EQ(ModeResumeCopy::line(locked, "Mirror", "Pixel", true, true), "Mirror resumes when this Mac wakes");
    EXPECT_EQ(ModeResumeCopy::line(locked, "Mirror", "Pixel", true, false), "Unlock Pixel and tap Mirror again");
    EXPECT_EQ(ModeResumeCopy::line(intent(SessionCause::androidLocked, 2), "External Display", "Pixel", true, false),
              "External Display resumes when you unlock Pixel");
    EXPECT_EQ(ModeResumeCopy::line(intent(SessionCause::displayFolded), "Mirror", "Pixel", true, false),
              "Mirror resumes when you unlock Pixel");
    EXPECT_EQ(ModeResumeCopy::line(intent(SessionCause::backgroundBlocked), "Duzu", "Pixel", true, false),
              "Duzu is waiting for you on Pixel");
    EXPECT_EQ(ModeResumeCopy::line(intent(SessionCause::screenRecording), "Duzu", "Pixel", false, false),
              "Duzu resumes once that’s fixed");
    auto retry = intent(SessionCause::macQuit);
    EXPECT_EQ(ModeResumeCopy::line(retry, "Duzu", "Pixel", true, false), "Waiting for Pixel");
    retry.attempting = true;
    EXPECT_EQ(ModeResumeCopy::line(retry, "Duzu", "Pixel", true, false), "Reconnecting Duzu…");
    EXPECT_EQ(ModeResumeCopy::line(retry, "Duzu", "Pixel", false, false),
              "Duzu resumes when Pixel is back on Wi‑Fi or the cable");
    auto wake = intent(SessionCause::macAsleep);
    wake.retryAt = 5;
    EXPECT_EQ(ModeResumeCopy::line(wake, "Mirror", "P", true, false), "Reconnecting Mirror…");

    EXPECT_EQ(ModeResumeWire::capabilitiesMessage(), (nlohmann::json{{"type", "mode-resume-capabilities"}, {"version", 1}}));
    EXPECT_EQ(ModeResumeWire::cancelMessage().dump(), R"({"type":"mode-resume-cancel","version":1})");
}

}  // namespace
}  // namespace tandril
