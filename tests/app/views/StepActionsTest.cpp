#include "app/views/StepActions.h"

#include "support/TempHome.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace tandril {
namespace {

namespace fs = std::filesystem;

// Records what each action reached.
struct Reached {
    std::vector<std::string> calls;
    bool linkPaused = false;
    std::vector<DesktopSettingsProgram> opened;

    StepActionTargets targets(std::optional<BridgeMode> selected = BridgeMode::mirror) {
        StepActionTargets t;
        t.retry = [this](BridgeMode m) { calls.push_back("retry " + std::to_string(static_cast<int>(m))); };
        t.selectedMode = selected;
        t.resumePausedLink = [this] {
            if (!linkPaused) return false;
            calls.push_back("resume link");
            return true;
        };
        t.showPairing = [this] { calls.push_back("pairing"); };
        t.showDeviceSettings = [this] { calls.push_back("device settings"); };
        t.openSettings = [this](const DesktopSettingsProgram& page) { opened.push_back(page); };
        return t;
    }
};

// A folder on PATH alone, holding stand-ins for the desktop's settings programs: each writes its
// name and arguments to `<name>.asked` beside it.
struct SettingsPrograms {
    test::TempFolder bin{"tandril-settings-programs"};
    std::string savedPath = std::getenv("PATH") ? std::getenv("PATH") : "";

    explicit SettingsPrograms(const std::set<std::string>& names) {
        for (const auto& name : names) {
            const fs::path script = bin / name;
            std::ofstream(script) << "#!/bin/sh\necho \"" << name << " $*\" > \"$0.asked\"\n";
            ::chmod(script.c_str(), 0755);
        }
        ::setenv("PATH", bin.path().c_str(), 1);
    }
    ~SettingsPrograms() { ::setenv("PATH", savedPath.c_str(), 1); }
    SettingsPrograms(const SettingsPrograms&) = delete;
    SettingsPrograms& operator=(const SettingsPrograms&) = delete;

    DesktopSettingsProgram page(const std::string& name, std::vector<std::string> arguments = {}) const {
        return {(bin / name).string(), std::move(arguments)};
    }
    std::optional<std::string> asked(const std::string& name) const {
        std::ifstream in(bin / (name + ".asked"));
        std::string line;
        if (!std::getline(in, line)) return std::nullopt;
        return line;
    }
};

const std::set<std::string> allPrograms{"gnome-control-center", "nm-connection-editor", "firewall-config", "gufw"};

TEST(StepActions, EachActionReachesItsTarget) {
    const SettingsPrograms programs(allPrograms);
    const DesktopFacts gnome{{"GNOME"}, true};
    struct Case {
        StepAction action;
        std::vector<std::string> calls;
        std::vector<DesktopSettingsProgram> opened;
    };
    const std::vector<Case> cases{
        {StepAction::none, {}, {}},
        {StepAction::elsewhere, {}, {}},
        {StepAction::inform, {}, {}},
        {StepAction::retry, {"retry 1"}, {}},
        {StepAction::connect, {"device settings"}, {}},  // no paused link: the device's page
        {StepAction::pair, {"pairing"}, {}},
        {StepAction::wifiSettings, {}, {programs.page("gnome-control-center", {"wifi"})}},
        {StepAction::notificationSettings, {}, {}},
        {StepAction::backgroundSettings, {}, {}},
        {StepAction::storageSettings, {}, {}},
        {StepAction::uninstallOld, {}, {}},
        {StepAction::androidInput, {}, {}},
        {StepAction::screenRecording, {}, {}},  // nothing on this desktop asks for it
        {StepAction::accessibility, {}, {}},
        {StepAction::displaySettings, {"device settings"}, {}},
        {StepAction::deviceSettings, {"device settings"}, {}},
        {StepAction::firewall, {}, {programs.page("firewall-config")}},
    };
    EXPECT_EQ(cases.size(), allStepActions().size());
    for (const Case& c : cases) {
        Reached reached;
        performStepAction(c.action, std::nullopt, reached.targets(), gnome);
        EXPECT_EQ(reached.calls, c.calls) << rawValue(c.action);
        EXPECT_EQ(reached.opened, c.opened) << rawValue(c.action);
    }
}

TEST(StepActions, RetryModeAndPausedLink) {
    Reached reached;
    performStepAction(StepAction::retry, BridgeMode::display, reached.targets());  // the line's own mode wins
    performStepAction(StepAction::retry, std::nullopt, reached.targets(std::nullopt));  // no mode at all: nothing
    reached.linkPaused = true;
    performStepAction(StepAction::connect, std::nullopt, reached.targets());
    EXPECT_EQ(reached.calls, (std::vector<std::string>{"retry 2", "resume link"}));
}

// Each settings step started through the desktop's own program, as it is installed: the step's
// line is a button only where the program is there, and a click starts it with the page's name.
TEST(StepActions, SettingsStepsStartThisDesktopsProgramOrAreNoButton) {
    struct Case {
        const char* name;
        StepAction action;
        DesktopFacts facts;
        std::set<std::string> installed;
        std::optional<std::string> asked;  // the program's name and arguments; none: not a button
    };
    const std::vector<Case> cases{
        {"Wi‑Fi under GNOME", StepAction::wifiSettings, {{"ubuntu", "GNOME"}, true}, allPrograms, "gnome-control-center wifi"},
        {"Wi‑Fi under GNOME, no Wi‑Fi interface", StepAction::wifiSettings, {{"GNOME"}, false}, allPrograms,
         "gnome-control-center network"},
        {"Wi‑Fi under GNOME without its Settings", StepAction::wifiSettings, {{"GNOME"}, true}, {"nm-connection-editor"},
         "nm-connection-editor "},
        {"Wi‑Fi on another desktop", StepAction::wifiSettings, {{"KDE"}, true}, allPrograms, "nm-connection-editor "},
        {"Wi‑Fi with no network settings", StepAction::wifiSettings, {{"GNOME"}, true}, {"firewall-config"}, std::nullopt},
        {"firewalld's settings", StepAction::firewall, {{"GNOME"}, true}, allPrograms, "firewall-config "},
        {"ufw's settings", StepAction::firewall, {{"GNOME"}, true}, {"gufw", "gnome-control-center"}, "gufw "},
        {"no firewall settings (GNOME has no panel)", StepAction::firewall, {{"GNOME"}, true}, {"gnome-control-center"},
         std::nullopt},
        {"Screen Recording", StepAction::screenRecording, {{"GNOME"}, true}, allPrograms, std::nullopt},
        {"Accessibility", StepAction::accessibility, {{"GNOME"}, true}, allPrograms, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SettingsPrograms programs(c.installed);
        const NextStep step{"A step", StepDevice::mac, c.action};
        const auto action = causeLineAction(step, c.facts);
        EXPECT_EQ(action.has_value(), c.asked.has_value()) << "a button that leads nowhere, or none where it should lead";
        // The same step on the phone is never a button.
        EXPECT_FALSE(causeLineAction(NextStep{"A step", StepDevice::android, c.action}, c.facts));
        StepActionTargets targets;
        performStepAction(c.action, std::nullopt, targets, c.facts);
        if (!c.asked) {
            EXPECT_FALSE(desktopSettingsProgram(c.action, c.facts));
            continue;
        }
        const std::string program = c.asked->substr(0, c.asked->find(' '));
        ASSERT_TRUE(test::waitUntil([&] { return programs.asked(program).has_value(); })) << program << " never started";
        EXPECT_EQ(programs.asked(program), c.asked);
        for (const auto& other : allPrograms) {
            if (other == program) continue;
            EXPECT_FALSE(programs.asked(other)) << other << " started too";
        }
    }
}

TEST(StepActions, OnlyStepsOnThisComputerThatLeadSomewhereAreClickable) {
    const DesktopFacts facts{{"GNOME"}, true};
    EXPECT_FALSE(causeLineAction(std::nullopt, facts));
    for (StepAction a : {StepAction::none, StepAction::elsewhere, StepAction::inform})
        EXPECT_FALSE(causeLineAction(NextStep{"x", StepDevice::mac, a}, facts)) << rawValue(a);
    for (StepAction a : {StepAction::retry, StepAction::connect, StepAction::pair, StepAction::displaySettings,
                         StepAction::deviceSettings})
        EXPECT_EQ(causeLineAction(NextStep{"x", StepDevice::mac, a}, facts), a) << rawValue(a);
    EXPECT_FALSE(causeLineAction(NextStep{"Unlock your phone", StepDevice::android, StepAction::retry}, facts));
    // A program that cannot start opens nothing and says so; one that starts says it did.
    EXPECT_FALSE(startDesktopSettingsProgram({"/nonexistent/gnome-control-center", {"wifi"}}));
    EXPECT_TRUE(startDesktopSettingsProgram({"/bin/true", {}}));
}

TEST(StepActions, TheDesktopIsReadFromTheSession) {
    const char* saved = std::getenv("XDG_CURRENT_DESKTOP");
    const std::string kept = saved ? saved : "";
    ::setenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME", 1);
    EXPECT_EQ(DesktopFacts::current().desktops, (std::vector<std::string>{"ubuntu", "GNOME"}));
    ::setenv("XDG_CURRENT_DESKTOP", "", 1);
    EXPECT_TRUE(DesktopFacts::current().desktops.empty());
    if (saved) ::setenv("XDG_CURRENT_DESKTOP", kept.c_str(), 1);
    else ::unsetenv("XDG_CURRENT_DESKTOP");
}

}  // namespace
}  // namespace tandril
