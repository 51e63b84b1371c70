#include "platform/focus/AppNotificationSwitches.h"

#include "platform/focus/SettingsThread.h"
#include "platform/process/DesktopSettings.h"

namespace tandril::focus {

namespace {

constexpr const char* enableKey = "enable";
constexpr const char* soundsKey = "enable-sound-alerts";
constexpr const char* bannersKey = "show-banners";

}  // namespace

std::string AppNotificationSwitches::pathFor(std::string_view desktopEntry) {
    std::string name;
    for (const char c : desktopEntry) {
        char out = '-';
        if (c >= 'A' && c <= 'Z')
            out = static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out = c;
        if (out == '-' && !name.empty() && name.back() == '-') continue;
        name.push_back(out);
    }
    return "/org/gnome/desktop/notifications/application/" + name + "/";
}

std::shared_ptr<AppNotificationSwitches> AppNotificationSwitches::make(const std::string& desktopEntry) {
    return make(desktopEntry, process::currentDesktops());
}

std::shared_ptr<AppNotificationSwitches> AppNotificationSwitches::make(const std::string& desktopEntry,
                                                                       const std::vector<std::string>& desktops,
                                                                       const std::optional<std::filesystem::path>& schemas) {
    // Only GNOME's shell obeys these switches; elsewhere they are nobody's.
    if (desktopEntry.empty() || !process::namesDesktop(desktops, "GNOME")) return nullptr;
    GSettingsSchema* found = lookupSchema(schemas, schema, {enableKey, soundsKey, bannersKey});
    if (!found) return nullptr;
    std::shared_ptr<AppNotificationSwitches> switches(new AppNotificationSwitches());
    AppNotificationSwitches* self = switches.get();
    const std::string path = pathFor(desktopEntry);
    switches->thread_ = std::make_unique<SettingsThread>(
        "app-switches",
        [self, found, &path] {
            // Made on the thread, so its change signals come to the thread's context.
            GSettings* settings = g_settings_new_full(found, nullptr, path.c_str());
            g_settings_schema_unref(found);
            using Changed = void (*)(GSettings*, const gchar*, gpointer);
            const Changed changed = [](GSettings* from, const gchar* key, gpointer data) {
                static_cast<AppNotificationSwitches*>(data)->changed(key, g_settings_get_boolean(from, key));
            };
            for (const char* key : {enableKey, soundsKey, bannersKey})
                g_signal_connect(settings, (std::string("changed::") + key).c_str(), G_CALLBACK(changed), self);
            // A key is followed only once it has been read.
            self->enabled_ = g_settings_get_boolean(settings, enableKey);
            self->sounds_ = g_settings_get_boolean(settings, soundsKey);
            self->banners_ = g_settings_get_boolean(settings, bannersKey);
            return settings;
        },
        self);
    return switches;
}

// The thread ends (and lets the settings go) before the state it writes into.
AppNotificationSwitches::~AppNotificationSwitches() { thread_.reset(); }

notify::DesktopAppSwitches::State AppNotificationSwitches::state() const {
    return {enabled_.load(), sounds_.load(), banners_.load()};
}

void AppNotificationSwitches::onChanged(std::function<void()> observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

void AppNotificationSwitches::changed(const char* key, bool value) {
    const std::string_view name(key);
    if (name == enableKey)
        enabled_ = value;
    else if (name == soundsKey)
        sounds_ = value;
    else
        banners_ = value;
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(mutex_);
        observers = observers_;
    }
    for (const auto& observer : observers) observer();
}

}  // namespace tandril::focus
