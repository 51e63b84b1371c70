// The Files entry of a device row through the real model: the step it offers and its line, the
// browser it opens on a phone with a real folder tree over loopback, the recovery alert, and the
// reconnect attempts it brokers (their 20 seconds on the model's manual clock).
#include "FilesModelFixture.h"
#include "app/model/OrchestrationFixture.h"
#include "support/areas/FakeCableOrchestration.h"

namespace tandril::files_model_test {
namespace {

using Kind = FilesEntryAction::Kind;
using State = ManagedFilesSession::ReconnectState;

struct FilesEntryTest : FilesModelFixture {
    std::optional<FilesEntryAction> entry(const std::optional<std::string>& networkID,
                                          const std::optional<std::string>& usbID = std::nullopt) {
        return model->deviceFiles().entry(networkID, usbID);
    }
    const FilesEntryState::Recovery& recovery() const { return *model->deviceFiles().entryState().recovery.get(); }

    // The cables as the test sets them, in place of the model's cable area once given; the model
    // must not reach them while the base fixture quits it.
    test::FakeCableOrchestration cableSide;
    bool cableSideGiven = false;
    void giveCableSide() {
        model->setCables(&cableSide);
        cableSideGiven = true;
    }
    ~FilesEntryTest() override {
        if (model && cableSideGiven) model->setCables(nullptr);
    }

    // A phone's files opened over Wi-Fi, then its link lost: the open window's session.
    std::optional<test::DeviceControlChannel> lostChannel;
    std::shared_ptr<ManagedFilesSession> openThenLoseTheLink() {
        const auto device = trust("Pixel 8");
        start();
        const auto id = device.fingerprint();
        lostChannel = linkWithFiles(device);
        if (!lostChannel) {
            ADD_FAILURE() << "the phone did not link";
            return nullptr;
        }
        model->deviceFiles().openNetwork(id);
        if (shown.size() != 1u) {
            ADD_FAILURE() << shown.size() << " windows shown";
            return nullptr;
        }
        drop(*lostChannel, id);
        return shown[0].first;
    }
};

TEST_F(FilesEntryTest, TheEntryFollowsWhatTheModelKnowsOfTheNetworkRoute) {
    const auto device = trust("Pixel 8");
    start();
    const auto id = device.fingerprint();
    EXPECT_EQ(entry(std::nullopt)->kind, Kind::pair);
    EXPECT_EQ(model->deviceFiles().entryDetail(std::nullopt, std::nullopt), "Pair this device on Wi\u2011Fi to browse its files.");
    EXPECT_EQ(entry(id)->kind, Kind::reconnect);
    EXPECT_EQ(model->deviceFiles().entryDetail(id, std::nullopt), "Open Tandril on Android on the same Wi\u2011Fi.");
    auto channel = link(device);
    ASSERT_TRUE(channel);
    EXPECT_EQ(entry(id)->kind, Kind::updateAndroid);
    EXPECT_EQ(model->deviceFiles().entryDetail(id, std::nullopt), "Files support hasn\u2019t been confirmed for this connection.");
    channel->send({{"type", "file-manager-capabilities"}, {"version", 1}});
    ASSERT_TRUE(main.runUntil([&] { return row(id)->fileManagerSupported; }, 15));
    EXPECT_EQ(*entry(id), FilesEntryAction::openNetwork(id));
    EXPECT_EQ(entry(id)->title(), "Open Files\u2026");
    EXPECT_EQ(model->deviceFiles().entryDetail(id, std::nullopt), "Browse and organize files over Wi\u2011Fi.");
}

TEST_F(FilesEntryTest, AnUnsupportedAppVersionSharpensTheLineAndPerformingOpensTheCompatibilityHelp) {
    const auto device = trust("Pixel 8");
    start();
    const auto id = device.fingerprint();
    model->peerCompatibility().state().hostName = [] { return std::optional<std::string>("Studio Mac"); };
    model->peerCompatibility().state().bundleInfo = [] { return Json{{"CFBundleShortVersionString", "2.1"}, {"CFBundleVersion", "7"}}; };
    std::vector<std::pair<std::string, AppCompatibility::Feature>> panels;
    model->peerCompatibility().state().showPanel = [&](const std::string& peer, AppCompatibility::Feature f) { panels.emplace_back(peer, f); };
    auto channel = link(device);
    ASSERT_TRUE(channel);
    // The device's Files needs a newer app on this computer.
    channel->send(model_test::compatibilityCapabilities({{"managed-files", {{"min", 2}, {"max", 2}}}}));
    ASSERT_TRUE(main.runUntil([&] { return model->peerCompatibility().liveManifest(id).has_value(); }, 15));
    EXPECT_EQ(model->deviceFiles().entryDetail(id, std::nullopt), "Files needs a newer Tandril on Studio Mac.");
    EXPECT_EQ(entry(id)->kind, Kind::updateAndroid);
    model->deviceFiles().performEntry(id, std::nullopt);
    EXPECT_EQ(panels, (std::vector<std::pair<std::string, AppCompatibility::Feature>>{
                          {id, AppCompatibility::Feature::managedFiles}}));
    EXPECT_FALSE(model->deviceFiles().entryState().recovery.get());
}

TEST_F(FilesEntryTest, ACableWithoutAControlRouteOffersSetUpOrPairing) {
    trust("Pixel 8");
    start();
    giveCableSide();
    // Not attached: pairing; attached: the steps to bring Files up on the cable.
    EXPECT_EQ(entry(std::nullopt, "usb-1")->kind, Kind::pair);
    cableSide.listed = {{"usb-1", true, false}};
    EXPECT_EQ(entry(std::nullopt, "usb-1")->kind, Kind::setupUSB);
    EXPECT_EQ(model->deviceFiles().entryDetail(std::nullopt, "usb-1"), "Start a mode on this cable to browse its files.");
    // Opening the cable browser over a route that is not ready offers the recovery instead.
    model->deviceFiles().openUSB("usb-1");
    ASSERT_TRUE(model->deviceFiles().entryState().recovery.get());
    EXPECT_EQ(recovery().message, "Browse Files over the Cable");
    EXPECT_EQ(recovery().informative,
              "Open Tandril on your Android device, or start Duzu, Mirror, or External Display on this cable, then "
              "choose Open Files again. You can also connect both devices to the same Wi\u2011Fi.");
    EXPECT_EQ(recovery().buttons, (std::vector<std::string>{"OK", "Show Pairing QR"}));
    EXPECT_TRUE(shown.empty());
    // "Show Pairing QR" opens the pairing window; the alert is gone either way.
    model->deviceFiles().answerRecovery(1);
    EXPECT_EQ(pairingShown, 1);
    EXPECT_FALSE(model->deviceFiles().entryState().recovery.get());
    model->deviceFiles().answerRecovery(1);  // no alert: nothing
    EXPECT_EQ(pairingShown, 1);
    // With nothing paired at all the cable asks for pairing, which the entry opens directly.
    const std::string paired = model->localRoute().state().pairing.get()->peers.get().front().fingerprint;
    model->devices().forget(paired);
    EXPECT_EQ(entry(std::nullopt, "usb-1")->kind, Kind::pair);
    model->deviceFiles().performEntry(std::nullopt, "usb-1");
    EXPECT_EQ(pairingShown, 2);
}

TEST_F(FilesEntryTest, ACableCarryingAModeButNotFilesNamesTheMode) {
    const auto device = trust("Pixel 8");
    start();
    const auto id = device.fingerprint();
    const std::string one(32, 'a'), two(32, 'b');
    giveCableSide();
    cableSide.listed = {{one, true, false}, {two, true, false}};
    cableSide.owners = {{one, id}, {two, id}};
    struct Case {
        std::string usb;
        BridgeMode mode;
        std::string line;
        std::string informative;
    };
    const std::vector<Case> cases{
        // Duzu over a cable whose owner lacks the sound lane cannot carry Files.
        {one, BridgeMode::flow, "Switch to Mirror or External Display on this device to browse its files.",
         "This Android version doesn\u2019t carry Files during Duzu on a cable. Switch to Mirror or External Display, "
         "or connect both devices to the same Wi\u2011Fi."},
        {two, BridgeMode::mirror, "Restart Mirror on this device to browse its files.",
         "Mirror started before Files was ready on this cable. Restart Mirror, then choose Open Files again, or "
         "connect both devices to the same Wi\u2011Fi."},
    };
    for (const auto& c : cases) {
        const auto answer = model->reserveRoute("usb:" + c.usb, c.mode, true, std::vector<std::string>{c.usb});
        ASSERT_TRUE(std::holds_alternative<DeviceSessionOwner::Reserved>(answer)) << c.usb;
        const auto reservation = std::get<DeviceSessionOwner::Reserved>(answer).reservation;
        auto session = std::make_shared<orchestration_test::FakeSession>(c.mode, std::nullopt);
        ASSERT_TRUE(model->recordCableSession(c.usb, session, reservation, nullptr));
        EXPECT_EQ(entry(std::nullopt, c.usb)->kind, Kind::setupUSB) << c.usb;
        EXPECT_EQ(model->deviceFiles().entryDetail(std::nullopt, c.usb), c.line);
        model->deviceFiles().performEntry(std::nullopt, c.usb);
        ASSERT_TRUE(model->deviceFiles().entryState().recovery.get());
        EXPECT_EQ(recovery().message, "Browse Files over the Cable");
        EXPECT_EQ(recovery().informative, c.informative);
        model->deviceFiles().answerRecovery(0);
        // The device runs one session at a time: this one ends before the next case.
        model->removeCableSession(c.usb);
        model->releaseReservation(reservation.token, SessionEnd(SessionCause::stoppedOnMac), std::nullopt);
    }
}

TEST_F(FilesEntryTest, OpeningTwiceBringsTheSameWindowForwardAndALostDeviceGetsTheRecoveryAlert) {
    const auto device = trust("Pixel 8");
    start();
    const auto id = device.fingerprint();
    auto channel = linkWithFiles(device);
    ASSERT_TRUE(channel);
    {
        Responder answers(*channel, phone);
        const auto session = openFirstBrowser(id);
        ASSERT_TRUE(session);
        EXPECT_EQ(shown[0].second, "Files \u00b7 Pixel 8 \u00b7 Wi-Fi");
        EXPECT_EQ(session->items->front().name, "DCIM");
        model->deviceFiles().performEntry(id, std::nullopt);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[1].first, session);
        EXPECT_EQ(model->deviceFiles().state().managed.size(), 1u);
        EXPECT_EQ(model->deviceFiles().entryState().front->value().title, "Files \u00b7 Pixel 8 \u00b7 Wi-Fi");
    }
    drop(*channel, id);
    const auto session = shown[0].first;
    EXPECT_EQ(*session->reconnectState, State::disconnected);
    // Not ready: the entry falls back to its recovery, and opens nothing.
    model->deviceFiles().openNetwork(id);
    EXPECT_EQ(shown.size(), 2u);
    ASSERT_TRUE(model->deviceFiles().entryState().recovery.get());
    EXPECT_EQ(recovery().message, "Reconnect to Browse Files");
    EXPECT_EQ(recovery().informative,
              "Open Tandril on your Android device and connect both devices to the same Wi\u2011Fi. Files becomes "
              "available when the paired connection is ready. To use only a cable, select the USB device and choose "
              "Open Files.");
    model->deviceFiles().answerRecovery(0);
    EXPECT_EQ(pairingShown, 0);
    // The device comes back by itself: the kept session takes the channel and its folder again.
    channel = link(device);
    ASSERT_TRUE(channel);
    Responder answers(*channel, phone);
    channel->send({{"type", "file-manager-capabilities"}, {"version", 1}});
    ASSERT_TRUE(main.runUntil([&] { return *session->reconnectState == State::none && *session->connected; }, 15));
    EXPECT_EQ(session->items->front().name, "DCIM");
    model->deviceFiles().performEntry(id, std::nullopt);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[2].first, session);
}

TEST_F(FilesEntryTest, TheRecoveryOfAPausedConnectionResumesIt) {
    const auto device = trust("Pixel 8", true);
    start();
    const auto id = device.fingerprint();
    ASSERT_TRUE(row(id) && row(id)->connectionPaused);
    model->deviceFiles().performEntry(id, std::nullopt);
    ASSERT_TRUE(model->deviceFiles().entryState().recovery.get());
    EXPECT_EQ(recovery().message, "Reconnect to Browse Files");
    EXPECT_FALSE(peerPaused(id));
}

TEST_F(FilesEntryTest, AnAttemptOnAPausedConnectionResumesItAndGivesUpAfterTwentySeconds) {
    const auto device = trust("Pixel 8");
    start();
    const auto id = device.fingerprint();
    auto channel = linkWithFiles(device);
    ASSERT_TRUE(channel);
    model->deviceFiles().openNetwork(id);
    ASSERT_EQ(shown.size(), 1u);
    const auto session = shown[0].first;
    model->devices().toggleLocalConnection(id);  // the user pauses it; the channel goes
    ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.empty(); }, 15));
    ASSERT_TRUE(peerPaused(id));
    channel.reset();

    session->reconnect();
    EXPECT_EQ(*session->reconnectState, State::reconnecting);
    EXPECT_EQ(model->deviceFiles().state().reconnects.size(), 1u);
    EXPECT_FALSE(peerPaused(id));  // resumed, so that the device may come back
    clock.advance(19.5);
    main.drain();
    EXPECT_EQ(*session->reconnectState, State::reconnecting);
    clock.advance(0.6);
    main.drain();
    EXPECT_EQ(*session->reconnectState, State::failed);
    EXPECT_TRUE(model->deviceFiles().state().reconnects.empty());
    EXPECT_TRUE(model->deviceFiles().state().reconnectDeadlines.empty());
    EXPECT_TRUE(model->deviceFiles().state().blockedAutomaticReconnect.count(session.get()));

    // The device returning by itself is not handed to a blocked session ...
    channel = linkWithFiles(device);
    ASSERT_TRUE(channel);
    main.runFor(0.2);
    EXPECT_EQ(*session->reconnectState, State::failed);
    // ... but opening the entry again brings the same window forward and asks the session to
    // reconnect, which finds the channel at once and clears the block.
    Responder answers(*channel, phone);
    model->deviceFiles().performEntry(id, std::nullopt);
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[1].first, session);
    EXPECT_TRUE(model->deviceFiles().state().reconnects.empty());
    EXPECT_FALSE(model->deviceFiles().state().blockedAutomaticReconnect.count(session.get()));
    ASSERT_TRUE(main.runUntil([&] { return *session->reconnectState == State::none && *session->connected; }, 15));
}

TEST_F(FilesEntryTest, ACancelledAttemptBlocksAndASleepingMacFailsAttemptsAtOnce) {
    const auto session = openThenLoseTheLink();
    ASSERT_TRUE(session);
    session->reconnect();
    ASSERT_EQ(model->deviceFiles().state().reconnects.size(), 1u);
    session->cancelReconnect();
    EXPECT_TRUE(model->deviceFiles().state().reconnects.empty());
    EXPECT_TRUE(model->deviceFiles().state().reconnectDeadlines.empty());
    EXPECT_TRUE(model->deviceFiles().state().blockedAutomaticReconnect.count(session.get()));

    model->sleepWake().systemWillSleep();
    session->reconnect();
    EXPECT_EQ(*session->reconnectState, State::failed);
    EXPECT_TRUE(model->deviceFiles().state().reconnects.empty());
}

// While the computer sleeps, or while the app quits, a reconnect is refused at once: each alone is
// enough. One row per condition, each on a model of its own (quitting cannot be undone).
enum class Holds { hostSleeps, appQuits };
struct ARefusedReconnect : FilesEntryTest, testing::WithParamInterface<Holds> {};

TEST_P(ARefusedReconnect, NeedsOnlyTheComputerAsleepOrTheAppQuitting) {
    const auto session = openThenLoseTheLink();
    ASSERT_TRUE(session);
    // Neither holds: the attempt is begun and waits for the phone.
    session->reconnect();
    EXPECT_EQ(*session->reconnectState, State::reconnecting);
    ASSERT_EQ(model->deviceFiles().state().reconnects.size(), 1u);
    session->cancelReconnect();
    ASSERT_TRUE(model->deviceFiles().state().reconnects.empty());

    if (GetParam() == Holds::hostSleeps) {
        model->sleepWake().systemWillSleep();
    } else {
        model->quit();
    }
    session->reconnect();
    EXPECT_EQ(*session->reconnectState, State::failed);
    EXPECT_TRUE(model->deviceFiles().state().reconnects.empty());
    EXPECT_TRUE(model->deviceFiles().state().reconnectDeadlines.empty());
    if (GetParam() == Holds::appQuits) return;

    // Awake again, the next attempt is begun.
    model->sleepWake().systemDidWake();
    session->reconnect();
    EXPECT_EQ(*session->reconnectState, State::reconnecting);
    EXPECT_EQ(model->deviceFiles().state().reconnects.size(), 1u);
}
INSTANTIATE_TEST_SUITE_P(Alone, ARefusedReconnect, testing::Values(Holds::hostSleeps, Holds::appQuits),
                         [](const testing::TestParamInfo<Holds>& info) {
                             return info.param == Holds::hostSleeps ? "WhileTheComputerSleeps" : "WhileTheAppQuits";
                         });

}  // namespace
}  // namespace tandril::files_model_test
