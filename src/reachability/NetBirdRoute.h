#pragma once
#include <future>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/dispatch/Clock.h"

namespace tandril {

// The Mac's NetBird VPN address, read from the client's JSON status, when the client is fully
// connected and the address lies in 100.64.0.0/10.
namespace NetBirdRoute {

inline constexpr const char* executable = "/usr/local/bin/netbird";
inline constexpr std::size_t maximumOutput = 1'048'576;
inline constexpr Seconds timeout = 5.0;

// Runs the tool (on a serial queue of its own) and yields the address or none; never fails otherwise.
// `tool` and `limit` exist for tests.
std::future<std::optional<std::string>> localHost(std::string tool = executable, Seconds limit = timeout);
// The same, blocking the calling thread; never call it on the main queue.
std::optional<std::string> localHostNow(const std::string& tool = executable, Seconds limit = timeout);
std::optional<std::string> advertisableHost(const nlohmann::json& status);

}  // namespace NetBirdRoute
}  // namespace tandril
