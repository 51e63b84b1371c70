#include "reachability/MacNetworks.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace tandril::MacNetworks {
namespace {

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find(separator, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

bool canonicalNumber(const std::string& piece, unsigned maximum) {
    if (piece.empty() || piece.size() > 3) return false;
    if (!std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
    if (piece.size() > 1 && piece[0] == '0') return false;
    return static_cast<unsigned>(std::stoul(piece)) <= maximum;
}

}  // namespace

std::vector<Entry> systemEntries() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    std::vector<Entry> entries;
    for (auto* item = list; item; item = item->ifa_next) {
        Entry entry;
        entry.interface = item->ifa_name ? item->ifa_name : "";
        entry.up = (item->ifa_flags & IFF_UP) != 0;
        entry.running = (item->ifa_flags & IFF_RUNNING) != 0;
        entry.loopback = (item->ifa_flags & IFF_LOOPBACK) != 0;
        entry.pointToPoint = (item->ifa_flags & IFF_POINTOPOINT) != 0;
        entry.ipv4 = item->ifa_addr && item->ifa_addr->sa_family == AF_INET;
        if (entry.ipv4) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
            if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) entry.address = text;
            if (item->ifa_netmask && item->ifa_netmask->sa_family == AF_INET) {
                const auto* mask = reinterpret_cast<const sockaddr_in*>(item->ifa_netmask);
                entry.prefixLength = static_cast<unsigned>(std::popcount(static_cast<std::uint32_t>(mask->sin_addr.s_addr)));
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<std::string> select(const std::vector<Entry>& entries) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& entry : entries) {
        if (!entry.up || !entry.running || entry.loopback || entry.pointToPoint || !entry.ipv4 || !entry.prefixLength) continue;
        if (entry.address.empty() || entry.address.rfind("169.254.", 0) == 0) continue;
        pairs.emplace_back(entry.interface, entry.address + "/" + std::to_string(*entry.prefixLength));
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> texts;
    for (const auto& [name, text] : pairs) {
        if (std::find(texts.begin(), texts.end(), text) != texts.end()) continue;
        texts.push_back(text);
        if (texts.size() == maximum) break;
    }
    return texts;
}

std::vector<std::string> current() { return select(systemEntries()); }

bool isValid(const std::string& text) {
    const auto halves = split(text, '/');
    if (halves.size() != 2 || !canonicalNumber(halves[1], 32)) return false;
    const auto parts = split(halves[0], '.');
    if (parts.size() != 4) return false;
    return std::all_of(parts.begin(), parts.end(), [](const auto& p) { return canonicalNumber(p, 255); });
}

}  // namespace tandril::MacNetworks
