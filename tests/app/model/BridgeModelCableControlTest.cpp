// The secure control route of a cable session: a loopback control server bound to one cabled
// device and one session, reached with the route token, admitting only the bound trusted phone.
#include <gtest/gtest.h>

#include "OrchestrationFixture.h"
#include "app/files/ManagedFilesSession.h"
#include "app/notifications/NativeNotifications.h"
#include "app/peer-compatibility/PeerCompatibility.h"
#include "support/Wait.h"

#include <future>

namespace tandril::orchestration_test {
namespace {

const std::string id = "0123456789abcdef0123456789abcdef";

struct CableControl : OrchestrationFixture {
    test::DeviceIdentity phone = trust("Pixel 8");
    test::DeviceIdentity other = trust("Pixel 9");
    std::string token;  // the cable session's reservation token

    void SetUp() override {
        start();
        cable.listed = {{id, true, true}};
        model->modeSwitch().activate("usb:" + id, BridgeMode::mirror, "menu", nullptr);
        ASSERT_TRUE(usb(id));
        token = *model->sessions().cable.token(id);
    }
    std::string filesLine() { return model->usbStatus(id).filesMessage; }
    // Connects over the route as `device`, with the route's token or another preamble.
    test::DeviceLinkAttempt connect(const USBMuxControlRoute& route, const test::DeviceIdentity& device,
                                    std::optional<Bytes> preamble = std::nullopt) {
        const Bytes sent = preamble.value_or(Bytes(route.token.view().begin(), route.token.view().end()));
        return onPhone([&] { return test::linkDevice(route.port, device, sent, 10); });
    }
};

TEST_F(CableControl, TheBoundPhoneConnectsProvesTheCableAndItsRouteEndsWithItsChannel) {
    auto route = model->cableArea().prepareControl(id, token, false);
    ASSERT_TRUE(route);
    EXPECT_GE(route->port, 1024);
    EXPECT_EQ(route->token.size(), 32u);
    EXPECT_EQ(filesLine(), "Waiting for secure USB Files authentication\u2026");
    EXPECT_FALSE(model->cableArea().controlChannel(id));

    auto attempt = connect(*route, phone);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().controlChannel(id) != nullptr; }, 10));
    auto& channel = *attempt.channel;
    EXPECT_EQ(model->cableArea().controlChannel(id)->fingerprint(), phone.fingerprint());
    EXPECT_EQ(defaults->string("cable-owner." + id), phone.fingerprint());
    EXPECT_TRUE(nextOf(channel, {"device-permissions-request"}));
    // Not a link channel: the phone's Wi-Fi link, if any, stays where it is.
    EXPECT_FALSE(model->linkedByCable(phone.fingerprint()));

    // Files: a capabilities message with anything but exactly type and version 1 closes the channel;
    // this one is admitted.
    ASSERT_TRUE(channel.send({{"type", "file-manager-capabilities"}, {"version", 1}}));
    ASSERT_TRUE(main.runUntil([&] { return model->usbStatus(id).fileManagerSupported; }, 10));
    EXPECT_EQ(filesLine(), "Browse the folder granted on Android over this cable.");

    // The phone answers the permission request over the route: its report is the phone's.
    ASSERT_TRUE(channel.send({{"type", "device-permissions"}, {"version", 1},
                              {"permissions", {{"android.camera", "allowed"}}}}));
    ASSERT_TRUE(main.runUntil([&] { return model->devicePermissions().state().permissionCapable.count(phone.fingerprint()) > 0; }, 10));
    EXPECT_EQ(model->devicePermissions().state().devicePermissions.get().at(phone.fingerprint()).at(PermissionID::androidCamera),
              PermissionState::allowed);

    // A second phone on the same route is refused: one connection per cable route.
    auto second = connect(*route, other);
    EXPECT_NE(second.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);

    channel.stopReading();
    attempt.channel.reset();
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().controlChannel(id) == nullptr; }, 10));
    EXPECT_FALSE(model->usbStatus(id).fileManagerSupported);
    EXPECT_EQ(filesLine(), "Secure USB Files disconnected. The display stays on until you stop it.");
    EXPECT_TRUE(model->cableArea().state().controls.empty());
}

// The phone's app manifest over the cable session's route is answered with the app's own and kept as
// the phone's, as over its link.
TEST_F(CableControl, ThePhonesManifestOverTheRouteIsAnsweredAndKept) {
    auto route = model->cableArea().prepareControl(id, token, false);
    ASSERT_TRUE(route);
    auto attempt = connect(*route, phone);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().controlChannel(id) != nullptr; }, 10));
    auto& channel = *attempt.channel;
    const Json manifest = model_test::compatibilityCapabilities({{"flow-clipboard", {{"min", 1}, {"max", 1}}}});
    ASSERT_TRUE(channel.send(manifest));
    const auto reply = nextOf(channel, {"app-compatibility"});
    ASSERT_TRUE(reply) << "the phone's manifest went unanswered";
    EXPECT_EQ((*reply)["features"]["flow-clipboard"], (Json{{"min", 1}, {"max", 1}}));
    const auto kept = defaults->data(PeerCompatibility::keptManifestKey(phone.fingerprint()));
    ASSERT_TRUE(kept);
    EXPECT_EQ(Json::parse(kept->begin(), kept->end()), manifest);
    // One the app cannot read is left unanswered.
    ASSERT_TRUE(channel.send({{"type", "app-compatibility-capabilities"}, {"version", 1}}));
    EXPECT_FALSE(nextOf(channel, {"app-compatibility"}, 1));
}

// A phone whose channel ended before the app took it up proves nothing: the app does not take the
// dead channel as the cable's, nor the cable as the phone's.
TEST_F(CableControl, AChannelThatEndedBeforeTheAppTookItUpIsNotTaken) {
    auto route = model->cableArea().prepareControl(id, token, false);
    ASSERT_TRUE(route);
    const auto server = model->cableArea().state().controls.at(id).server;
    ASSERT_TRUE(server);
    // The main queue runs nothing until the channel has ended on the app's side.
    auto attempt = std::async(std::launch::async, [&] { return test::linkDevice(route->port, phone, Bytes(route->token.view().begin(), route->token.view().end()), 10); }).get();
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    // The phone hears it was accepted before the server's thread lists the channel.
    ASSERT_TRUE(test::waitUntil([&] { return server->admittedChannels().size() == 1; }, 10));
    const auto admitted = server->admittedChannels();
    attempt.channel.reset();
    ASSERT_TRUE(test::waitUntil([&] { return admitted.front()->writeSnapshot().stopped; }, 10));
    main.drain();
    EXPECT_FALSE(model->cableArea().controlChannel(id));
    EXPECT_FALSE(defaults->string("cable-owner." + id)) << "a dead channel proved the cable";
}

TEST_F(CableControl, AStaleSessionAWrongTokenAndAnUntrustedSetGetNoChannel) {
    // A route prepared for another session of the cable: the phone authenticates, the model closes it.
    {
        auto route = model->cableArea().prepareControl(id, "an-earlier-session", false);
        ASSERT_TRUE(route);
        auto attempt = connect(*route, phone);
        if (attempt.channel) {
            EXPECT_TRUE(onPhone([&] { return attempt.channel->closedByMac(10); }));
        }
        main.drain();
        EXPECT_FALSE(model->cableArea().controlChannel(id));
        model->cableArea().stopControl(id);
    }
    // The wrong preamble never reaches the handshake.
    {
        auto route = model->cableArea().prepareControl(id, token, false);
        ASSERT_TRUE(route);
        auto attempt = connect(*route, phone, Bytes(32, 7));
        EXPECT_FALSE(attempt.outcome.verdict.has_value());
        main.drain();
        EXPECT_FALSE(model->cableArea().controlChannel(id));
        // A connection whose token was right but whose handshake fails tells the user to pair.
        test::DeviceIdentity stranger;
        auto refused = connect(*route, stranger);
        EXPECT_NE(refused.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
        ASSERT_TRUE(main.runUntil([&] { return filesLine() == "Pair this Android once to use secure Files over USB."; }, 10));
        EXPECT_NE(log().find("[cable-link] mode control handshake ended unauthenticated"), std::string::npos);
        model->cableArea().stopControl(id);
    }
    // Nobody trusted: no route at all, and the session goes on.
    model->devices().toggleLocalConnection(phone.fingerprint());
    model->devices().toggleLocalConnection(other.fingerprint());
    main.drain();
    EXPECT_FALSE(model->cableArea().prepareControl(id, token, false));
    EXPECT_EQ(filesLine(), "Pair this Android once to use secure Files over USB. Display needs no pairing.");
    EXPECT_TRUE(usb(id));
}

TEST_F(CableControl, APhoneNoLongerTrustedLosesItsRoute) {
    auto route = model->cableArea().prepareControl(id, token, false);
    ASSERT_TRUE(route);
    auto attempt = connect(*route, phone);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().controlChannel(id) != nullptr; }, 10));
    model->devices().toggleLocalConnection(phone.fingerprint());  // paused: no longer allowed
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().state().controls.empty(); }, 10));
    EXPECT_TRUE(onPhone([&] { return attempt.channel->closedByMac(10); }));
}

TEST_F(CableControl, AFullControlRouteCarriesThePhonesLinkUnlessWifiHoldsIt) {
    const std::string fp = phone.fingerprint();
    {
        auto route = model->cableArea().prepareControl(id, token, true);
        ASSERT_TRUE(route);
        auto attempt = connect(*route, phone);
        ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
        ASSERT_TRUE(main.runUntil([&] { return model->linkedByCable(fp); }, 10));
        EXPECT_EQ(model->cableArea().controlChannel(id)->id(), model->controlChannels().state().current.at(fp)->id());
        EXPECT_NE(log().find("[cable-link] mode lane carries the link"), std::string::npos);
        // The whole link: the dispatcher answers what the phone sends over the cable.
        ASSERT_TRUE(attempt.channel->send({{"type", "ping"}}));
        EXPECT_TRUE(nextOf(*attempt.channel, {"pong"}));
        attempt.channel->stopReading();
        attempt.channel.reset();
        ASSERT_TRUE(main.runUntil([&] { return !model->linkedByCable(fp) && model->cableArea().state().controls.empty(); }, 10));
        EXPECT_TRUE(model->controlChannels().state().cableLinks.empty());
    }
    // Linked over Wi-Fi: the cable's channel serves files and notifications only.
    auto wifiLink = link(phone);
    ASSERT_TRUE(wifiLink);
    const auto wifiID = model->controlChannels().state().current.at(fp)->id();
    auto route = model->cableArea().prepareControl(id, token, true);
    ASSERT_TRUE(route);
    auto attempt = connect(*route, phone);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().controlChannel(id) != nullptr; }, 10));
    EXPECT_FALSE(model->linkedByCable(fp));
    EXPECT_EQ(model->controlChannels().state().current.at(fp)->id(), wifiID);
}

TEST_F(CableControl, AllFilesAccessReachesTheCablesFilesBrowser) {
    auto route = model->cableArea().prepareControl(id, token, false);
    ASSERT_TRUE(route);
    auto attempt = connect(*route, phone);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    auto& channel = *attempt.channel;
    ASSERT_TRUE(channel.send({{"type", "file-manager-capabilities"}, {"version", 1}}));
    ASSERT_TRUE(main.runUntil([&] { return model->usbStatus(id).fileManagerSupported; }, 10));
    model->deviceFiles().openUSB(id);
    ASSERT_EQ(model->deviceFiles().entryState().usbManaged.count(id), 1u);
    const auto session = model->deviceFiles().entryState().usbManaged.at(id);
    // The phone has not granted its storage yet.
    auto request = nextOf(channel, {"file-manager-request"});
    ASSERT_TRUE(request);
    ASSERT_TRUE(channel.send({{"type", "file-manager-response"}, {"id", request->value("id", "")}, {"state", "permission-required"}}));
    ASSERT_TRUE(main.runUntil([&] { return *session->folderGrantNeeded && !*session->loading; }, 15));

    // The report that allows all files, over the same route, lists the root again.
    ASSERT_TRUE(channel.send({{"type", "device-permissions"}, {"version", 1},
                              {"permissions", {{"android.all-files", "allowed"}}}}));
    auto refreshed = nextOf(channel, {"file-manager-request"});
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->value("op", ""), "list");
}

TEST_F(CableControl, AnAuthenticatedRouteJoinsItsCableToThePhonesDevice) {
    const auto deviceOf = [&](const std::string& fingerprint) -> std::optional<PhysicalDevice> {
        for (const auto& device : model->physicalDevices())
            if (device.localID == fingerprint) return device;
        return std::nullopt;
    };
    // Unproven, beside devices with network identities, the cable is only pending: no device has it.
    for (const auto& device : model->physicalDevices()) EXPECT_TRUE(device.usbIDs.empty()) << device.name;

    auto route = model->cableArea().prepareControl(id, token, false);
    ASSERT_TRUE(route);
    auto attempt = connect(*route, phone);
    ASSERT_EQ(attempt.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
    ASSERT_TRUE(main.runUntil([&] { return model->cableArea().controlChannel(id) != nullptr; }, 10));
    const auto device = deviceOf(phone.fingerprint());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->usbIDs, std::vector<std::string>{id});
    EXPECT_EQ(device->presentUSBIDs, std::vector<std::string>{id});
    EXPECT_TRUE(deviceOf(other.fingerprint())->usbIDs.empty());

    // The proof is remembered: with the route gone the cable stays the phone's.
    model->cableArea().stopControl(id);
    EXPECT_EQ(deviceOf(phone.fingerprint())->usbIDs, std::vector<std::string>{id});
}

TEST_F(CableControl, ANotificationsAppOpensThroughThePhonesCableSession) {
    // The presenter opens a notification's app through the cards.
    const auto cards = model->notifications().cards.lock();
    ASSERT_TRUE(cards);
    NotificationCards& presenter = *cards;
    // The cable is not the phone's: only the Wi-Fi route counts, and it has no session.
    EXPECT_TRUE(presenter.openApp(phone.fingerprint(), "k", "app"));
    EXPECT_NE(log().find("[notification-open] click usb=- wifi=-"), std::string::npos);
    // The phone's cable runs Mirror: the request would go to it (no link carries it here).
    cable.owners[id] = phone.fingerprint();
    EXPECT_EQ(presenter.openApp(phone.fingerprint(), "k", "app"), "Couldn\u2019t open this on your Pixel 8. Open it on the phone.");
    EXPECT_NE(log().find("[notification-open] click usb=Mirror wifi=-"), std::string::npos);
    // Another phone's cable is never used.
    EXPECT_TRUE(presenter.openApp(other.fingerprint(), "k", "app"));
    EXPECT_EQ(log().find("[notification-open] click usb=Mirror wifi=-"), log().rfind("[notification-open] click usb=Mirror wifi=-"));
}

}  // namespace
}  // namespace tandril::orchestration_test
