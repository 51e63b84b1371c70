#include "app/sessions/OneSessionPolicy.h"

namespace tandril {

OneSessionPolicy::Decision OneSessionPolicy::decide(int mode, bool android, const std::optional<ModeSwitcherOwner>& here,
                                                    const std::optional<ModeSwitcherOwner>& other, bool askedOnCable,
                                                    bool otherOnCable) {
    if (!other) return Decision::thisRoute;
    if (here) return Decision::stopOtherFirst;
    if (other->stopping) return Decision::handOver;
    if (!android) return Decision::handOver;
    if (askedOnCable && !otherOnCable) return Decision::handOver;
    if (other->mode == mode) return Decision::alreadyRunning;
    return Decision::switchOther;
}

std::vector<std::string> ExplicitModeSwitchPolicy::routes() const {
    std::vector<std::string> out;
    for (const auto& [route, request] : requests_) out.push_back(route);
    return out;
}

std::optional<int> ExplicitModeSwitchPolicy::mode(const std::string& route, const std::string& owner) const {
    const auto it = requests_.find(route);
    if (it == requests_.end() || it->second.owner != owner) return std::nullopt;
    return it->second.mode;
}

void ExplicitModeSwitchPolicy::request(const std::string& route, const std::string& owner, int mode) {
    requests_.insert_or_assign(route, Request{owner, mode});
}

std::optional<int> ExplicitModeSwitchPolicy::finished(const std::string& route, const std::string& owner,
                                                      bool requestedStop, bool available) {
    const auto it = requests_.find(route);
    if (it == requests_.end() || it->second.owner != owner) return std::nullopt;
    const int mode = it->second.mode;
    requests_.erase(it);
    if (requestedStop && available) return mode;
    return std::nullopt;
}

}  // namespace tandril
