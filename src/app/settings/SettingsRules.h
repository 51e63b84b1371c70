#pragma once
// The settings window's rules: which page a caller's pane code opens, the page actually shown
// for the listed devices, page titles, the window height for a page's content height, and
// stepping through the sidebar with the arrow keys. Pure, main thread only where it moves the
// navigation state.

#include <optional>
#include <string>
#include <vector>

#include <QString>

#include "app/roster/AndroidModelCatalog.h"
#include "app/settings/SettingsNavigation.h"

namespace tandril {

// A device as the settings window lists it.
struct SettingsDevice {
    std::string id;
    std::string name;
    AndroidDeviceKind kind = AndroidDeviceKind::phone;
    bool operator==(const SettingsDevice&) const = default;
};

struct SettingsRules {
    static constexpr double width = 920;
    static constexpr double minimumHeight = 420;
    static constexpr double maximumHeight = 740;
    static constexpr double titleBarHeight = 54;

    // Pane codes callers pass: 0 general, 1 permissions on one permission's side, 2 permissions on
    // the devices, 3 arrangement, 4 software update; anything else general.
    // A listed device id wins over the pane code; an unlisted one is ignored.
    static void navigate(SettingsNavigator& navigator, PermissionFocus& focus, const std::vector<SettingsDevice>& devices,
                         int pane, std::optional<PermissionID> permission, const std::optional<std::string>& deviceID);
    // A device permission opens the device's page; a permission of this computer never does.
    static std::optional<std::string> permissionDeviceID(PermissionID permission, std::optional<std::string> deviceID);

    // A device page whose device is no longer listed shows the permissions page.
    static SettingsPage shown(const SettingsPage& page, const std::vector<SettingsDevice>& devices);
    static QString title(const SettingsPage& page, const std::vector<SettingsDevice>& devices);
    // The title bar plus the content, held to 420…740; before any report (0 or less), 740.
    static double height(double content);
    // The pages in sidebar order: the four app pages, then each device's.
    static std::vector<SettingsPage> order(const std::vector<SettingsDevice>& devices);
    // The page Up or Down moves to, none at either end or when the page is not in the order.
    static std::optional<SettingsPage> step(const SettingsPage& shownPage, const std::vector<SettingsDevice>& devices,
                                            bool up);
    // The voiced label of the permissions badge, none when nothing is outstanding.
    static std::optional<QString> badgeLabel(long long outstanding);
};

}  // namespace tandril
