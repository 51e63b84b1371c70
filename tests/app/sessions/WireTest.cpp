#include <gtest/gtest.h>

#include <cstdlib>
#include <cmath>
#include <filesystem>
#include <limits>
#include <optional>
#include <vector>

#include "app/sessions/CableLossPolicy.h"
#include "app/sessions/CompanionEnd.h"
#include "app/sessions/DeviceSessionCallbacks.h"
#include "app/sessions/SessionLiveness.h"
#include "app/sessions/SessionOutcome.h"
#include "app/sessions/SessionRequestPolicy.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

using nlohmann::json;

TEST(SessionOutcomeWire, Capabilities) {
    EXPECT_EQ(SessionOutcomeWire::capabilities(1234),
              (json{{"type", "session-outcome-capabilities"}, {"version", 1}, {"now", 1234}}));
    const auto base = json{{"type", "session-outcome-capabilities"}, {"version", 1}, {"now", 12.9}};
    EXPECT_EQ(SessionOutcomeWire::peerClock(base), 12);
    auto v = base;
    v["version"] = 1.0;
    EXPECT_EQ(SessionOutcomeWire::peerClock(v), 12);
    std::vector<json> refused;
    for (auto [key, value] : std::vector<std::pair<std::string, json>>{
             {"extra", 1}, {"version", 2}, {"version", true}, {"now", "12"}, {"now", false}, {"type", "session-request"},
             {"now", 1e300}}) {
        auto m = base;
        m[key] = value;
        EXPECT_EQ(SessionOutcomeWire::peerClock(m), std::nullopt) << m.dump();
    }
    EXPECT_EQ(SessionOutcomeWire::peerClock(json::parse(R"({"type":"session-outcome-capabilities","version":1,"now":-5})")), -5);
    // A clock in floating point is taken on [-2^63, 2^63): the lower end is the least count, the upper is past the greatest.
    for (const auto& [now, clock] : std::vector<std::pair<double, std::optional<std::int64_t>>>{
             {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
             {std::nextafter(-9223372036854775808.0, -1e300), std::nullopt},
             {9223372036854775808.0, std::nullopt},
             {std::nextafter(9223372036854775808.0, 0.0), 9223372036854774784}}) {
        auto m = base;
        m["now"] = now;
        EXPECT_EQ(SessionOutcomeWire::peerClock(m), clock) << m.dump();
    }
    EXPECT_EQ(SessionOutcomeWire::peerClock(json::parse(R"({"type":"session-outcome-capabilities","version":1,"now":18446744073709551615})")),
              std::nullopt);
}

TEST(SessionOutcomeWire, Staleness) {
    EXPECT_FALSE(SessionOutcomeWire::stale(1000, 11500, 500));
    EXPECT_EQ(SessionOutcomeWire::requestAge(1000, 11500, 500), 10000);
    EXPECT_TRUE(SessionOutcomeWire::stale(1000, 11501, 500));
    EXPECT_TRUE(SessionOutcomeWire::stale(1000, 11001, std::nullopt));
    EXPECT_FALSE(SessionOutcomeWire::stale(20000, 11001, std::nullopt));
    // Clock values near the ends of the range saturate instead of overflowing.
    constexpr auto maxValue = std::numeric_limits<std::int64_t>::max();
    constexpr auto minValue = std::numeric_limits<std::int64_t>::min();
    EXPECT_FALSE(SessionOutcomeWire::stale(maxValue, 0, maxValue));
    EXPECT_TRUE(SessionOutcomeWire::stale(minValue, maxValue, -1));
}

TEST(SessionOutcomeWire, RequestErrorAndStop) {
    const auto both = SessionOutcomeWire::requestError("req", "abcd0001", SessionCause::deviceBusy, "Mirror", true);
    EXPECT_EQ(both, (json{{"type", "session-request-error"}, {"version", 1},
                          {"message", "Your Mac is already using this device. Stop it on the Mac first."},
                          {"requestId", "req"}, {"cause", "device-busy"}}));
    const auto tap = SessionOutcomeWire::requestError(std::nullopt, "abcd0001", SessionCause::authFailed, "Duzu", false);
    EXPECT_EQ(tap, (json{{"type", "session-request-error"}, {"version", 1},
                         {"message", "The secure Duzu connection didn’t finish. Try again."}, {"tap", "abcd0001"}}));
    EXPECT_EQ(SessionOutcomeWire::requestError(std::nullopt, std::nullopt, SessionCause::unknown, "Mirror", false).size(), 3u);

    // A family emoji of several code points counts as one character.
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    const std::string mode = std::string(230, 'm') + family + "tail";
    const auto cut = SessionOutcomeWire::requestError(std::nullopt, std::nullopt, SessionCause::unknown, mode, false);
    // 230 letters, the emoji as one character, then "tail stop": 240 in all
    EXPECT_EQ(cut["message"], std::string(230, 'm') + family + "tail stop");

    EXPECT_EQ(SessionOutcomeWire::stop("s1", SessionCause::stoppedOnMac, true),
              (json{{"type", "stop"}, {"sessionId", "s1"}, {"cause", "stopped-on-mac"}}));
    EXPECT_EQ(SessionOutcomeWire::stop("s1", SessionCause::stoppedOnMac, false).size(), 2u);
}

TEST(SessionOutcomeWire, CausesInAndroidMessages) {
    EXPECT_EQ(SessionOutcomeWire::backgroundCause(json::parse(R"({"background":{"cause":"battery-restricted"}})")),
              SessionCause::batteryRestricted);
    for (const char* text : {R"({"background":{"cause":"storage-full"}})", R"({"background":{"cause":"BATTERY-RESTRICTED"}})",
                             R"({"background":"battery-restricted"})", R"({"cause":"battery-restricted"})",
                             R"({"background":{"cause":5}})"})
        EXPECT_EQ(SessionOutcomeWire::backgroundCause(json::parse(text)), std::nullopt) << text;
    EXPECT_EQ(SessionOutcomeWire::statusCause(json::parse(R"({"cause":"not-a-cause"})")), SessionCause::unknown);
    EXPECT_EQ(SessionOutcomeWire::statusCause(json::parse(R"({"cause":"wifi-lost"})")), SessionCause::wifiLost);
    EXPECT_EQ(SessionOutcomeWire::statusCause(json::parse(R"({"cause":5})")), std::nullopt);
    EXPECT_EQ(SessionOutcomeWire::statusCause(json::object()), std::nullopt);
}

TEST(SessionOutcome, DetailReplacesTheSentenceOnly) {
    SessionOutcome withDetail{"d", "r", 1, SessionEnd(SessionCause::macAsleep, "Custom."), std::nullopt};
    EXPECT_EQ(withDetail.sentence("Mirror", "P"), "Custom.");
    EXPECT_EQ(withDetail.step("Mirror", "P"), (NextStep{"Turn Mirror on again", StepDevice::mac, StepAction::retry}));
    SessionOutcome plain{"d", "r", 1, SessionEnd(SessionCause::stoppedOnAndroid), std::nullopt};
    EXPECT_EQ(plain.sentence("Mirror", "P"), "Mirror stopped on P.");
    EXPECT_FALSE(plain.isProblem());
    EXPECT_TRUE(withDetail.isProblem());
}

TEST(SessionRequestPolicy, DecodeRequest) {
    const json base = {{"type", "session-request"}, {"version", 1}, {"requestId", "0A1B2C3D-0000-4000-8000-00000000ABCD"},
                       {"mode", "flow"}};
    const auto decoded = SessionRequestPolicy::decodeRequest(base);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, (DecodedSessionRequest{"0A1B2C3D-0000-4000-8000-00000000ABCD", AndroidSessionMode::flow, std::nullopt}));
    auto timed = base;
    timed["sentAt"] = 1700000000123LL;
    EXPECT_EQ(SessionRequestPolicy::decodeRequest(timed)->sentAt, 1700000000123LL);
    auto v = base;
    v["version"] = 1.0;
    EXPECT_TRUE(SessionRequestPolicy::decodeRequest(v));

    std::vector<json> bad;
    for (json sent : {json(0), json(-5), json(true), json("1700000000123")}) {
        auto m = base;
        m["sentAt"] = sent;
        bad.push_back(m);
    }
    auto extra = base;
    extra["other"] = 1;
    bad.push_back(extra);
    auto six = timed;
    six["other"] = 1;
    bad.push_back(six);
    auto noMode = base;
    noMode.erase("mode");
    noMode["sentAt"] = 5;
    bad.push_back(noMode);
    for (auto [key, value] : std::vector<std::pair<std::string, json>>{
             {"version", 2}, {"version", "1"}, {"version", true}, {"mode", "Mirror"}, {"mode", "display"},
             {"requestId", "not-a-uuid"}, {"type", "session-requests"}}) {
        auto m = base;
        m[key] = value;
        bad.push_back(m);
    }
    for (const auto& m : bad) EXPECT_EQ(SessionRequestPolicy::decodeRequest(m), std::nullopt) << m.dump();

    EXPECT_TRUE(SessionRequestPolicy::isCapabilities(SessionRequestPolicy::capabilities()));
    EXPECT_FALSE(SessionRequestPolicy::isCapabilities(json{{"type", "session-request-capabilities"}, {"version", true}}));
    EXPECT_FALSE(SessionRequestPolicy::isCapabilities(
        json{{"type", "session-request-capabilities"}, {"version", 1}, {"x", 1}}));
}

TEST(SessionRequestPolicy, CableLines) {
    using R = USBSessionRequest;
    EXPECT_EQ(SessionRequestPolicy::usbRequestDetail("QVUSB request mode=2"),
              (R{AndroidSessionMode::externalDisplay, std::nullopt, std::nullopt}));
    EXPECT_EQ(SessionRequestPolicy::usbRequestDetail("QVUSB request mode=1 tap=ABCDEF01 sent=12"),
              (R{AndroidSessionMode::mirror, "abcdef01", 12}));
    EXPECT_EQ(SessionRequestPolicy::usbRequestDetail("QVUSB request mode=3 tap=0000000a sent=65535")->sentTenths, 65535);
    for (const char* line : {"QVUSB request mode=1 tap=abcdef01 sent=65536", "QVUSB request mode=1 tap=abcdef01 sent=-1",
                             "QVUSB request mode=1 tap=00000000 sent=1", "QVUSB request mode=1 tap=abcdef sent=1",
                             "QVUSB request mode=1 tap=0xabcdef sent=1", "QVUSB request mode=1 tap=abcdefg1 sent=1",
                             "QVUSB request mode=1 tap=abcdef01", "QVUSB request  mode=1", "QVUSB request mode=1 ",
                             "QVUSB request mode=6", "QVUSB listening", "QVUSB request mode=1 tap=abcdef01 sent="})
        EXPECT_EQ(SessionRequestPolicy::usbRequestDetail(line), std::nullopt) << line;

    EXPECT_EQ(SessionRequestPolicy::tap("00000000-1111-4111-8111-111111111111"), "00000001");
    EXPECT_EQ(SessionRequestPolicy::tap("ABCDEF12-1111-4111-8111-111111111111"), "abcdef12");
    EXPECT_EQ(SessionRequestPolicy::tap("ABCDEF12"), std::nullopt);
}

TEST(SessionRequestPolicy, RefusalKeys) {
    using M = AndroidSessionMode;
    EXPECT_EQ(SessionRequestPolicy::refusalKey(M::mirror, true, false, true, false, false), "asleep");
    EXPECT_EQ(SessionRequestPolicy::refusalKey(M::mirror, false, false, true, false, false), "unreachable");
    EXPECT_EQ(SessionRequestPolicy::refusalKey(M::flow, false, true, true, false, false), "busy");
    EXPECT_EQ(SessionRequestPolicy::refusalKey(M::mirror, false, true, false, false, false), std::nullopt);
    EXPECT_EQ(SessionRequestPolicy::refusalKey(M::externalDisplay, false, true, false, false, false), "screen-recording");
    EXPECT_EQ(SessionRequestPolicy::refusalKey(M::externalDisplay, false, true, false, true, false), "untrusted-cable");
    EXPECT_EQ(SessionRequestPolicy::refusalKey(M::externalDisplay, false, true, false, true, true), std::nullopt);
    for (auto key : {"asleep", "unreachable", "busy", "screen-recording", "untrusted-cable"})
        EXPECT_NE(SessionCause::fromRefusalKey(key), SessionCause::unknown);
    EXPECT_EQ(bridgeMode(M::externalDisplay), BridgeMode::display);
    EXPECT_EQ(wire(M::externalDisplay), "external-display");
}

TEST(SessionLiveness, AliveLines) {
    EXPECT_TRUE(SessionLiveness::isAliveLine("QVMIRROR alive", "QVMIRROR"));
    for (const char* line : {"QVMIRROR alive ", "QVMIRROR  alive", "QVMIRROR alive version=1", "QVFLOW alive", "qvmirror alive"})
        EXPECT_FALSE(SessionLiveness::isAliveLine(line, "QVMIRROR")) << line;
}

TEST(SessionLiveness, LivenessRecords) {
    using namespace SessionLiveness;
    const std::pair<const char*, std::optional<Cause>> cases[] = {
        {"QVEXTEND peer-ended reason=failed cause=display-failed", PeerEnded{PeerEnd::failed, "display-failed"}},
        {"QVEXTEND peer-ended reason=stopped cause=display-failed cleanup=complete", PeerEnded{PeerEnd::stopped, "display-failed"}},
        {"QVEXTEND peer-ended reason=stopped cleanup=complete cause=display-failed", std::nullopt},
        {"QVEXTEND peer-ended  reason=left  ", PeerEnded{PeerEnd::left, std::nullopt}},
        {"QVEXTEND peer-ended reason=left cause=Display", std::nullopt},
        {"QVEXTEND peer-ended reason=left cause=1abc", std::nullopt},
        {"QVEXTEND peer-ended reason=left cause=-abc", std::nullopt},
        {"QVEXTEND peer-ended reason=left cause=a_b", std::nullopt},
        // The letters' range, ends included: a to z first, then letters, digits and dashes.
        {"QVEXTEND peer-ended reason=left cause=z09-az", PeerEnded{PeerEnd::left, "z09-az"}},
        {"QVEXTEND peer-ended reason=left cause=a{", std::nullopt},
        {"QVEXTEND peer-ended reason=left cause={a", std::nullopt},
        {"QVEXTEND peer-ended reason=left cause=a:", std::nullopt},
        {"QVEXTEND peer-ended reason=left cause=", std::nullopt},
        {"QVEXTEND peer-lost reason=timeout", TransportLost{}},
        {"QVEXTEND peer-lost reason=timeout cleanup=complete", std::nullopt},
        {"QVEXTEND  peer-lost reason=timeout", std::nullopt},
        {"QVEXTEND peer-ended reason=gone", std::nullopt},
        {"QVEXTEND peer-ended", std::nullopt},
        {"QVMIRROR peer-ended reason=left", std::nullopt},
        {"QVEXTEND2 peer-ended reason=left", std::nullopt},  // a tag that only starts with ours
    };
    for (const auto& [record, expected] : cases) EXPECT_EQ(cause(record, "QVEXTEND"), expected) << record;
    EXPECT_EQ(cause("QVMIRROR peer-ended reason=left cleanup=complete", "QVMIRROR"),
              std::optional<Cause>(PeerEnded{PeerEnd::left, std::nullopt}));
    const std::string longest = "a" + std::string(47, 'b');
    EXPECT_TRUE(cause("QVFLOW peer-ended reason=left cause=" + longest, "QVFLOW"));
    EXPECT_FALSE(cause("QVFLOW peer-ended reason=left cause=" + longest + "b", "QVFLOW"));
}

TEST(SessionLiveness, SessionCauses) {
    using namespace SessionLiveness;
    EXPECT_EQ(sessionCause(TransportLost{}, true), SessionCause::cableFailed);
    EXPECT_EQ(sessionCause(TransportLost{}, false), SessionCause::wifiLost);
    EXPECT_EQ(sessionCause(HelperHung{}, false), SessionCause::macHelperHung);
    EXPECT_EQ(sessionCause(HelperCrashed{}, false), SessionCause::macHelperCrashed);
    EXPECT_EQ(sessionCause(PeerEnded{PeerEnd::failed, "capture-failed"}, false), SessionCause::captureFailed);
    EXPECT_EQ(sessionCause(PeerEnded{PeerEnd::stopped, "unknown"}, false), SessionCause::stoppedOnAndroid);
    EXPECT_EQ(sessionCause(PeerEnded{PeerEnd::stopped, "no-such-cause"}, false), SessionCause::stoppedOnAndroid);
    EXPECT_EQ(sessionCause(PeerEnded{PeerEnd::left, "peer-ended"}, false), SessionCause::peerEnded);
    EXPECT_EQ(sessionCause(PeerEnded{PeerEnd::failed, std::nullopt}, false), SessionCause::peerEnded);
}

TEST(CompanionEnd, LinesNoticesAndReopening) {
    using namespace CompanionEnd;
    EXPECT_EQ(record(Kind::flowSoundWifi, Reason::ended, std::nullopt), "end flow-sound route=wifi reason=ended");
    EXPECT_EQ(record(Kind::flowSoundCable, Reason::cable, true), "end flow-sound route=cable reason=cable host=running");
    EXPECT_EQ(record(Kind::flowSoundCable, Reason::cable, false), "end flow-sound route=cable reason=cable host=gone");
    EXPECT_EQ(kindFromRaw("flow-sound route=wifi"), Kind::flowSoundWifi);
    EXPECT_EQ(kindFromRaw("flow-sound"), std::nullopt);
    EXPECT_EQ(allReasons().size(), 16u);
    for (auto r : allReasons()) EXPECT_EQ(reasonFromRaw(rawValue(r)), r);

    const std::string onAndroid = "Duzu’s sound stopped on Android. Stop and start Duzu to hear it here.";
    std::string text160;
    for (int i = 0; i < 160; ++i) text160 += "\xC3\xA9";  // é: one character, two bytes
    EXPECT_EQ(flowSoundNotice(Reason::androidError, true, text160), "Duzu’s sound stopped: " + text160);
    EXPECT_EQ(flowSoundNotice(Reason::androidError, true, text160 + "x"), onAndroid);
    EXPECT_EQ(flowSoundNotice(Reason::androidError, true, std::string()), onAndroid);
    EXPECT_EQ(flowSoundNotice(Reason::androidError, true, std::nullopt), onAndroid);
    for (auto r : allReasons()) EXPECT_EQ(flowSoundNotice(r, false, "x"), std::nullopt);
    EXPECT_EQ(flowSoundNotice(Reason::requested, true, std::nullopt), std::nullopt);
    EXPECT_EQ(flowSoundNotice(Reason::ended, true, std::nullopt), "Android stopped Duzu’s sound. Stop and start Duzu to hear it here.");
    EXPECT_EQ(flowSoundNotice(Reason::androidTooOld, true, std::nullopt),
              "Duzu’s sound stopped. Update Tandril on Android, then stop and start Duzu.");
    EXPECT_EQ(flowSoundNotice(Reason::helperHung, true, std::nullopt),
              "Duzu’s sound stopped on this Mac. Stop and start Duzu to hear it here.");
    EXPECT_EQ(cableFlowSoundNotice("Pixel", false), "Duzu’s sound plays over Wi‑Fi. Connect Pixel to this Mac’s Wi‑Fi to hear it here.");
    EXPECT_EQ(cableFlowSoundNotice("Pixel", true),
              "Duzu’s sound plays over Wi‑Fi. Unplug the cable and Duzu continues over Wi‑Fi with sound.");

    EXPECT_FALSE(reopensSound(Reason::peerEnded, true, false));
    EXPECT_FALSE(reopensSound(Reason::cable, true, true));
    EXPECT_TRUE(reopensSound(Reason::transportLost, true, true));

    EXPECT_EQ(reasonFromCause(SessionCause::usbModeChanged), Reason::cable);
    EXPECT_EQ(reasonFromCause(SessionCause::androidNotAnswering), Reason::stopUnconfirmed);
    EXPECT_EQ(reasonFromCause(SessionCause::authFailed), Reason::wrongRoute);
    EXPECT_EQ(reasonFromCause(SessionCause::macHelperFailed), Reason::startTimeout);
    EXPECT_EQ(reasonFromCause(SessionCause::wifiLost), Reason::disconnected);

    EXPECT_EQ(deviceSessionEndReason(Reason::cable, true, true), Reason::cable);
    EXPECT_EQ(deviceSessionEndReason(std::nullopt, true, true), Reason::requested);
    EXPECT_EQ(deviceSessionEndReason(std::nullopt, false, true), Reason::helperExited);
    EXPECT_EQ(deviceSessionEndReason(std::nullopt, false, false), Reason::ended);
}

// Pausing goes through the real defaults file of a temporary home.
class FlowPausePolicyTest : public ::testing::Test {
protected:
    std::shared_ptr<UserDefaults> defaults() {
        return std::make_shared<UserDefaults>("app.test.pause", std::make_shared<FileDefaultsStore>(home_.config()));
    }
    test::TempHome home_{"tandril-pause"};
};

TEST_F(FlowPausePolicyTest, OneIdentityPerDevice) {
    const FlowPausePolicy::Map usbToLocal{{"X", "L"}}, localToAccount{{"L", "A"}};
    FlowPausePolicy policy(defaults());
    EXPECT_EQ(FlowPausePolicy::identity("usb:X", usbToLocal, localToAccount), "peer:L");
    EXPECT_EQ(FlowPausePolicy::identity("usb:Y", usbToLocal, localToAccount), "usb:Y");
    EXPECT_EQ(FlowPausePolicy::identity("A", usbToLocal, localToAccount), "peer:L");
    EXPECT_EQ(FlowPausePolicy::identity("L", usbToLocal, localToAccount), "peer:L");
    policy.setPaused(true, "usb:X", usbToLocal, localToAccount);
    policy.setPaused(true, "usb:Y", usbToLocal, localToAccount);
    for (const char* route : {"usb:X", "L", "A"}) EXPECT_TRUE(policy.isPaused(route, usbToLocal, localToAccount)) << route;

    FlowPausePolicy reloaded(defaults());
    EXPECT_EQ(reloaded.paused(), (std::set<std::string>{"peer:L", "usb:Y"}));
    EXPECT_EQ(*defaults()->object(FlowPausePolicy::storageKey), (json{"peer:L", "usb:Y"}));
    reloaded.setPaused(false, "A", usbToLocal, localToAccount);
    EXPECT_FALSE(reloaded.isPaused("usb:X", usbToLocal, localToAccount));

    // An account alias stored earlier still counts, and resuming the local key removes it.
    defaults()->setObject(FlowPausePolicy::storageKey, json{"peer:A"});
    FlowPausePolicy alias(defaults());
    EXPECT_TRUE(alias.isPaused("L", usbToLocal, localToAccount));
    alias.setPaused(false, "L", usbToLocal, localToAccount);
    EXPECT_TRUE(alias.paused().empty());

    defaults()->setObject(FlowPausePolicy::storageKey, json{"peer:A", 3});
    EXPECT_TRUE(FlowPausePolicy(defaults()).paused().empty());
}

}  // namespace
}  // namespace tandril
