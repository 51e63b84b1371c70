#include "platform/focus/SettingsThread.h"

#include <pthread.h>

#include <condition_variable>
#include <mutex>

namespace tandril::focus {

GSettingsSchema* lookupSchema(const std::optional<std::filesystem::path>& folder, const char* id,
                              std::initializer_list<const char*> keys) {
    GSettingsSchemaSource* source = nullptr;
    if (folder) {
        source = g_settings_schema_source_new_from_directory(folder->c_str(), nullptr, FALSE, nullptr);
    } else if (GSettingsSchemaSource* system = g_settings_schema_source_get_default()) {
        source = g_settings_schema_source_ref(system);
    }
    if (!source) return nullptr;
    GSettingsSchema* found = g_settings_schema_source_lookup(source, id, TRUE);
    g_settings_schema_source_unref(source);
    if (!found) return nullptr;
    for (const char* key : keys) {
        if (!g_settings_schema_has_key(found, key)) {
            g_settings_schema_unref(found);
            return nullptr;
        }
    }
    return found;
}

SettingsThread::SettingsThread(const char* name, const std::function<GSettings*()>& start, gpointer data) {
    std::mutex lock;
    std::condition_variable ready;
    bool started = false;
    thread_ = std::thread([this, name, &start, data, &lock, &ready, &started] {
        ::pthread_setname_np(::pthread_self(), name);
        g_main_context_push_thread_default(context_);
        settings_ = start();
        {
            // Told under the lock: the waiter's stack, which holds both, may go once it is free.
            std::lock_guard hold(lock);
            started = true;
            ready.notify_all();
        }
        g_main_loop_run(loop_);
        if (settings_) {
            g_signal_handlers_disconnect_by_data(settings_, data);
            g_object_unref(settings_);
        }
        g_main_context_pop_thread_default(context_);
    });
    std::unique_lock hold(lock);
    ready.wait(hold, [&started] { return started; });
}

SettingsThread::~SettingsThread() {
    g_main_context_invoke(
        context_, [](gpointer data) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(data));
            return G_SOURCE_REMOVE;
        },
        loop_);
    if (thread_.joinable()) thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

}  // namespace tandril::focus
