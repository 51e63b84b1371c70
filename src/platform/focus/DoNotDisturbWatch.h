#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

#include "platform/notify/NotificationCenter.h"

namespace tandril::focus {

class SettingsThread;

// GNOME's do-not-disturb as Focus: the `show-banners` key of `org.gnome.desktop.notifications`,
// false while do-not-disturb is on. The key is read once and then followed on a thread of the
// watch's own, so a change made anywhere (the shell's switch, `gsettings`) is the state at the next
// read, whether or not the process runs a GLib loop.
class DoNotDisturbWatch final : public notify::FocusStatusCenter {
public:
    static constexpr const char* schema = "org.gnome.desktop.notifications";
    static constexpr const char* key = "show-banners";

    // The watch where the schema is installed (among the system's schemas, or in `schemas`, a
    // folder of compiled schemas, when given); else a centre whose Focus is unknown.
    static std::shared_ptr<notify::FocusStatusCenter> make(
        const std::optional<std::filesystem::path>& schemas = std::nullopt);
    ~DoNotDisturbWatch() override;
    DoNotDisturbWatch(const DoNotDisturbWatch&) = delete;
    DoNotDisturbWatch& operator=(const DoNotDisturbWatch&) = delete;

    // Readable without asking anybody: authorized.
    int authorizationStatus() const override { return 3; }
    std::optional<bool> isFocused() const override { return !banners_.load(); }
    void requestAuthorization(std::function<void(int status)> completion) override {
        if (completion) completion(3);
    }
    // Changes of the key seen so far.
    int changes() const { return changes_.load(); }

private:
    DoNotDisturbWatch() = default;
    std::atomic<bool> banners_{true};
    std::atomic<int> changes_{0};
    std::unique_ptr<SettingsThread> thread_;
};

}  // namespace tandril::focus
