#include "pairing/RefusedDeviceNotice.h"

#include <algorithm>

namespace tandril {

void RefusedDeviceNotice::note(const std::string& fingerprint, Date at) {
    attempts[fingerprint] = at;
    while (attempts.size() > capacity) {
        const auto earliest = std::min_element(attempts.begin(), attempts.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
        attempts.erase(earliest);
    }
}

void RefusedDeviceNotice::forget(const std::set<std::string>& known) {
    std::erase_if(attempts, [&](const auto& entry) { return known.count(entry.first) > 0; });
}

bool RefusedDeviceNotice::visible(Date now) const {
    return std::any_of(attempts.begin(), attempts.end(), [&](const auto& entry) {
        return now - entry.second < window && entry.second <= now + std::chrono::seconds(1);
    });
}

}  // namespace tandril
