#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tandril {

// What runs on one route (ModeSwitcher::Owner).
struct ModeSwitcherOwner {
    std::string id;
    int mode = 0;
    bool stopping = false;
    bool operator==(const ModeSwitcherOwner&) const = default;
};

// What a mode request does about the device's other route.
namespace OneSessionPolicy {

enum class Decision { thisRoute, alreadyRunning, switchOther, handOver, stopOtherFirst };

Decision decide(int mode, bool android, const std::optional<ModeSwitcherOwner>& here, const std::optional<ModeSwitcherOwner>& other,
                bool askedOnCable = false, bool otherOnCable = false);

}  // namespace OneSessionPolicy

// Explicit switches that wait for a running session to end, keyed by the route whose session
// must end first.
class ExplicitModeSwitchPolicy {
public:
    std::vector<std::string> routes() const;
    bool contains(const std::string& route) const { return requests_.contains(route); }
    std::optional<int> mode(const std::string& route, const std::string& owner) const;
    void request(const std::string& route, const std::string& owner, int mode);
    void cancel(const std::string& route) { requests_.erase(route); }
    std::optional<int> finished(const std::string& route, const std::string& owner, bool requestedStop, bool available);

private:
    struct Request {
        std::string owner;
        int mode;
    };
    std::map<std::string, Request> requests_;
};

}  // namespace tandril
