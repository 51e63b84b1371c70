#include "platform/notify/DBusNotificationCenter.h"

#include <dbus/dbus.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace tandril::notify {

namespace {

constexpr const char* service = "org.freedesktop.Notifications";
constexpr const char* objectPath = "/org/freedesktop/Notifications";
constexpr const char* interface = "org.freedesktop.Notifications";
constexpr int callTimeoutMs = 5000;
constexpr const char* inlineReplyKey = "inline-reply";

struct MessageRef {
    DBusMessage* message = nullptr;
    explicit MessageRef(DBusMessage* m) : message(m) {}
    MessageRef(const MessageRef&) = delete;
    MessageRef& operator=(const MessageRef&) = delete;
    ~MessageRef() {
        if (message) dbus_message_unref(message);
    }
};

struct ErrorScope {
    DBusError error;
    ErrorScope() { dbus_error_init(&error); }
    ~ErrorScope() { dbus_error_free(&error); }
    bool set() const { return dbus_error_is_set(&error); }
};

void appendString(DBusMessageIter* it, const std::string& text) {
    const char* value = text.c_str();
    dbus_message_iter_append_basic(it, DBUS_TYPE_STRING, &value);
}

void appendHint(DBusMessageIter* dict, const char* name, int type, const void* value) {
    DBusMessageIter entry, variant;
    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &name);
    const char signature[2] = {static_cast<char>(type), '\0'};
    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant);
    dbus_message_iter_append_basic(&variant, type, value);
    dbus_message_iter_close_container(&entry, &variant);
    dbus_message_iter_close_container(dict, &entry);
}

std::string fileURI(const std::filesystem::path& file) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const unsigned char c : file.string()) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' ||
                           c == '-' || c == '_' || c == '.' || c == '~';
        if (plain) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

}  // namespace

std::string escapeMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

struct DBusNotificationCenter::Impl {
    struct Shown {
        dbus_uint32_t serverID = 0;
        Request request;
        bool actedOn = false;
    };

    Options options;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    std::thread worker;

    // Worker-thread state.
    DBusConnection* connection = nullptr;
    std::string serverName;
    std::map<std::string, Shown> shown;
    std::map<dbus_uint32_t, std::string> byServerID;
    std::uint64_t addSequence = 0;
    std::map<std::string, std::uint64_t> pendingCancelled;
    std::uint64_t cancelAllBefore = 0;

    // Shared state (under mutex).
    std::weak_ptr<Delegate> delegate;
    std::map<std::string, Category> categories;
    std::set<std::string> caps;
    bool ready = false;
    bool reachable = false;
    bool active = false;
    std::vector<std::function<void()>> activation;

    explicit Impl(Options o) : options(std::move(o)) {
        dbus_threads_init_default();
        worker = std::thread([this] { run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        worker.join();
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex);
            tasks.push_back(std::move(task));
        }
        wake.notify_all();
    }

    void connect() {
        ErrorScope error;
        if (options.address) {
            connection = dbus_connection_open_private(options.address->c_str(), &error.error);
            if (connection && !dbus_bus_register(connection, &error.error)) {
                dbus_connection_close(connection);
                dbus_connection_unref(connection);
                connection = nullptr;
            }
        } else {
            connection = dbus_bus_get_private(DBUS_BUS_SESSION, &error.error);
        }
        if (!connection) return;
        dbus_connection_set_exit_on_disconnect(connection, FALSE);
        ErrorScope matchError;
        dbus_bus_add_match(connection, "type='signal',interface='org.freedesktop.Notifications'", &matchError.error);
        dbus_connection_add_filter(connection, &Impl::filter, this, nullptr);
        readCapabilities();
    }

    void readCapabilities() {
        MessageRef call(dbus_message_new_method_call(service, objectPath, interface, "GetCapabilities"));
        ErrorScope error;
        MessageRef reply(dbus_connection_send_with_reply_and_block(connection, call.message, callTimeoutMs, &error.error));
        std::set<std::string> found;
        bool ok = false;
        if (reply.message) {
            char** names = nullptr;
            int count = 0;
            ErrorScope argsError;
            if (dbus_message_get_args(reply.message, &argsError.error, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING, &names, &count,
                                      DBUS_TYPE_INVALID)) {
                for (int i = 0; i < count; ++i) found.insert(names[i]);
                dbus_free_string_array(names);
                ok = true;
                if (const char* sender = dbus_message_get_sender(reply.message)) serverName = sender;
            }
        }
        std::lock_guard lock(mutex);
        caps = std::move(found);
        reachable = ok;
    }

    // A notification server that starts after us is found at the next settings read.
    void probeIfUnreachable() {
        bool known;
        {
            std::lock_guard lock(mutex);
            known = reachable;
        }
        if (!known && connection) readCapabilities();
    }

    void run() {
        connect();
        {
            std::lock_guard lock(mutex);
            ready = true;
        }
        wake.notify_all();
        for (;;) {
            std::deque<std::function<void()>> batch;
            {
                std::unique_lock lock(mutex);
                if (!connection) wake.wait(lock, [&] { return stopping || !tasks.empty(); });
                if (stopping) break;
                batch.swap(tasks);
            }
            for (auto& task : batch) task();
            if (connection && !dbus_connection_read_write_dispatch(connection, 20)) {
                // The bus went away: later requests fail rather than wait.
                dbus_connection_unref(connection);
                connection = nullptr;
                std::lock_guard lock(mutex);
                reachable = false;
            }
        }
        // Tasks queued at the end still answer, so no completion is lost.
        std::deque<std::function<void()>> rest;
        {
            std::lock_guard lock(mutex);
            rest.swap(tasks);
        }
        for (auto& task : rest) task();
    }

    std::optional<Error> notify(const Request& request) {
        if (!connection) return Error{"org.freedesktop.DBus.Error.Disconnected", 1, "no session bus"};
        std::set<std::string> capsNow;
        Category category;
        {
            std::lock_guard lock(mutex);
            capsNow = caps;
            if (const auto it = categories.find(request.content.categoryIdentifier); it != categories.end())
                category = it->second;
        }
        const bool markup = capsNow.contains("body-markup");
        const bool inlineReply = capsNow.contains("inline-reply");
        const auto text = [&](const std::string& t) { return markup ? escapeMarkup(t) : t; };
        std::string body;
        if (!request.content.subtitle.empty()) body = text(request.content.subtitle);
        if (!request.content.body.empty()) body += (body.empty() ? "" : "\n") + text(request.content.body);

        MessageRef call(dbus_message_new_method_call(service, objectPath, interface, "Notify"));
        DBusMessageIter it;
        dbus_message_iter_init_append(call.message, &it);
        appendString(&it, options.applicationName);
        dbus_uint32_t replaces = 0;
        if (const auto existing = shown.find(request.identifier); existing != shown.end())
            replaces = existing->second.serverID;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_UINT32, &replaces);
        appendString(&it, "");
        appendString(&it, text(request.content.title));
        appendString(&it, body);

        DBusMessageIter actions;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &actions);
        appendString(&actions, std::string(defaultActionIdentifier));
        appendString(&actions, "");
        const Action* replyAction = nullptr;
        for (const auto& action : category.actions) {
            if (action.textInput) {
                if (!inlineReply) continue;
                replyAction = &action;
                appendString(&actions, inlineReplyKey);
            } else {
                appendString(&actions, action.identifier);
            }
            appendString(&actions, action.title);
        }
        dbus_message_iter_close_container(&it, &actions);

        DBusMessageIter hints;
        dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "{sv}", &hints);
        const unsigned char urgency = request.content.interruptionLevel == InterruptionLevel::passive    ? 0
                                      : request.content.interruptionLevel == InterruptionLevel::active ? 1
                                                                                                       : 2;
        appendHint(&hints, "urgency", DBUS_TYPE_BYTE, &urgency);
        if (request.content.sound) {
            const char* sound = "message-new-instant";
            appendHint(&hints, "sound-name", DBUS_TYPE_STRING, &sound);
        } else {
            const dbus_bool_t suppress = TRUE;
            appendHint(&hints, "suppress-sound", DBUS_TYPE_BOOLEAN, &suppress);
        }
        std::string image;
        if (!request.content.attachments.empty()) {
            image = fileURI(request.content.attachments.front().file);
            const char* value = image.c_str();
            appendHint(&hints, "image-path", DBUS_TYPE_STRING, &value);
        }
        if (replyAction) {
            const char* placeholder = replyAction->placeholder.c_str();
            const char* button = replyAction->buttonTitle.c_str();
            appendHint(&hints, "x-kde-reply-placeholder-text", DBUS_TYPE_STRING, &placeholder);
            appendHint(&hints, "x-kde-reply-submit-button-text", DBUS_TYPE_STRING, &button);
        }
        dbus_message_iter_close_container(&it, &hints);
        const dbus_int32_t expire = -1;
        dbus_message_iter_append_basic(&it, DBUS_TYPE_INT32, &expire);

        ErrorScope error;
        MessageRef reply(dbus_connection_send_with_reply_and_block(connection, call.message, callTimeoutMs, &error.error));
        if (!reply.message) return Error{error.set() ? error.error.name : "org.freedesktop.DBus.Error.Failed", 2,
                                         error.set() ? error.error.message : "no reply"};
        dbus_uint32_t serverID = 0;
        ErrorScope argsError;
        if (!dbus_message_get_args(reply.message, &argsError.error, DBUS_TYPE_UINT32, &serverID, DBUS_TYPE_INVALID))
            return Error{"org.freedesktop.DBus.Error.InvalidArgs", 3, "unexpected reply"};
        if (const char* sender = dbus_message_get_sender(reply.message)) serverName = sender;
        if (const auto existing = shown.find(request.identifier);
            existing != shown.end() && existing->second.serverID != serverID)
            byServerID.erase(existing->second.serverID);
        shown[request.identifier] = Shown{serverID, request, false};
        byServerID[serverID] = request.identifier;
        return std::nullopt;
    }

    void close(const std::string& identifier) {
        const auto it = shown.find(identifier);
        if (it == shown.end()) return;
        const dbus_uint32_t serverID = it->second.serverID;
        byServerID.erase(serverID);
        shown.erase(it);
        if (!connection) return;
        MessageRef call(dbus_message_new_method_call(service, objectPath, interface, "CloseNotification"));
        dbus_message_append_args(call.message, DBUS_TYPE_UINT32, &serverID, DBUS_TYPE_INVALID);
        dbus_connection_send(connection, call.message, nullptr);
        dbus_connection_flush(connection);
    }

    void respond(Response response) {
        std::shared_ptr<Delegate> target;
        {
            std::lock_guard lock(mutex);
            target = delegate.lock();
        }
        if (target) target->didReceive(response, [] {});
    }

    static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_SIGNAL) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        if (!dbus_message_has_interface(message, interface) || !dbus_message_has_path(message, objectPath))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        // Only the server we talk to may report what the user did.
        const char* sender = dbus_message_get_sender(message);
        if (!sender || self->serverName.empty() || self->serverName != sender) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        ErrorScope error;
        dbus_uint32_t serverID = 0;
        if (dbus_message_is_signal(message, interface, "ActionInvoked")) {
            const char* key = nullptr;
            if (!dbus_message_get_args(message, &error.error, DBUS_TYPE_UINT32, &serverID, DBUS_TYPE_STRING, &key,
                                       DBUS_TYPE_INVALID))
                return DBUS_HANDLER_RESULT_HANDLED;
            const auto id = self->byServerID.find(serverID);
            if (id == self->byServerID.end() || std::string(key) == inlineReplyKey) return DBUS_HANDLER_RESULT_HANDLED;
            auto& entry = self->shown.at(id->second);
            entry.actedOn = true;
            self->respond({key, entry.request, std::nullopt});
        } else if (dbus_message_is_signal(message, interface, "NotificationReplied")) {
            const char* text = nullptr;
            if (!dbus_message_get_args(message, &error.error, DBUS_TYPE_UINT32, &serverID, DBUS_TYPE_STRING, &text,
                                       DBUS_TYPE_INVALID))
                return DBUS_HANDLER_RESULT_HANDLED;
            const auto id = self->byServerID.find(serverID);
            if (id == self->byServerID.end()) return DBUS_HANDLER_RESULT_HANDLED;
            auto& entry = self->shown.at(id->second);
            std::string action;
            {
                std::lock_guard lock(self->mutex);
                if (const auto c = self->categories.find(entry.request.content.categoryIdentifier); c != self->categories.end())
                    for (const auto& a : c->second.actions)
                        if (a.textInput) action = a.identifier;
            }
            if (action.empty()) return DBUS_HANDLER_RESULT_HANDLED;
            entry.actedOn = true;
            self->respond({action, entry.request, std::string(text)});
        } else if (dbus_message_is_signal(message, interface, "NotificationClosed")) {
            dbus_uint32_t reason = 0;
            if (!dbus_message_get_args(message, &error.error, DBUS_TYPE_UINT32, &serverID, DBUS_TYPE_UINT32, &reason,
                                       DBUS_TYPE_INVALID))
                return DBUS_HANDLER_RESULT_HANDLED;
            const auto id = self->byServerID.find(serverID);
            if (id == self->byServerID.end()) return DBUS_HANDLER_RESULT_HANDLED;
            const Shown entry = self->shown.at(id->second);
            self->shown.erase(id->second);
            self->byServerID.erase(id);
            // Reason 2 is the user dismissing it; a close that follows an action is not a dismissal.
            bool custom = false;
            {
                std::lock_guard lock(self->mutex);
                if (const auto c = self->categories.find(entry.request.content.categoryIdentifier); c != self->categories.end())
                    custom = c->second.customDismissAction;
            }
            if (reason == 2 && !entry.actedOn && custom)
                self->respond({std::string(dismissActionIdentifier), entry.request, std::nullopt});
        } else {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        return DBUS_HANDLER_RESULT_HANDLED;
    }
};

DBusNotificationCenter::DBusNotificationCenter() : DBusNotificationCenter(Options{}) {}

DBusNotificationCenter::DBusNotificationCenter(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

DBusNotificationCenter::~DBusNotificationCenter() = default;

bool DBusNotificationCenter::waitUntilReady() {
    std::unique_lock lock(impl_->mutex);
    impl_->wake.wait(lock, [&] { return impl_->ready; });
    return impl_->reachable;
}

std::set<std::string> DBusNotificationCenter::capabilities() {
    std::lock_guard lock(impl_->mutex);
    return impl_->caps;
}

void DBusNotificationCenter::setDelegate(std::weak_ptr<Delegate> delegate) {
    std::lock_guard lock(impl_->mutex);
    impl_->delegate = std::move(delegate);
}

void DBusNotificationCenter::setCategories(std::vector<Category> categories) {
    std::lock_guard lock(impl_->mutex);
    impl_->categories.clear();
    for (auto& c : categories) impl_->categories[c.identifier] = std::move(c);
}

void DBusNotificationCenter::getSettings(std::function<void(Settings)> completion) {
    impl_->post([impl = impl_.get(), completion = std::move(completion)] {
        impl->probeIfUnreachable();
        Settings settings;
        {
            std::lock_guard lock(impl->mutex);
            if (impl->reachable) {
                settings.authorizationStatus = AuthorizationStatus::authorized;
                settings.soundEnabled = impl->caps.contains("sound");
                settings.alertStyle = 1;
            }
        }
        completion(settings);
    });
}

void DBusNotificationCenter::requestAuthorization(bool, bool,
                                                  std::function<void(bool, std::optional<Error>)> completion) {
    impl_->post([impl = impl_.get(), completion = std::move(completion)] {
        impl->probeIfUnreachable();
        bool reachable;
        {
            std::lock_guard lock(impl->mutex);
            reachable = impl->reachable;
        }
        completion(reachable, std::nullopt);
    });
}

void DBusNotificationCenter::add(Request request, std::function<void(std::optional<Error>)> completion) {
    auto* impl = impl_.get();
    auto show = [impl, request, completion](std::uint64_t sequence) mutable {
        impl->post([impl, request = std::move(request), completion = std::move(completion), sequence] {
            const auto cancelled = impl->pendingCancelled.find(request.identifier);
            std::optional<Error> error;
            const bool dropped = sequence <= impl->cancelAllBefore ||
                                 (cancelled != impl->pendingCancelled.end() && cancelled->second >= sequence);
            if (!dropped) error = impl->notify(request);
            if (completion) completion(error);
        });
    };
    std::shared_ptr<Delegate> delegate;
    std::uint64_t sequence;
    {
        std::lock_guard lock(impl->mutex);
        sequence = ++impl->addSequence;
        if (impl->active) delegate = impl->delegate.lock();
    }
    if (!delegate) {
        show(sequence);
        return;
    }
    // While the application is active its delegate decides whether the notification shows. The
    // answer may come after this centre is gone.
    std::weak_ptr<Impl> weak = impl_;
    delegate->willPresent(request, [weak, show = std::move(show), sequence, completion](PresentationOptions o) mutable {
        const auto alive = weak.lock();
        if (!alive) return;
        if (o.banner || o.list) {
            show(sequence);
            return;
        }
        alive->post([completion] {
            if (completion) completion(std::nullopt);
        });
    });
}

void DBusNotificationCenter::getDelivered(std::function<void(std::vector<Request>)> completion) {
    impl_->post([impl = impl_.get(), completion = std::move(completion)] {
        std::vector<Request> list;
        for (const auto& [id, entry] : impl->shown) list.push_back(entry.request);
        completion(list);
    });
}

void DBusNotificationCenter::removeDelivered(const std::vector<std::string>& identifiers) {
    impl_->post([impl = impl_.get(), identifiers] {
        for (const auto& id : identifiers) impl->close(id);
    });
}

void DBusNotificationCenter::removePending(const std::vector<std::string>& identifiers) {
    std::uint64_t sequence;
    {
        std::lock_guard lock(impl_->mutex);
        sequence = impl_->addSequence;
    }
    impl_->post([impl = impl_.get(), identifiers, sequence] {
        for (const auto& id : identifiers) impl->pendingCancelled[id] = sequence;
    });
}

void DBusNotificationCenter::removeAllDelivered() {
    impl_->post([impl = impl_.get()] {
        std::vector<std::string> ids;
        for (const auto& [id, entry] : impl->shown) ids.push_back(id);
        for (const auto& id : ids) impl->close(id);
    });
}

void DBusNotificationCenter::removeAllPending() {
    std::uint64_t sequence;
    {
        std::lock_guard lock(impl_->mutex);
        sequence = impl_->addSequence;
    }
    impl_->post([impl = impl_.get(), sequence] { impl->cancelAllBefore = sequence; });
}

void DBusNotificationCenter::setApplicationActive(bool active) {
    std::vector<std::function<void()>> observers;
    {
        std::lock_guard lock(impl_->mutex);
        if (active && !impl_->active) observers = impl_->activation;
        impl_->active = active;
    }
    for (auto& observer : observers) observer();
}

void DBusNotificationCenter::onActivated(std::function<void()> observer) {
    std::lock_guard lock(impl_->mutex);
    impl_->activation.push_back(std::move(observer));
}

void DBusNotificationCenter::playAlertSound() {
    if (impl_->options.alertSound) impl_->options.alertSound();
}

bool DBusNotificationCenter::openSystemSettings() {
    // The freedesktop interface has no settings page to open.
    return false;
}

}  // namespace tandril::notify
