#include "reachability/NetBirdRoute.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "platform/process/ChildProcess.h"

namespace tandril::NetBirdRoute {
namespace {

// After SIGTERM the tool gets this long before SIGKILL, so one that ignores SIGTERM cannot hold
// the caller.
constexpr Seconds killGrace = 1.0;

bool canonicalOctet(const std::string& piece, int& value) {
    if (piece.empty() || piece.size() > 3) return false;
    if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (piece.size() > 1 && piece[0] == '0') return false;
    value = std::stoi(piece);
    return value <= 255;
}

bool connected(const nlohmann::json& status, const char* member) {
    const auto it = status.find(member);
    if (it == status.end() || !it->is_object()) return false;
    const auto flag = it->find("connected");
    return flag != it->end() && flag->is_boolean() && flag->get<bool>();
}

// Reads standard output (capped) and drains standard error until both close or the deadline.
// False when the output grew past the limit or the deadline passed first.
bool readOutput(process::ChildProcess& child, Seconds deadline, std::string& output) {
    int fds[2] = {child.outputFd(), child.errorFd()};
    char buffer[16384];
    for (;;) {
        pollfd polled[2];
        nfds_t count = 0;
        for (int fd : fds) {
            if (fd >= 0) polled[count++] = pollfd{fd, POLLIN, 0};
        }
        if (count == 0) return true;
        const Seconds left = deadline - uptimeNow();
        if (left <= 0) return false;
        const int ready = ::poll(polled, count, static_cast<int>(std::ceil(left * 1000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        for (nfds_t i = 0; i < count; ++i) {
            if (!(polled[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t got = ::read(polled[i].fd, buffer, sizeof buffer);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            const bool isOutput = polled[i].fd == fds[0];
            if (got <= 0) {
                (isOutput ? fds[0] : fds[1]) = -1;
                continue;
            }
            if (!isOutput) continue;
            output.append(buffer, static_cast<std::size_t>(got));
            if (output.size() > maximumOutput) return false;
        }
    }
}

}  // namespace

std::optional<std::string> advertisableHost(const nlohmann::json& status) {
    if (!status.is_object()) return std::nullopt;
    const auto daemon = status.find("daemonStatus");
    if (daemon == status.end() || !daemon->is_string() || daemon->get<std::string>() != "Connected") return std::nullopt;
    if (!connected(status, "management") || !connected(status, "signal")) return std::nullopt;
    const auto ip = status.find("netbirdIp");
    if (ip == status.end() || !ip->is_string()) return std::nullopt;
    const auto text = ip->get<std::string>();
    std::string host;
    {
        std::size_t start = 0;
        while (start < text.size() && host.empty()) {
            const auto slash = text.find('/', start);
            host = text.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    if (host.empty()) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 4) return std::nullopt;
    int octets[4];
    for (int i = 0; i < 4; ++i) {
        if (!canonicalOctet(parts[i], octets[i])) return std::nullopt;
    }
    if (octets[0] != 100 || octets[1] < 64 || octets[1] > 127) return std::nullopt;
    return host;
}

std::optional<std::string> localHostNow(const std::string& tool, Seconds limit) {
    process::SpawnOptions options;
    options.executable = tool;
    options.arguments = {"status", "--json"};
    // The tool reads nothing; its diagnostics are read and discarded.
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    std::unique_ptr<process::ChildProcess> child;
    try {
        child = process::ChildProcess::spawn(options);
    } catch (...) {
        return std::nullopt;
    }
    if (!child) return std::nullopt;
    const Seconds deadline = uptimeNow() + limit;
    std::string output;
    const bool complete = readOutput(*child, deadline, output);
    std::optional<process::ExitStatus> exit;
    if (complete) exit = child->wait(deadline);
    if (!exit) {
        child->sendSignal(SIGTERM);
        exit = child->wait(uptimeNow() + killGrace);
        if (!exit) {
            child->sendSignal(SIGKILL);
            exit = child->wait(uptimeNow() + killGrace);
        }
        return std::nullopt;
    }
    if (!complete || !exit->success() || output.size() > maximumOutput) return std::nullopt;
    try {
        const auto document = nlohmann::json::parse(output);
        if (!document.is_object()) return std::nullopt;
        return advertisableHost(document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::future<std::optional<std::string>> localHost(std::string tool, Seconds limit) {
    return std::async(std::launch::async, [tool = std::move(tool), limit] { return localHostNow(tool, limit); });
}

}  // namespace tandril::NetBirdRoute
