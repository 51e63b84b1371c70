// The phone's sound as the desktop's media player and the pause broadcast between helpers, on a
// session bus of the test's own.
#include <gtest/gtest.h>

#include <atomic>

#include "mirror/MirrorBusMediaControls.h"
#include "platform/process/ChildProcess.h"
#include "support/dbus/PrivateBus.h"

using namespace tandril;
using namespace tandril::test;
using mirror::MirrorBusMediaControls;

namespace {

std::optional<std::string> property(dbus::Connection& client, const std::string& name, const char* key) {
    auto reply = client.callAndWait({name, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Get",
                                     {dbus::Value::string("org.mpris.MediaPlayer2.Player"), dbus::Value::string(key)}},
                                    5);
    if (!reply.ok() || reply.values.empty() || !reply.values[0].inner()) return std::nullopt;
    const dbus::Value& value = *reply.values[0].inner();
    if (const auto* text = value.asString()) return *text;
    if (const auto* title = value.lookup("xesam:title"); title && title->asString()) return *title->asString();
    return std::string();
}

// The desktop's own media-key client on the test's bus: its output and whether it succeeded.
std::pair<bool, std::string> playerctl(const PrivateBus& bus, std::vector<std::string> arguments) {
    process::SpawnOptions options;
    options.executable = "/usr/bin/playerctl";
    options.arguments = {"--player=tandril_mirror"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.environment.set = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}};
    options.input = process::StandardInput::null;
    const auto result = process::run(options, 64 * 1024, 10, 1);
    std::string output = result.output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return {result.exit && result.exit->success(), output};
}

}  // namespace

TEST(MirrorMediaControlsBus, ThePlayKeyPausesThePhoneWhileItPlays) {
    PrivateBus bus;
    MirrorBusMediaControls controls(dbus::Connection::open(bus.address()), "4242");
    std::atomic<int> pauses{0};
    controls.publishNowPlaying([&] { ++pauses; }, [] {});
    auto client = dbus::Connection::open(bus.address());
    ASSERT_TRUE(waitUntil([&] { return property(*client, controls.playerName(), "PlaybackStatus").has_value(); }, 10));

    EXPECT_EQ(playerctl(bus, {"status"}), std::make_pair(true, std::string("Playing")));
    const auto [paused, output] = playerctl(bus, {"play-pause"});
    EXPECT_TRUE(paused) << output;
    EXPECT_EQ(pauses.load(), 1);

    // Without the phone's audio there is nothing for the key to act on: another player may take it.
    controls.withdrawNowPlaying();
    EXPECT_EQ(playerctl(bus, {"status"}), std::make_pair(true, std::string("Stopped")));
    EXPECT_FALSE(playerctl(bus, {"play-pause"}).first);
    EXPECT_EQ(pauses.load(), 1);
}

TEST(MirrorMediaControlsBus, MediaKeysPauseAndStopThePhone) {
    PrivateBus bus;
    auto client = dbus::Connection::open(bus.address());
    MirrorBusMediaControls controls(dbus::Connection::open(bus.address()), "4242");
    std::atomic<int> pauses{0}, stops{0};
    controls.publishNowPlaying([&] { ++pauses; }, [&] { ++stops; });
    const auto name = controls.playerName();
    ASSERT_TRUE(waitUntil([&] { return property(*client, name, "PlaybackStatus") == std::optional<std::string>("Playing"); }, 10));
    EXPECT_EQ(property(*client, name, "Metadata"), std::optional<std::string>("Android Audio"));

    for (const char* member : {"Pause", "PlayPause", "Stop"}) {
        auto reply = client->callAndWait({name, "/org/mpris/MediaPlayer2", "org.mpris.MediaPlayer2.Player", member, {}}, 5);
        EXPECT_TRUE(reply.ok()) << member;
    }
    EXPECT_EQ(pauses.load(), 2);
    EXPECT_EQ(stops.load(), 1);

    controls.withdrawNowPlaying();
    EXPECT_EQ(property(*client, name, "PlaybackStatus"), std::optional<std::string>("Stopped"));
}

TEST(MirrorMediaControlsBus, PauseBroadcastReachesEveryOtherHelperOnly) {
    PrivateBus bus;
    MirrorBusMediaControls first(dbus::Connection::open(bus.address()), "111");
    MirrorBusMediaControls second(dbus::Connection::open(bus.address()), "222");
    std::mutex mutex;
    std::vector<std::string> heardByFirst, heardBySecond;
    first.observePauseBroadcast([&](std::optional<std::string> sender) {
        std::lock_guard g(mutex);
        heardByFirst.push_back(sender.value_or("?"));
    });
    second.observePauseBroadcast([&](std::optional<std::string> sender) {
        std::lock_guard g(mutex);
        heardBySecond.push_back(sender.value_or("?"));
    });
    auto client = dbus::Connection::open(bus.address());
    ASSERT_TRUE(waitUntil([&] {
        auto reply = client->callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                          "NameHasOwner", {dbus::Value::string(std::string(MirrorBusMediaControls::broadcastPrefix) + "222")}}, 5);
        return reply.ok() && reply.values[0].asBool() == std::optional<bool>(true);
    }, 10));
    first.postPauseBroadcast("111");
    ASSERT_TRUE(waitUntil([&] { std::lock_guard g(mutex); return !heardBySecond.empty(); }, 10));
    {
        std::lock_guard g(mutex);
        EXPECT_EQ(heardBySecond, std::vector<std::string>{"111"});
        EXPECT_TRUE(heardByFirst.empty());
    }
    second.stopObserving();
    first.postPauseBroadcast("111");
    second.postPauseBroadcast("222");
    ASSERT_TRUE(waitUntil([&] { std::lock_guard g(mutex); return !heardByFirst.empty(); }, 10));
    std::lock_guard g(mutex);
    EXPECT_EQ(heardByFirst, std::vector<std::string>{"222"});
    EXPECT_EQ(heardBySecond.size(), 1u);
}
