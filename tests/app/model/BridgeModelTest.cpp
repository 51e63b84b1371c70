// The central model over a real control server on loopback, with the phone's side of the wire.
#include <array>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/camera/CameraSwitches.h"
#include "app/compatibility/CableFlowFeatures.h"
#include "app/devices/DeviceSettingsCleanup.h"
#include "app/messages/MessagesModel.h"
#include "app/model/ModelFixture.h"
#include "app/orchestration/mode-switch/ModeSwitchArea.h"
#include "app/updates/UpdateState.h"
#include "app/views/BridgeModelMenuSource.h"
#include "control-link/LinkClosing.h"
#include "extend/DisplayArrangement.h"
#include "pairing/LocalPairingController.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Socket.h"
#include "platform/process/ChildProcess.h"
#include "platform/dispatch/Clock.h"
#include "support/FullDiskDefaults.h"
#include "support/RefusingDefaults.h"
#include "support/areas/FakeCableOrchestration.h"
#include "support/TempHome.h"
#include "support/dbus/PrivateBus.h"
#include "trusted-store/AppKeychain.h"
#include "trusted-store/RememberedDeviceAssociations.h"

namespace tandril::model_test {
namespace {

TEST_F(ModelFixture, APhoneLinksAsItsRowAndLeavesAWaitingSentence) {
    const auto phone = trust("Pixel 8");
    start();
    ASSERT_NE(row(phone.fingerprint()), nullptr);
    EXPECT_EQ(row(phone.fingerprint())->message, "Offline");
    EXPECT_TRUE(row(phone.fingerprint())->locallyPaired);

    auto channel = link(phone);
    ASSERT_TRUE(channel);
    EXPECT_TRUE(row(phone.fingerprint())->available);
    // A link offers the modes, on the first link of a run as on every later one.
    EXPECT_EQ(row(phone.fingerprint())->message, "Ready \u00b7 choose a mode to start again");
    EXPECT_NE(log().find("[link] up device=" + phone.fingerprint().substr(0, 8) + " route=wifi"), std::string::npos);

    channel->stopReading();
    ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.empty(); }, 15));
    EXPECT_FALSE(row(phone.fingerprint())->available);
    EXPECT_EQ(row(phone.fingerprint())->message, "Offline \u00b7 waiting for Pixel 8 to reconnect");
    EXPECT_TRUE(model->controlChannels().link().causes->at(phone.fingerprint()).isWaiting());
    EXPECT_NE(log().find("[link] down device=" + phone.fingerprint().substr(0, 8) + " after 0 s"), std::string::npos);

    // Back, and again after a mode ran on it: the same offer.
    channel = link(phone);
    ASSERT_TRUE(channel);
    EXPECT_EQ(row(phone.fingerprint())->message, "Ready \u00b7 choose a mode to start again");
    model->modeSwitch().activate(phone.fingerprint(), BridgeMode::mirror, "menu", nullptr);
    main.drain();
    channel->stopReading();
    ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.empty(); }, 15));
    channel = link(phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(main.runUntil([&] { return !model->sessions().network[phone.fingerprint()].has_value(); }, 15));
    channel->stopReading();
    ASSERT_TRUE(main.runUntil([&] { return model->controlChannels().state().current.empty(); }, 15));
    channel = link(phone);
    ASSERT_TRUE(channel);
    EXPECT_EQ(row(phone.fingerprint())->message, "Ready \u00b7 choose a mode to start again");
}

// The Settings button's badge follows the update service: on while an update is available or
// ready to install, and an open menu hears each change at once.
TEST_F(ModelFixture, TheMenusUpdateBadgeFollowsTheUpdateService) {
    start();
    BridgeModelMenuSource menu(model);
    int pokes = 0;
    menu.setChanged([&] { ++pokes; });
    EXPECT_FALSE(menu.updateNeedsAttention()) << "no update service: no badge";
    Published<UpdateState> state;
    Signal<> changed;
    const Connection forward = state.observe([&](const UpdateState&) { changed(); });
    menu.followUpdates([&] { return state->needsAttention(); }, &changed);
    const std::vector<std::pair<UpdateState, bool>> cases{
        {UpdateState::Checking{}, false},
        {UpdateState::Available{"2.0", "", std::nullopt}, true},
        {UpdateState::Downloading{"2.0", 0.5, false}, false},
        {UpdateState::ReadyToInstall{"2.0", std::nullopt}, true},
        {UpdateState::Failed{"no"}, false},
    };
    for (const auto& [value, badge] : cases) {
        const int before = pokes;
        state = value;
        EXPECT_EQ(menu.updateNeedsAttention(), badge) << value.value.index();
        EXPECT_GT(pokes, before) << "the open menu was not told";
    }
}

// The menu's Disconnect and Reconnect pause and resume a phone paired here, and its Forget drops it.
// The menu's Messages row reads what the phone said of its texts from the messages model.
TEST_F(ModelFixture, TheMenusMessagesRowReadsThePhonesMessagesCapabilities) {
    start();
    BridgeModelMenuSource menu(model);
    EXPECT_EQ(menu.messagesCapabilities("phone-1"), std::nullopt) << "a phone the messages model does not know";
    const MessagesCapabilities cannotSend{false, true, false, true, 10, 20, 200};
    auto devices = model->messages().devices.get();
    MessagesModel::Device device;
    device.id = "phone-1";
    device.name = "Pixel 8";
    device.connected = true;
    device.capabilities = cannotSend;
    devices["phone-1"] = device;
    model->messages().devices = devices;
    EXPECT_EQ(menu.messagesCapabilities("phone-1"), cannotSend);
    EXPECT_EQ(menu.messagesCapabilities("phone-2"), std::nullopt);
}

TEST_F(ModelFixture, TheMenusDisconnectReconnectAndForgetReachThePhone) {
    const auto phone = trust("Pixel 8");
    const auto fp = phone.fingerprint();
    start();
    main.drain();
    BridgeModelMenuSource menu(model);
    ASSERT_TRUE(row(fp));
    ASSERT_FALSE(row(fp)->connectionPaused);
    menu.toggleLocalConnection(fp);
    ASSERT_TRUE(main.runUntil([&] { return row(fp) && row(fp)->connectionPaused; }, 15)) << "Disconnect left the phone linked";
    menu.toggleLocalConnection(fp);
    ASSERT_TRUE(main.runUntil([&] { return row(fp) && !row(fp)->connectionPaused; }, 15)) << "Reconnect left the phone paused";
    menu.forgetLocalDevice(fp);
    ASSERT_TRUE(main.runUntil([&] { return !row(fp); }, 15)) << "Forget kept the phone";
    const auto kept = store()->peers();
    EXPECT_TRUE(std::none_of(kept.begin(), kept.end(), [&](const auto& peer) { return peer.fingerprint == fp; }))
        << "the forgotten phone is still trusted";
}

TEST_F(ModelFixture, DispatcherAnswersWhatItOwnsAndDropsTheRest) {
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    const auto id = model->controlChannels().state().current.at(phone.fingerprint())->id();
    // Every row either answers with the reply given or stays silent; a silent row is proven
    // silent by the next answered message arriving first.
    struct Case {
        Json message;
        std::optional<std::string> reply;
    };
    const std::vector<Case> cases{
        {{{"type", "mode-resume-capabilities"}}, "mode-resume-capabilities"},
        {{{"type", "session-request-capabilities"}, {"version", 1}}, "session-request-capabilities"},
        {{{"type", "session-request-capabilities"}, {"version", 1}, {"extra", 0}}, std::nullopt},
        {{{"type", "session-request-capabilities"}, {"version", true}}, std::nullopt},
        {{{"type", "session-outcome-capabilities"}, {"version", 1}, {"now", 1.7e12}}, "session-outcome-capabilities"},
        {{{"type", "session-outcome-capabilities"}, {"version", 1}, {"now", true}}, std::nullopt},
        {{{"type", "remote-start"}}, "remote-error"},
        {{{"type", "open-permission-result"}}, std::nullopt},
        {{{"type", "Mode-Resume-Capabilities"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(channel->send(c.message));
        ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
        const auto first = next(*channel);
        ASSERT_TRUE(first) << c.message;
        EXPECT_EQ((*first)["type"], c.reply.value_or("mode-resume-capabilities")) << c.message;
        if (c.reply) {
            if (*c.reply == "session-outcome-capabilities") {
                EXPECT_TRUE((*first)["now"].is_number_integer());
            }
            if (*c.reply == "remote-error") {
                EXPECT_EQ((*first)["requestId"], "");
            }
            ASSERT_TRUE(next(*channel));  // the marker's own reply
        }
    }
    EXPECT_TRUE(model->controlChannels().state().resumeCapable.count(id));

    // Link closing is understood only from the exact announcement.
    for (const auto& wrong : {Json{{"type", "link-capabilities"}, {"version", true}},
                              Json{{"type", "link-capabilities"}, {"version", 1}, {"more", 1}}}) {
        ASSERT_TRUE(channel->send(wrong));
    }
    ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
    ASSERT_TRUE(next(*channel));
    EXPECT_FALSE(model->controlChannels().link().capableChannels.count(id));
    ASSERT_TRUE(channel->send(LinkClosingWire::capabilitiesMessage()));
    ASSERT_TRUE(channel->send({{"type", "link-closing"}, {"version", 1}, {"reason", "link-other-mac"}}));
    ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
    ASSERT_TRUE(next(*channel));
    EXPECT_TRUE(model->controlChannels().link().capableChannels.count(id));
    EXPECT_EQ(model->controlChannels().link().phoneGoodbyes.at(phone.fingerprint()), LinkClosing::otherMac);
    EXPECT_NE(log().find("[link] phone goodbye link-other-mac"), std::string::npos);

    // A device name of 320 bytes reaches its owner; one of 321 does not.
    ASSERT_TRUE(channel->send({{"type", "device-info"}, {"version", 1}, {"name", std::string(321, 'n')}}));
    ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
    ASSERT_TRUE(next(*channel));
    EXPECT_EQ(row(phone.fingerprint())->name, "Pixel 8");
    ASSERT_TRUE(channel->send({{"type", "device-info"}, {"version", 1.0}, {"name", std::string(320, 'n')}}));
    ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
    ASSERT_TRUE(next(*channel));
    EXPECT_EQ(row(phone.fingerprint())->name, std::string(80, 'n'));  // stored cleaned and cut

    // A family without its owner yet is noted once per channel, however often the phone sends it.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(channel->send({{"type", "clipboard-offer"}, {"version", 1}}));
    ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
    ASSERT_TRUE(next(*channel));
    const std::string text = log();
    const auto once = text.find("dropped clipboard-offer");
    ASSERT_NE(once, std::string::npos);
    EXPECT_EQ(text.find("dropped clipboard-offer", once + 1), std::string::npos);
}

TEST_F(ModelFixture, PausingSaysGoodbyeAndThePausedPhoneIsRefused) {
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->send(LinkClosingWire::capabilitiesMessage()));
    ASSERT_TRUE(channel->send({{"type", "mode-resume-capabilities"}}));
    ASSERT_TRUE(next(*channel));

    model->devices().toggleLocalConnection(phone.fingerprint());
    const auto goodbye = onPhone([&] { return channel->receiveType("link-closing", 5); });
    ASSERT_TRUE(goodbye);
    EXPECT_EQ((*goodbye)["reason"], "link-paused-on-mac");
    EXPECT_TRUE(row(phone.fingerprint())->connectionPaused);
    EXPECT_EQ(row(phone.fingerprint())->message, "Disconnected");
    const auto again = onPhone([&] { return test::linkDevice(port(), phone, std::nullopt, 15); });
    EXPECT_EQ(again.outcome.verdict, test::DeviceIdentityHandshake::Verdict::paused);

    model->devices().toggleLocalConnection(phone.fingerprint());
    EXPECT_EQ(row(phone.fingerprint())->message, "Waiting for Pixel 8 to reconnect. Open Tandril on it to connect now.");
    EXPECT_TRUE(link(phone));
}

TEST_F(ModelFixture, AnUnknownDeviceIsRefusedAndNotedForTheDeviceMenu) {
    start();
    const test::DeviceIdentity stranger;
    const auto attempt = onPhone([&] { return test::linkDevice(port(), stranger, std::nullopt, 5); });
    EXPECT_FALSE(attempt.channel);
    EXPECT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::unknownPeer);
    const auto& notice = model->localRoute().state().refusedNotice;
    EXPECT_TRUE(main.runUntil([&] { return notice->attempts.count(stranger.fingerprint()) > 0; }, 10));
    EXPECT_TRUE(notice->visible(std::chrono::system_clock::now()));
}

TEST_F(ModelFixture, RowsTellSameNamedPhonesApartAndSortByNumber) {
    const auto a = trust("Pixel 10");
    const auto b = trust("Pixel 2");
    const auto c = trust("Pixel 2");
    defaults->set("device-mode." + a.fingerprint(), 3);
    defaults->set("device-mode." + b.fingerprint(), 7);
    start();
    const auto& rows = model->devices().rows().get();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[2].displayName(), "Pixel 10");
    EXPECT_EQ(rows[2].mode, BridgeMode::flow);
    // The first of two equal names in stored order keeps it, the second is numbered.
    const auto& peers = model->localRoute().state().pairing.get()->peers.get();
    const bool bFirst = std::find_if(peers.begin(), peers.end(), [&](const auto& p) {
                            return p.fingerprint == b.fingerprint() || p.fingerprint == c.fingerprint();
                        })->fingerprint == b.fingerprint();
    const DeviceRow* first = row(bFirst ? b.fingerprint() : c.fingerprint());
    const DeviceRow* second = row(bFirst ? c.fingerprint() : b.fingerprint());
    EXPECT_EQ(first->displayName(), "Pixel 2");
    EXPECT_FALSE(first->distinctName);
    EXPECT_EQ(row(b.fingerprint())->mode, BridgeMode::display);  // 7 is no mode
    EXPECT_EQ(second->displayName(), "Pixel 2 (2)");
    EXPECT_EQ(rows[0].id, first->id);
}

TEST_F(ModelFixture, AHeldPreferredPortFallsBackToOneTheSystemChooses) {
    const net::Fd holder = net::listenTcp(net::BindAddress::anyIPv4, 0);
    preferredPort = net::localPort(holder);
    const auto phone = trust("Pixel 8");
    start();
    ASSERT_TRUE(model->localRoute().state().port);
    EXPECT_NE(*model->localRoute().state().port, preferredPort);
    EXPECT_NE(model->localRoute().state().pairingError.get(), std::string(LocalRouteState::localPairingFailure));
    EXPECT_TRUE(link(phone));
}

TEST_F(ModelFixture, AnUnreadableTrustStoreIsReportedAndNothingListens) {
    storeFails = true;
    start();
    EXPECT_EQ(model->localRoute().state().pairingError.get(), std::string(LocalRouteState::localPairingFailure));
    EXPECT_FALSE(model->localRoute().state().pairing.get());
    EXPECT_FALSE(model->localRoute().state().server);
    // No paired phone can claim a cable attached now: it shows at once, without the new-cable hold.
    model->cableArea().state().devices = {USBDeviceCandidate{"usb-2", true, true, std::nullopt, std::nullopt}};
    const auto shown = model->physicalDevices();
    EXPECT_TRUE(std::any_of(shown.begin(), shown.end(), [](const PhysicalDevice& device) {
        return device.usbIDs == std::vector<std::string>{"usb-2"};
    }));
    // Nothing is known of the pairings: an attached cable's Files entry offers its setup, not a pairing.
    test::FakeCableOrchestration cables;
    cables.listed = {{"usb-1", true, false}};
    model->setCables(&cables);
    EXPECT_EQ(model->deviceFiles().entry(std::nullopt, "usb-1").kind, FilesEntryAction::Kind::setupUSB);
    model->setCables(nullptr);
}

TEST_F(ModelFixture, QuitSaysGoodbyeAndClosesTheListener) {
    const auto phone = trust("Pixel 8");
    const auto silent = trust("Galaxy");
    defaults->set("quitForUpdateAt", 1.0);  // long ago: an ordinary quit
    start();
    auto capable = link(phone);
    auto other = link(silent);
    ASSERT_TRUE(capable && other);
    ASSERT_TRUE(capable->send(LinkClosingWire::capabilitiesMessage()));
    ASSERT_TRUE(capable->send({{"type", "mode-resume-capabilities"}}));
    ASSERT_TRUE(next(*capable));
    const auto listening = port();

    model->quit();
    const auto goodbye = onPhone([&] { return capable->receiveType("link-closing", 5); });
    ASSERT_TRUE(goodbye);
    EXPECT_EQ((*goodbye)["reason"], "link-mac-quit");
    EXPECT_NE(log().find("[link] goodbye link-mac-quit to 1 phone(s)"), std::string::npos);
    EXPECT_TRUE(onPhone([&] { return other->closedByMac(5); }));  // closed, without a goodbye
    EXPECT_FALSE(model->localRoute().state().server);
    EXPECT_FALSE(model->isCurrent(model->localRoute().state().epoch));
    const auto refused = onPhone([&] { return test::linkDevice(listening, phone, std::nullopt, 2); });
    EXPECT_FALSE(refused.channel);
}

TEST_F(ModelFixture, OneLinkProbeAnswersEveryCallerAndAProofSparesTheNext) {
    const auto phone = trust("Pixel 8");
    start();
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    std::vector<std::pair<int, bool>> heard;
    for (int caller = 0; caller < 3; ++caller) {
        model->controlChannels().probe(phone.fingerprint(), [&, caller](bool ok) { heard.emplace_back(caller, ok); });
    }
    EXPECT_TRUE(heard.empty());  // never answered inside the call
    ASSERT_TRUE(main.runUntil([&] { return heard.size() == 3; }, 15));
    EXPECT_EQ(heard, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}, {2, true}}));

    // Proven a moment ago on the same channel: answered on the next turn without a probe.
    bool again = false;
    model->controlChannels().probe(phone.fingerprint(), [&](bool ok) { again = ok; });
    EXPECT_TRUE(model->controlChannels().link().probes.empty());
    main.drain();
    EXPECT_TRUE(again);

    // A route without a channel answers false.
    std::optional<bool> none;
    model->controlChannels().probe(std::string(64, 'f'), [&](bool ok) { none = ok; });
    main.drain();
    EXPECT_EQ(none, false);
}

TEST_F(ModelFixture, PathChangesRepublishButNotTwiceWithinFiveSeconds) {
    const auto phone = trust("Pixel 8");
    start();
    model->localRoute().refreshBaseLink(BaseLinkTrigger::networkChange);
    model->localRoute().refreshBaseLink(BaseLinkTrigger::networkChange);
    const std::string text = log();
    const auto first = text.find("[base-link] republished network-change");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("[base-link] republished", first + 1), std::string::npos);
}

TEST_F(ModelFixture, WithoutAnMdnsResponderTheDiscoverySentenceShows) {
    // The responder is reached over the system bus: one of the test's own has none, whether or
    // not the machine runs one.
    test::PrivateBus system;
    test::ScopedEnvironment environment;
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", system.address());
    start();
    ASSERT_TRUE(model->localRoute().state().port);
    EXPECT_TRUE(main.runUntil([&] { return model->localRoute().state().pairingError.get().has_value(); }, 15));
    EXPECT_EQ(model->localRoute().state().pairingError.get(), std::string(LocalRouteState::localNetworkFailure));
    EXPECT_TRUE(model->localRoute().state().server);  // the listener stays up for QR pairing
}

TEST_F(ModelFixture, TwoPairingsOfOnePhoneMergedAtLaunchKeepItsSettingsOnANearlyFullDisk) {
    // The disk takes a rewrite of the settings file at its size, not one that holds a setting
    // twice: the move is one write of the same size, so the newer pairing gets every setting.
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    const std::string older(64, 'a'), newer(64, 'b'), device(64, '9');
    const std::string list = "[{\"fingerprint\":\"" + older + "\",\"displayName\":\"Pixel\",\"modes\":[1],\"deviceKey\":\"" +
                             device + "\"},{\"fingerprint\":\"" + newer +
                             "\",\"displayName\":\"Pixel\",\"modes\":[1],\"deviceKey\":\"" + device + "\"}]";
    (void)store()->identity();
    ASSERT_EQ(AppKeychain::write({store()->service(), "peers", false, std::nullopt}, asBytes(list)).status, errSecSuccess);
    const Json choices{{"$data", std::string(3000, 'A')}};
    ASSERT_TRUE(full.defaults->setAll({{"corvane.notification." + older, choices}, {"device-mode." + older, 3}}));
    ASSERT_TRUE(full.fillLeavingRoomForRewrites(16));
    defaults = full.defaults;
    start();
    main.drain();
    ASSERT_TRUE(model->localRoute().state().pairing.get());
    EXPECT_TRUE(full.defaults->object("corvane.notification." + newer) == choices);
    EXPECT_EQ(full.defaults->integer("device-mode." + newer), 3);
    EXPECT_FALSE(full.defaults->contains("corvane.notification." + older));

    // A disk with no room at all refuses the move: the settings stay with the older pairing.
    full.disk.free();
    ASSERT_TRUE(full.defaults->setAll({{"corvane.notification." + older, choices}, {"corvane.notification." + newer, std::nullopt}}));
    ASSERT_TRUE(full.fill());
    stopModel();
    ASSERT_EQ(AppKeychain::write({store()->service(), "peers", false, std::nullopt}, asBytes(list)).status, errSecSuccess);
    start();
    main.drain();
    EXPECT_TRUE(full.defaults->object("corvane.notification." + older) == choices);
    EXPECT_FALSE(full.defaults->contains("corvane.notification." + newer));
    EXPECT_NE(log().find("[pairing] its settings stay with the earlier pairing"), std::string::npos);
}

std::size_t storedPairings(ProtectedConnectionStore& store) {
    const auto item = AppKeychain::read({store.service(), "peers", false, std::nullopt});
    return item.data ? PeerListCodec::decode(item.data->view()).size() : 0;
}

std::string twoPairingsOfOnePhone(const std::string& older, const std::string& newer) {
    const std::string device(64, '9');
    return "[{\"fingerprint\":\"" + older + "\",\"displayName\":\"Pixel\",\"modes\":[1],\"deviceKey\":\"" + device +
           "\"},{\"fingerprint\":\"" + newer + "\",\"displayName\":\"Pixel\",\"modes\":[1],\"deviceKey\":\"" + device +
           "\"}]";
}

// The next start of the model moves the older pairing's choices to the newer one, which is the
// one pairing stored.
void expectChoicesMovedAtTheNextStart(ModelFixture& t, UserDefaults& defaults, const std::string& older,
                                      const std::string& newer, const Json& choices) {
    t.start();
    t.main.drain();
    EXPECT_TRUE(defaults.object("corvane.notification." + newer) == choices);
    EXPECT_EQ(defaults.integer("device-mode." + newer), 3);
    EXPECT_FALSE(defaults.contains("corvane.notification." + older));
    EXPECT_EQ(storedPairings(*t.store()), 1u);
}

TEST_F(ModelFixture, AMergeWhoseSettingsMoveTheDiskRefusedMovesThemAtTheNextStartWithRoom) {
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    const std::string older(64, 'a'), newer(64, 'b');
    (void)store()->identity();
    ASSERT_EQ(AppKeychain::write({store()->service(), "peers", false, std::nullopt}, asBytes(twoPairingsOfOnePhone(older, newer)))
                  .status,
              errSecSuccess);
    const Json choices{{"$data", std::string(3000, 'A')}};
    ASSERT_TRUE(full.defaults->setAll({{"corvane.notification." + older, choices}, {"device-mode." + older, 3}}));
    ASSERT_TRUE(full.fill());
    defaults = full.defaults;
    start();
    main.drain();
    ASSERT_TRUE(model->localRoute().state().pairing.get());
    EXPECT_FALSE(full.defaults->contains("corvane.notification." + newer));
    EXPECT_FALSE(model->localRoute().state().pairing.get()->allowedFingerprints().count(older));

    // With room again, the next start finds the merge still to do and the phone keeps its choices.
    stopModel();
    full.disk.free();
    expectChoicesMovedAtTheNextStart(*this, *full.defaults, older, newer, choices);
}

// A launch's merge whose settings move the store refuses, while it takes other changes: the
// earlier pairing is still waiting for its settings to move, so the start's clearing of devices no
// longer trusted leaves them with it, and the next start that may write moves them.
TEST_F(ModelFixture, AMergeWhoseSettingsMoveIsRefusedKeepsThemFromTheClearingOfUntrustedDevices) {
    const auto backing = std::make_shared<test::RefusingDefaultsStore>();
    defaults = std::make_shared<UserDefaults>("app.tandril.pellion", backing);
    const std::string older(64, 'a'), newer(64, 'b');
    (void)store()->identity();
    ASSERT_EQ(AppKeychain::write({store()->service(), "peers", false, std::nullopt}, asBytes(twoPairingsOfOnePhone(older, newer)))
                  .status,
              errSecSuccess);
    const Json choices{{"$data", std::string(3000, 'A')}};
    ASSERT_TRUE(defaults->setAll({{"corvane.notification." + older, choices}, {"device-mode." + older, 3}}));
    backing->refusedKeys = {"corvane.notification." + newer};
    start();
    main.drain();
    ASSERT_TRUE(model->localRoute().state().pairing.get());
    EXPECT_NE(log().find("[pairing] its settings stay with the earlier pairing"), std::string::npos) << log();
    EXPECT_TRUE(defaults->object("corvane.notification." + older) == choices);
    EXPECT_EQ(defaults->integer("device-mode." + older), 3);
    EXPECT_FALSE(defaults->contains("corvane.notification." + newer));

    stopModel();
    backing->refusedKeys.clear();
    expectChoicesMovedAtTheNextStart(*this, *defaults, older, newer, choices);
}

TEST_F(ModelFixture, ARePairWhoseSettingsMoveTheDiskRefusedKeepsTheChoicesForTheNextStart) {
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    const std::string older(64, 'a'), newer(64, 'b'), device(64, '9');
    (void)store()->identity();
    const std::string list = "[{\"fingerprint\":\"" + older + "\",\"displayName\":\"Pixel\",\"modes\":[1],\"deviceKey\":\"" +
                             device + "\"},{\"fingerprint\":\"" + newer + "\",\"displayName\":\"Pixel\",\"modes\":[1]}]";
    ASSERT_EQ(AppKeychain::write({store()->service(), "peers", false, std::nullopt}, asBytes(list)).status, errSecSuccess);
    const Json choices{{"$data", std::string(3000, 'A')}};
    ASSERT_TRUE(full.defaults->setAll({{"corvane.notification." + older, choices}, {"device-mode." + older, 3}}));
    defaults = full.defaults;
    start();
    main.drain();
    const auto pairing = model->localRoute().state().pairing.get();
    ASSERT_TRUE(pairing);
    // The newer pairing reports the device key the older one has: it replaces it, on a full disk.
    ASSERT_TRUE(full.fill());
    full.told.clear();
    pairing->updateDevice(newer, "Pixel", device, std::nullopt);
    main.drain();
    EXPECT_TRUE(full.toldOnce());
    EXPECT_FALSE(pairing->allowedFingerprints().count(older));
    EXPECT_FALSE(store()->permits(older, 1));

    stopModel();
    full.disk.free();
    expectChoicesMovedAtTheNextStart(*this, *full.defaults, older, newer, choices);
}

// The settings store of a launch that ends at its settings move, before that write or just after
// it, as a kill or a power cut would end it.
class EndingAtTheMove final : public DefaultsStore {
public:
    EndingAtTheMove(std::shared_ptr<DefaultsStore> inner, bool afterWrite) : inner_(std::move(inner)), afterWrite_(afterWrite) {}
    nlohmann::json load(const std::string& domain) override { return inner_->load(domain); }
    using DefaultsStore::write;
    SaveResult write(const std::string& domain, const DefaultsEdit& edit) override {
        const bool move = edit.keys.find(" moving to ") != std::string::npos;
        if (move && !afterWrite_) ::raise(SIGKILL);
        auto saved = inner_->write(domain, edit);
        if (move) ::raise(SIGKILL);
        return saved;
    }

private:
    std::shared_ptr<DefaultsStore> inner_;
    bool afterWrite_;
};

constexpr const char* killedLaunchVariable = "TANDRIL_TEST_LAUNCH_KILLED_AT_MOVE";
const std::array<const char*, 5> homeVariables{"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"};

// Run only as the child of the test below, in its HOME and trust store.
TEST_F(ModelFixture, DISABLED_LaunchKilledAtTheSettingsMove) {
    const char* where = std::getenv(killedLaunchVariable);
    ASSERT_TRUE(where) << "run by ModelFixture.ALaunchKilledAroundItsSettingsMoveKeepsThePhonesChoices";
    test::ScopedEnvironment parent;
    for (const char* name : homeVariables) parent.set(name, std::getenv((std::string("TANDRIL_TEST_PARENT_") + name).c_str()));
    storeNamespace = std::getenv("TANDRIL_TEST_PARENT_STORE");
    defaults = std::make_shared<UserDefaults>(
        "app.tandril.pellion", std::make_shared<EndingAtTheMove>(std::make_shared<FileDefaultsStore>(), std::string(where) == "after"));
    start();
    main.drain();
    ADD_FAILURE() << "the launch moved no settings";
}

TEST_F(ModelFixture, ALaunchKilledAroundItsSettingsMoveKeepsThePhonesChoices) {
    const std::string older(64, 'a'), newer(64, 'b');
    const Json choices{{"$data", std::string(300, 'A')}};
    (void)store()->identity();
    for (const std::string where : {"before", "after"}) {
        SCOPED_TRACE("killed " + where + " the settings move's write");
        ASSERT_EQ(
            AppKeychain::write({store()->service(), "peers", false, std::nullopt}, asBytes(twoPairingsOfOnePhone(older, newer)))
                .status,
            errSecSuccess);
        ASSERT_TRUE(defaults->setAll({{"corvane.notification." + older, choices},
                                      {"device-mode." + older, 3},
                                      {"corvane.notification." + newer, std::nullopt},
                                      {"device-mode." + newer, std::nullopt}}));
        process::SpawnOptions options;
        options.executable = std::filesystem::read_symlink("/proc/self/exe").string();
        options.arguments = {"--gtest_filter=ModelFixture.DISABLED_LaunchKilledAtTheSettingsMove",
                             "--gtest_also_run_disabled_tests"};
        options.environment.set[killedLaunchVariable] = where;
        options.environment.set["TANDRIL_TEST_PARENT_STORE"] = storeNamespace;
        for (const char* name : homeVariables) options.environment.set[std::string("TANDRIL_TEST_PARENT_") + name] = std::getenv(name);
        options.input = process::StandardInput::null;
        options.output = process::StandardOutput::null;
        auto launch = process::ChildProcess::spawn(options);
        const auto ended = launch->wait(uptimeNow() + 120);
        ASSERT_TRUE(ended);
        ASSERT_FALSE(ended->exited);
        ASSERT_EQ(ended->signal, SIGKILL);

        start();
        main.drain();
        EXPECT_TRUE(defaults->object("corvane.notification." + newer) == choices);
        EXPECT_EQ(defaults->integer("device-mode." + newer), 3);
        EXPECT_FALSE(defaults->contains("corvane.notification." + older));
        EXPECT_EQ(storedPairings(*store()), 1u);
        stopModel();
    }
}

TEST_F(ModelFixture, ARePairTheDiskRefusesKeepsTheSettingsWithTheEarlierPairingAndSaysSo) {
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    const auto earlier = trust("Pixel");
    const std::string fresh(64, 'c');
    ASSERT_TRUE(full.defaults->setAll({{"device-mode." + earlier.fingerprint(), 3},
                                       {"arrangement-size." + earlier.fingerprint(), Json{{"width", 10}, {"height", 20}}}}));
    defaults = full.defaults;
    start();
    main.drain();
    const auto pairing = model->localRoute().state().pairing.get();
    ASSERT_TRUE(pairing && pairing->onPeerReplaced);
    ASSERT_TRUE(full.fill());
    full.told.clear();
    EXPECT_FALSE(pairing->onPeerReplaced(earlier.fingerprint(), fresh));
    main.drain();
    EXPECT_TRUE(full.toldOnce());
    EXPECT_EQ(full.defaults->integer("device-mode." + earlier.fingerprint()), 3);
    EXPECT_TRUE(full.defaults->contains("arrangement-size." + earlier.fingerprint()));
    EXPECT_FALSE(full.defaults->contains("device-mode." + fresh));

    // With room the move is made and told as made, so the earlier pairing may leave the store.
    full.disk.free();
    EXPECT_TRUE(pairing->onPeerReplaced(earlier.fingerprint(), fresh));
    main.drain();
    EXPECT_EQ(full.defaults->integer("device-mode." + fresh), 3);
    EXPECT_FALSE(full.defaults->contains("device-mode." + earlier.fingerprint()));
}

// Each choice a phone made under its earlier pairing, as the next pairing must find it: its
// camera switch on, its display's place and the link to that display, a paused mode and its mode.
const Json earlierPlace{{"version", 2}, {"anchor", "main"}, {"edge", "left"}, {"fraction", 0.25}};

void plantEarlierChoices(UserDefaults& defaults, const std::string& older) {
    ASSERT_TRUE(defaults.setAll({{CameraSwitches::byDeviceKey, Json{{older, true}}},
                                 {CameraSwitches::migratedKey, true},
                                 {"display-id." + older, "d1"},
                                 {DeviceSettingsCleanup::pausedKey, Json::array({"peer:" + older})},
                                 {"device-mode." + older, 3}}));
    ASSERT_TRUE(DisplayArrangement::openStore()->setObject("arrangement." + older, earlierPlace));
}

void expectChoicesUnder(ModelFixture& t, UserDefaults& defaults, const std::string& older, const std::string& newer) {
    const auto& switches = t.model->devicePermissions().cameraSwitches();
    EXPECT_TRUE(switches.isOn(newer)) << "the camera switch stayed behind";
    EXPECT_FALSE(switches.persisted.count(older));
    EXPECT_EQ(defaults.object(CameraSwitches::byDeviceKey), (Json{{newer, true}}));
    EXPECT_EQ(defaults.string("display-id.pending." + newer), "d1") << "the display's link stayed behind";
    EXPECT_FALSE(defaults.contains("display-id." + older));
    const auto store = DisplayArrangement::openStore();
    EXPECT_EQ(store->object("arrangement." + newer), earlierPlace) << "the display's place stayed behind";
    EXPECT_FALSE(store->contains("arrangement." + older));
    EXPECT_EQ(defaults.object(DeviceSettingsCleanup::pausedKey), Json::array({"peer:" + newer}));
    EXPECT_EQ(defaults.integer("device-mode." + newer), 3);
}

// A phone paired again, found at a launch among two stored pairings or when the phone links under
// its new pairing and reports the device key of the earlier one, keeps every choice under the new
// pairing, and a later launch keeps them there.
TEST_F(ModelFixture, APhonePairedAgainKeepsItsCameraSwitchDisplayPlaceAndPausedModeUnderTheNewPairing) {
    const std::string older(64, 'a'), device(64, '9');
    for (const bool atLaunch : {true, false}) {
        SCOPED_TRACE(atLaunch ? "merged at a launch" : "paired again, told by the linked phone");
        const test::DeviceIdentity phone;
        const std::string newer = atLaunch ? std::string(64, 'b') : phone.fingerprint();
        const std::string oneKnownLater = "[{\"fingerprint\":\"" + older + "\",\"displayName\":\"Pixel\",\"modes\":[1],\"deviceKey\":\"" +
                                          device + "\"},{\"fingerprint\":\"" + newer +
                                          "\",\"displayName\":\"Pixel\",\"modes\":[1]}]";
        storeNamespace = Uuid::random().upper();
        (void)store()->identity();
        ASSERT_EQ(AppKeychain::write({store()->service(), "peers", false, std::nullopt},
                                     asBytes(atLaunch ? twoPairingsOfOnePhone(older, newer) : oneKnownLater))
                      .status,
                  errSecSuccess);
        plantEarlierChoices(*defaults, older);
        start();
        main.drain();
        const auto pairing = model->localRoute().state().pairing.get();
        ASSERT_TRUE(pairing);
        std::optional<test::DeviceControlChannel> channel;
        if (!atLaunch) {
            // The new pairing was a phone of its own until now, with the off switch it was given.
            ASSERT_TRUE(model->devicePermissions().cameraSwitches().persisted.count(newer));
            channel = link(phone);
            ASSERT_TRUE(channel);
            ASSERT_TRUE(channel->send({{"type", "device-info"}, {"version", 1}, {"name", "Pixel"}, {"deviceKey", device}}));
            ASSERT_TRUE(main.runUntil([&] { return !pairing->allowedFingerprints().count(older); }, 15))
                << "the phone's report did not replace the earlier pairing";
            main.drain();
        }
        expectChoicesUnder(*this, *defaults, older, newer);
        channel.reset();
        stopModel();
        start();
        main.drain();
        expectChoicesUnder(*this, *defaults, older, newer);
        stopModel();
    }
}

// The settings file serves every storage profile. A start under one profile keeps the phones of
// the others with every choice, and clears, camera switches too, only phones no profile keeps.
TEST_F(ModelFixture, AStorageProfileKeepsTheOtherProfilesPhonesAndClearsWhatNoProfileKeeps) {
    const std::string plain = storeNamespace, work = Uuid::random().upper();
    const auto home = trust("Pixel").fingerprint();
    storeNamespace = work;
    const auto office = trust("Galaxy").fingerprint();
    storeNamespace = plain;
    const std::string stale(64, 'e');
    ASSERT_TRUE(defaults->setAll({{"device-mode." + home, 3},
                                  {"device-mode." + stale, 3},
                                  {CameraSwitches::migratedKey, true},
                                  {CameraSwitches::byDeviceKey, Json{{home, true}, {stale, true}}}}));
    const auto expectKept = [&](const std::string& fingerprint, const char* what) {
        EXPECT_EQ(defaults->integer("device-mode." + fingerprint), 3) << what;
        EXPECT_TRUE(model->devicePermissions().cameraSwitches().isOn(fingerprint)) << what;
        EXPECT_EQ(defaults->object(CameraSwitches::byDeviceKey)->value(fingerprint, false), true) << what;
    };

    start();
    main.drain();
    expectKept(home, "the profile's own phone");
    EXPECT_FALSE(defaults->contains("device-mode." + stale));
    EXPECT_FALSE(model->devicePermissions().cameraSwitches().persisted.count(stale)) << "a switch of a phone no longer trusted";
    EXPECT_FALSE(defaults->object(CameraSwitches::byDeviceKey)->contains(stale));
    stopModel();

    // Under the work profile, with trusted phones of its own.
    ASSERT_TRUE(defaults->set(StorageProfile::defaultsKey, std::string("work")));
    storeNamespace = work;
    ASSERT_TRUE(defaults->set("device-mode." + office, 3));
    start();
    main.drain();
    ASSERT_TRUE(row(office));
    ASSERT_FALSE(row(home));
    model->devicePermissions().changeCameraSwitches(
        [&](CameraSwitches& switches, UserDefaults* store) { (void)switches.set(office, true, store); });
    expectKept(home, "the phone of no profile, seen from the work profile");
    EXPECT_EQ(log().find("cleared settings of"), log().rfind("cleared settings of")) << "the work profile cleared settings";
    stopModel();

    // Back without the profile: each profile's phone has its choices.
    ASSERT_TRUE(defaults->remove(StorageProfile::defaultsKey));
    storeNamespace = plain;
    start();
    main.drain();
    ASSERT_TRUE(row(home));
    expectKept(home, "back without the profile");
    expectKept(office, "the work profile's phone, seen without the profile");
}

// The display a phone showed is remembered under the name the phone shows now, and forgetting the
// phone forgets the Duzu features remembered for its cable.
TEST_F(ModelFixture, ARememberedDisplayTakesThePhonesNameAndForgettingItDropsItsCablesFeatures) {
    const auto fp = trust("Pixel 8").fingerprint();
    ASSERT_TRUE(defaults->setAll({{"display-id." + fp, "d1"},
                                  {"arrangement-size.d1", Json{{"width", 10}, {"height", 20}, {"name", "Android phone"}}},
                                  {"cable-owner.1-2", fp}}));
    CableFlowFeatures::remember({"sound-lane"}, "1-2", true, *defaults);
    start();
    main.drain();
    ASSERT_TRUE(row(fp));
    EXPECT_EQ(defaults->object("arrangement-size.d1")->value("name", ""), "Pixel 8");
    EXPECT_TRUE(CableFlowFeatures::remembered("1-2", *defaults));

    model->devices().forget(fp);
    main.drain();
    EXPECT_FALSE(CableFlowFeatures::remembered("1-2", *defaults)) << "the forgotten phone's cable keeps its features";
}

// A phone linked over the network has its cables' request listeners planned again; a link over
// the cable leaves them to the cable's own events.
TEST_F(ModelFixture, APhoneLinkedOverTheNetworkPlansItsCableRequestListenersAgain) {
    const auto phone = trust("Pixel 8");
    start();
    main.drain();
    struct GivenCables {
        BridgeModel& model;
        test::FakeCableOrchestration fake;
        ~GivenCables() { model.setCables(nullptr); }
    } cables{*model, {}};
    model->setCables(&cables.fake);
    const int before = cables.fake.reconciled;
    auto channel = link(phone);
    ASSERT_TRUE(channel);
    main.drain();
    EXPECT_EQ(cables.fake.reconciled, before + 1);
}

TEST(DeviceSettingsCleanup, RemovesOnlyStaleFingerprintKeys) {
    test::TempHome home;
    auto defaults = std::make_shared<UserDefaults>("app.tandril.pellion", std::make_shared<MemoryDefaultsStore>());
    const std::string kept(64, 'a'), stale(64, 'b'), upper(64, 'C');
    // Devices known to one setting each: a keyed one, and the owner of a cable.
    const std::string notified(64, 'd'), cabled(64, 'e');
    defaults->set("corvane.notification." + notified, std::string("settings"));
    defaults->set("cable-owner.2-1", cabled);
    defaults->set("device-mode." + kept, 1);
    defaults->set("device-mode." + stale, 1);
    defaults->set("device-mode." + upper, 1);
    defaults->set("device-mode.usb-1-2", 1);
    defaults->set("display-id.pending." + stale, 4);
    defaults->set("cable-owner.1-4", stale);
    defaults->set("cable-owner.1-5", kept);
    defaults->setObject("device-mode-paused.v1", Json::array({"peer:" + stale, "peer:" + kept, "usb:1-2"}));
    RememberedDeviceAssociations associations(defaults);
    const auto pruned = DeviceSettingsCleanup::prune(DeviceSettingsCleanup::keeping({kept}, "", *defaults), *defaults, associations);
    EXPECT_TRUE(pruned.saved.ok());
    EXPECT_EQ(pruned.cleared, (std::set<std::string>{stale, notified, cabled}));
    EXPECT_FALSE(defaults->contains("corvane.notification." + notified));
    EXPECT_FALSE(defaults->contains("cable-owner.2-1"));
    EXPECT_TRUE(defaults->contains("device-mode." + kept));
    EXPECT_FALSE(defaults->contains("device-mode." + stale));
    EXPECT_TRUE(defaults->contains("device-mode." + upper));
    EXPECT_TRUE(defaults->contains("device-mode.usb-1-2"));
    EXPECT_FALSE(defaults->contains("display-id.pending." + stale));
    EXPECT_FALSE(defaults->contains("cable-owner.1-4"));
    EXPECT_TRUE(defaults->contains("cable-owner.1-5"));
    EXPECT_EQ(*defaults->object("device-mode-paused.v1"), Json::array({"peer:" + kept, "usb:1-2"}));
    EXPECT_TRUE(DeviceSettingsCleanup::prune(DeviceSettingsCleanup::keeping({kept}, "", *defaults), *defaults, associations).cleared.empty());
}

TEST(DeviceSettingsCleanup, ARefusedPruneClearsNothingAndSaysWhy) {
    test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    const std::string kept(64, 'a'), stale(64, 'b');
    ASSERT_TRUE(full.defaults->setAll({{"device-mode." + stale, 1}, {"corvane.notification." + stale, std::string(3000, 'A')}}));
    RememberedDeviceAssociations associations(full.defaults);
    ASSERT_TRUE(full.fill());
    const auto pruned = DeviceSettingsCleanup::prune(DeviceSettingsCleanup::keeping({kept}, "", *full.defaults), *full.defaults, associations);
    EXPECT_FALSE(pruned.saved.ok());
    EXPECT_TRUE(pruned.cleared.empty());
    EXPECT_TRUE(full.defaults->contains("device-mode." + stale));
    EXPECT_TRUE(full.defaults->contains("corvane.notification." + stale));
}

TEST(HardwareID, IsAKeyedHashOfTheMachineIDAndStable) {
    test::TempHome home;
    const auto file = home.root() / "machine-id";
    std::ofstream(file) << "0123456789abcdef0123456789abcdef\n";
    const auto id = Devices::hardwareID(file.string());
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id, Devices::hardwareID(file.string()));
    EXPECT_EQ(id.find("0123456789abcdef"), std::string::npos);
    EXPECT_NE(id, toHex(crypto::sha256(asBytes("0123456789abcdef0123456789abcdef"))));
    EXPECT_EQ(Devices::hardwareID((home.root() / "none").string()), "");
}

TEST_F(ModelFixture, DeviceKeysComeFromTheMachinesHardwareID) {
    start();
    const auto a = model->devices().deviceKey(std::string(64, 'a'));
    ASSERT_TRUE(a);  // this machine has a machine id
    EXPECT_EQ(a->size(), 64u);
    EXPECT_EQ(a, model->devices().deviceKey(std::string(64, 'a')));
    EXPECT_NE(a, model->devices().deviceKey(std::string(64, 'b')));
}

}  // namespace
}  // namespace tandril::model_test
