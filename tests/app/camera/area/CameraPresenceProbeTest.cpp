// The presence probe and the relaunch, with real child processes: a probe's exit statuses, one
// that cannot start or never ends, and a relaunch that waits for the old process before it starts
// the executable again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/camera/area/CameraPresenceProbe.h"
#include "platform/process/ChildProcess.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace tandril::test {
namespace {

namespace fs = std::filesystem;

fs::path program(const fs::path& folder, const std::string& name, const std::string& body) {
    const auto path = folder / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
}

TEST(CameraPresenceProbe, ExitStatusesAnswerAndFailuresCountAsNothing) {
    TempHome home("camera-probe");
    // The probe sees its one argument: present exits 0, viewers reports 3.
    const auto app = program(home.root(), "app",
                             "[ $# -eq 1 ] || exit 9\n"
                             "case \"$1\" in --camera-present) exit 0;; --camera-viewers) exit 3;; esac\nexit 9");
    EXPECT_TRUE(CameraPresenceProbe::present(app));
    EXPECT_EQ(CameraPresenceProbe::viewers(app), 3);
    // No device: present exits 1, viewers 255, which is no count rather than 0.
    const auto none = program(home.root(), "none", "case \"$1\" in --camera-present) exit 1;; *) exit 255;; esac");
    EXPECT_FALSE(CameraPresenceProbe::present(none));
    EXPECT_EQ(CameraPresenceProbe::viewers(none), std::nullopt);
    const auto zero = program(home.root(), "zero", "exit 0");
    EXPECT_EQ(CameraPresenceProbe::viewers(zero), 0);
    // A program that cannot start.
    EXPECT_FALSE(CameraPresenceProbe::present((home.root() / "missing").string()));
    EXPECT_EQ(CameraPresenceProbe::viewers(""), std::nullopt);
    // One that never ends is given up after the limit and ended.
    const auto hung = program(home.root(), "hung", "exec /bin/sleep 30");
    const auto began = std::chrono::steady_clock::now();
    EXPECT_FALSE(CameraPresenceProbe::present(hung, 0.5));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

TEST(CameraRelaunch, TheNewInstanceStartsOnlyAfterTheOldProcessEnded) {
    TempHome home("camera-relaunch");
    const auto marker = home.root() / "started";
    const auto app = program(home.root(), "app with space", "echo \"$0\" > '" + marker.string() + "'");
    process::SpawnOptions options;
    options.executable = "/bin/sleep";
    options.arguments = {"30"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    auto old = process::ChildProcess::spawn(options);

    const auto script = CameraRelaunch::script(old->pid());
    EXPECT_NE(script.find(std::to_string(old->pid())), std::string::npos);
    EXPECT_EQ(script.find(app.string()), std::string::npos);  // the path is $0, never script text

    ASSERT_TRUE(CameraRelaunch::launch(app, old->pid()));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_FALSE(fs::exists(marker));
    old->terminate(1);
    ASSERT_TRUE(waitUntil([&] { return fs::exists(marker) && fs::file_size(marker) > 0; }));
    std::string written;
    std::getline(std::ifstream(marker), written);
    EXPECT_EQ(written, app.string());
    EXPECT_FALSE(CameraRelaunch::launch("", 1));
}

}  // namespace
}  // namespace tandril::test
