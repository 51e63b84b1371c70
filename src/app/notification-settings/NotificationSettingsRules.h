#pragma once
// The pure rules of the notification settings views: the app-choice summary and notes, whether a
// typed package may be blocked, the rows of a device's app list, the devices of the setup page and
// the decoding of a phone's app icon. No widgets, no state.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

#include "app/notifications/NativeNotifications.h"
#include "app/notifications/NotificationRecords.h"
#include "platform/common/Bytes.h"

namespace tandril::notification_settings {

using Device = NativeNotifications::Device;

// The most blocked packages a device may hold; the presenter refuses more as well.
inline constexpr std::size_t maximumBlocked = 128;
// The decoded size an app icon may take before it is refused.
inline constexpr int iconAllocationMegabytes = 4;

// The one-line summary of a device's app choice, shown on the app list button.
std::string appSummary(const NotificationPreferences& preferences);
// The note under the previews switch and the note under the app choice.
std::string previewsNote(bool previews);
std::string appChoiceNote(const NotificationPreferences& preferences);
// Whether the device's status says the phone lacks notification access (case-sensitive).
bool needsAndroidAccess(const std::string& status);
// Whether "Block" may add `package` (as typed, untrimmed) to the blocked list.
bool canBlock(const std::string& package, const NotificationPreferences& preferences);

// The apps the list shows for a device snapshot and a search text: the phone's list first (first
// label of a repeated package wins), then the apps the presenter knows, then chosen or blocked
// packages under their own name; filtered by label or else package, case-insensitively; allowed
// apps first, then by label in the numeric, case-insensitive order of file browsers.
std::vector<InstalledApp> appListRows(const Device& device, const QString& search);
// The text shown in place of rows when there are none.
std::string emptyListText(const Device& device);
// The search with spaces and tabs trimmed from both ends (line breaks stay).
QString trimmedSearch(const QString& search);

// The devices the setup page groups: all, or only `selected` (an unknown id gives none), by name
// in the numeric, case-insensitive order.
std::vector<Device> setupDevices(const std::map<std::string, Device>& devices,
                                 const std::optional<std::string>& selected);

// An app icon decoded from the phone's bytes (PNG or JPEG only, within the allocation limit); a
// null image for anything else, and the view draws the letter tile.
QImage appIcon(const Bytes& data);
// The letter of the tile: the label's first character, upper-cased; empty for an empty label.
QString tileLetter(const std::string& label);

}  // namespace tandril::notification_settings
