#pragma once
#include <gio/gio.h>

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>

namespace tandril::focus {

// The schema `id` with every one of `keys`, from `folder` (a folder of compiled schemas) when given,
// else from the system's; none when it is not installed or lacks a key.
GSettingsSchema* lookupSchema(const std::optional<std::filesystem::path>& folder, const char* id,
                              std::initializer_list<const char*> keys);

// A GLib main context on a thread of its own, where settings objects are made so that their change
// signals arrive there, whether or not the process runs a GLib loop. `start` runs on the thread
// before the constructor returns and gives the settings object it made; at destruction, once the
// loop has ended, that object's handlers with `data` are disconnected and the object let go there.
class SettingsThread {
public:
    SettingsThread(const char* name, const std::function<GSettings*()>& start, gpointer data);
    ~SettingsThread();
    SettingsThread(const SettingsThread&) = delete;
    SettingsThread& operator=(const SettingsThread&) = delete;

private:
    GMainContext* context_ = g_main_context_new();
    GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
    GSettings* settings_ = nullptr;
    std::thread thread_;
};

}  // namespace tandril::focus
