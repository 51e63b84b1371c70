#include "reachability/NetBirdRoute.h"

#include <algorithm>
#include <memory>

#include "platform/common/Identifiers.h"
#include "platform/dispatch/SerialQueue.h"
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

// The one queue the tool runs on, so a status read never blocks its caller.
SerialQueue& toolQueue() {
    static SerialQueue queue(identifiers::developer(".netbird-route"));
    return queue;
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
    const auto run = process::run(options, maximumOutput, limit, killGrace);
    if (run.outcome != process::RunResult::Outcome::finished || !run.exit || !run.exit->success()) return std::nullopt;
    try {
        const auto document = nlohmann::json::parse(run.output);
        if (!document.is_object()) return std::nullopt;
        return advertisableHost(document);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::future<std::optional<std::string>> localHost(std::string tool, Seconds limit) {
    auto promise = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = promise->get_future();
    toolQueue().async([promise, tool = std::move(tool), limit] { promise->set_value(localHostNow(tool, limit)); });
    return result;
}

}  // namespace tandril::NetBirdRoute
