#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "flow/FlowNotices.h"
#include "platform/common/Identifiers.h"
#include "platform/crypto/Crypto.h"
#include "secure-frame/PairingSecret.h"

namespace tandril::display {
class DisplaySystem;
}

// The Duzu helper's command line, secret intake and environment: what the entry point settles
// before the session host starts.
namespace tandril::flow {

// The helper's own error; what() is the whole message.
class FlowError : public std::runtime_error {
public:
    explicit FlowError(const std::string& message) : std::runtime_error(message) {}
};

// A side of a display.
enum class Edge { left, right, top, bottom };
std::string_view edgeName(Edge edge);
std::optional<Edge> edgeNamed(std::string_view name);

struct Configuration {
    std::uint32_t displayID = 0;
    Edge edge = Edge::right;
    double segmentStart = 0;
    double segmentEnd = 1;
    bool sharedArrangement = false;
    bool composition = false;
    std::optional<std::string> qaInputSource;
    bool clipboard = false;
    bool copySelection = false;
    bool sensitiveFields = false;
    bool deviceEdges = false;
    bool scrollPoints = false;
    bool typingContinues = false;
};

// Process-wide names: the shared arrangement suite (the notices between helpers are in FlowNotices.h).
inline std::string flowArrangementSuite() { return identifiers::appIdentifier() + ".extend"; }

// `arguments` without the program name and without --secret-stdin and --transfer-secret. None only
// for exactly {"--self-test"}. `displays` answers the main display and which displays are active;
// without one the main display is 0 and no --display is accepted. Throws FlowError.
std::optional<Configuration> parseArguments(const std::vector<std::string>& arguments,
                                            display::DisplaySystem* displays);

// The five usage lines.
std::vector<std::string> usageLines();

struct SecretIntake {
    PairingSecret secret;
    std::optional<crypto::SecretBytes> transfer;
};
inline constexpr std::size_t transferSecretBytes = 32;
// Reads the pairing secret (and with `transfer` the pointer-transfer secret after it) from `fd`:
// each wait for input is at most `waitSeconds`; a surplus byte is refused as soon as it arrives.
// The intake buffer is wiped on every way out. Throws FlowError or SecureProtocolError.
SecretIntake readSecret(int fd, bool transfer, int waitMilliseconds = 5000);

// CORVANE_PORT (none when unset): 47689 by default, 0 for any free port. Throws FlowError.
std::uint16_t flowListenerPort(const std::optional<std::string>& value);

enum class FlowRoutePolicy { automatic, wifi, cable };
// CORVANE_ROUTE_POLICY (none when unset); none for a value that is not a policy.
std::optional<FlowRoutePolicy> routePolicyFromEnvironment(const std::optional<std::string>& value);

// A peer as the network layer names it: a numeric address, or a host name.
struct FlowEndpoint {
    std::string host;
    std::uint16_t port = 0;
};
// True or false for a numeric IPv4 or IPv6 address; none for a name or anything else.
std::optional<bool> flowEndpointIsLoopback(const FlowEndpoint& endpoint);
bool routePolicyAllows(FlowRoutePolicy policy, const FlowEndpoint& endpoint);
// "cable" for a loopback peer (the cable reaches us through a local tunnel), else "wifi".
std::string_view flowRoute(const FlowEndpoint& endpoint);

// Shortest decimal text that reads back as the same value, always with a fractional part.
std::string fractionText(double value);

}  // namespace tandril::flow
