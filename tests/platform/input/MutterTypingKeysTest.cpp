// What the app's start takes out of the desktop's keyboard settings (a keyfile of the test's own,
// read and written by the gsettings program) and of the keyboard folder: the options and files of
// typing helpers that are gone, and nothing of the person's or of a helper that still runs.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xkbcommon/xkbcommon.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/input/MutterTypingKeys.h"
#include "platform/process/ChildProcess.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/Wait.h"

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

// The desktop's settings kept in a keyfile of the test's own, read and written by the gsettings
// program, with the keyboard folder beside it.
struct KeyfileSettings {
    test::TempFolder config{"tandril-typing"};
    test::ScopedEnvironment environment;
    KeyfileSettings() {
        environment.set("XDG_CONFIG_HOME", config.path().string());
        environment.set("GSETTINGS_BACKEND", "keyfile");
    }
    // Why the keyboard settings cannot be had here, if they cannot.
    std::optional<std::string> missing() const {
        if (access("/usr/bin/gsettings", X_OK) != 0) return "gsettings is not installed";
        if (gsettings({"list-keys", "org.gnome.desktop.input-sources"}).find("xkb-options") == std::string::npos)
            return "the desktop's keyboard settings are not installed";
        return std::nullopt;
    }
};

TEST(MutterTypingKeys, TheAppsStartTakesOutWhatGoneHelpersLeftAndNothingElse) {
    const KeyfileSettings settings;
    if (const auto why = settings.missing()) TANDRIL_NEEDS_FACILITY(*why);
    const fs::path& config = settings.config.path();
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

// The system call process `pid` sleeps in now, or -1 while it runs (or is gone).
long callOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return in >> number ? number : -1;
}

// Whether process `pid` still has signal `signal` waiting to be handled.
bool pending(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0)
            if ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) return true;
    return false;
}

// While another helper holds the keyboard folder's lock, a start waits for it; a signal the start
// handles meanwhile does not let it change the folder and the settings before the lock is its own.
TEST(MutterTypingKeys, AHandledSignalWhileAnotherHelperHoldsTheLockWaitsOnForIt) {
    const KeyfileSettings settings;
    if (const auto why = settings.missing()) TANDRIL_NEEDS_FACILITY(*why);
    const fs::path& config = settings.config.path();
    const std::string gone = std::to_string(::getpid()) + "-" + std::to_string(std::stoll(startOf(::getpid())) + 1);
    setOptions("['compose:ralt', 'tandril:typing-" + gone + "-a']");
    fs::create_directories(config / "xkb");
    const int held = ::open((config / "xkb" / ".tandril-typing.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(held);  // the lock stays the other helper's, not this start's
        struct sigaction action {};
        action.sa_handler = [](int) {};
        ::sigaction(SIGUSR1, &action, nullptr);
        MutterTypingKeys::clearLeftOvers();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const bool waited = test::waitUntil([&] { return callOf(child) == SYS_flock; }, 10);
    ::kill(child, SIGUSR1);
    int status = 0;
    pid_t ended = 0;
    // Handled, the start is back in its wait for the lock, or has gone on without it.
    test::waitUntil([&] {
        if ((ended = ::waitpid(child, &status, WNOHANG)) != 0) return true;
        return !pending(child, SIGUSR1) && callOf(child) == SYS_flock;
    }, 10);
    EXPECT_TRUE(waited) << "the start never waited for the lock";
    EXPECT_EQ(ended, 0) << "the start went on without the lock";
    EXPECT_EQ(options(), "['compose:ralt', 'tandril:typing-" + gone + "-a']") << "changed while another held the lock";
    ::close(held);
    if (ended == 0) {
        ASSERT_EQ(::waitpid(child, &status, 0), child);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(options(), "['compose:ralt']") << "the gone helper's option stayed once the lock was free";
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


// The keymap a layout of the system's compiles to, as a compositor hands it to its clients; empty
// when the system has no such layout.
std::string keymapText(const char* layout) {
    std::string text;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (char* compiled = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr) {
        text = compiled;
        std::free(compiled);
    }
    if (keymap) xkb_keymap_unref(keymap);
    if (context) xkb_context_unref(context);
    return text;
}

// A compositor of the test's own that speaks just enough of the Wayland protocol for a client
// after the keymap: it offers one seat with a keyboard and, once the client asks for the keyboard,
// gives it each of `keymaps` in turn, as a compositor does when the person changes layout. One
// client, served on a thread of its own until the object goes.
class KeymapCompositor {
public:
    KeymapCompositor(const std::filesystem::path& socket, std::vector<std::string> keymaps) : keymaps_(std::move(keymaps)) {
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket.string();
        if (listener_ < 0 || path.size() >= sizeof address.sun_path || ::pipe2(stop_, O_CLOEXEC) != 0)
            throw std::runtime_error("no socket for the compositor");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 4) != 0)
            throw std::runtime_error("the compositor's socket cannot listen");
        thread_ = std::thread([this] { serve(); });
    }
    ~KeymapCompositor() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : {listener_, stop_[0], stop_[1]}) ::close(fd);
    }
    KeymapCompositor(const KeymapCompositor&) = delete;
    KeymapCompositor& operator=(const KeymapCompositor&) = delete;

private:
    // Waits for `fd` to be readable; false once the test stops the compositor.
    bool readable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0) {
        }
        return fds[1].revents == 0;
    }
    // One event: its object, opcode and words, with a descriptor riding along where given.
    static void send(int connection, std::uint32_t object, std::uint16_t opcode, std::vector<std::uint32_t> words,
                     int passed = -1) {
        words.insert(words.begin(), {object, static_cast<std::uint32_t>((words.size() + 2) * 4) << 16 | opcode});
        iovec data{words.data(), words.size() * 4};
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        if (passed >= 0) {
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &passed, sizeof(int));
        }
        (void)::sendmsg(connection, &message, MSG_NOSIGNAL);
    }
    static std::vector<std::uint32_t> text(std::string_view value) {
        std::vector<std::uint32_t> words(1 + (value.size() + 1 + 3) / 4, 0);
        words[0] = static_cast<std::uint32_t>(value.size() + 1);
        std::memcpy(&words[1], value.data(), value.size());
        return words;
    }
    void serve() {
        if (!readable(listener_)) return;
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) return;
        constexpr std::uint32_t display = 1;
        std::uint32_t registry = 0, seat = 0;
        std::vector<std::uint32_t> pending;
        while (readable(connection)) {
            std::uint32_t chunk[1024];
            const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            // Requests come whole words at a time; a part of one waits for the rest.
            pending.insert(pending.end(), chunk, chunk + n / 4);
            while (pending.size() >= 2 && pending.size() >= (pending[1] >> 16) / 4) {
                const std::uint32_t object = pending[0], opcode = pending[1] & 0xffff;
                const std::size_t words = std::max<std::size_t>(2, (pending[1] >> 16) / 4);
                const std::vector<std::uint32_t> arguments(pending.begin() + 2, pending.begin() + static_cast<long>(words));
                pending.erase(pending.begin(), pending.begin() + static_cast<long>(words));
                if (arguments.empty()) continue;
                if (object == display && opcode == 0) {  // sync: done at once
                    send(connection, arguments[0], 0, {0});
                    send(connection, display, 1, {arguments[0]});
                } else if (object == display && opcode == 1) {  // get_registry: the one seat
                    registry = arguments[0];
                    auto global = text("wl_seat");
                    global.insert(global.begin(), 1);
                    global.push_back(5);
                    send(connection, registry, 0, global);
                } else if (registry && object == registry && opcode == 0) {  // bind: a seat with a keyboard
                    seat = arguments.back();
                    send(connection, seat, 0, {2});
                } else if (seat && object == seat && opcode == 1) {  // get_keyboard: the keymaps
                    for (const auto& keymap : keymaps_) {
                        const int fd = ::memfd_create("keymap", MFD_CLOEXEC);
                        if (fd < 0 || ::write(fd, keymap.c_str(), keymap.size() + 1) != static_cast<ssize_t>(keymap.size() + 1))
                            break;
                        send(connection, arguments[0], 0, {1, static_cast<std::uint32_t>(keymap.size() + 1)}, fd);
                        ::close(fd);
                    }
                }
            }
        }
        ::close(connection);
    }

    std::vector<std::string> keymaps_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

// The compositor gives its keymap again whenever the layout changes: what the layout types is read
// from the newest keymap, and the one it replaces is let go (the leak checker of the sanitized
// builds holds on to any that is not).
TEST(MutterTypingKeys, AKeymapGivenAgainTakesThePlaceOfTheOneBefore) {
    const std::string us = keymapText("us"), german = keymapText("de");
    if (us.empty() || german.empty()) TANDRIL_NEEDS_FACILITY("the system's keyboard layouts (xkb-data)");
    const test::TempFolder runtime("tandril-wayland", test::TempPlace::sockets);
    const test::TempFolder config("tandril-typing");
    const test::TempFolder noSchemas("tandril-data");
    test::ScopedEnvironment environment;
    environment.set("XDG_RUNTIME_DIR", runtime.path().string());
    environment.set("XDG_CONFIG_HOME", config.path().string());
    // No keyboard settings for the process to change: the helper only reads the keymap.
    environment.set("XDG_DATA_DIRS", noSchemas.path().string());
    environment.set("GSETTINGS_BACKEND", "keyfile");
    environment.unset("WAYLAND_SOCKET");
    environment.set("WAYLAND_DISPLAY", "wayland-keymaps");
    const KeymapCompositor compositor(runtime / "wayland-keymaps", {us, german});

    std::string whyNot;
    auto keys = MutterTypingKeys::open(whyNot);
    ASSERT_TRUE(keys) << whyNot;
    EXPECT_TRUE(test::waitUntil([&] { return keys->layoutTypes(XKB_KEY_adiaeresis); }, 10))
        << "the German keymap given second never replaced the first";
    EXPECT_TRUE(keys->layoutTypes(XKB_KEY_a));
    keys.reset();
}

}  // namespace
}  // namespace tandril::input
