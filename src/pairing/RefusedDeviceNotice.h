#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <string>

namespace tandril {

// Which unknown devices were refused lately, so the device menu can say so. A plain value.
struct RefusedDeviceNotice {
    using Date = std::chrono::system_clock::time_point;

    static constexpr std::chrono::seconds window{600};
    static constexpr std::size_t capacity = 8;
    static constexpr const char* sentence = "A device tried to connect";

    std::map<std::string, Date> attempts;

    RefusedDeviceNotice() = default;
    explicit RefusedDeviceNotice(std::map<std::string, Date> attempts) : attempts(std::move(attempts)) {}

    void note(const std::string& fingerprint, Date at);
    void forget(const std::set<std::string>& known);
    void clear() { attempts.clear(); }
    bool visible(Date now) const;

    bool operator==(const RefusedDeviceNotice&) const = default;
};

}  // namespace tandril
