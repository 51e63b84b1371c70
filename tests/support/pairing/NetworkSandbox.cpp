#include "support/pairing/NetworkSandbox.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <iterator>

#include "support/Wait.h"

extern char** environ;

namespace tandril::support {
namespace {

int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    while (const auto got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
    ::pclose(pipe);
    return out;
}

// Starts `sh -c command` as a child in its own process group; its pid.
int spawnShell(const std::string& command) {
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, &attributes, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    return pid;
}

void stopGroup(int pid) {
    if (pid <= 0) return;
    ::kill(-pid, SIGTERM);
    if (test::waitUntil([&] { return ::waitpid(pid, nullptr, WNOHANG) == pid; }, 1.0)) return;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

std::atomic<int> counter{0};

bool alive(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

// The pid in a name "<prefix><pid>" or "<prefix><pid>-<n>", or 0 when it has no such form.
pid_t ownerOf(const std::string& name, const std::string& prefix) {
    if (name.rfind(prefix, 0) != 0) return 0;
    const std::string rest = name.substr(prefix.size());
    const auto digits = rest.find_first_not_of("0123456789");
    if (digits == 0 || (digits != std::string::npos && rest[digits] != '-')) return 0;
    try {
        return static_cast<pid_t>(std::stol(rest.substr(0, digits)));
    } catch (const std::exception&) {
        return 0;
    }
}

// What a test process killed before its destructors ran (ctest's time-out, a crash) left: its
// namespaces (and, with them, their veths and addresses, once nothing runs inside) and its
// sandbox folder. The daemons die with their parent (their parent-death signal). Before each new
// namespace.
void removeLeftoversOfDeadTests() {
    static std::mutex one;
    std::lock_guard hold(one);
    {
        std::error_code failed;
        for (const auto& entry : std::filesystem::directory_iterator("/run/netns", failed)) {
            const std::string name = entry.path().filename().string();
            pid_t owner = ownerOf(name, "tandril-test-");
            if (!owner) owner = ownerOf(name, "tandril-probe-");
            if (!owner || alive(owner)) continue;
            shell("ip netns pids " + name + " 2>/dev/null | xargs -r kill -KILL >/dev/null 2>&1");
            shell("ip netns del " + name + " >/dev/null 2>&1");
        }
        for (const auto& entry : std::filesystem::directory_iterator("/tmp", failed)) {
            const pid_t owner = ownerOf(entry.path().filename().string(), "tandril-avahi-");
            if (!owner || alive(owner)) continue;
            std::error_code ignored;
            std::filesystem::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace

std::optional<std::string> NetworkNamespace::unavailableReason() {
    if (::geteuid() != 0) return std::string("network namespaces need root");
    static const std::optional<std::string> probe = [] () -> std::optional<std::string> {
        removeLeftoversOfDeadTests();
        const std::string name = "tandril-probe-" + std::to_string(::getpid());
        if (shell("ip netns add " + name + " >/dev/null 2>&1") != 0) return std::string("`ip netns add` is not possible here");
        shell("ip netns del " + name + " >/dev/null 2>&1");
        return std::nullopt;
    }();
    return probe;
}

NetworkNamespace::NetworkNamespace()
    : name_("tandril-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++)) {
    removeLeftoversOfDeadTests();
    shell("ip netns add " + name_ + " >/dev/null 2>&1");
    run("ip link set lo up");
}

NetworkNamespace::~NetworkNamespace() { shell("ip netns del " + name_ + " >/dev/null 2>&1"); }

int NetworkNamespace::run(const std::string& command) const {
    std::string quoted;
    for (const char c : command) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return shell("ip netns exec " + name_ + " sh -c '" + quoted + "' >/dev/null 2>&1");
}

bool NetworkNamespace::addVethPair(const std::string& a, const std::string& b, const std::string& addressA,
                                   const std::string& addressB) const {
    std::string command = "ip link add " + a + " type veth peer name " + b + " && ip link set " + a + " up && ip link set " + b + " up";
    if (!addressA.empty()) command += " && ip addr add " + addressA + " dev " + a;
    if (!addressB.empty()) command += " && ip addr add " + addressB + " dev " + b;
    return run(command) == 0;
}

NetworkNamespace::Entered::Entered(const NetworkNamespace& space) {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + space.name()).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
}

NetworkNamespace::Entered::~Entered() {
    if (original_ >= 0) {
        if (ok_) (void)::setns(original_, CLONE_NEWNET);
        ::close(original_);
    }
}

std::filesystem::path AvahiSandbox::processFolder() { return "/tmp/tandril-avahi-" + std::to_string(::getpid()); }

std::string AvahiSandbox::processBusAddress() { return "unix:path=" + (processFolder() / "system_bus_socket").string(); }

void AvahiSandbox::pointAtAbsentBus() { ::setenv("DBUS_SYSTEM_BUS_ADDRESS", processBusAddress().c_str(), 1); }

std::optional<std::string> AvahiSandbox::unavailableReason() {
    if (auto reason = NetworkNamespace::unavailableReason()) return reason;
    for (const char* tool : {"/usr/sbin/avahi-daemon", "/usr/bin/avahi-browse", "/usr/bin/dbus-daemon", "/usr/bin/unshare",
                             "/usr/bin/setpriv"}) {
        if (::access(tool, X_OK) != 0) return std::string(tool) + " is not installed";
    }
    return std::nullopt;
}

AvahiSandbox::AvahiSandbox() {
    removeLeftoversOfDeadTests();
    folder_ = processFolder();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);
    space_ = std::make_unique<NetworkNamespace>();
    if (!space_->addVethPair("tdv0", "tdv1", "10.231.0.1/24", "10.231.0.2/24")) {
        failure_ = "could not make the veth pair";
        return;
    }
    const auto socket = folder_ / "system_bus_socket";
    busAddress_ = processBusAddress();
    std::ofstream(folder_ / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>)" << busAddress_ << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";
    std::ofstream(folder_ / "avahi-daemon.conf") << "[server]\nuse-ipv4=yes\nuse-ipv6=no\nallow-interfaces=tdv0\n"
                                                    "enable-dbus=yes\nratelimit-interval-usec=0\n[wide-area]\nenable-wide-area=no\n"
                                                    "[publish]\npublish-hinfo=no\npublish-workstation=no\n";
    // Both daemons end with this process however it ends (killed by a time-out, crashed).
    busPid_ = spawnShell("exec setpriv --pdeathsig KILL dbus-daemon --nofork --nopidfile --config-file=" + (folder_ / "bus.conf").string() +
                         " >/dev/null 2>&1");
    if (!test::waitUntil([&] { return std::filesystem::exists(socket); }, 10.0)) {
        failure_ = "the private D-Bus did not start";
        return;
    }
    // The daemon gets a private /run (pid file, its own socket) and the namespace's interfaces.
    daemonPid_ = spawnShell("exec setpriv --pdeathsig KILL ip netns exec " + space_->name() + " unshare -m sh -c 'mount -t tmpfs tmpfs /run && "
                            "mkdir -p /run/avahi-daemon && DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_ +
                            " exec avahi-daemon --no-drop-root --no-chroot --no-rlimits -f " +
                            (folder_ / "avahi-daemon.conf").string() + "' >" + (folder_ / "avahi.log").string() + " 2>&1");
    if (const char* previous = ::getenv("DBUS_SYSTEM_BUS_ADDRESS")) previousBus_ = previous;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", busAddress_.c_str(), 1);
    if (!waitForDaemon(8.0)) {
        failure_ = "avahi-daemon did not register on the private bus";
        return;
    }
    ready_ = true;
}

AvahiSandbox::~AvahiSandbox() {
    stopGroup(daemonPid_);
    stopGroup(busPid_);
    if (previousBus_) ::setenv("DBUS_SYSTEM_BUS_ADDRESS", previousBus_->c_str(), 1);
    else ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    space_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

bool AvahiSandbox::waitForDaemon(double seconds) {
    // Ready once it has probed its host name, so publications do not meet its start-up.
    return test::waitUntil(
        [&] {
            std::ifstream log(folder_ / "avahi.log");
            const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
            return text.find("Server startup complete") != std::string::npos;
        },
        seconds);
}

std::string AvahiSandbox::browse(const std::string& type, int seconds) const {
    return capture("DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_ + " timeout " + std::to_string(seconds) + " avahi-browse -rp " + type +
                   " 2>/dev/null");
}

}  // namespace tandril::support
