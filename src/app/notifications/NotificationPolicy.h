#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/notifications/NotificationMessage.h"
#include "app/notifications/NotificationRecords.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

// What the presenter must do after a message.
namespace notification_effect {
struct Withdraw { std::string key; bool operator==(const Withdraw&) const = default; };
struct Deliver { MirroredNotification notification; bool operator==(const Deliver&) const = default; };
struct ReplacePassive { MirroredNotification notification; bool operator==(const ReplacePassive&) const = default; };
struct Picture { std::string key; Bytes bytes; bool operator==(const Picture&) const = default; };
struct Clear { bool operator==(const Clear&) const = default; };
struct Renew { bool operator==(const Renew&) const = default; };
}  // namespace notification_effect

using NotificationEffect = std::variant<notification_effect::Withdraw, notification_effect::Deliver,
                                        notification_effect::ReplacePassive, notification_effect::Picture,
                                        notification_effect::Clear, notification_effect::Renew>;

// The subscription state of one control channel of one phone. A plain value: the presenter applies
// the effects and sends the messages it returns. Times are uptime seconds passed in as `now`.
struct NotificationPolicy {
    struct PictureAssembly {
        Uuid revision;
        std::int64_t total = 0;
        std::map<std::int64_t, Bytes> pieces;
    };

    Uuid channel;
    NotificationPreferences preferences;
    Uuid subscription = Uuid::random();
    bool supported = false;
    bool richSupported = false;
    bool nativeSupported = false;
    std::map<std::string, PictureAssembly> pictures;
    bool openSupported = false;
    bool appWindowSupported = false;
    bool authorized = false;
    std::string state = "Waiting for a compatible Android companion";
    std::map<std::string, MirroredNotification> entries;
    std::map<std::string, std::string> apps;
    bool ready = false;
    bool baseline = false;
    bool sourceReady = false;
    std::set<Uuid> revisions;
    std::vector<double> alerts;
    std::map<Uuid, double> pending;
    std::set<std::string> delivered;
    bool conversationsSupported = false;
    bool codesSupported = false;

    NotificationPolicy(Uuid channel, NotificationPreferences preferences)
        : channel(channel), preferences(std::move(preferences)) {}

    bool isReady() const { return ready && sourceReady; }
    bool conversationsActive() const {
        return preferences.onlyChosen && preferences.conversations && conversationsSupported;
    }
    double capabilityLifetime() const;

    nlohmann::json subscribe(bool authorized, const NotificationPreferences& preferences);
    void reset();
    std::vector<NotificationEffect> receive(const NotificationMessage& message, double now);

    // Actions and open requests.
    bool isCurrent(const std::string& key, const Uuid& revision, const Uuid& subscription) const;
    bool retirePresentation(const std::string& key, const Uuid& revision, const Uuid& subscription);
    std::optional<nlohmann::json> action(const std::string& key, const Uuid& revision, const Uuid& subscription,
                                         const std::string& action, const std::optional<std::string>& explicitReply,
                                         double now);
    std::optional<nlohmann::json> open(const std::optional<std::string>& key, const std::string& package, double now);
    std::vector<std::string> expireActions(double now);

    static constexpr std::size_t maximumRevisions = 1024;
    static constexpr double alertWindow = 10;
    static constexpr std::size_t maximumAlerts = 5;
    static constexpr double requestWindow = 30;
    static constexpr std::size_t maximumPending = 16;
    static constexpr std::size_t maximumReplyBytes = 2000;

private:
    std::vector<NotificationEffect> upsert(const MirroredNotification& n, double now);
    std::vector<NotificationEffect> picture(const notification_message::Picture& p);
    void dropStalePending(double now);
};

}  // namespace tandril
