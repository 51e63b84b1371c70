#include "platform/focus/DoNotDisturbWatch.h"

#include <gio/gio.h>
#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace tandril::focus {

namespace {

// The schema from `folder` (with the system's as its parent) or from the system's, or none.
GSettingsSchema* lookup(const std::optional<std::filesystem::path>& folder) {
    GSettingsSchemaSource* system = g_settings_schema_source_get_default();
    GSettingsSchemaSource* source = nullptr;
    if (folder) {
        source = g_settings_schema_source_new_from_directory(folder->c_str(), nullptr, FALSE, nullptr);
        if (!source) return nullptr;
    } else if (system) {
        source = g_settings_schema_source_ref(system);
    }
    if (!source) return nullptr;
    GSettingsSchema* found = g_settings_schema_source_lookup(source, DoNotDisturbWatch::schema, TRUE);
    g_settings_schema_source_unref(source);
    if (found && !g_settings_schema_has_key(found, DoNotDisturbWatch::key)) {
        g_settings_schema_unref(found);
        return nullptr;
    }
    return found;
}

}  // namespace

struct DoNotDisturbWatch::Thread {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    ~Thread() {
        g_main_context_invoke(
            context, [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop);
        if (thread.joinable()) thread.join();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }
};

std::shared_ptr<notify::FocusStatusCenter> DoNotDisturbWatch::make(const std::optional<std::filesystem::path>& schemas) {
    GSettingsSchema* found = lookup(schemas);
    if (!found) return std::make_shared<notify::UnavailableFocusStatus>();
    std::shared_ptr<DoNotDisturbWatch> watch(new DoNotDisturbWatch());
    watch->thread_ = std::make_unique<Thread>();
    std::mutex lock;
    std::condition_variable ready;
    bool started = false;
    DoNotDisturbWatch* self = watch.get();
    Thread* thread = watch->thread_.get();
    thread->thread = std::thread([self, thread, found, &lock, &ready, &started] {
        ::pthread_setname_np(::pthread_self(), "dnd-watch");
        g_main_context_push_thread_default(thread->context);
        // Made on this thread, so its change signals come to this thread's context.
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
        {
            // Told under the lock: the waiter's stack, which holds both, may go once it is free.
            std::lock_guard hold(lock);
            started = true;
            ready.notify_all();
        }
        g_main_loop_run(thread->loop);
        g_signal_handlers_disconnect_by_data(settings, self);
        g_object_unref(settings);
        g_main_context_pop_thread_default(thread->context);
    });
    std::unique_lock hold(lock);
    ready.wait(hold, [&started] { return started; });
    return watch;
}

// The thread ends (and lets the settings go) before the state it writes into.
DoNotDisturbWatch::~DoNotDisturbWatch() { thread_.reset(); }

}  // namespace tandril::focus
