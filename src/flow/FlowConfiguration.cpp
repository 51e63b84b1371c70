#include "flow/FlowConfiguration.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "platform/display/DisplaySystem.h"

namespace tandril::flow {

std::string_view edgeName(Edge edge) {
    switch (edge) {
        case Edge::left: return "left";
        case Edge::right: return "right";
        case Edge::top: return "top";
        case Edge::bottom: return "bottom";
    }
    return "right";
}

std::optional<Edge> edgeNamed(std::string_view name) {
    for (Edge edge : {Edge::left, Edge::right, Edge::top, Edge::bottom})
        if (edgeName(edge) == name) return edge;
    return std::nullopt;
}

namespace {

// A whole decimal floating-point text, nothing before or after it.
std::optional<double> decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    const char* first = text.data();
    if (*first == '+') ++first;  // strtod accepts a plus sign; from_chars does not
    auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::uint32_t> unsigned32(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool displayIsActive(display::DisplaySystem* displays, std::uint32_t id) {
    return displays && displays->active(id);
}

}  // namespace

std::optional<Configuration> parseArguments(const std::vector<std::string>& arguments,
                                            display::DisplaySystem* displays) {
    if (arguments.size() == 1 && arguments[0] == "--self-test") return std::nullopt;

    Configuration config;
    config.displayID = displays ? displays->mainDisplay() : 0;
    std::optional<Edge> edge;
    bool shared = false, composition = false, clipboard = false, copySelection = false, sensitive = false,
         deviceEdges = false, scrollPoints = false, typingContinues = false;
    const std::array<std::pair<std::string_view, bool*>, 8> switches{{
        {"--shared-arrangement", &shared},
        {"--composition", &composition},
        {"--clipboard", &clipboard},
        {"--copy-selection", &copySelection},
        {"--sensitive-fields", &sensitive},
        {"--device-edges", &deviceEdges},
        {"--scroll-points", &scrollPoints},
        {"--typing-continues", &typingContinues},
    }};

    std::size_t index = 0;
    while (index < arguments.size()) {
        const std::string& argument = arguments[index];
        const bool hasValue = index + 1 < arguments.size();
        auto flag = std::find_if(switches.begin(), switches.end(), [&](const auto& s) { return s.first == argument; });
        if (flag != switches.end()) {
            if (*flag->second) throw FlowError("Duplicate " + argument);
            *flag->second = true;
            index += 1;
        } else if (argument == "--qa-input-source") {
            if (!hasValue || config.qaInputSource) throw FlowError("--qa-input-source requires one ID");
            config.qaInputSource = arguments[index + 1];
            index += 2;
        } else if (argument == "--edge") {
            auto named = hasValue ? edgeNamed(arguments[index + 1]) : std::nullopt;
            if (!named) throw FlowError("--edge requires left, right, top, or bottom");
            edge = named;
            index += 2;
        } else if (argument == "--segment") {
            if (!hasValue) throw FlowError("--segment requires START:END");
            std::vector<std::string_view> pieces;
            std::string_view rest = arguments[index + 1];
            while (true) {
                const auto colon = rest.find(':');
                const auto piece = rest.substr(0, colon);
                if (!piece.empty()) pieces.push_back(piece);
                if (colon == std::string_view::npos) break;
                rest.remove_prefix(colon + 1);
            }
            std::optional<double> start, end;
            if (pieces.size() == 2) {
                start = decimal(pieces[0]);
                end = decimal(pieces[1]);
            }
            if (!start || !end || !(*start >= 0) || !(*start < *end) || !(*end <= 1))
                throw FlowError("--segment must be fractions START:END with 0 \u2264 START < END \u2264 1");
            config.segmentStart = *start;
            config.segmentEnd = *end;
            index += 2;
        } else if (argument == "--display") {
            auto id = hasValue ? unsigned32(arguments[index + 1]) : std::nullopt;
            if (!id || !displayIsActive(displays, *id)) throw FlowError("--display requires an active CGDisplayID");
            config.displayID = *id;
            index += 2;
        } else {
            throw FlowError("Unknown argument " + argument);
        }
    }

    auto listed = [&](std::string_view option) {
        return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
    };
    if (shared) {
        if (edge || listed("--segment") || listed("--display"))
            throw FlowError("Shared arrangement cannot be combined with manual geometry");
        Configuration result;
        result.displayID = displays ? displays->mainDisplay() : 0;
        result.edge = Edge::right;
        result.sharedArrangement = true;
        result.composition = composition;
        result.qaInputSource = config.qaInputSource;
        result.clipboard = clipboard;
        result.copySelection = copySelection && clipboard;
        result.sensitiveFields = sensitive;
        result.deviceEdges = deviceEdges;
        result.scrollPoints = scrollPoints;
        result.typingContinues = typingContinues;
        return result;
    }
    if (composition || clipboard || copySelection || sensitive || deviceEdges || scrollPoints || typingContinues)
        throw FlowError("--composition/--clipboard/--copy-selection require --shared-arrangement");
    if (!edge) throw FlowError("Missing --shared-arrangement or --edge");
    config.edge = *edge;
    config.qaInputSource.reset();  // fixed geometry takes no QA input source
    std::optional<Configuration> parsed(std::in_place);
    std::swap(*parsed, config);
    return parsed;
}

std::vector<std::string> usageLines() {
    return {
        "Usage: flow/.build/glide-agent --edge left|right|top|bottom [--segment START:END] [--display ID]",
        "       flow/.build/glide-agent --secret-stdin [--transfer-secret] --shared-arrangement [--composition] "
        "[--device-edges] [--scroll-points] [--typing-continues]",
        "       (--transfer-secret: stdin carries 64 bytes, the session secret then the launch's pointer-transfer secret)",
        "       flow/.build/glide-agent --secret-stdin --edge ... (exactly 32 raw secret bytes, then EOF)",
        "       flow/.build/glide-agent --self-test",
    };
}

SecretIntake readSecret(int fd, bool transfer, int waitMilliseconds) {
    const std::size_t expected = transfer ? PairingSecret::length + transferSecretBytes : PairingSecret::length;
    const std::string exactLength = "Secure Duzu secret must be exactly " + std::to_string(expected) + " raw bytes";
    // Room for one surplus byte; the buffer never grows, so no unwiped copy is ever left behind.
    crypto::SecretBytes buffer;
    buffer.resize(expected + 1);
    std::size_t have = 0;
    while (true) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, waitMilliseconds) <= 0) throw FlowError("Timed out waiting for secure Duzu secret on stdin");
        const ssize_t got = ::read(fd, buffer.mutableView().data() + have, expected + 1 - have);
        if (got < 0) throw FlowError("Could not read secure Duzu secret from stdin");
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
        if (have > expected) throw FlowError(exactLength);
    }
    if (transfer && have != expected) throw FlowError(exactLength);
    // Fewer than 32 bytes without a transfer secret: the pairing secret refuses the length itself.
    PairingSecret secret(buffer.view().first(std::min<std::size_t>(have, PairingSecret::length)));
    SecretIntake intake{std::move(secret), std::nullopt};
    if (transfer) {
        const ByteView tail = buffer.view().subspan(PairingSecret::length, transferSecretBytes);
        if (std::all_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b == 0; }))
            throw FlowError("Duzu transfer secret must be 32 random bytes");
        intake.transfer.emplace(tail);
    }
    return intake;
}

std::uint16_t flowListenerPort(const std::optional<std::string>& value) {
    if (!value) return 47689;
    const std::string& text = *value;
    const FlowError refused("CORVANE_PORT must be 0 or 1024\u202665535");
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw refused;
    const auto digits = text.find_first_not_of('0');
    if (digits == std::string::npos) return 0;
    if (text.size() - digits > 5) throw refused;
    const unsigned long port = std::stoul(text.substr(digits));
    if (port < 1024 || port > 65535) throw refused;
    return static_cast<std::uint16_t>(port);
}

std::optional<FlowRoutePolicy> routePolicyFromEnvironment(const std::optional<std::string>& value) {
    if (!value) return FlowRoutePolicy::automatic;
    if (*value == "auto") return FlowRoutePolicy::automatic;
    if (*value == "wifi") return FlowRoutePolicy::wifi;
    if (*value == "cable") return FlowRoutePolicy::cable;
    return std::nullopt;
}

std::optional<bool> flowEndpointIsLoopback(const FlowEndpoint& endpoint) {
    std::array<std::uint8_t, 16> address{};
    if (::inet_pton(AF_INET, endpoint.host.c_str(), address.data()) == 1) return address[0] == 127;
    if (::inet_pton(AF_INET6, endpoint.host.c_str(), address.data()) == 1) {
        const bool loopback = std::all_of(address.begin(), address.begin() + 15, [](std::uint8_t b) { return b == 0; }) &&
                              address[15] == 1;
        const bool mapped = std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
                            address[10] == 0xFF && address[11] == 0xFF;
        return loopback || (mapped && address[12] == 127);
    }
    return std::nullopt;
}

bool routePolicyAllows(FlowRoutePolicy policy, const FlowEndpoint& endpoint) {
    const auto loopback = flowEndpointIsLoopback(endpoint);
    if (!loopback) return false;
    switch (policy) {
        case FlowRoutePolicy::automatic: return true;
        case FlowRoutePolicy::cable: return *loopback;
        case FlowRoutePolicy::wifi: return !*loopback;
    }
    return false;
}

std::string_view flowRoute(const FlowEndpoint& endpoint) {
    return flowEndpointIsLoopback(endpoint).value_or(false) ? "cable" : "wifi";
}

std::string fractionText(double value) {
    std::array<char, 64> text{};
    auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
    std::string result(text.data(), error == std::errc() ? end : text.data());
    if (result.find_first_of(".eEn") == std::string::npos) result += ".0";
    return result;
}

}  // namespace tandril::flow
