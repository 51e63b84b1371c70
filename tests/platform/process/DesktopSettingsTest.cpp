#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process/DesktopSettings.h"
#include "support/TempHome.h"
#include "support/Wait.h"

using namespace tandril;
using namespace tandril::process;
namespace fs = std::filesystem;

namespace {

void writeScript(const fs::path& path, const std::string& body, mode_t mode = 0755) {
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), mode);
}

TEST(DesktopSettings, TheSessionsDesktopsAreReadInOrderAndNamedCaseAside) {
    struct Case {
        const char* named;  // nullptr: unset
        std::vector<std::string> desktops;
    };
    const Case cases[] = {
        {"ubuntu:GNOME", {"ubuntu", "GNOME"}}, {"GNOME", {"GNOME"}}, {":KDE::", {"KDE"}}, {"", {}}, {nullptr, {}},
    };
    for (const Case& c : cases) {
        test::ScopedEnvironment environment;
        if (c.named) environment.set("XDG_CURRENT_DESKTOP", c.named);
        else environment.unset("XDG_CURRENT_DESKTOP");
        EXPECT_EQ(currentDesktops(), c.desktops) << (c.named ? c.named : "unset");
    }
    EXPECT_TRUE(namesDesktop({"ubuntu", "gnome"}, "GNOME"));
    for (const std::vector<std::string>& others : {std::vector<std::string>{"GNO"}, {"GNOME-Classic"}, {"KDE"}, {}})
        EXPECT_FALSE(namesDesktop(others, "GNOME")) << (others.empty() ? "none" : others.front());
}

// The program is found as the shell finds it: the first folder on PATH that holds an executable
// file of that name, past empty entries, folders of that name and files that cannot run.
TEST(DesktopSettings, ASettingsProgramIsFoundOnPathAsTheShellFindsIt) {
    const test::TempFolder root{"tandril-settings-path"};
    for (const char* folder : {"folder", "unrunnable", "runnable", "later"}) fs::create_directories(root / folder);
    fs::create_directories(root / "folder" / "network-settings");
    writeScript(root / "unrunnable" / "network-settings", "exit 0", 0644);
    writeScript(root / "runnable" / "network-settings", "exit 0");
    writeScript(root / "later" / "network-settings", "exit 0");
    test::ScopedEnvironment environment;
    const std::string path = "::" + (root / "missing").string() + ":" + (root / "folder").string() + ":" +
                             (root / "unrunnable").string() + "::" + (root / "runnable").string() + ":" +
                             (root / "later").string() + ":";
    environment.set("PATH", path);
    EXPECT_EQ(settingsProgram("network-settings", {"wifi"}),
              (DesktopSettingsProgram{(root / "runnable" / "network-settings").string(), {"wifi"}}));
    EXPECT_EQ(settingsProgram("firewall-settings"), std::nullopt);
    environment.set("PATH", (root / "later").string());
    EXPECT_EQ(settingsProgram("network-settings"), (DesktopSettingsProgram{(root / "later" / "network-settings").string(), {}}));
    environment.unset("PATH");
    EXPECT_EQ(settingsProgram("network-settings"), std::nullopt);
}

// A settings program started for the person runs on after the start returns, until they close it.
TEST(DesktopSettings, AStartedSettingsProgramIsLeftRunning) {
    const test::TempFolder bin{"tandril-settings-running"};
    const fs::path pidFile = bin / "settings.pid";
    writeScript(bin / "settings", "echo $$ > \"$0.pid\"\nexec sleep 60");
    ASSERT_TRUE(startSettingsProgram({(bin / "settings").string(), {}}));
    std::string pid;
    ASSERT_TRUE(test::waitUntil([&] {
        std::ifstream in(bin / "settings.pid");
        return static_cast<bool>(std::getline(in, pid)) && !pid.empty();
    })) << "the program never ran";
    const fs::path process = "/proc/" + pid;
    EXPECT_TRUE(test::waitUntil([&] {
        std::ifstream in(process / "comm");
        std::string name;
        return std::getline(in, name) && name == "sleep";
    })) << "the program was ended once started";
    ::kill(std::stoi(pid), SIGKILL);
}

}  // namespace
