#pragma once
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "platform/common/Bytes.h"
#include "platform/crypto/Uuid.h"

namespace tandril {

// One device's notification preferences. A new record mirrors nothing and stands in chosen-apps
// mode with no chosen apps. The set bounds and package checks are enforced where entries are added
// and where a stored record is restored, not here.
struct NotificationPreferences {
    bool enabled = false;
    bool previews = false;
    std::set<std::string> blockedApps;
    bool onlyChosen = true;
    std::set<std::string> allowedApps;
    bool conversations = true;

    // Whether notifications of this package are forwarded under the current mode.
    bool allows(const std::string& package) const;

    // The stored JSON form: all six keys, always.
    Bytes encoded() const;
    // Refuses (nothing) when "enabled", "previews" or "blockedApps" is missing or null, or any of the
    // six keys holds the wrong JSON type.
    static std::optional<NotificationPreferences> decode(ByteView bytes);

    bool operator==(const NotificationPreferences&) const = default;
};

// One app of the phone's app list.
struct InstalledApp {
    std::string package;
    std::string label;
    const std::string& id() const { return package; }
    bool operator==(const InstalledApp&) const = default;
};

// One Android notification as the phone last sent it. Texts were cleaned and bounded by the reader.
struct MirroredNotification {
    std::string key;
    Uuid revision;
    std::string package;
    std::string app;
    std::string title;
    std::string body;
    bool snapshot = false;
    std::optional<Uuid> replyToken;
    std::optional<Uuid> dismissToken;
    double receivedAt = 0;
    std::string sender;
    std::string conversation;
    std::int64_t postedAt = 0;
    std::optional<Bytes> iconPNG;
    std::optional<Bytes> avatarPNG;
    bool sound = false;
    std::int64_t pictureTotal = 0;
    std::optional<std::string> code;

    bool operator==(const MirroredNotification&) const = default;
};

// Whether a notification gets a card and whether it sounds, given the Mac's Focus state.
struct NotificationSoundPolicy {
    enum class Focus { off, on, unknown };
    static bool showsCard(Focus focus);
    static bool plays(bool phoneSound, bool macSoundsAllowed, Focus focus);
};

// The texts of a shown notification.
struct NotificationPresentation {
    std::string title;
    std::string subtitle;
    std::string body;

    // The app name, then " · " and the cleaned device name when one is given and not empty.
    static std::string attribution(const std::string& app, const std::optional<std::string>& device);
    static NotificationPresentation make(const MirroredNotification& notification,
                                         const std::optional<std::string>& device, bool previews);

    bool operator==(const NotificationPresentation&) const = default;
};

}  // namespace tandril
