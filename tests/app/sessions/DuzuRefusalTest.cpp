#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "HelperScriptFixture.h"
#include "app/sessions/DeviceSession.h"
#include "support/TempHome.h"
#include "support/app/VirtualDisplay.h"
#include "support/flow/FlowDevice.h"
#include "support/link/DeviceLane.h"
#include "platform/crypto/Crypto.h"
#include "platform/net/Socket.h"

// A Duzu session as the app runs it, with the built pointer helper and the phone's side of the lane:
// a profile the helper refuses ends the session as the helper's refusal, with its reason.
namespace tandril {
namespace {

using test::FlowDevice;

class DuzuRefusal : public HelperScriptFixture {
protected:
    DuzuRefusal() : HelperScriptFixture("tandril-duzu-refusal") {
        // The helper as the app starts it for a Wi-Fi session, except that the phone's side here is
        // on loopback, which the Wi-Fi route policy turns away before the handshake.
        helper("CORVANE_ROUTE_POLICY=auto exec '" + std::string(TANDRIL_HELPERS_DIR) + "/glide-agent' \"$@\"");
        env.set("DISPLAY", display.name());
        env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandril-test-bus");
        env.unset("QT_QPA_PLATFORM");
    }

    test::TempHome home{"tandril-duzu-home"};
    test::VirtualDisplay display;
    test::ScopedEnvironment env;
    std::vector<nlohmann::json> sent;
    std::vector<std::pair<std::string, bool>> states;
    int exits = 0;
    // The session, once startSession() started it, and the port and secret its helper listens with.
    std::shared_ptr<DeviceSession> s;
    std::uint16_t port = 0;
    Bytes secret;

    // A Duzu session for Pixel as the app starts one, until its helper listens for the phone.
    void startSession() {
        SessionChannel channel;
        channel.send = [this](const nlohmann::json& m) { sent.push_back(m); };
        channel.writerStopped = [] { return false; };
        s = DeviceSession::create(BridgeMode::flow, channel, std::string("req-1"), std::string("Pixel"), platform(),
                                  queue);
        s->onState = [this](const std::string& t, bool c) { states.emplace_back(t, c); };
        s->onExit = [this] { ++exits; };
        s->onMilestone = [](StartWatchdog::Milestone) {};
        s->start();

        const nlohmann::json* start = nullptr;
        ASSERT_TRUE(runUntil([&] {
            for (const auto& m : sent)
                if (m.value("type", "") == "start") start = &m;
            return start != nullptr || exits > 0;
        }));
        ASSERT_TRUE(start) << "the helper never listened";
        ASSERT_TRUE(fromHex(start->at("secret").get<std::string>(), secret));
        port = start->at("port").get<std::uint16_t>();
    }
};

TEST_F(DuzuRefusal, AProfileTheHelperRefusesEndsTheSessionAsItsRefusalWithTheReason) {
    ASSERT_NO_FATAL_FAILURE(startSession());

    auto device = FlowDevice::connect(port, secret);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->send(FlowDevice::hello(true)));
    ASSERT_TRUE(runUntil([&] { return s->authenticated(); }));
    ASSERT_TRUE(device->awaitOpcode(0x08));  // the features: the helper took the hello
    ASSERT_TRUE(device->send(FlowDevice::profile(FlowDevice::profileJson("6F1D2C8A-4B3E-4D5F-9A7B-1C2D3E4F5A6B", 1080,
                                                                         2400, 300))));
    EXPECT_TRUE(device->awaitClosed(10));
    ASSERT_TRUE(runUntil([&] { return exits > 0; }));

    const std::string shown = "Duzu stopped: this computer refused what Pixel sent (invalid Duzu profile: zoom 300 is "
                              "not 100 to 250 in steps of 25).";
    ASSERT_TRUE(s->exitOutcome());
    EXPECT_EQ(*s->exitOutcome(), SessionEnd::refusal(SessionCause::macHelperFailed, shown));
    EXPECT_TRUE(s->exitOutcome()->refused) << "a refusal answers the request: it is not to be tried again";
    EXPECT_EQ(s->endReason(), CompanionEnd::Reason::disconnected) << "the session had started; nothing timed out";
    EXPECT_EQ(states.back(), (std::pair<std::string, bool>(shown, false)));
    EXPECT_NE(std::find(records.begin(), records.end(),
                        std::pair<std::string, std::string>("session", "refused by the helper: invalid Duzu profile: zoom 300 is not 100 to 250 in steps of 25")),
              records.end());
}

// Anyone on the network may reach the helper's port before the phone does: a stranger's failed
// handshakes say nothing, and the session the app started goes on to serve the phone.
TEST_F(DuzuRefusal, AStrangersFailedHandshakesBeforeThePhoneEndNothing) {
    ASSERT_NO_FATAL_FAILURE(startSession());

    // A hello of another lane, and one that holds another secret and answers the helper's proof.
    for (const Bytes& theirs : {secret, crypto::randomBytes(32)}) {
        auto socket = net::connectTcp("127.0.0.1", port);
        const bool sameSecret = theirs == secret;
        test::DeviceLaneClient client(theirs, sameSecret ? 1 : FlowDevice::flowMode);
        ASSERT_EQ(net::writeAll(socket, client.clientHello(), uptimeNow() + 5), net::IoStatus::ok);
        if (!sameSecret) {
            Bytes serverHello(70);
            ASSERT_EQ(net::readExact(socket, serverHello, uptimeNow() + 5), net::IoStatus::ok);
            ASSERT_EQ(net::writeAll(socket, Bytes(32, 1), uptimeNow() + 5), net::IoStatus::ok);
        }
        Bytes reply(1);
        EXPECT_NE(net::readExact(socket, reply, uptimeNow() + 10), net::IoStatus::ok);
    }

    auto device = FlowDevice::connect(port, secret);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->send(FlowDevice::hello(true)));
    ASSERT_TRUE(runUntil([&] { return s->authenticated() || exits > 0; }));
    EXPECT_EQ(exits, 0) << "the session ended on a stranger's handshake";
    EXPECT_FALSE(s->exitOutcome());
    ASSERT_TRUE(device->awaitOpcode(0x08)) << "the helper served the phone";
}

}  // namespace
}  // namespace tandril
