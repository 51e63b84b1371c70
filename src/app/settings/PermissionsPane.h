#pragma once
// The Permissions page of the settings window: a switch between this computer's permissions
// (required and optional, with a card for the first required one still to allow) and the devices
// (each with how many of its permissions are still to allow, opening its own page). Also the row of
// one permission, which the device pages use too. A view over its source; it keeps no state.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/permissions/Permission.h"
#include "app/permissions/PermissionDevices.h"
#include "app/settings/MacPermissionSetup.h"
#include "app/settings/PermissionDeviceFacts.h"
#include "app/settings/SettingsBlocks.h"
#include "app/settings/SettingsNavigation.h"
#include "platform/observable/Signal.h"

namespace tandril {

struct PermissionTexts {
    static constexpr const char* installButton = "Install…";
    static constexpr const char* continueButton = "Continue";
    static constexpr const char* scopeLabel = "Permissions for";
    static constexpr const char* allowPrefix = "Allow ";
    static constexpr const char* required = "Required";
    static constexpr const char* optional = "Optional";
    static constexpr const char* optionalFooter = "Each adds a feature and is asked the first time you use it; everything else works without them.";
    static constexpr const char* devicesIntro = "Each Android grants its own access. Choose a device to see what it allows and open its settings.";
    static constexpr const char* noDevices = "No devices yet";
    static constexpr const char* noDevicesDetail = "Plug in your Android, or pair one on the same Wi‑Fi.";
    static constexpr const char* showPairing = "Show Pairing QR";
    static constexpr const char* oneToAllow = "1 to allow";
    static constexpr const char* toAllow = " to allow";
    static constexpr const char* allAllowed = "All allowed";
    static constexpr const char* deviceSettings = ", Device Settings";
    static constexpr const char* allowed = "Allowed";
    static constexpr const char* asksOnce = "Asks Once";
    static constexpr const char* needed = "Needed";
    static constexpr const char* unknown = "Unknown";
    static constexpr const char* notReported = "Not reported";
    static constexpr const char* openOnAndroid = "Open on Android";
    // The badge a row's state reads as.
    static std::string badge(PermissionID permission, PermissionState state, bool deviceReachable);
    // The button that starts the setup of a permission of this computer.
    static std::string macButton(PermissionID permission);
    // "1 to allow", "3 to allow".
    static std::string toAllowText(int count);
    // A device row's spoken label.
    static std::string deviceLabel(const std::string& name, const std::string& status, int outstanding);
};

// One permission with its state chip and its action button.
class PermissionRow : public QWidget {
public:
    struct Options {
        bool highlighted = false;
        bool deviceReachable = true;
        std::optional<std::string> detail;     // replaces the permission's own sentence
        std::optional<std::string> macButton;  // replaces the title of this computer's button
    };
    PermissionRow(PermissionID permission, PermissionState state, Options options, std::function<void()> action,
                  QWidget* parent = nullptr);
    PermissionID permission() const { return permission_; }
    SettingsRow* row() const { return row_; }
    // The action button, none when the row has none.
    QAbstractButton* button() const { return button_; }
    // The chip's or plain text's words, empty when none shows.
    QString trailingText() const { return trailingText_; }

private:
    PermissionID permission_;
    SettingsRow* row_ = nullptr;
    QAbstractButton* button_ = nullptr;
    QString trailingText_;
};

// The row of the highlighted permission; none without a highlight or such a row.
PermissionRow* highlightedRow(const std::vector<PermissionRow*>& rows, std::optional<PermissionID> highlight);

// What the Permissions page reads and calls: this computer's permissions and the devices, as the
// app answers them (none shows nothing of that part), and the few calls below.
struct PermissionsPageSource {
    std::shared_ptr<MacPermissionSetup> mac;
    std::shared_ptr<PermissionDeviceFacts> devices;
    std::function<void()> showPairing;
    // Opens the device's own page.
    std::function<void(const std::string&)> openDevice;
    std::function<std::vector<Connection>(std::function<void()>)> watch;
};

class PermissionsPane : public SettingsScroll {
public:
    PermissionsPane(PermissionsPageSource source, PermissionFocus& focus, std::optional<PermissionID> highlight,
                    bool allowActions = true, QWidget* parent = nullptr);

    // What the tests look at.
    QWidget* scopeSwitch() const { return switch_; }
    NextStepCard* card() const { return card_; }
    std::vector<PermissionRow*> rows() const { return rows_; }
    // The device rows, top to bottom.
    std::vector<QWidget*> deviceRows() const { return deviceRows_; }
    QAbstractButton* pairButton() const { return pair_; }

private:
    void rebuild();

    PermissionsPageSource source_;
    PermissionFocus& focus_;
    std::optional<PermissionID> highlight_;
    bool allowActions_;
    std::vector<Connection> watches_;
    Connection focusWatch_;
    QWidget* body_ = nullptr;
    QWidget* switch_ = nullptr;
    NextStepCard* card_ = nullptr;
    std::vector<PermissionRow*> rows_;
    std::vector<QWidget*> deviceRows_;
    QAbstractButton* pair_ = nullptr;
};

}  // namespace tandril
