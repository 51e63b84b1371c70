#include "secure-frame/AdmissionBudget.h"

#include <algorithm>

namespace tandril {

double AdmissionBudget::level(const Bucket& bucket, double rate, double burst, Seconds now) {
    return std::min(burst, bucket.tokens + std::max(0.0, now - bucket.at) * rate);
}

void AdmissionBudget::take(Bucket& bucket, double rate, double burst, Seconds now) {
    bucket.tokens = level(bucket, rate, burst, now) - 1;
    bucket.at = now;
}

bool AdmissionBudget::sourceAffords(const AdmissionSource& source, Seconds now) const {
    const auto it = sources_.find(source);
    if (it == sources_.end()) return rules_.perSourceBurst >= 1;
    return level(it->second, rules_.perSourceRate, rules_.perSourceBurst, now) >= 1;
}

bool AdmissionBudget::totalAffords(Seconds now, bool trusted) const {
    return trusted ? level(trusted_, rules_.trustedRate, rules_.trustedBurst, now) >= 1
                   : level(total_, rules_.totalRate, rules_.totalBurst, now) >= 1;
}

Seconds AdmissionBudget::totalNext(Seconds now, bool trusted) const {
    const double rate = trusted ? rules_.trustedRate : rules_.totalRate;
    const double have = trusted ? level(trusted_, rate, rules_.trustedBurst, now) : level(total_, rate, rules_.totalBurst, now);
    if (have >= 1 || rate <= 0) return now;
    return now + (1 - have) / rate;
}

Seconds AdmissionBudget::sourceNext(const AdmissionSource& source, Seconds now) const {
    const auto it = sources_.find(source);
    if (it == sources_.end()) return rules_.perSourceBurst >= 1 ? now : -1;
    const double have = level(it->second, rules_.perSourceRate, rules_.perSourceBurst, now);
    if (have >= 1) return now;
    if (rules_.perSourceRate <= 0) return -1;
    return now + (1 - have) / rules_.perSourceRate;
}

bool AdmissionBudget::spend(const AdmissionSource& source, Seconds now, bool trusted) {
    if (!sourceAffords(source, now) || !totalAffords(now, trusted)) return false;
    auto it = sources_.find(source);
    if (it == sources_.end()) {
        if (sources_.size() >= rules_.sources && !byLastSpent_.empty()) {
            // Forget the source idle longest; it comes back with a full budget, which costs no more
            // than a new host would.
            sources_.erase(byLastSpent_.begin()->second);
            byLastSpent_.erase(byLastSpent_.begin());
        }
        it = sources_.emplace(source, Bucket{rules_.perSourceBurst, now}).first;
    } else {
        byLastSpent_.erase({it->second.spent, source});
    }
    take(it->second, rules_.perSourceRate, rules_.perSourceBurst, now);
    it->second.spent = now;
    byLastSpent_.emplace(now, source);
    if (trusted)
        take(trusted_, rules_.trustedRate, rules_.trustedBurst, now);
    else
        take(total_, rules_.totalRate, rules_.totalBurst, now);
    return true;
}

Seconds AdmissionBudget::lastSpent(const AdmissionSource& source) const {
    const auto it = sources_.find(source);
    return it == sources_.end() ? -1e300 : it->second.spent;
}

}  // namespace tandril
