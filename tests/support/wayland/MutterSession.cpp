#include "support/wayland/MutterSession.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/common/X11Open.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"
#include "support/XServer.h"

namespace tandril::test {

namespace {

constexpr std::size_t keptLines = 400;
constexpr const char* waylandReady = "Using Wayland display name";
constexpr const char* x11Named = "Using public X11 display ";

// Mutter starts Xwayland only when the X socket folder is world-writable with the sticky bit, as a
// desktop's tmpfiles set it up; a folder another program made under a 022 umask is 1755.
void ensureX11SocketFolder() {
    const char* folder = "/tmp/.X11-unix";
    ::mkdir(folder, 01777);
    struct stat info {};
    if (::stat(folder, &info) == 0 && (info.st_mode & 07777) != 01777 && info.st_uid == ::geteuid())
        ::chmod(folder, 01777);
}

constexpr const char* shellProgram = "/usr/bin/gnome-shell";
constexpr const char* trayExtension = "ubuntu-appindicators@ubuntu.com";
// GNOME Classic's mode, whose shipped style sheet makes the top bar light.
constexpr const char* classicMode = "/usr/share/gnome-shell/modes/classic.json";

// A system bus that lets everyone do everything, on a socket of the test's own: the shell asks it
// for logind, accounts and the like, and carries on without them.
constexpr const char* systemBusConfig = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

}  // namespace

bool MutterSession::shellInstalled() {
    return access(shellProgram, X_OK) == 0 &&
           std::filesystem::exists(std::filesystem::path("/usr/share/gnome-shell/extensions") / trayExtension / "metadata.json");
}

std::unique_ptr<MutterSession> MutterSession::start(int width, int height, std::string& whyNot) {
    return start(width, height, whyNot, Options{});
}

std::unique_ptr<MutterSession> MutterSession::start(int width, int height, std::string& whyNot, Options settings) {
    if (access("/usr/bin/mutter", X_OK) != 0) {
        whyNot = "/usr/bin/mutter is not installed";
        return nullptr;
    }
    if (settings.shell && !shellInstalled()) {
        whyNot = std::string(shellProgram) + " or its " + trayExtension + " extension is not installed";
        return nullptr;
    }
    if (settings.lightBar && access(classicMode, R_OK) != 0) {
        whyNot = std::string("GNOME Classic (") + classicMode + ") is not installed";
        return nullptr;
    }
    std::unique_ptr<MutterSession> session(new MutterSession());
    try {
        session->pipeWire_ = std::make_unique<PipeWireSession>();
    } catch (const std::exception& error) {
        whyNot = std::string("no private PipeWire for the compositor: ") + error.what();
        return nullptr;
    }
    session->busAddress_ = session->pipeWire_->environment().at("DBUS_SESSION_BUS_ADDRESS");
    ensureX11SocketFolder();
    const std::string socketName = "tandril-wayland-0";
    process::SpawnOptions options;
    options.executable = settings.shell ? shellProgram : "/usr/bin/mutter";
    options.arguments = {"--headless", "--wayland", "--wayland-display", socketName, "--virtual-monitor",
                         std::to_string(width) + "x" + std::to_string(height)};
    options.environment.set = session->pipeWire_->environment();
    if (settings.shell) {
        session->shellFolder_ = std::make_unique<TempFolder>("tandril-shell", TempPlace::sockets);
        const auto& folder = session->shellFolder_->path();
        writeText(folder / "system.conf", systemBusConfig);
        process::SpawnOptions bus;
        // Only the address comes back through the pipe: a line for each activation written to a pipe
        // nobody reads would fill it over a long program, and the blocked daemon would answer no one.
        bus.executable = "/bin/sh";
        bus.arguments = {"-c", "exec /usr/bin/dbus-daemon '--config-file=" + (folder / "system.conf").string() +
                                   "' --nofork --nopidfile --print-address=3 '--address=unix:path=" +
                                   (folder / "system_bus").string() + "' 3>&1 >/dev/null 2>&1"};
        bus.input = process::StandardInput::null;
        bus.output = process::StandardOutput::pipeSeparate;
        session->systemBus_ = process::ChildProcess::spawn(bus);
        const auto address = session->systemBus_->readLine(uptimeNow() + 20);
        if (!address || address->empty()) {
            whyNot = "no system bus for the shell";
            return nullptr;
        }
        if (settings.lockScreen) {
            // The shell locks only under systemd's seats and beside a display manager it asks for its version.
            if (access("/run/systemd/seats", F_OK) != 0) {
                whyNot = "the shell offers its lock screen only where systemd's seats are (/run/systemd/seats)";
                return nullptr;
            }
            session->displayManagerBus_ = dbus::Connection::open(*address);
            dbus::Interface manager{"org.gnome.DisplayManager.Manager", {}, {}};
            manager.properties["Version"] = {"s", [] { return dbus::Value::string("43.0"); }, {}};
            manager.methods["RegisterSession"] = {"a{sv}", "", [](const dbus::Incoming&) { return dbus::Reply{}; }};
            session->displayManager_ = session->displayManagerBus_->exportObject("/org/gnome/DisplayManager/Manager", {manager});
            if (!session->displayManagerBus_->requestNameAndWait("org.gnome.DisplayManager")) {
                whyNot = "no display manager stand-in for the shell's lock screen";
                return nullptr;
            }
        }
        // Its settings in a key file of its own (no dconf), with the tray extension.
        writeText(folder / "config/glib-2.0/settings/keyfile", std::string("[org/gnome/shell]\nenabled-extensions=['") +
                                                                   trayExtension + "']\nwelcome-dialog-last-shown-version='999'\n");
        // The light bar is GNOME Classic's, as that session starts the shell.
        if (settings.lightBar) options.arguments.push_back("--mode=classic");
        options.environment.set["DBUS_SYSTEM_BUS_ADDRESS"] = *address;
        session->settings_ = {{"GSETTINGS_BACKEND", "keyfile"},
                              {"XDG_CONFIG_HOME", (folder / "config").string()},
                              {"XDG_DATA_HOME", (folder / "data").string()}};
        for (const auto& [name, value] : session->settings_) options.environment.set[name] = value;
    }
    options.environment.unset = {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY", "PIPEWIRE_REMOTE"};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeMerged;
    session->mutter_ = spawnTestXServer(options);

    // Its output is read to the end, so a talkative compositor never stalls on a full pipe.
    // Xwayland inherits the pipe and may outlive a killed compositor: the end is also told through
    // a pipe of our own.
    if (::pipe2(session->stop_, O_CLOEXEC) != 0) {
        whyNot = "no pipe for the compositor's watch";
        return nullptr;
    }
    session->drain_ = std::thread([raw = session.get()] {
        process::LineReader reader;
        char buffer[4096];
        for (;;) {
            pollfd watched[2] = {{raw->mutter_->outputFd(), POLLIN, 0}, {raw->stop_[0], POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (watched[1].revents) break;
            const ssize_t got = ::read(raw->mutter_->outputFd(), buffer, sizeof buffer);
            if (got <= 0) break;
            const auto lines = reader.feed(ByteView(reinterpret_cast<const std::uint8_t*>(buffer), std::size_t(got)));
            std::lock_guard hold(raw->lock_);
            for (const auto& line : lines) {
                raw->lines_.push_back(line);
                if (raw->lines_.size() > keptLines) raw->lines_.erase(raw->lines_.begin());
            }
            raw->changed_.notify_all();
        }
        std::lock_guard hold(raw->lock_);
        raw->ended_ = true;
        raw->changed_.notify_all();
    });

    if (!session->waitForLine(waylandReady, 60)) {
        whyNot = "mutter did not open its Wayland socket: " + session->log();
        return nullptr;
    }
    {
        std::lock_guard hold(session->lock_);
        for (const auto& line : session->lines_) {
            const auto at = line.find(x11Named);
            if (at == std::string::npos) continue;
            const auto start = at + std::string(x11Named).size();
            session->x11_ = line.substr(start, line.find_first_of(", ", start) - start);
        }
    }
    session->wayland_ = (session->pipeWire_->runtimeDir() / socketName).string();
    // Xwayland admits only holders of the cookie mutter wrote into the runtime folder.
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(session->pipeWire_->runtimeDir(), error))
        if (entry.path().filename().string().starts_with(".mutter-Xwaylandauth.")) session->xauthority_ = entry.path().string();

    // Ready once it serves its remote desktop interfaces, told by the bus as each name gets its owner.
    auto bus = dbus::Connection::open(session->busAddress_);
    std::mutex named;
    std::condition_variable namedChanged;
    std::map<std::string, bool> owned;
    std::vector<dbus::Handle> watches;
    std::vector<std::string> names = {"org.gnome.Mutter.ScreenCast", "org.gnome.Mutter.RemoteDesktop", "org.gnome.Mutter.DisplayConfig"};
    // The shell's tray is up once the extension watches for items.
    if (settings.shell) names.push_back("org.kde.StatusNotifierWatcher");
    if (settings.shell && settings.lockScreen) names.push_back("org.gnome.Shell.ScreenShield");
    for (const auto& name : names) {
        watches.push_back(bus->watchName(name, [&, name](const std::string& owner) {
            std::lock_guard hold(named);
            owned[name] = !owner.empty();
            namedChanged.notify_all();
        }));
    }
    bool ready = false;
    {
        std::unique_lock hold(named);
        ready = namedChanged.wait_for(hold, std::chrono::seconds(60), [&] {
            int count = 0;
            for (const auto& [name, has] : owned) count += has ? 1 : 0;
            return count == int(names.size());
        });
    }
    watches.clear();
    if (!ready) {
        whyNot = "the compositor did not offer its screen cast, remote desktop (and tray) on the bus: " + session->log();
        return nullptr;
    }
    // Xwayland takes clients on its public display only once the compositor, its window manager,
    // has taken the window manager's selection there, which may come well after the names above:
    // until then a client's connection waits unanswered, and for good where the compositor never
    // takes it. Ready once a connection there is answered.
    if (!session->x11_.empty()) {
        std::string why;
        if (!x11::serverAnswers(x11::localDisplayNumber(session->x11_.c_str()), 60, &why)) {
            whyNot = "the compositor's Xwayland (" + session->x11_ + ") takes no clients: " + why + "\n" + session->log();
            return nullptr;
        }
    }
    return session;
}

int MutterSession::compositorPid() const { return mutter_->pid(); }

MutterSession::~MutterSession() {
    if (mutter_) mutter_->terminate(10);
    if (stop_[1] >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t wrote = ::write(stop_[1], &byte, 1);
    }
    if (drain_.joinable()) drain_.join();
    for (const int fd : stop_)
        if (fd >= 0) ::close(fd);
    mutter_.reset();
    displayManager_.reset();
    displayManagerBus_.reset();
    if (systemBus_) systemBus_->terminate(5);
    systemBus_.reset();
    pipeWire_.reset();
}

bool MutterSession::waitForLine(const std::string& text, double seconds) {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::duration<double>(seconds), [&] {
        if (ended_) return true;
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }) && !ended_;
}

std::string MutterSession::log() const {
    std::lock_guard hold(lock_);
    std::string text;
    for (const auto& line : lines_) text += line + "\n";
    return text;
}

std::map<std::string, std::string> MutterSession::environment() const {
    auto environment = pipeWire_->environment();
    environment["WAYLAND_DISPLAY"] = wayland_;
    if (!x11_.empty()) environment["DISPLAY"] = x11_;
    if (!xauthority_.empty()) environment["XAUTHORITY"] = xauthority_;
    environment["XDG_SESSION_TYPE"] = "wayland";
    environment["XDG_CURRENT_DESKTOP"] = "GNOME";
    return environment;
}

std::map<std::string, std::string> MutterSession::settingsEnvironment() const { return settings_; }

std::unique_ptr<process::ChildProcess> MutterSession::spawn(const std::string& executable,
                                                           const std::vector<std::string>& arguments,
                                                           const std::map<std::string, std::string>& extra,
                                                           bool quiet) const {
    process::SpawnOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment.set = environment();
    for (const auto& [name, value] : extra) options.environment.set[name] = value;
    for (const char* name : {"PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR", "XAUTHORITY", "QT_QPA_PLATFORM"})
        if (!options.environment.set.contains(name)) options.environment.unset.insert(name);
    options.input = process::StandardInput::null;
    options.output = quiet ? process::StandardOutput::null : process::StandardOutput::pipeMerged;
    return process::ChildProcess::spawn(options);
}

}  // namespace tandril::test
