#include "platform/focus/DoNotDisturbWatch.h"

#include <string>

#include "platform/focus/SettingsThread.h"

namespace tandril::focus {

std::shared_ptr<notify::FocusStatusCenter> DoNotDisturbWatch::make(const std::optional<std::filesystem::path>& schemas) {
    GSettingsSchema* found = lookupSchema(schemas, schema, {key});
    if (!found) return std::make_shared<notify::UnavailableFocusStatus>();
    std::shared_ptr<DoNotDisturbWatch> watch(new DoNotDisturbWatch());
    DoNotDisturbWatch* self = watch.get();
    watch->thread_ = std::make_unique<SettingsThread>(
        "dnd-watch",
        [self, found] {
            // Made on the thread, so its change signals come to the thread's context.
            GSettings* settings = g_settings_new_full(found, nullptr, nullptr);
            g_settings_schema_unref(found);
            using Changed = void (*)(GSettings*, const gchar*, gpointer);
            const Changed changed = [](GSettings* from, const gchar*, gpointer data) {
                auto* watch = static_cast<DoNotDisturbWatch*>(data);
                watch->banners_ = g_settings_get_boolean(from, key);
                ++watch->changes_;
            };
            g_signal_connect(settings, (std::string("changed::") + key).c_str(), G_CALLBACK(changed), self);
            // A key is followed only once it has been read.
            self->banners_ = g_settings_get_boolean(settings, key);
            return settings;
        },
        self);
    return watch;
}

// The thread ends (and lets the settings go) before the state it writes into.
DoNotDisturbWatch::~DoNotDisturbWatch() { thread_.reset(); }

}  // namespace tandril::focus
