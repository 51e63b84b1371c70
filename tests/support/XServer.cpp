#include "support/XServer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>

#include "platform/dispatch/Clock.h"
#include "support/TempHome.h"

namespace tandril::test {
namespace {

constexpr const char* dummyConfig = R"(Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
  Option "Monitor-DUMMY0" "first"
  Option "Monitor-DUMMY1" "second"
EndSection
Section "Monitor"
  Identifier "first"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1920x1080" 148.50 1920 2008 2052 2200 1080 1084 1089 1125 +hsync +vsync
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
EndSection
Section "Monitor"
  Identifier "second"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
  Modeline "1280x720" 74.25 1280 1390 1430 1650 720 725 730 750 +hsync +vsync
  Modeline "1024x768" 65.00 1024 1048 1184 1344 768 771 777 806 -hsync -vsync
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "first"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 7680 4320
    Modes "1920x1080" "1280x720"
  EndSubSection
EndSection
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "DontVTSwitch" "true"
EndSection
)";

// Whether a server accepts connections on the local socket `name` (a file, or an abstract name): a
// socket file left behind by a server that was killed refuses, and is no server.
bool socketAnswers(const std::string& name, bool abstract) {
    Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t start = abstract ? 1 : 0;
    if (start + name.size() >= sizeof address.sun_path) return true;
    std::memcpy(address.sun_path + start, name.data(), name.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + start + name.size() + (abstract ? 0 : 1));
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) return true;
    // A full backlog (EAGAIN) is still a server; only a refusal or no socket at all is none.
    return errno != ECONNREFUSED && errno != ENOENT;
}

// Whether the X lock file at `path` names a process that still runs (or cannot be read as one);
// a lock left by a server that was killed names one that has ended.
bool lockFileHeld(const std::string& path) {
    std::ifstream file(path);
    if (!file) return access(path.c_str(), F_OK) == 0;
    long pid = 0;
    if (!(file >> pid) || pid <= 0) return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

// The first from 300 up whose lock file of ours we can lock and for which no server holds a socket
// or a lock of its own. What a killed server left behind (a socket file nobody answers on, a lock
// file naming a process that ended) holds no number: the server started on it replaces both.
std::optional<DisplayNumber> DisplayNumber::take() {
    for (int number = 300; number < 400; ++number) {
        const std::string lockPath = "/tmp/tandril-x-display-" + std::to_string(number) + ".lock";
        Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) continue;
        const std::string n = std::to_string(number);
        const std::string socketPath = "/tmp/.X11-unix/X" + n;
        if (lockFileHeld("/tmp/.X" + n + "-lock") || socketAnswers(socketPath, false) || socketAnswers(socketPath, true))
            continue;
        return DisplayNumber(number, std::move(lock));
    }
    return std::nullopt;
}

std::unique_ptr<process::ChildProcess> spawnTestXServer(process::SpawnOptions options) {
    // setpriv sets the signal and then becomes the server: the child keeps one pid throughout.
    options.arguments.insert(options.arguments.begin(), {"--pdeathsig", "TERM", "--", options.executable});
    options.executable = "/usr/bin/setpriv";
    return process::ChildProcess::spawn(options);
}

std::unique_ptr<process::ChildProcess> startOpenbox(const std::string& display, std::string& whyNot) {
    if (access("/usr/bin/openbox", X_OK) != 0) {
        whyNot = "openbox is not installed";
        return nullptr;
    }
    process::SpawnOptions options;
    options.executable = "/usr/bin/openbox";
    // openbox names itself on the root window before it listens for clients, and a window mapped in
    // between can stay unmanaged for good; its startup command runs once it manages windows, and
    // prints this line on the output pipe it inherits.
    constexpr const char* ready = "tandril-openbox-ready";
    options.arguments = {"--sm-disable", "--startup", std::string("/bin/echo ") + ready};
    options.environment.set = {{"DISPLAY", display}};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeMerged;
    auto openbox = spawnTestXServer(options);
    // A bound on a failure only: a loaded machine may take a while to start it.
    const Seconds deadline = uptimeNow() + 60;
    for (;;) {
        const auto line = openbox->readLine(deadline);
        if (!line) break;
        if (*line == ready) return openbox;
    }
    // Handed over all the same: the test's own wait for the window manager then says what is missing.
    return openbox;
}

std::unique_ptr<XServer> XServer::start(Kind kind, std::string& whyNot, const std::vector<std::string>& extraArguments,
                                       bool resets) {
    const char* binary = kind == Kind::xvfb ? "/usr/bin/Xvfb" : "/usr/bin/Xorg";
    if (access(binary, X_OK) != 0) {
        whyNot = std::string(binary) + " is not installed";
        return nullptr;
    }
    if (kind == Kind::dummy && geteuid() != 0) {
        whyNot = "the dummy-driver X server needs root";
        return nullptr;
    }
    std::unique_ptr<XServer> server(new XServer());
    server->folder_ = makeTempFolder("tandril-x");
    process::SpawnOptions options;
    options.executable = binary;
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    server->number_ = DisplayNumber::take();
    if (!server->number_) {
        whyNot = "no free display number for the X server";
        return nullptr;
    }
    // -displayfd with the number given: the server writes it once it accepts clients.
    if (kind == Kind::xvfb) {
        options.arguments = {server->number_->display(), "-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"};
    } else {
        const auto config = server->folder_ / "xorg.conf";
        std::ofstream(config) << dummyConfig;
        options.arguments = {server->number_->display(), "-displayfd", "1", "-config", config.string(), "-logfile", (server->folder_ / "xorg.log").string(),
                             "-nolisten", "tcp", "-noreset", "-novtswitch", "-sharevts"};
    }
    if (resets) std::erase(options.arguments, std::string("-noreset"));
    options.arguments.insert(options.arguments.end(), extraArguments.begin(), extraArguments.end());
    server->server_ = spawnTestXServer(options);
    bool timedOut = false;
    auto line = server->server_->readLine(uptimeNow() + 60, &timedOut);
    if (!line || line->empty()) {
        whyNot = std::string(binary) + " did not start";
        return nullptr;
    }
    server->display_ = ":" + *line;
    if (server->display_ != server->number_->display()) {
        whyNot = std::string(binary) + " came up on another display than the one it was given";
        return nullptr;
    }
    if (kind == Kind::dummy) {
        if (server->xrandr({"--addmode", "DUMMY1", "1280x720"}) != 0 ||
            server->xrandr({"--output", "DUMMY1", "--mode", "1280x720", "--right-of", "DUMMY0"}) != 0) {
            whyNot = "the dummy-driver X server did not take a second display";
            return nullptr;
        }
    }
    return server;
}

XServer::~XServer() {
    // The number is let go with the object, after the server ended.
    if (server_) server_->terminate(5);
    std::error_code error;
    std::filesystem::remove_all(folder_, error);
}

int XServer::xrandr(const std::vector<std::string>& arguments) const {
    process::SpawnOptions options;
    options.executable = "/usr/bin/xrandr";
    options.arguments = arguments;
    options.environment.set["DISPLAY"] = display_;
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    auto child = process::ChildProcess::spawn(options);
    auto status = child->wait(uptimeNow() + 60);
    return status && status->exited ? status->code : -1;
}

bool loadKeymap(const std::string& display, const std::string& keycodes, const std::string& layout) {
    process::SpawnOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", "setxkbmap -print -keycodes \"$1\" -layout \"$2\" | xkbcomp -w 0 - \"$DISPLAY\"", "sh",
                         keycodes, layout};
    options.environment.set["DISPLAY"] = display;
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    auto child = process::ChildProcess::spawn(options);
    auto status = child->wait(uptimeNow() + 60);
    return status && status->exited && status->code == 0;
}

}  // namespace tandril::test
