#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/sessions/ModeSwitcherDelegate.h"
#include "app/sessions/OneSessionPolicy.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// Serialises mode requests per device: stop-then-start, queueing, hand-over between the cable
// and Wi-Fi, continuation over Wi-Fi after cable loss, cancelling. Acts on the world only through
// its delegate, and changes its own state before it calls it (the delegate may call back in).
// Main queue only.
class ModeSwitcher : public std::enable_shared_from_this<ModeSwitcher> {
public:
    using Owner = ModeSwitcherOwner;
    using Reply = std::function<void(SessionCause)>;  // empty: nobody to answer
    enum class Step { start, stopThenStart, queued, alreadyRunning, handOver };

    // The only way to make one: probe completions hold the switcher weakly. The delegate outlives
    // the switcher's use.
    static std::shared_ptr<ModeSwitcher> create(ModeSwitcherDelegate& delegate);

    Step ask(const std::string& route, int mode, const std::string& source = "menu", Reply reply = nullptr);
    void exited(const std::string& route, const std::string& owner, bool requestedStop);
    bool cableLost(const std::string& route, int mode, SessionCause cause, bool requestedStop,
                   const std::optional<std::string>& wifi, std::function<void(SessionCause)> release);
    void cancel(const std::string& route);
    void handOverSettled(const std::string& route) { handOverStarts_.erase(route); }
    std::vector<std::string> routes() const { return pending_.routes(); }
    bool contains(const std::string& route) const { return pending_.contains(route); }
    static std::string routeKind(const std::string& route);
    static bool androidStatusEndsRoute(const std::string& status, bool stopRequested, bool phoneAskedMove = false);
    bool phoneAskedHandOver(const std::string& from) const;
    std::optional<std::pair<std::string, Owner>> otherRouteOwner(const std::string& route) const;

private:
    struct Waiter {
        bool android = false;
        Reply reply;
        bool afterAnyExit = false;
        std::optional<std::string> target;
    };

    explicit ModeSwitcher(ModeSwitcherDelegate& delegate) : delegate_(delegate) {}
    bool begin(const std::string& route, int mode, bool android, Reply reply);
    void cancelPending(const std::string& key);
    void log(const std::string& line) const { delegate_.record(line); }
    std::string name(int mode) const { return delegate_.modeName(mode); }

    ModeSwitcherDelegate& delegate_;
    ExplicitModeSwitchPolicy pending_;
    std::map<std::string, Waiter> waiters_;
    std::set<std::string> handOverStarts_;
};

}  // namespace tandril
