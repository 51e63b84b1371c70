// What the app's start takes out of the desktop's keyboard settings (a keyfile of the test's own,
// read and written by the gsettings program) and of the keyboard folder: the options and files of
// typing helpers that are gone, and nothing of the person's or of a helper that still runs.
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/input/MutterTypingKeys.h"
#include "platform/process/ChildProcess.h"
#include "support/Facility.h"
#include "support/TempHome.h"

namespace tandril::input {
namespace {

namespace fs = std::filesystem;

// The first lines by which the helpers know their own files.
constexpr const char* rulesMark = "// Tandril's: the system's rules, and the keys it adds while it types.";
constexpr const char* symbolsMark = "// Tandril's: characters typed from a device that the layout lacks, while it types.";

// When process `pid` started, as its tag names it.
std::string startOf(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int number = 3; fields >> field; ++number)
        if (number == 22) return field;
    return {};
}

std::string gsettings(std::vector<std::string> arguments) {
    process::SpawnOptions options;
    options.executable = "/usr/bin/gsettings";
    options.arguments = std::move(arguments);
    options.input = process::StandardInput::null;
    const auto result = process::run(options, 1 << 14, 10, 2);
    EXPECT_TRUE(result.outcome == process::RunResult::Outcome::finished && result.exit && result.exit->success()) << result.output;
    std::string output = result.output;
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}
std::string options() { return gsettings({"get", "org.gnome.desktop.input-sources", "xkb-options"}); }
void setOptions(const std::string& value) { (void)gsettings({"set", "org.gnome.desktop.input-sources", "xkb-options", value}); }

// As the app's start does it, in a process of its own: the settings backend is read once a process.
bool clearLeftOversInAChild() {
    const pid_t child = ::fork();
    if (child == 0) {
        MutterTypingKeys::clearLeftOvers();
        ::_exit(0);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

TEST(MutterTypingKeys, TheAppsStartTakesOutWhatGoneHelpersLeftAndNothingElse) {
    if (access("/usr/bin/gsettings", X_OK) != 0) TANDRIL_NEEDS_FACILITY("gsettings is not installed");
    test::TempFolder config("tandril-typing");
    test::ScopedEnvironment environment;
    environment.set("XDG_CONFIG_HOME", config.path().string());
    environment.set("GSETTINGS_BACKEND", "keyfile");
    if (gsettings({"list-keys", "org.gnome.desktop.input-sources"}).find("xkb-options") == std::string::npos)
        TANDRIL_NEEDS_FACILITY("the desktop's keyboard settings are not installed");
    const fs::path xkb = config / "xkb";
    const fs::path rules = xkb / "rules" / "evdev";
    // A helper that is gone: this process's id with another start. One that runs: a child of the
    // test's, one whose tag holds a 0 (a digit like any other).
    const std::string gone = std::to_string(::getpid()) + "-" + std::to_string(std::stoll(startOf(::getpid())) + 1);
    std::unique_ptr<process::ChildProcess> helper;
    std::string running;
    for (int attempt = 0; attempt < 100 && running.find('0') == std::string::npos; ++attempt) {
        process::SpawnOptions sleeper;
        sleeper.executable = "/bin/sleep";
        sleeper.arguments = {"60"};
        sleeper.input = process::StandardInput::null;
        sleeper.output = process::StandardOutput::null;
        helper = process::ChildProcess::spawn(sleeper);
        ASSERT_TRUE(helper);
        running = std::to_string(helper->pid()) + "-" + startOf(helper->pid());
    }
    ASSERT_NE(running.find('0'), std::string::npos) << "no child's tag held a 0";
    const auto symbolsOf = [&](const std::string& tag) { return xkb / "symbols" / ("tandril-typing-" + tag); };
    const auto symbols = [](char inUse) {
        return std::string(symbolsMark) + "\n// in use: " + inUse + "\n" +
               "partial alphanumeric_keys\nxkb_symbols \"a\" {\n  key <I120> { [ EuroSign ] };\n};\n"
               "partial alphanumeric_keys\nxkb_symbols \"b\" {\n};\n";
    };
    const auto ourRules = [&](const std::string& tag) {
        return std::string(rulesMark) + "\n! include %S/evdev\n\n! option = symbols\n  tandril:typing-" + tag +
               "-a = +tandril-typing-" + tag + "(a)\n  tandril:typing-" + tag + "-b = +tandril-typing-" + tag + "(b)\n";
    };

    // Where no helper ever bound keys, nothing is touched, and no keyboard folder is made.
    setOptions("['compose:ralt']");
    ASSERT_TRUE(clearLeftOversInAChild());
    EXPECT_EQ(options(), "['compose:ralt']");
    EXPECT_FALSE(fs::exists(xkb));

    // A gone helper's option whose file is gone too.
    setOptions("['compose:ralt', 'tandril:typing-" + gone + "-a']");
    ASSERT_TRUE(clearLeftOversInAChild());
    EXPECT_EQ(options(), "['compose:ralt']") << "a gone helper's option without its file stayed";

    // A gone helper's file and rules, whose option the person's desktop already lost.
    setOptions("['compose:ralt']");
    writeFile(symbolsOf(gone), symbols('a'));
    writeFile(rules, ourRules(gone));
    ASSERT_TRUE(clearLeftOversInAChild());
    EXPECT_FALSE(fs::exists(symbolsOf(gone))) << "a gone helper's file without its option stayed";
    EXPECT_FALSE(fs::exists(rules));
    EXPECT_EQ(options(), "['compose:ralt']");

    // Beside a helper that runs: its option, file and rules stay, the gone one's go.
    setOptions("['tandril:typing-" + gone + "-b', 'compose:ralt', 'tandril:typing-" + running + "-a']");
    writeFile(symbolsOf(gone), symbols('b'));
    writeFile(symbolsOf(running), symbols('a'));
    writeFile(rules, ourRules(running));
    ASSERT_TRUE(clearLeftOversInAChild());
    EXPECT_EQ(options(), "['compose:ralt', 'tandril:typing-" + running + "-a']");
    EXPECT_FALSE(fs::exists(symbolsOf(gone)));
    EXPECT_TRUE(fs::exists(symbolsOf(running)));
    std::ifstream kept(rules);
    const std::string keptRules((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_NE(keptRules.find("tandril:typing-" + running + "-a"), std::string::npos) << keptRules;
    EXPECT_EQ(keptRules.find(gone), std::string::npos) << keptRules;
}

// Without a compositor that gives its keymap there is nothing to type through: open says why.
TEST(MutterTypingKeys, OpenNeedsACompositorThatGivesItsKeymap) {
    const test::TempFolder runtime("tandril-wayland", test::TempPlace::sockets);
    const test::TempFolder config("tandril-typing");
    test::ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    environment.set("XDG_CONFIG_HOME", config.path().string());
    environment.set("GSETTINGS_BACKEND", "keyfile");
    environment.unset("WAYLAND_SOCKET");  // it would stand before WAYLAND_DISPLAY
    // A socket that takes the connection and never answers.
    const std::string silent = (runtime / "wayland-silent").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(silent.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, silent.c_str(), silent.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);

    const struct {
        const char* display;
        const char* why;
    } cases[] = {
        {"wayland-none", "no Wayland compositor to ask for its keymap"},
        {"wayland-silent", "the compositor gave no keymap"},
    };
    for (const auto& c : cases) {
        environment.set("WAYLAND_DISPLAY", c.display);
        std::string whyNot;
        EXPECT_FALSE(MutterTypingKeys::open(whyNot)) << c.display;
        EXPECT_EQ(whyNot, c.why);
    }
    ::close(listener);
}

}  // namespace
}  // namespace tandril::input
