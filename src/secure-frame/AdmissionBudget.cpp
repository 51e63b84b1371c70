#include "secure-frame/AdmissionBudget.h"

#include <algorithm>

namespace tandril {

double AdmissionBudget::level(const Bucket& bucket, double rate, double burst, Seconds now) {
    return std::min(burst, bucket.tokens + std::max(0.0, now - bucket.at) * rate);
}

bool AdmissionBudget::sourceAffords(const AdmissionSource& source, Seconds now) const {
    const auto it = sources_.find(source);
    if (it == sources_.end()) return rules_.perSourceBurst >= 1;
    return level(it->second, rules_.perSourceRate, rules_.perSourceBurst, now) >= 1;
}

bool AdmissionBudget::totalAffords(Seconds now) const {
    return level(total_, rules_.totalRate, rules_.totalBurst, now) >= 1;
}

Seconds AdmissionBudget::totalNext(Seconds now) const {
    const double have = level(total_, rules_.totalRate, rules_.totalBurst, now);
    if (have >= 1 || rules_.totalRate <= 0) return now;
    return now + (1 - have) / rules_.totalRate;
}

Seconds AdmissionBudget::sourceNext(const AdmissionSource& source, Seconds now) const {
    const auto it = sources_.find(source);
    if (it == sources_.end()) return rules_.perSourceBurst >= 1 ? now : -1;
    const double have = level(it->second, rules_.perSourceRate, rules_.perSourceBurst, now);
    if (have >= 1) return now;
    if (rules_.perSourceRate <= 0) return -1;
    return now + (1 - have) / rules_.perSourceRate;
}

bool AdmissionBudget::spend(const AdmissionSource& source, Seconds now) {
    if (!sourceAffords(source, now) || !totalAffords(now)) return false;
    auto it = sources_.find(source);
    if (it == sources_.end()) {
        if (sources_.size() >= rules_.sources) {
            // Forget the source idle longest; it comes back with a full budget, which costs no more
            // than a new host would.
            auto idle = std::min_element(sources_.begin(), sources_.end(),
                                         [](const auto& a, const auto& b) { return a.second.spent < b.second.spent; });
            sources_.erase(idle);
        }
        it = sources_.emplace(source, Bucket{rules_.perSourceBurst, now}).first;
    }
    Bucket& own = it->second;
    own.tokens = level(own, rules_.perSourceRate, rules_.perSourceBurst, now) - 1;
    own.at = now;
    own.spent = now;
    total_.tokens = level(total_, rules_.totalRate, rules_.totalBurst, now) - 1;
    total_.at = now;
    return true;
}

Seconds AdmissionBudget::lastSpent(const AdmissionSource& source) const {
    const auto it = sources_.find(source);
    return it == sources_.end() ? -1e300 : it->second.spent;
}

}  // namespace tandril
