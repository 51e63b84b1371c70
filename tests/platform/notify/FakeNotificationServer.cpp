#include "FakeNotificationServer.h"

#include "support/TempHome.h"

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace tandril::fake_notifications {

namespace {
constexpr const char* name = "org.freedesktop.Notifications";
constexpr const char* path = "/org/freedesktop/Notifications";

DBusConnection* openConnection(const std::string& address) {
    dbus_threads_init_default();
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    if (!connection || !dbus_bus_register(connection, &error)) {
        std::string message = error.message ? error.message : "connect";
        dbus_error_free(&error);
        throw std::runtime_error("test bus: " + message);
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    return connection;
}

void closeConnection(DBusConnection* connection) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

void emit(DBusConnection* connection, const char* member, std::uint32_t id, int type, const void* value) {
    DBusMessage* signal = dbus_message_new_signal(path, name, member);
    dbus_uint32_t server = id;
    dbus_message_append_args(signal, DBUS_TYPE_UINT32, &server, type, value, DBUS_TYPE_INVALID);
    dbus_connection_send(connection, signal, nullptr);
    dbus_connection_flush(connection);
    dbus_message_unref(signal);
}
}  // namespace

PrivateSessionBus::PrivateSessionBus() {
    folder_ = test::makeTempFolder("tandril-bus").string();
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string listen = "--address=unix:path=" + folder_ + "/bus";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
    std::string printAddress = "--print-address=3";
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"), const_cast<char*>("--nofork"),
                    const_cast<char*>("--nopidfile"), printAddress.data(), const_cast<char*>(listen.c_str()), nullptr};
    const int spawned = ::posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) pid_ = -1;
    ::close(pipe[1]);
    std::string line;
    char c;
    while (::read(pipe[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(pipe[0]);
    if (line.empty()) throw std::runtime_error("dbus-daemon did not start");
    address_ = line;
}

PrivateSessionBus::~PrivateSessionBus() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status;
        ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

struct FakeNotificationServer::Impl {
    DBusConnection* connection = nullptr;
    std::vector<std::string> capabilities;
    mutable std::mutex mutex;
    std::vector<Notified> notified;
    std::vector<std::uint32_t> closed;
    std::deque<std::function<void()>> tasks;
    std::uint32_t nextID = 1;
    std::atomic<bool> stopping{false};
    std::thread worker;

    static DBusHandlerResult handle(DBusConnection* connection, DBusMessage* message, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL || !dbus_message_has_path(message, path))
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        DBusMessage* reply = nullptr;
        if (dbus_message_is_method_call(message, name, "GetCapabilities")) {
            reply = dbus_message_new_method_return(message);
            DBusMessageIter it, array;
            dbus_message_iter_init_append(reply, &it);
            dbus_message_iter_open_container(&it, DBUS_TYPE_ARRAY, "s", &array);
            for (const auto& cap : self->capabilities) {
                const char* value = cap.c_str();
                dbus_message_iter_append_basic(&array, DBUS_TYPE_STRING, &value);
            }
            dbus_message_iter_close_container(&it, &array);
        } else if (dbus_message_is_method_call(message, name, "Notify")) {
            Notified n;
            DBusMessageIter it;
            dbus_message_iter_init(message, &it);
            const char* text = nullptr;
            dbus_message_iter_get_basic(&it, &text);
            n.application = text;
            dbus_message_iter_next(&it);
            dbus_uint32_t replaces = 0;
            dbus_message_iter_get_basic(&it, &replaces);
            n.replaces = replaces;
            dbus_message_iter_next(&it);  // icon
            dbus_message_iter_next(&it);
            dbus_message_iter_get_basic(&it, &text);
            n.summary = text;
            dbus_message_iter_next(&it);
            dbus_message_iter_get_basic(&it, &text);
            n.body = text;
            dbus_message_iter_next(&it);
            DBusMessageIter actions;
            dbus_message_iter_recurse(&it, &actions);
            while (dbus_message_iter_get_arg_type(&actions) == DBUS_TYPE_STRING) {
                dbus_message_iter_get_basic(&actions, &text);
                n.actions.push_back(text);
                dbus_message_iter_next(&actions);
            }
            dbus_message_iter_next(&it);
            DBusMessageIter hints;
            dbus_message_iter_recurse(&it, &hints);
            while (dbus_message_iter_get_arg_type(&hints) == DBUS_TYPE_DICT_ENTRY) {
                DBusMessageIter entry, variant;
                dbus_message_iter_recurse(&hints, &entry);
                const char* key = nullptr;
                dbus_message_iter_get_basic(&entry, &key);
                dbus_message_iter_next(&entry);
                dbus_message_iter_recurse(&entry, &variant);
                const int type = dbus_message_iter_get_arg_type(&variant);
                if (type == DBUS_TYPE_STRING) {
                    dbus_message_iter_get_basic(&variant, &text);
                    n.textHints[key] = text;
                } else if (type == DBUS_TYPE_BYTE && std::strcmp(key, "urgency") == 0) {
                    unsigned char urgency = 0;
                    dbus_message_iter_get_basic(&variant, &urgency);
                    n.urgency = urgency;
                } else if (type == DBUS_TYPE_BOOLEAN && std::strcmp(key, "suppress-sound") == 0) {
                    dbus_bool_t flag = FALSE;
                    dbus_message_iter_get_basic(&variant, &flag);
                    n.suppressSound = flag;
                }
                dbus_message_iter_next(&hints);
            }
            {
                std::lock_guard lock(self->mutex);
                n.id = replaces != 0 ? replaces : self->nextID++;
                self->notified.push_back(n);
            }
            reply = dbus_message_new_method_return(message);
            dbus_uint32_t id = n.id;
            dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        } else if (dbus_message_is_method_call(message, name, "CloseNotification")) {
            dbus_uint32_t id = 0;
            DBusError error;
            dbus_error_init(&error);
            dbus_message_get_args(message, &error, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
            dbus_error_free(&error);
            {
                std::lock_guard lock(self->mutex);
                self->closed.push_back(id);
            }
            reply = dbus_message_new_method_return(message);
            dbus_uint32_t reason = 3;
            emit(connection, "NotificationClosed", id, DBUS_TYPE_UINT32, &reason);
        } else if (dbus_message_is_method_call(message, name, "GetServerInformation")) {
            reply = dbus_message_new_method_return(message);
            const char *a = "fake", *b = "tests", *c = "1", *d = "1.2";
            dbus_message_append_args(reply, DBUS_TYPE_STRING, &a, DBUS_TYPE_STRING, &b, DBUS_TYPE_STRING, &c,
                                     DBUS_TYPE_STRING, &d, DBUS_TYPE_INVALID);
        } else {
            return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
        dbus_connection_send(connection, reply, nullptr);
        dbus_message_unref(reply);
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    void run() {
        while (!stopping) {
            std::deque<std::function<void()>> batch;
            {
                std::lock_guard lock(mutex);
                batch.swap(tasks);
            }
            for (auto& task : batch) task();
            dbus_connection_read_write_dispatch(connection, 10);
        }
    }

    void post(std::function<void()> task) {
        std::lock_guard lock(mutex);
        tasks.push_back(std::move(task));
    }
};

FakeNotificationServer::FakeNotificationServer(const std::string& address, std::vector<std::string> capabilities)
    : impl_(std::make_unique<Impl>()) {
    impl_->connection = openConnection(address);
    impl_->capabilities = std::move(capabilities);
    DBusError error;
    dbus_error_init(&error);
    const int got = dbus_bus_request_name(impl_->connection, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error);
    dbus_error_free(&error);
    if (got != DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) throw std::runtime_error("test bus: name taken");
    dbus_connection_add_filter(impl_->connection, &Impl::handle, impl_.get(), nullptr);
    impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

FakeNotificationServer::~FakeNotificationServer() {
    impl_->stopping = true;
    impl_->worker.join();
    closeConnection(impl_->connection);
}

std::vector<Notified> FakeNotificationServer::notified() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->notified;
}

std::vector<std::uint32_t> FakeNotificationServer::closed() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closed;
}

bool FakeNotificationServer::waitFor(const std::function<bool()>& done, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

void FakeNotificationServer::invokeAction(std::uint32_t id, const std::string& key) {
    impl_->post([impl = impl_.get(), id, key] {
        const char* value = key.c_str();
        emit(impl->connection, "ActionInvoked", id, DBUS_TYPE_STRING, &value);
    });
}

void FakeNotificationServer::reply(std::uint32_t id, const std::string& text) {
    impl_->post([impl = impl_.get(), id, text] {
        const char* value = text.c_str();
        emit(impl->connection, "NotificationReplied", id, DBUS_TYPE_STRING, &value);
    });
}

void FakeNotificationServer::close(std::uint32_t id, std::uint32_t reason) {
    impl_->post([impl = impl_.get(), id, reason] {
        emit(impl->connection, "NotificationClosed", id, DBUS_TYPE_UINT32, &reason);
    });
}

void forgeActionInvoked(const std::string& address, std::uint32_t id, const std::string& key) {
    DBusConnection* connection = openConnection(address);
    const char* value = key.c_str();
    emit(connection, "ActionInvoked", id, DBUS_TYPE_STRING, &value);
    closeConnection(connection);
}

}  // namespace tandril::fake_notifications
