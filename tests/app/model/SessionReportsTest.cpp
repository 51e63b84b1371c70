// What the phone reports about running sessions (status lines, cable Mirror consent, the Duzu
// sound companion) and the read-only questions other features ask about sessions.
#include "OrchestrationFixture.h"
#include "app/views/BridgeModelMenuSource.h"

namespace tandril::orchestration_test {
namespace session_reports_test {

using Milestone = StartWatchdog::Milestone;

struct Reports : LinkedPhoneFixture {
    const std::string usbID = "0123456789abcdef0123456789abcdef";

    Json status(const std::string& sessionId, const std::string& state, const std::string& message = "") {
        return {{"type", "status"}, {"sessionId", sessionId}, {"state", state}, {"message", message}};
    }
};

TEST_F(Reports, AWifiSessionsStatusShowsWhatThePhoneWaitsFor) {
    auto session = startFromMenu(BridgeMode::mirror);
    ASSERT_TRUE(session);
    phoneSends(*channel, status(session->id(), "needs-consent"));
    EXPECT_EQ(row(fp)->message, "Waiting for Android\u2026");
    EXPECT_EQ(row(fp)->awaitingAndroid, "Waiting for Android\u2026");
    phoneSends(*channel, status(session->id(), "connected"));
    EXPECT_EQ(row(fp)->message, "Connected");
    EXPECT_FALSE(row(fp)->awaitingAndroid);

    // Phone text is shown without its control characters and cut to 180 scalars.
    phoneSends(*channel, status(session->id(), "starting", "Tap\u0007 Allow\n" + std::string(300, 'x')));
    EXPECT_EQ(row(fp)->message, "Tap Allow" + std::string(171, 'x'));
    // A report about another session is not this one's.
    phoneSends(*channel, status("someone-else", "needs-consent", "no"));
    EXPECT_NE(row(fp)->message, "no");

    phoneSends(*channel, status(session->id(), "stopped"));
    EXPECT_EQ(session->peerCause, SessionCause::peerEnded);
    EXPECT_EQ(row(fp)->message, "Ready");
}

TEST_F(Reports, CableMirrorConsentReportsReachOnlyTheCableMirrorSession) {
    cable.listed = {{usbID, true, true}};
    cable.owners[usbID] = fp;
    model->modeSwitch().activate("usb:" + usbID, BridgeMode::mirror, "menu", nullptr);
    auto mirror = usb(usbID);
    ASSERT_TRUE(mirror);
    std::vector<std::string> lines;
    mirror->onState = [&](const std::string& text, bool) { lines.push_back(text); };

    phoneSends(*channel, {{"type", "cable-mode-status"}, {"mode", 2}, {"state", "stopped"}});
    EXPECT_FALSE(mirror->peerCause) << "a report about External Display is not about this Mirror";
    phoneSends(*channel, {{"type", "cable-mode-status"}, {"mode", 1}, {"state", "needs-consent"}});
    EXPECT_EQ(lines, std::vector<std::string>{"Allow screen sharing on Android to start Mirror."});
    phoneSends(*channel, {{"type", "cable-mode-status"}, {"mode", 1}, {"state", "stopped"}});
    EXPECT_EQ(mirror->peerCause, SessionCause::consentDeclined);
    EXPECT_NE(log().find("[usb-request] android ended Mirror consent cause=consent-declined"), std::string::npos);
}

TEST_F(Reports, DuzuOverWifiOpensOneSoundCompanionAndReopensItAfterALostLane) {
    model->orchestration().featureSupported = [](const std::string& feature, const std::string&) {
        return feature == "flow-sound";
    };
    auto duzu = startFromMenu(BridgeMode::flow);
    ASSERT_TRUE(duzu);
    duzu->onState("Connected", true);
    duzu->onState("Connected", true);
    ASSERT_EQ(launcher->made.size(), 2u) << "one companion for one Duzu session";
    auto companion = launcher->made[1];
    EXPECT_EQ(companion->mode(), BridgeMode::mirror);
    EXPECT_TRUE(companion->options().soundOnly);
    EXPECT_FALSE(model->sessions().network[fp].value()->id() == companion->id()) << "not in the session table";

    phoneSends(*channel, status(companion->id(), "needs-consent"));
    EXPECT_EQ(row(fp)->awaitingAndroid, "Allow screen sharing on your phone to hear it on your Mac.");
    phoneSends(*channel, status(companion->id(), "connected"));
    EXPECT_FALSE(row(fp)->awaitingAndroid);

    // The lane drops after it had authenticated while Duzu runs: a new companion at once.
    companion->reach(Milestone::authenticated);
    companion->reason = CompanionEnd::Reason::disconnected;
    companion->exit();
    ASSERT_EQ(launcher->made.size(), 3u);
    EXPECT_NE(log().find("wifi sound reopens device=" + fp.substr(0, 8) + " after=disconnected"), std::string::npos);

    // The phone stops the sound: a notice, the companion asked to stop, no reopen after its exit.
    auto second = launcher->made[2];
    phoneSends(*channel, status(second->id(), "stopped"));
    EXPECT_TRUE(second->stopRequested());
    // The device menu says it for the phone's route.
    BridgeModelMenuSource menu(model);
    EXPECT_EQ(menu.flowSoundNotice(fp),
              std::optional<std::string>("Android stopped Duzu\u2019s sound. Stop and start Duzu to hear it here."));
    EXPECT_EQ(menu.flowSoundNotice("usb:" + fp), std::nullopt) << "another route says nothing";
    second->exit();
    EXPECT_EQ(launcher->made.size(), 3u);
    EXPECT_NE(log().find("end flow-sound route=wifi reason=android-stopped host=running device=" + fp.substr(0, 8)),
              std::string::npos);

    // Stopping Duzu on the Mac clears the notice.
    model->disable(fp);
    duzu->exit();
    EXPECT_FALSE(menu.flowSoundNotice(fp));
}

TEST_F(Reports, TheQuestionsOtherFeaturesAskAboutSessions) {
    // Whether a session is on its way, as the switch and the device menu each ask it.
    BridgeModelMenuSource menu(model);
    const auto inFlight = [&] {
        const bool now = model->modeSwitch().inFlight(fp);
        EXPECT_EQ(menu.sessionInFlight(fp), now) << "the menu asks the switch";
        return now;
    };
    EXPECT_FALSE(model->updateBlocker());
    EXPECT_FALSE(model->sessionRoute({fp}, {usbID}));
    EXPECT_FALSE(inFlight());

    auto session = startFromMenu(BridgeMode::display);
    ASSERT_TRUE(session);
    EXPECT_EQ(model->updateBlocker(), "External Display");
    EXPECT_EQ(model->sessionRoute({fp}, {usbID}), fp);
    EXPECT_FALSE(model->sessionRoute({}, {}));
    EXPECT_TRUE(inFlight()) << "reserved and not yet connected";
    session->onState("Connected", true);
    EXPECT_FALSE(inFlight());
    model->disable(fp);
    EXPECT_TRUE(inFlight()) << "stopping";
    session->exit();
    EXPECT_FALSE(model->updateBlocker());

    // Cable files: only the selected, present cable with nothing else on it.
    EXPECT_FALSE(model->cableFilesAvailable());
    cable.selectedID = usbID;
    EXPECT_FALSE(model->cableFilesAvailable()) << "not listed";
    cable.listed = {{usbID, false, false}};
    EXPECT_FALSE(model->cableFilesAvailable()) << "listed but not present";
    cable.listed = {{usbID, true, true}};
    EXPECT_TRUE(model->cableFilesAvailable());
    cable.owners[usbID] = fp;
    model->modeSwitch().activate("usb:" + usbID, BridgeMode::mirror, "menu", nullptr);
    EXPECT_FALSE(model->cableFilesAvailable()) << "a Mirror session holds the cable";
    usb(usbID)->exit(SessionCause::stoppedOnMac);
    EXPECT_TRUE(model->cableFilesAvailable());
}

}  // namespace session_reports_test
}  // namespace tandril::orchestration_test
