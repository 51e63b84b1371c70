// A cable session's control route on its own: its loopback control server is real, and the test
// plays the bound phone over it with the route's token. Who is told when the phone's channel
// comes and goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "app/cable/CableArea.h"
#include "CableWorld.h"
#include "control-link/ControlRuntime.h"
#include "pairing/LocalPairingController.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/SerialQueue.h"
#include "support/link/DeviceControlChannel.h"

namespace tandril {
namespace cable_control_route_test {

const std::string idA = "0123456789abcdef0123456789abcdef";
const std::string generation = "session-1";

struct CableControlRouteTest : ::testing::Test {
    MainQueue main;
    SerialQueue timers{"test.cable-control.timers"};
    ControlRuntime runtime{systemClock(), timers, main};
    UserDefaults defaults{"app.tandril.cable-control-test", std::make_shared<MemoryDefaultsStore>()};
    test::DeviceIdentity phone;
    std::shared_ptr<LocalPairingController> pairing = LocalPairingController::create(
        crypto::P256SigningKey::generate(), {record()}, [](const TrustedConnectionPeer&) {},
        [](const std::string&) {}, main);
    test::CableWorld rest;
    std::vector<std::string>& heard = rest.owners.heard;
    std::shared_ptr<CableArea> area;

    TrustedConnectionPeer record() {
        TrustedConnectionPeer peer;
        peer.fingerprint = phone.fingerprint();
        peer.displayName = "Pixel 8";
        peer.modes = {1};
        return peer;
    }
    void SetUp() override {
        rest.phones.controller = pairing;
        auto needs = rest.needs(main, defaults, [] { return 0.0; });
        needs.control = &runtime;
        needs.sessionToken = [](const std::string&) { return std::optional<std::string>(generation); };
        area = CableArea::create(std::move(needs));
        area->install();
    }
    void TearDown() override { area->stopControl(idA); }

    bool heardLine(const std::string& line) const { return std::ranges::find(heard, line) != heard.end(); }
    std::uint16_t linkedPort = 0;
    // The phone linked over a route prepared for it, once the area holds its channel.
    void linkPhone(test::DeviceLinkAttempt& linked) {
        const auto route = area->prepareControl(idA, generation, false);
        ASSERT_TRUE(route);
        linkedPort = route->port;
        const Bytes token(route->token.view().begin(), route->token.view().end());
        auto attempt = std::async(std::launch::async, [&] { return test::linkDevice(route->port, phone, token, 10); });
        ASSERT_TRUE(main.runUntil([&] { return attempt.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30));
        linked = attempt.get();
        ASSERT_EQ(linked.outcome.verdict, test::DeviceIdentityHandshake::Verdict::accepted);
        ASSERT_TRUE(main.runUntil([&] { return area->controlChannel(idA) != nullptr; }, 10));
    }
};

TEST_F(CableControlRouteTest, ThePhonesChannelIsToldToCompatibilityWhenItComesAndWhenItGoes) {
    test::DeviceLinkAttempt linked;
    ASSERT_NO_FATAL_FAILURE(linkPhone(linked));
    EXPECT_TRUE(heardLine("compatibility connected " + phone.fingerprint()));
    EXPECT_FALSE(heardLine("compatibility disconnected " + phone.fingerprint()));

    // The phone goes: compatibility hears it before the route's end is told.
    linked.channel->stopReading();
    linked.channel.reset();
    ASSERT_TRUE(main.runUntil([&] { return area->controlChannel(idA) == nullptr; }, 10));
    const auto gone = std::ranges::find(heard, "compatibility disconnected " + phone.fingerprint());
    ASSERT_NE(gone, heard.end());
    EXPECT_LT(gone, std::ranges::find(heard, "ended " + phone.fingerprint()));
    EXPECT_TRUE(area->state().controls.empty());
}

// What the phone sends of its notifications and clipboard reaches their owners, and what they send
// back reaches the phone, for as long as its channel is the route's own: a route prepared again for
// the device ends the earlier one, and its channel takes nothing more.
TEST_F(CableControlRouteTest, NotificationsAndTheClipboardGoBothWaysWhileTheChannelIsTheRoutes) {
    test::DeviceLinkAttempt linked;
    ASSERT_NO_FATAL_FAILURE(linkPhone(linked));
    ASSERT_TRUE(heardLine("notifications connected " + phone.fingerprint()));
    ASSERT_TRUE(rest.owners.notificationsCurrent && rest.owners.notificationsSend);
    EXPECT_TRUE(rest.owners.notificationsCurrent());

    ASSERT_TRUE(linked.channel->send({{"type", "notification-posted"}, {"key", "k1"}}));
    ASSERT_TRUE(main.runUntil([&] { return heardLine("notification " + phone.fingerprint()); }, 10));
    ASSERT_TRUE(linked.channel->send({{"type", "clipboard-offer"}, {"version", 1}}));
    ASSERT_TRUE(main.runUntil([&] { return heardLine("clipboard"); }, 10));
    ASSERT_TRUE(rest.owners.clipboardSend && rest.owners.clipboardRoom);
    EXPECT_TRUE(rest.owners.clipboardRoom());

    rest.owners.notificationsSend({{"type", "notification-action"}, {"key", "k1"}});
    rest.owners.clipboardSend({{"type", "clipboard-accept"}, {"version", 1}});
    std::future<std::optional<nlohmann::json>> got =
        std::async(std::launch::async, [&] { return linked.channel->receiveType("notification-action", 10); });
    ASSERT_TRUE(main.runUntil([&] { return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20));
    EXPECT_TRUE(got.get().has_value()) << "the notification's answer never reached the phone";
    got = std::async(std::launch::async, [&] { return linked.channel->receiveType("clipboard-accept", 10); });
    ASSERT_TRUE(main.runUntil([&] { return got.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20));
    EXPECT_TRUE(got.get().has_value()) << "the clipboard's answer never reached the phone";

    // The route is prepared again: the earlier one ends with its channel, which the clipboard sees
    // has no room, even while something still holds it.
    const auto held = area->controlChannel(idA);
    ASSERT_TRUE(held);
    const auto again = area->prepareControl(idA, generation, false);
    ASSERT_TRUE(again);
    EXPECT_NE(again->port, linkedPort);
    EXPECT_FALSE(area->controlChannel(idA));
    EXPECT_FALSE(rest.owners.notificationsCurrent());
    std::future<bool> closed = std::async(std::launch::async, [&] { return linked.channel->closedByMac(10); });
    ASSERT_TRUE(main.runUntil([&] { return closed.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 20));
    EXPECT_TRUE(closed.get()) << "the earlier route kept its channel";
    EXPECT_TRUE(main.runUntil([&] { return !rest.owners.clipboardRoom(); }, 10));
}

}  // namespace cable_control_route_test
}  // namespace tandril
