#pragma once
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notify/DBusNotificationCenter.h"

namespace tandril::focus {

class SettingsThread;

// GNOME's own switches for one app's notifications, as GNOME Settings writes them and the shell
// obeys them: `enable`, `enable-sound-alerts` and `show-banners` of the relocatable schema
// `org.gnome.desktop.notifications.application`, at the app's path under
// /org/gnome/desktop/notifications/application/. Read once and then followed on a thread of their
// own, like the do-not-disturb watch.
class AppNotificationSwitches final : public notify::DesktopAppSwitches {
public:
    static constexpr const char* schema = "org.gnome.desktop.notifications.application";

    // The path GNOME keeps the switches of the app whose launcher entry is `desktopEntry` (without
    // ".desktop") under: the name in lower case, every character but a letter, digit or dash made a
    // dash, and no two dashes in a row.
    static std::string pathFor(std::string_view desktopEntry);

    // The switches where GNOME is among `desktops` and the schema is installed (among the system's
    // schemas, or in `schemas`, a folder of compiled schemas, when given); none elsewhere, where no
    // such switch exists.
    static std::shared_ptr<AppNotificationSwitches> make(const std::string& desktopEntry,
                                                         const std::vector<std::string>& desktops,
                                                         const std::optional<std::filesystem::path>& schemas = std::nullopt);
    // The same for this session's desktops.
    static std::shared_ptr<AppNotificationSwitches> make(const std::string& desktopEntry);
    ~AppNotificationSwitches() override;
    AppNotificationSwitches(const AppNotificationSwitches&) = delete;
    AppNotificationSwitches& operator=(const AppNotificationSwitches&) = delete;

    State state() const override;
    void onChanged(std::function<void()> observer) override;

private:
    AppNotificationSwitches() = default;
    void changed(const char* key, bool value);

    std::atomic<bool> enabled_{true};
    std::atomic<bool> sounds_{true};
    std::atomic<bool> banners_{true};
    mutable std::mutex mutex_;
    std::vector<std::function<void()>> observers_;
    std::unique_ptr<SettingsThread> thread_;
};

}  // namespace tandril::focus
