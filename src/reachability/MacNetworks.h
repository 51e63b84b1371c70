#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tandril {

// The Mac's IPv4 networks offered in the pairing code.
namespace MacNetworks {

inline constexpr std::size_t maximum = 4;

// One interface address as the system lists it.
struct Entry {
    std::string interface;
    bool up = false;
    bool running = false;
    bool loopback = false;
    bool pointToPoint = false;
    bool ipv4 = false;
    std::string address;                 // dotted decimal
    std::optional<unsigned> prefixLength;  // ones in the netmask; absent without a netmask
};

// The system's interface addresses (empty when they cannot be read).
std::vector<Entry> systemEntries();
// The texts to offer from `entries`: usable IPv4 addresses as "address/prefix", ordered by
// interface name, each once, at most `maximum`.
std::vector<std::string> select(const std::vector<Entry>& entries);
std::vector<std::string> current();
bool isValid(const std::string& text);

}  // namespace MacNetworks
}  // namespace tandril
