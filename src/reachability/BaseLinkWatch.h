#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/net/PathMonitor.h"

namespace tandril {

enum class BaseLinkTrigger { networkChange, displayWake };

namespace BaseLinkTriggers {
std::string rawValue(BaseLinkTrigger trigger);
std::optional<BaseLinkTrigger> fromRaw(const std::string& raw);
}  // namespace BaseLinkTriggers

// When a network change or a display wake should announce the Mac on the local network again.
namespace BaseLinkPolicy {

inline constexpr Seconds minimumInterval = 5.0;
inline constexpr Seconds settle = 1.5;

struct PathSnapshot {
    bool satisfied = false;
    std::vector<std::string> interfaces;
    std::vector<std::string> gateways;
    bool operator==(const PathSnapshot&) const = default;
};

bool isChange(const std::optional<PathSnapshot>& previous, const PathSnapshot& next);
bool republish(BaseLinkTrigger trigger, bool listening, bool sleeping, int paired, int linked, std::optional<Seconds> sinceLast);

}  // namespace BaseLinkPolicy

// Follows the network path and tells its owner once the path has really changed and settled.
// Main queue only; times are on the main queue's (monotonic) clock.
class BaseLinkWatch : public std::enable_shared_from_this<BaseLinkWatch> {
public:
    explicit BaseLinkWatch(Queue& main = MainQueue::shared());
    ~BaseLinkWatch();
    BaseLinkWatch(const BaseLinkWatch&) = delete;
    BaseLinkWatch& operator=(const BaseLinkWatch&) = delete;

    std::function<void()> onChange;

    // Throws net::NetError when the path cannot be watched. Requires ownership by a shared_ptr.
    void start();
    void stop();
    void republished(std::optional<Seconds> at = std::nullopt);
    std::optional<Seconds> sinceLast(std::optional<Seconds> at = std::nullopt) const;

    // Where every snapshot from the monitor arrives (on the main queue).
    void update(const BaseLinkPolicy::PathSnapshot& snapshot);
    const std::optional<BaseLinkPolicy::PathSnapshot>& last() const { return last_; }

private:
    Queue& main_;
    std::unique_ptr<net::PathMonitor> monitor_;
    std::unique_ptr<SerialQueue> pathQueue_;
    std::optional<BaseLinkPolicy::PathSnapshot> last_;
    Deadline pending_;
    std::optional<Seconds> lastRepublish_;
};

}  // namespace tandril
