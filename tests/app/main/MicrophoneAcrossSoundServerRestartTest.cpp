#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "app/mic/PhoneMicListening.h"
#include "platform/common/AtomicFile.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "support/TempHome.h"
#include "support/app/AppProcess.h"
#include "support/pipewire/PipeWireSession.h"

namespace tandril {
namespace {

// The parent of process `pid`, from /proc/PID/stat (after the command name in parentheses).
std::optional<int> parentOf(int pid) {
    const std::string text = files::readSmallFile("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) return std::nullopt;
    return std::atoi(text.c_str() + close + 4);
}

// The running app under a sound server that restarts (pipewire, wireplumber and pipewire-pulse):
// "Tandril Microphone" comes back, published by a new child of the app, and the child that ended
// with the old server is reaped, not left a zombie.
TEST(AppMicrophone, ComesBackAfterTheSoundServerRestartsAndLeavesNoZombie) {
    test::TempHome home;
    test::PipeWireSession server;
    server.startPulseServer();
    auto app = test::AppProcess::start({}, server.environment());
    std::unique_ptr<pipewire::PipeWireConnection> watcher;
    // The process behind the node, as the server knows it.
    const auto publisher = [&]() -> std::optional<int> {
        if (!watcher || !watcher->connected()) watcher = pipewire::PipeWireConnection::connect("tandril test watcher");
        if (!watcher) return std::nullopt;
        const auto node = PhoneMicListening::lookup(*watcher);
        const auto object = node ? watcher->object(*node) : std::nullopt;
        const auto client = object ? object->idProp("client.id") : std::nullopt;
        const auto owner = client ? watcher->object(*client) : std::nullopt;
        const auto pid = owner ? owner->idProp("pipewire.sec.pid") : std::nullopt;
        if (!pid) return std::nullopt;
        return static_cast<int>(*pid);
    };
    ASSERT_TRUE(test::eventually([&] { return publisher().has_value(); }, 60));
    const int first = *publisher();
    EXPECT_EQ(parentOf(first), app->pid());

    watcher.reset();
    server.restartServer();
    ASSERT_TRUE(test::eventually([&] {
        const auto now = publisher();
        return now && *now != first;
    }, 60));
    EXPECT_EQ(parentOf(*publisher()), app->pid());
    EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists("/proc/" + std::to_string(first)); }, 10))
        << "the program that ended with the old server is a zombie of the app";
    EXPECT_TRUE(test::AppProcess::waitForLog("[mic] sound server back"));
    EXPECT_TRUE(test::AppProcess::waitForLog("[mic] virtual microphone ended "));
    // Each start went well: none is said to have failed.
    EXPECT_EQ(test::AppProcess::logText().find("[mic] virtual microphone not started"), std::string::npos);
    if (::testing::Test::HasFailure()) std::cerr << test::AppProcess::logText();
    watcher.reset();
    const auto ended = app->terminate();
    ASSERT_TRUE(ended);
}

}  // namespace
}  // namespace tandril
