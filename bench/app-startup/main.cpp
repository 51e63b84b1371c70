// Time from starting the app to its control listener accepting a connection, beside starting a
// bare Qt application that quits as soon as its event loop runs. Both on Qt's offscreen platform
// in a fresh HOME each time; best of several rounds, alternated, as the machine is shared.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/process/ChildProcess.h"

using namespace tandril;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int rounds = 5;

process::SpawnOptions options(const fs::path& executable, const fs::path& home) {
    process::SpawnOptions o;
    o.executable = executable.string();
    o.environment.set = {{"HOME", home.string()},
                         {"XDG_CONFIG_HOME", (home / "config").string()},
                         {"XDG_DATA_HOME", (home / "data").string()},
                         {"XDG_STATE_HOME", (home / "state").string()},
                         {"XDG_RUNTIME_DIR", (home / "run").string()},
                         {"QT_QPA_PLATFORM", "offscreen"},
                         {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tandril-bench-bus"},
                         {"TANDRIL_LOG_LEVEL", "error"}};
    o.environment.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
    o.input = process::StandardInput::null;
    o.output = process::StandardOutput::null;
    return o;
}

fs::path freshHome(int round) {
    const fs::path home = fs::temp_directory_path() / ("tandril-startup-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(round));
    fs::remove_all(home);
    fs::create_directories(home / "run");
    fs::permissions(home / "run", fs::perms::owner_all);
    return home;
}

std::set<std::string> socketInodes(int pid) {
    std::set<std::string> inodes;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code e;
        const auto target = fs::read_symlink(entry.path(), e).string();
        if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
    }
    return inodes;
}

int listeningPort(int pid) {
    const auto inodes = socketInodes(pid);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string slot, local, remote, state, queues, timer, retransmit, uid, timeout, inode;
        f >> slot >> local >> remote >> state >> queues >> timer >> retransmit >> uid >> timeout >> inode;
        if (state == "0A" && inodes.count(inode)) return static_cast<int>(std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16));
    }
    return 0;
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

double appStartup(const fs::path& app, int round) {
    const auto home = freshHome(round);
    const auto start = Steady::now();
    auto child = process::ChildProcess::spawn(options(app, home));
    double took = -1;
    while (Steady::now() - start < std::chrono::seconds(60)) {
        const int port = listeningPort(child->pid());
        if (port && accepts(port)) {
            took = std::chrono::duration<double>(Steady::now() - start).count();
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    child->terminate(10);
    fs::remove_all(home);
    return took;
}

double bareStartup(const fs::path& bare, int round) {
    const auto home = freshHome(round);
    const auto start = Steady::now();
    auto child = process::ChildProcess::spawn(options(bare, home));
    child->wait(uptimeNow() + 60);
    const double took = std::chrono::duration<double>(Steady::now() - start).count();
    fs::remove_all(home);
    return took;
}

}  // namespace

int main(int, char** argv) {
    const fs::path self = fs::canonical("/proc/self/exe");
    const fs::path bare = self.parent_path() / "helpers" / "bench_app_startup_bare";
    const fs::path app = fs::path(TANDRIL_MACOS_DIR) / "Tandril";
    (void)argv;
    double ours = 1e9, limit = 1e9;
    for (int round = 0; round < rounds; ++round) {
        limit = std::min(limit, bareStartup(bare, round));
        const double took = appStartup(app, round);
        if (took > 0) ours = std::min(ours, took);
    }
    std::printf("app-startup: ours=%.4f limit=%.4f ratio=%.3f\n", ours, limit, limit / ours);
    return 0;
}
