// A phone's status reports on their own: a report reaches only the session it names, a Wi-Fi
// session's end is ignored while the Mac itself stops it, and the phone's text is cleaned before
// it is shown.
#include <gtest/gtest.h>

#include <thread>

#include "ReportedSession.h"
#include "app/orchestration/session-reports/SessionStatusReports.h"
#include "app/roster/AndroidWait.h"
#include "support/areas/FakeCableFacts.h"
#include "support/areas/FakeModeOperations.h"
#include "support/areas/FakeSessionLedger.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {
namespace session_status_reports_test {

const std::string phone(64, 'a');

struct ReportsArea : ::testing::Test {
    MainQueue main;
    std::shared_ptr<ReportedSession> wifi = std::make_shared<ReportedSession>("wifi-1", BridgeMode::mirror);
    std::shared_ptr<ReportedSession> cable = std::make_shared<ReportedSession>("usb-1", BridgeMode::mirror);
    std::shared_ptr<ReportedSession> sound;
    AndroidWaitLine line{"Connected"};
    std::vector<std::string> did;
    std::vector<std::string> cableStates;
    // The phone's Wi-Fi session, and the Mirror on the cable it owns.
    test::FakeSessionLedger sessions;
    test::FakeCableFacts cables;
    test::FakeModeOperations modes;
    std::unique_ptr<SessionStatusReports> reports = make();

    std::unique_ptr<SessionStatusReports> make() {
        sessions.sessions = {{phone, wifi}, {"usb:3-1", cable}};
        cables.listedIDs = {"3-1"};
        cables.owners["3-1"] = phone;
        modes.heard = [this](const std::string& call, std::optional<BridgeMode>) {
            if (call.starts_with("disable ")) did.push_back("disable " + call.substr(call.rfind(' ') + 1));
        };
        SessionStatusReports::Services services{main, sessions, cables, modes};
        services.flowSound = [this](const std::string&) { return sound; };
        services.handOverAsked = [](const std::string&) { return false; };
        services.line = [this](const std::string&, const std::function<void(AndroidWaitLine&)>& change) {
            change(line);
        };
        services.soundNotice = [this](const std::string&, const std::string&) { did.push_back("sound notice"); };
        services.stopSound = [this](const std::string&, CompanionEnd::Reason) { did.push_back("stop sound"); };
        cable->onState = [this](const std::string& text, bool) { cableStates.push_back(text); };
        return std::make_unique<SessionStatusReports>(std::move(services));
    }
    void status(const std::string& state, const std::string& session = "wifi-1", const std::string& text = "") {
        nlohmann::json value = {{"type", "status"}, {"state", state}, {"sessionId", session}};
        if (!text.empty()) value["message"] = text;
        reports->receive(phone, value, false);
    }
};

TEST_F(ReportsArea, AWifiReportReachesOnlyTheSessionItNamesAndItsEndOnlyWhenTheMacDidNotAskForIt) {
    status("needs-consent", "someone-else");
    status("stopped", "someone-else");
    EXPECT_EQ(line.message, "Connected");
    EXPECT_TRUE(did.empty());

    status("needs-consent");
    EXPECT_EQ(line.message, AndroidWaitLine::waitingText);
    status("connected");
    EXPECT_FALSE(line.awaiting);

    // The Mac asked for the stop: the phone's "stopped" is the answer, not an end of its own.
    wifi->requestStop(SessionCause::stoppedOnMac);
    status("stopped");
    EXPECT_TRUE(did.empty());
    EXPECT_FALSE(wifi->peerCause);

    auto other = std::make_shared<ReportedSession>("wifi-2", BridgeMode::mirror);
    sessions.sessions[phone] = other;
    status("error", "wifi-2");
    EXPECT_EQ(other->peerCause, SessionCause::peerEnded);
    EXPECT_EQ(did, std::vector<std::string>{"disable peer-ended"});
    EXPECT_EQ(line.message, "Ready");
}

TEST_F(ReportsArea, TheCableMirrorsConsentTextIsCleanedAndItsEndCarriesThePhonesCause) {
    const std::string marks = "Allow\x07 on\n phone";
    reports->receive(phone, {{"type", "cable-mode-status"}, {"state", "needs-consent"}, {"mode", 1}, {"message", marks}},
                     true);
    reports->receive(phone, {{"type", "cable-mode-status"}, {"state", "needs-consent"}, {"mode", 1},
                             {"message", std::string(400, 'x')}},
                     true);
    reports->receive(phone, {{"type", "cable-mode-status"}, {"state", "needs-consent"}, {"mode", 1}}, true);
    reports->receive(phone, {{"type", "cable-mode-status"}, {"state", "needs-consent"}, {"mode", 3}}, true);
    ASSERT_EQ(cableStates.size(), 3u) << "only Mirror's consent is the cable's";
    EXPECT_EQ(cableStates[0], "Allow on phone");
    EXPECT_EQ(cableStates[1], std::string(180, 'x'));
    EXPECT_EQ(cableStates[2], "Allow screen sharing on Android to start Mirror.");

    reports->receive(phone, {{"type", "cable-mode-status"}, {"state", "stopped"}, {"mode", 1}}, true);
    EXPECT_EQ(cable->peerCause, SessionCause::consentDeclined);
}

TEST_F(ReportsArea, TheDuzuSoundsEndStopsItsCompanionAndItsWaitShowsOnTheRow) {
    sound = std::make_shared<ReportedSession>("sound-1", BridgeMode::flow);
    status("needs-consent", "sound-1");
    EXPECT_EQ(line.awaiting, "Allow screen sharing on your phone to hear it on your Mac.");
    EXPECT_EQ(line.message, "Connected") << "the mode's own line stays";
    status("error", "sound-1");
    EXPECT_EQ(did.back(), "stop sound");
    EXPECT_FALSE(wifi->peerCause) << "the mode session named by another id is not ended";
}

TEST_F(ReportsArea, ACallFromAnotherThreadAbortsNamingIt) {
    ASSERT_TRUE(mainQueueChecksEnabled());
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::thread away([&] { status("connected"); });
            away.join();
        },
        "SessionStatusReports::receive.*off its main queue");
}

}  // namespace session_status_reports_test
}  // namespace tandril
