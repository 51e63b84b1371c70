#pragma once
#include <map>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "app/compatibility/AppCompatibility.h"

namespace tandril {

// The bookkeeping of the manifest exchange on control channels: the companion app advertises,
// the Mac answers each accepted advertisement with its own manifest on the same channel. Accepts
// only the peer's current channel, answers at most once a second per channel, and marks a channel
// that carries two different manifests as conflicted for the rest of its life. Plain data, used on
// the main queue.
class MacCompatibilityExchange {
public:
    static constexpr double replyInterval = 1.0;

    void connected(const std::string& fingerprint, const std::string& channelID);
    void disconnected(const std::string& fingerprint, const std::string& channelID);
    bool isConflicted(const std::string& fingerprint, const std::string& channelID) const;
    // The accepted manifest, which the caller answers; none, which it must not answer. `now` is
    // uptime seconds.
    std::optional<AppCompatibility::Manifest> receive(const nlohmann::json& message, const std::string& fingerprint,
                                                      const std::string& channelID, double now);

private:
    void forgetChannel(const std::string& channelID);

    std::map<std::string, std::string> channels_;
    std::map<std::string, AppCompatibility::Manifest> manifests_;
    std::map<std::string, double> repliedAt_;
    std::set<std::string> conflicts_;
};

}  // namespace tandril
