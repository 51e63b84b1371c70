#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/process/ChildProcess.h"

namespace tandril::test {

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

// An X server of the test's own, ended with the object. Xvfb picks its display number itself
// (-displayfd); the Xorg server is given a free number that this object holds a lock on for its
// lifetime, so two tests starting servers at once never meet on one display, and clients started
// for it must get `display()` as their DISPLAY. Xvfb speaks RandR but has one fixed output; the dummy-driver Xorg (root only) can change
// modes and positions, and starts with two displays: DUMMY0 at 1920x1080 (primary) and DUMMY1 at
// 1280x720 to its right.
class XServer {
public:
    enum class Kind { xvfb, dummy };
    // None with `whyNot` set when the server cannot run here (not root for Xorg, no binary).
    // `extraArguments` go on the server's command line (say, "-extension", "MIT-SHM" to go without).
    static std::unique_ptr<XServer> start(Kind kind, std::string& whyNot,
                                          const std::vector<std::string>& extraArguments = {});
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
    int displayLock_ = -1;  // flock held on the display number's lock file
    int displayNumber_ = -1;
};

}  // namespace tandril::test
