#pragma once
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/dbus/DBusConnection.h"
#include "support/pipewire/PipeWireSession.h"

namespace tandril::process {
class ChildProcess;
}

namespace tandril::test {

// A GNOME desktop of the test's own: `mutter --headless --wayland` with one virtual monitor, its
// Xwayland, on the private session bus and PipeWire of a `PipeWireSession` (the screen cast and
// remote desktop interfaces need both), so a Wayland or X client the test starts meets a real
// compositor and never the machine's display. `start` returns once the compositor has opened its
// Wayland socket and owns its ScreenCast, RemoteDesktop and DisplayConfig names on the bus; ended
// with the object, compositor first.
class MutterSession {
public:
    // The desktop: bare mutter, or GNOME Shell as a person runs it (its top bar, and Debian's
    // AppIndicator extension as the tray), with a light bar where asked: GNOME Classic's mode,
    // with its shipped style sheet.
    // `lockScreen`: the shell with its lock screen (its shield, org.gnome.Shell.ScreenShield),
    // which it offers only beside a display manager: a stand-in one on its system bus.
    struct Options {
        bool shell = false;
        bool lightBar = false;
        bool lockScreen = false;
    };
    // None with `whyNot` set (the compositor's own last words where it printed any) when mutter
    // (or the shell) is not installed or does not come up.
    static std::unique_ptr<MutterSession> start(int width, int height, std::string& whyNot, Options options);
    static std::unique_ptr<MutterSession> start(int width, int height, std::string& whyNot);
    // Whether the shell and its tray extension are installed.
    static bool shellInstalled();
    ~MutterSession();
    MutterSession(const MutterSession&) = delete;
    MutterSession& operator=(const MutterSession&) = delete;

    // The socket's absolute path, which libwayland takes as WAYLAND_DISPLAY whatever
    // XDG_RUNTIME_DIR a client has.
    const std::string& waylandDisplay() const { return wayland_; }
    // ":N", Xwayland's display, which takes clients by the time `start` returns; empty when mutter
    // started none.
    const std::string& x11Display() const { return x11_; }
    // The compositor's process.
    int compositorPid() const;
    const std::string& busAddress() const { return busAddress_; }
    PipeWireSession& pipeWire() { return *pipeWire_; }

    // What a client of this desktop is started with: the Wayland and X displays (with Xwayland's
    // cookie), the session's
    // type and desktop, the bus and PipeWire.
    std::map<std::string, std::string> environment() const;
    // Where the shell keeps its settings (a key file) and its user configuration, for a client
    // that changes the desktop's settings as a person's programs share them; none for bare mutter.
    std::map<std::string, std::string> settingsEnvironment() const;
    // A client of this desktop, its output (both streams) on one pipe the caller reads, or nowhere
    // when `quiet`.
    std::unique_ptr<process::ChildProcess> spawn(const std::string& executable, const std::vector<std::string>& arguments,
                                                 const std::map<std::string, std::string>& extra = {},
                                                 bool quiet = false) const;
    // What the compositor printed so far (bounded), for a failing test's message.
    std::string log() const;

private:
    MutterSession() = default;
    bool waitForLine(const std::string& text, double seconds);

    std::unique_ptr<PipeWireSession> pipeWire_;
    std::unique_ptr<TempFolder> shellFolder_;  // the shell's system bus, settings and extensions
    std::unique_ptr<process::ChildProcess> systemBus_;
    std::shared_ptr<dbus::Connection> displayManagerBus_;
    dbus::Handle displayManager_;
    std::unique_ptr<process::ChildProcess> mutter_;
    int stop_[2] = {-1, -1};
    std::thread drain_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    bool ended_ = false;
    std::string wayland_;
    std::string x11_;
    std::string xauthority_;
    std::string busAddress_;
    std::map<std::string, std::string> settings_;
};

}  // namespace tandril::test
