#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/login-item/LoginItem.h"
#include "platform/observable/Published.h"

namespace tandril {

class UserDefaults;

// The pure rules and texts of open at login.
namespace LoginItemPolicy {

inline constexpr const char* defaultAppliedKey = "openAtLogin.defaultApplied";
inline constexpr const char* onDetail = "Texts, calls and notifications reach this Mac as soon as you log in.";
inline constexpr const char* offDetail = "Texts, calls and notifications reach this Mac only while Tandril is open.";
inline constexpr const char* approvalDetail = "Turned off in Settings.";
// What refuses a change here is the autostart entry that could not be written or removed: this
// desktop has no login-items page, and a full disk is the usual cause.
inline constexpr const char* failedDetail =
    "Couldn\u2019t change this. Try again, or check that this Mac\u2019s disk isn\u2019t full.";
inline constexpr const char* openLoginItemsTitle = "Open Login Items";

enum class Action { registerItem, unregisterItem, openLoginItems };

struct Row {
    enum class Trailing { toggle, openLoginItems };
    std::string detail;
    Trailing trailing = Trailing::toggle;
    bool on = false;  // for the toggle
    bool operator==(const Row&) const = default;
};

// A copy counts as installed when it lives where installed programs live on Linux: under /opt/,
// /usr/ or the user's ~/.local/; a build tree or a download folder never gets the default.
bool installed(const std::string& bundlePath, const std::string& home);
bool shouldApplyDefault(bool alreadyApplied, const std::string& bundlePath, const std::string& home);
Action action(bool turnOn, LoginItemStatus status);
Row row(LoginItemStatus status, bool failed);

inline constexpr std::uint32_t code(const char (&four)[5]) {
    return (std::uint32_t(std::uint8_t(four[0])) << 24) | (std::uint32_t(std::uint8_t(four[1])) << 16) |
           (std::uint32_t(std::uint8_t(four[2])) << 8) | std::uint32_t(std::uint8_t(four[3]));
}
bool isLoginLaunch(std::optional<std::uint32_t> eventID, std::optional<std::uint32_t> propData);
// The autostart entry marks its launch with XdgAutostartLoginItem::loginArgument, which stands
// for the open-application event with the launched-as-login-item code.
bool isLoginLaunch(const std::vector<std::string>& arguments);

}  // namespace LoginItemPolicy

class LoginItemController {
public:
    LoginItemController(std::shared_ptr<LoginItemService> service, std::shared_ptr<UserDefaults> defaults);

    Published<LoginItemStatus> status;
    Published<bool> failed{false};

    LoginItemPolicy::Row row() const { return LoginItemPolicy::row(status.get(), failed.get()); }
    void applyDefaultIfNeeded(const std::string& bundlePath, const std::string& home);
    void refresh();
    void set(bool on);
    void openLoginItems() { service_->openLoginItems(); }

private:
    std::shared_ptr<LoginItemService> service_;
    std::shared_ptr<UserDefaults> defaults_;
};

}  // namespace tandril
