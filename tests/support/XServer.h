#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/Fd.h"
#include "platform/process/ChildProcess.h"

namespace tandril::test {

// A display number no X server uses and no other test is about to take, kept for the object's
// life by a lock of ours (every test that starts an X server takes its number here). Given to the
// server as ":N": a server left to pick its own (-displayfd) picks by the sockets it can bind, and
// in a network namespace of its own it binds the number of a server that runs outside it, whose
// socket file it then replaces for everyone.
class DisplayNumber {
public:
    // None when all of them are taken.
    static std::optional<DisplayNumber> take();
    int number() const { return number_; }
    std::string display() const { return ":" + std::to_string(number_); }

private:
    DisplayNumber(int number, Fd lock) : number_(number), lock_(std::move(lock)) {}
    int number_;
    Fd lock_;
};

// Starts an X server (or any child that must not outlive the test) with a death signal: it gets
// SIGTERM when the thread that started it ends, so a test program that aborts or is killed takes
// its server along instead of leaving it running. Every X server a test starts comes from here.
std::unique_ptr<process::ChildProcess> spawnTestXServer(process::SpawnOptions options);

// openbox on the X display `display` (":N"), ended with the returned child (and with the thread
// that started it), once it has taken the screen and manages the windows mapped from then on (or a
// minute passed, or it ended: a test's own wait for what it needs of it then fails). None with
// `whyNot` set when it is not installed.
std::unique_ptr<process::ChildProcess> startOpenbox(const std::string& display, std::string& whyNot);

// Loads a keymap of the given XKB keycodes and layout ("xfree86", "de") into the server at
// `display` (setxkbmap compiles it, xkbcomp loads it); whether it loaded.
bool loadKeymap(const std::string& display, const std::string& keycodes, const std::string& layout);

// An X server of the test's own, ended with the object. It is given a free number that this
// object holds for its lifetime (`DisplayNumber`), so two tests starting servers at once never meet
// on one display, and clients started for it must get `display()` as their DISPLAY. Xvfb speaks RandR but has one fixed output; the dummy-driver Xorg (root only) can change
// modes and positions, and starts with two displays: DUMMY0 at 1920x1080 (primary) and DUMMY1 at
// 1280x720 to its right.
class XServer {
public:
    enum class Kind { xvfb, dummy };
    // None with `whyNot` set when the server cannot run here (not root for Xorg, no binary).
    // `extraArguments` go on the server's command line (say, "-extension", "MIT-SHM" to go without).
    // `resets`: the server starts over each time its last client leaves, as a server does by
    // default.
    static std::unique_ptr<XServer> start(Kind kind, std::string& whyNot,
                                          const std::vector<std::string>& extraArguments = {}, bool resets = false);
    ~XServer();

    // ":N"
    const std::string& display() const { return display_; }
    int pid() const { return server_->pid(); }
    // Runs xrandr against this server; its exit code.
    int xrandr(const std::vector<std::string>& arguments) const;

private:
    XServer() = default;
    std::unique_ptr<process::ChildProcess> server_;
    std::filesystem::path folder_;
    std::string display_;
    std::optional<DisplayNumber> number_;
};

}  // namespace tandril::test
