#pragma once
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/updates/UpdateState.h"

namespace tandril {

// The pure rules of the update center: install timing, the reminder, the pending-install record,
// failure sentences, release notes as plain text and the two notices.
struct UpdatePolicy {
    struct Wait {
        std::string blocker;
        bool operator==(const Wait&) const = default;
    };
    struct Now {
        bool operator==(const Now&) const = default;
    };
    using Install = std::variant<Wait, Now>;

    static constexpr double readyNotificationDelay = 86400;

    struct PendingInstall {
        std::string fromVersion;
        std::string fromBuild;
        std::string toVersion;
        std::string toBuild;
        std::string notes;
        bool operator==(const PendingInstall&) const = default;

        std::string json() const;
        // Nothing unless all five members are present as strings.
        static std::optional<PendingInstall> fromJson(const std::string& text);
    };

    struct Notice {
        std::string title;
        std::string body;
    };

    static Install install(const std::optional<std::string>& blocker);
    static bool shouldNotifyReady(std::optional<Date> waitingSince, Date now, const std::optional<std::string>& blocker,
                                  bool alreadyNotified);
    static std::optional<PendingInstall> installed(const std::optional<PendingInstall>& record,
                                                   const std::string& currentBuild);
    // The record of an install that this build began and that did not take: it still runs the
    // build the record came from, not the one it went to.
    static bool installFailed(const std::optional<PendingInstall>& record, const std::string& currentBuild);
    // What a failure says; a build without an update feed or key says so, as its neighbours do.
    static constexpr const char* unavailable = "Updates aren’t available in this build.";
    static std::string message(const std::string& domain, long long code);
    static std::string plainNotes(const std::optional<std::string>& notes, const std::optional<std::string>& format);
    static Notice installedNotification(const std::string& version, const std::string& notes);
    static std::string headline(const std::string& notes);
    static Notice readyNotification(const std::string& version, const std::string& waitingFor);
};

// The URL-loading error domain: every failure in it reads as a failed check.
inline constexpr const char* urlErrorDomain = "NSURLErrorDomain";

}  // namespace tandril
