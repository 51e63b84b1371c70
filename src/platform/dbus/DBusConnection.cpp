#include "platform/dbus/DBusConnection.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "platform/common/Utf8.h"

namespace tandril::dbus {

namespace {

constexpr const char* busName = "org.freedesktop.DBus";
constexpr const char* busPath = "/org/freedesktop/DBus";
constexpr const char* propertiesInterface = "org.freedesktop.DBus.Properties";
constexpr const char* introspectableInterface = "org.freedesktop.DBus.Introspectable";
constexpr const char* errorFailed = "org.freedesktop.DBus.Error.Failed";
constexpr const char* errorInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* errorDisconnected = "org.freedesktop.DBus.Error.Disconnected";

struct MessagePtr {
    DBusMessage* message = nullptr;
    explicit MessagePtr(DBusMessage* m = nullptr) : message(m) {}
    MessagePtr(const MessagePtr&) = delete;
    MessagePtr& operator=(const MessagePtr&) = delete;
    ~MessagePtr() {
        if (message) dbus_message_unref(message);
    }
};

struct ErrorScope {
    DBusError error;
    ErrorScope() { dbus_error_init(&error); }
    ~ErrorScope() { dbus_error_free(&error); }
    bool set() const { return dbus_error_is_set(&error); }
    Error take(const char* fallbackName, const char* fallbackMessage) const {
        if (!set()) return {fallbackName, fallbackMessage};
        return {error.name ? error.name : fallbackName, error.message ? error.message : fallbackMessage};
    }
};

std::string text(const char* value) { return value ? value : ""; }

bool validSignature(const std::string& signature, bool single) {
    if (signature.empty()) return !single;
    return single ? dbus_signature_validate_single(signature.c_str(), nullptr)
                  : dbus_signature_validate(signature.c_str(), nullptr);
}

// Checks a value before it is written: libdbus aborts on malformed strings, paths, signatures or
// array items of another type, and that must never be reachable from a peer's text.
std::optional<std::string> checkValue(const Value& value, bool inArray) {
    using Type = Value::Type;
    switch (value.type()) {
    case Type::string:
        if (!validUtf8(*value.asString()) || value.asString()->find('\0') != std::string::npos)
            return "a string is not UTF-8";
        return std::nullopt;
    case Type::objectPath:
        if (!dbus_validate_path(value.asString()->c_str(), nullptr)) return "invalid object path";
        return std::nullopt;
    case Type::signature:
        if (!validSignature(*value.asString(), false)) return "invalid signature";
        return std::nullopt;
    case Type::unixFd:
        if (value.fd() < 0) return "no descriptor";
        return std::nullopt;
    case Type::variant: return checkValue(*value.inner(), false);
    case Type::array: {
        const std::string element = value.signature().substr(1);
        // "a{sv}" is a valid type where "{sv}" alone is not.
        if (element.empty() || !validSignature(value.signature(), true)) return "invalid array element signature";
        for (const auto& item : *value.items()) {
            if (item.signature() != element) return "array item of another type";
            if (auto why = checkValue(item, true)) return why;
        }
        return std::nullopt;
    }
    case Type::structure:
        if (value.items()->empty()) return "empty structure";
        for (const auto& field : *value.items())
            if (auto why = checkValue(field, false)) return why;
        return std::nullopt;
    case Type::dictEntry: {
        if (!inArray) return "dictionary entry outside an array";
        const auto& pair = *value.items();
        const auto key = pair[0].type();
        if (key == Type::variant || key == Type::array || key == Type::structure || key == Type::dictEntry)
            return "dictionary key is not a basic type";
        if (auto why = checkValue(pair[0], false)) return why;
        return checkValue(pair[1], false);
    }
    default: return std::nullopt;
    }
}

template <typename T>
void appendBasic(DBusMessageIter* it, int type, T value) {
    dbus_message_iter_append_basic(it, type, &value);
}

void writeValue(DBusMessageIter* it, const Value& value) {
    using Type = Value::Type;
    switch (value.type()) {
    case Type::boolean: appendBasic<dbus_bool_t>(it, DBUS_TYPE_BOOLEAN, *value.asBool() ? TRUE : FALSE); break;
    case Type::byte: appendBasic<unsigned char>(it, DBUS_TYPE_BYTE, *value.asByte()); break;
    case Type::int16: appendBasic<dbus_int16_t>(it, DBUS_TYPE_INT16, static_cast<dbus_int16_t>(*value.asInt64())); break;
    case Type::uint16:
        appendBasic<dbus_uint16_t>(it, DBUS_TYPE_UINT16, static_cast<dbus_uint16_t>(*value.asUint64()));
        break;
    case Type::int32: appendBasic<dbus_int32_t>(it, DBUS_TYPE_INT32, *value.asInt32()); break;
    case Type::uint32: appendBasic<dbus_uint32_t>(it, DBUS_TYPE_UINT32, *value.asUint32()); break;
    case Type::int64: appendBasic<dbus_int64_t>(it, DBUS_TYPE_INT64, *value.asInt64()); break;
    case Type::uint64: appendBasic<dbus_uint64_t>(it, DBUS_TYPE_UINT64, *value.asUint64()); break;
    case Type::floating: appendBasic<double>(it, DBUS_TYPE_DOUBLE, *value.asDouble()); break;
    case Type::string: appendBasic<const char*>(it, DBUS_TYPE_STRING, value.asString()->c_str()); break;
    case Type::objectPath: appendBasic<const char*>(it, DBUS_TYPE_OBJECT_PATH, value.asString()->c_str()); break;
    case Type::signature: appendBasic<const char*>(it, DBUS_TYPE_SIGNATURE, value.asString()->c_str()); break;
    case Type::unixFd: appendBasic<int>(it, DBUS_TYPE_UNIX_FD, value.fd()); break;  // libdbus duplicates it
    case Type::variant: {
        DBusMessageIter sub;
        const std::string signature = value.inner()->signature();
        dbus_message_iter_open_container(it, DBUS_TYPE_VARIANT, signature.c_str(), &sub);
        writeValue(&sub, *value.inner());
        dbus_message_iter_close_container(it, &sub);
        break;
    }
    case Type::array: {
        DBusMessageIter sub;
        const std::string element = value.signature().substr(1);
        dbus_message_iter_open_container(it, DBUS_TYPE_ARRAY, element.c_str(), &sub);
        for (const auto& item : *value.items()) writeValue(&sub, item);
        dbus_message_iter_close_container(it, &sub);
        break;
    }
    case Type::structure:
    case Type::dictEntry: {
        DBusMessageIter sub;
        dbus_message_iter_open_container(it, value.type() == Type::structure ? DBUS_TYPE_STRUCT : DBUS_TYPE_DICT_ENTRY,
                                         nullptr, &sub);
        for (const auto& field : *value.items()) writeValue(&sub, field);
        dbus_message_iter_close_container(it, &sub);
        break;
    }
    }
}

std::optional<std::string> writeValues(DBusMessage* message, const std::vector<Value>& values) {
    for (const auto& value : values)
        if (auto why = checkValue(value, false)) return why;
    DBusMessageIter it;
    dbus_message_iter_init_append(message, &it);
    for (const auto& value : values) writeValue(&it, value);
    return std::nullopt;
}

template <typename T>
T getBasic(DBusMessageIter* it) {
    T value{};
    dbus_message_iter_get_basic(it, &value);
    return value;
}

Value readValue(DBusMessageIter* it) {
    switch (dbus_message_iter_get_arg_type(it)) {
    case DBUS_TYPE_BOOLEAN: return Value::boolean(getBasic<dbus_bool_t>(it) != 0);
    case DBUS_TYPE_BYTE: return Value::byte(getBasic<unsigned char>(it));
    case DBUS_TYPE_INT16: return Value::int16(getBasic<dbus_int16_t>(it));
    case DBUS_TYPE_UINT16: return Value::uint16(getBasic<dbus_uint16_t>(it));
    case DBUS_TYPE_INT32: return Value::int32(getBasic<dbus_int32_t>(it));
    case DBUS_TYPE_UINT32: return Value::uint32(getBasic<dbus_uint32_t>(it));
    case DBUS_TYPE_INT64: return Value::int64(getBasic<dbus_int64_t>(it));
    case DBUS_TYPE_UINT64: return Value::uint64(getBasic<dbus_uint64_t>(it));
    case DBUS_TYPE_DOUBLE: return Value::floating(getBasic<double>(it));
    case DBUS_TYPE_STRING: return Value::string(text(getBasic<const char*>(it)));
    case DBUS_TYPE_OBJECT_PATH: return Value::objectPath(text(getBasic<const char*>(it)));
    case DBUS_TYPE_SIGNATURE: return Value::signature(text(getBasic<const char*>(it)));
    case DBUS_TYPE_UNIX_FD: return Value::unixFd(Fd(getBasic<int>(it)));  // a duplicate that is ours
    case DBUS_TYPE_VARIANT: {
        DBusMessageIter sub;
        dbus_message_iter_recurse(it, &sub);
        return Value::variant(readValue(&sub));
    }
    case DBUS_TYPE_ARRAY: {
        char* signature = dbus_message_iter_get_signature(it);
        std::string element = signature ? std::string(signature).substr(1) : std::string();
        dbus_free(signature);
        std::vector<Value> items;
        DBusMessageIter sub;
        dbus_message_iter_recurse(it, &sub);
        while (dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID) {
            items.push_back(readValue(&sub));
            dbus_message_iter_next(&sub);
        }
        return Value::array(std::move(element), std::move(items));
    }
    case DBUS_TYPE_STRUCT:
    case DBUS_TYPE_DICT_ENTRY: {
        const bool entry = dbus_message_iter_get_arg_type(it) == DBUS_TYPE_DICT_ENTRY;
        std::vector<Value> fields;
        DBusMessageIter sub;
        dbus_message_iter_recurse(it, &sub);
        while (dbus_message_iter_get_arg_type(&sub) != DBUS_TYPE_INVALID) {
            fields.push_back(readValue(&sub));
            dbus_message_iter_next(&sub);
        }
        if (entry && fields.size() == 2) return Value::dictEntry(std::move(fields[0]), std::move(fields[1]));
        return Value::structure(std::move(fields));
    }
    default: return Value();
    }
}

std::vector<Value> readValues(DBusMessage* message) {
    std::vector<Value> values;
    DBusMessageIter it;
    if (!dbus_message_iter_init(message, &it)) return values;
    while (dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_INVALID) {
        values.push_back(readValue(&it));
        dbus_message_iter_next(&it);
    }
    return values;
}

Incoming incoming(DBusMessage* message) {
    return {text(dbus_message_get_sender(message)), text(dbus_message_get_path(message)),
            text(dbus_message_get_interface(message)), text(dbus_message_get_member(message)), readValues(message)};
}

bool validCall(const MethodCall& call) {
    return (call.destination.empty() || dbus_validate_bus_name(call.destination.c_str(), nullptr)) &&
           dbus_validate_path(call.path.c_str(), nullptr) &&
           (call.interface.empty() || dbus_validate_interface(call.interface.c_str(), nullptr)) &&
           dbus_validate_member(call.member.c_str(), nullptr);
}

std::string escapeXml(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

// The single complete types of a signature, one per argument.
std::vector<std::string> splitSignature(const std::string& signature) {
    std::vector<std::string> out;
    if (signature.empty() || !validSignature(signature, false)) return out;
    DBusSignatureIter it;
    dbus_signature_iter_init(&it, signature.c_str());
    do {
        char* single = dbus_signature_iter_get_signature(&it);
        out.emplace_back(single ? single : "");
        dbus_free(single);
    } while (dbus_signature_iter_next(&it));
    return out;
}

}  // namespace

struct Connection::Impl {
    struct Pending {
        Seconds deadline;
        std::function<void(Reply)> done;
    };
    struct Subscription {
        SignalMatch match;
        std::string rule;
        std::function<void(const Incoming&)> handler;
    };
    struct Watch {
        std::string name;
        std::function<void(const std::string&)> changed;
        std::optional<std::string> reported;
    };
    struct Owner {
        int users = 0;
        bool known = false;
        std::string owner;
    };
    struct Object {
        std::string path;
        std::vector<Interface> interfaces;
    };

    DBusConnection* connection = nullptr;
    Fd wakeFd;
    std::thread worker;
    std::thread::id workerID;

    mutable std::mutex mutex;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
    bool exited = false;
    bool isConnected = false;
    std::optional<Error> error;
    std::string unique;
    bool passesDescriptors = false;

    // Worker-thread state.
    std::uint64_t nextID = 1;
    std::map<dbus_uint32_t, Pending> pending;
    std::map<std::uint64_t, Subscription> subscriptions;
    std::map<std::uint64_t, Watch> watches;
    std::map<std::string, Owner> owners;
    std::map<std::uint64_t, Object> objects;

    ~Impl() {
        shutdown();
        if (connection) {
            dbus_connection_close(connection);
            dbus_connection_unref(connection);
        }
    }

    // The session bus named in the environment, or else the user's bus socket in the runtime folder.
    static std::optional<std::string> sessionBusAddress() {
        if (const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS"); named && *named) return std::string(named);
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime) return std::nullopt;
        const std::string socket = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return std::nullopt;
        char* escaped = dbus_address_escape_value(socket.c_str());
        if (!escaped) return std::nullopt;
        std::string address = "unix:path=";
        address += escaped;
        dbus_free(escaped);
        return address;
    }

    void connect(const std::optional<std::string>& address, Bus bus) {
        dbus_threads_init_default();
        ErrorScope failure;
        if (address) {
            connection = dbus_connection_open_private(address->c_str(), &failure.error);
            if (connection && !dbus_bus_register(connection, &failure.error)) {
                dbus_connection_close(connection);
                dbus_connection_unref(connection);
                connection = nullptr;
            }
        } else if (bus == Bus::session) {
            // Never let the library start a bus of its own: it forks dbus-launch from this threaded
            // process, and the child can hang for good before it runs anything, its parent waiting.
            if (const auto found = sessionBusAddress()) {
                connection = dbus_connection_open_private(found->c_str(), &failure.error);
                if (connection && !dbus_bus_register(connection, &failure.error)) {
                    dbus_connection_close(connection);
                    dbus_connection_unref(connection);
                    connection = nullptr;
                }
            }
        } else if (const char* named = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); named && *named) {
            // Read at each open: the library reads it once per process and keeps the first address.
            connection = dbus_connection_open_private(named, &failure.error);
            if (connection && !dbus_bus_register(connection, &failure.error)) {
                dbus_connection_close(connection);
                dbus_connection_unref(connection);
                connection = nullptr;
            }
        } else {
            connection = dbus_bus_get_private(DBUS_BUS_SYSTEM, &failure.error);
        }
        if (connection) {
            dbus_connection_set_exit_on_disconnect(connection, FALSE);
            dbus_connection_add_filter(connection, &Impl::filter, this, nullptr);
            isConnected = true;
            unique = text(dbus_bus_get_unique_name(connection));
            passesDescriptors = dbus_connection_can_send_type(connection, DBUS_TYPE_UNIX_FD);
        } else {
            error = failure.take(errorDisconnected, "the bus cannot be reached");
        }
        wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        worker = std::thread([this] { run(); });
        // Read by the worker only in work posted after this (through the task lock).
        workerID = worker.get_id();
    }

    void shutdown() {
        {
            std::lock_guard lock(mutex);
            if (stopping && !worker.joinable()) return;
            stopping = true;
        }
        wake();
        if (worker.joinable()) worker.join();
    }

    void wake() {
        const std::uint64_t one = 1;
        if (wakeFd) [[maybe_unused]] auto written = ::write(wakeFd.get(), &one, sizeof one);
    }

    // False once the worker has ended.
    bool tryPost(std::function<void()>& task) {
        {
            std::lock_guard lock(mutex);
            if (exited) return false;
            tasks.push_back(std::move(task));
        }
        wake();
        return true;
    }

    // Once the worker has ended nothing else touches its state, so a late task runs at once.
    void post(std::function<void()> task) {
        if (!tryPost(task)) task();
    }

    bool ended() const {
        std::lock_guard lock(mutex);
        return exited;
    }

    // Runs `task` on the worker and returns once it has run (at once when already there, and not at
    // all once the worker has ended, when nothing it guards can run any more).
    void runAndWait(std::function<void()> task) {
        if (std::this_thread::get_id() == workerID) {
            task();
            return;
        }
        auto done = std::make_shared<std::promise<void>>();
        auto finished = done->get_future();
        std::function<void()> wrapped = [task = std::move(task), done] {
            task();
            done->set_value();
        };
        if (!tryPost(wrapped)) return;
        finished.wait();
    }

    void run() {
        pthread_setname_np(pthread_self(), "dbus-worker");
        for (;;) {
            std::deque<std::function<void()>> batch;
            bool stop;
            {
                std::lock_guard lock(mutex);
                batch.swap(tasks);
                stop = stopping;
            }
            for (auto& task : batch) task();
            if (stop && batch.empty()) break;
            if (!batch.empty()) continue;  // tasks may have queued more work or messages
            dispatchAll();
            expireDeadlines();
            {
                std::lock_guard lock(mutex);
                if (!tasks.empty() || stopping) continue;
            }
            waitForEvents();
        }
        {
            std::lock_guard lock(mutex);
            exited = true;
        }
        failPending(errorDisconnected, "the connection is closed");
        // Tasks queued while ending still run, so no completion is lost.
        std::deque<std::function<void()>> rest;
        {
            std::lock_guard lock(mutex);
            rest.swap(tasks);
        }
        for (auto& task : rest) task();
    }

    bool live() const { return connection && dbus_connection_get_is_connected(connection); }

    void dispatchAll() {
        if (!connection) return;
        while (dbus_connection_get_dispatch_status(connection) == DBUS_DISPATCH_DATA_REMAINS)
            dbus_connection_dispatch(connection);
        if (!dbus_connection_get_is_connected(connection)) lost();
    }

    void waitForEvents() {
        pollfd fds[2] = {{wakeFd.get(), POLLIN, 0}, {-1, 0, 0}};
        nfds_t count = 1;
        int busFd = -1;
        if (live() && dbus_connection_get_unix_fd(connection, &busFd) && busFd >= 0) {
            fds[1] = {busFd, static_cast<short>(POLLIN | (dbus_connection_has_messages_to_send(connection) ? POLLOUT : 0)), 0};
            count = 2;
        }
        int timeout = -1;
        if (!pending.empty()) {
            Seconds nearest = pending.begin()->second.deadline;
            for (const auto& [serial, call] : pending) nearest = std::min(nearest, call.deadline);
            const double ms = std::ceil(std::max<Seconds>(0, nearest - uptimeNow()) * 1000.0);
            timeout = ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
        }
        int ready;
        do {
            ready = ::poll(fds, count, timeout);
        } while (ready < 0 && errno == EINTR);
        if (ready <= 0) return;
        if (fds[0].revents & POLLIN) {
            std::uint64_t value;
            [[maybe_unused]] auto read = ::read(wakeFd.get(), &value, sizeof value);
        }
        if (count == 2 && fds[1].revents != 0) {
            dbus_connection_read_write(connection, 0);
            if (!dbus_connection_get_is_connected(connection)) lost();
        }
    }

    void lost() {
        {
            std::lock_guard lock(mutex);
            if (!isConnected) return;
            isConnected = false;
            error = Error{errorDisconnected, "the bus connection was lost"};
        }
        failPending(errorDisconnected, "the bus connection was lost");
        for (auto& [name, owner] : owners) {
            owner.known = true;
            owner.owner.clear();
        }
        reportOwners();
    }

    void failPending(const char* name, const char* message) {
        auto calls = std::move(pending);
        pending.clear();
        for (auto& [serial, call] : calls)
            if (call.done) call.done(Reply::failure(name, message));
    }

    void expireDeadlines() {
        const Seconds now = uptimeNow();
        std::vector<std::function<void(Reply)>> late;
        for (auto it = pending.begin(); it != pending.end();) {
            if (it->second.deadline <= now) {
                late.push_back(std::move(it->second.done));
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& done : late)
            if (done) done(Reply::failure("org.freedesktop.DBus.Error.NoReply", "no reply within the deadline"));
    }

    // Worker thread.
    void startCall(MethodCall call, std::function<void(Reply)> done, Seconds timeout, bool wantReply) {
        const auto fail = [&](const char* name, const char* message) {
            if (done) done(Reply::failure(name, message));
        };
        if (!live() || ended()) return fail(errorDisconnected, "not connected to the bus");
        if (!validCall(call)) return fail(errorInvalidArgs, "invalid name, path or member");
        MessagePtr message(dbus_message_new_method_call(call.destination.empty() ? nullptr : call.destination.c_str(),
                                                        call.path.c_str(),
                                                        call.interface.empty() ? nullptr : call.interface.c_str(),
                                                        call.member.c_str()));
        if (!message.message) return fail(errorFailed, "out of memory");
        if (auto why = writeValues(message.message, call.arguments)) return fail(errorInvalidArgs, why->c_str());
        if (!wantReply) dbus_message_set_no_reply(message.message, TRUE);
        dbus_uint32_t serial = 0;
        if (!dbus_connection_send(connection, message.message, &serial)) return fail(errorFailed, "out of memory");
        if (wantReply) pending[serial] = Pending{uptimeNow() + std::max<Seconds>(0, timeout), std::move(done)};
    }

    void sendMessage(DBusMessage* message) {
        if (live()) dbus_connection_send(connection, message, nullptr);
    }

    void busCall(const char* member, std::vector<Value> arguments, std::function<void(Reply)> done = nullptr) {
        // Whether an answer is wanted is read before the handler moves into the call: a compiler may
        // build the arguments in either order.
        const bool wantsAnswer = done != nullptr;
        startCall({busName, busPath, busName, member, std::move(arguments)}, std::move(done), 25, wantsAnswer);
    }

    void addMatch(const std::string& rule) { busCall("AddMatch", {Value::string(rule)}); }
    void removeMatch(const std::string& rule) { busCall("RemoveMatch", {Value::string(rule)}); }

    static std::string ownerRule(const std::string& name) {
        return "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
               "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" + name + "'";
    }

    void trackOwner(const std::string& name) {
        if (name.empty() || name.front() == ':') return;
        Owner& owner = owners[name];
        if (owner.users++ > 0) return;
        if (!live()) {
            owner.known = true;
            return;
        }
        addMatch(ownerRule(name));
        busCall("GetNameOwner", {Value::string(name)}, [this, name](Reply reply) {
            const auto it = owners.find(name);
            if (it == owners.end()) return;
            const std::string* unique = reply.ok() && !reply.values.empty() ? reply.values[0].asString() : nullptr;
            it->second.known = true;
            it->second.owner = unique ? *unique : "";
            reportOwners();
        });
    }

    void untrackOwner(const std::string& name) {
        const auto it = owners.find(name);
        if (it == owners.end() || --it->second.users > 0) return;
        owners.erase(it);
        removeMatch(ownerRule(name));
    }

    std::optional<std::string> currentOwner(const std::string& name) const {
        if (!name.empty() && name.front() == ':') return name;
        const auto it = owners.find(name);
        if (it == owners.end() || !it->second.known) return std::nullopt;
        return it->second.owner;
    }

    void reportOwners() {
        std::vector<std::pair<std::function<void(const std::string&)>, std::string>> calls;
        for (auto& [id, watch] : watches) {
            const auto owner = currentOwner(watch.name);
            if (!owner || watch.reported == owner) continue;
            watch.reported = owner;
            calls.emplace_back(watch.changed, *owner);
        }
        for (auto& [changed, owner] : calls) changed(owner);
    }

    static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* data) {
        auto* self = static_cast<Impl*>(data);
        switch (dbus_message_get_type(message)) {
        case DBUS_MESSAGE_TYPE_METHOD_RETURN:
        case DBUS_MESSAGE_TYPE_ERROR: return self->onReply(message);
        case DBUS_MESSAGE_TYPE_SIGNAL: return self->onSignal(message);
        case DBUS_MESSAGE_TYPE_METHOD_CALL: return self->onMethodCall(message);
        default: return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        }
    }

    DBusHandlerResult onReply(DBusMessage* message) {
        const auto it = pending.find(dbus_message_get_reply_serial(message));
        if (it == pending.end()) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        auto done = std::move(it->second.done);
        pending.erase(it);
        Reply reply;
        reply.sender = text(dbus_message_get_sender(message));
        reply.values = readValues(message);
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR) {
            const std::string* detail = !reply.values.empty() ? reply.values[0].asString() : nullptr;
            reply.error = Error{text(dbus_message_get_error_name(message)), detail ? *detail : ""};
        }
        if (done) done(std::move(reply));
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    DBusHandlerResult onSignal(DBusMessage* message) {
        const std::string sender = text(dbus_message_get_sender(message));
        if (sender == busName && dbus_message_is_signal(message, busName, "NameOwnerChanged") &&
            dbus_message_has_path(message, busPath)) {
            const auto args = readValues(message);
            if (args.size() == 3 && args[0].asString() && args[2].asString()) {
                if (const auto it = owners.find(*args[0].asString()); it != owners.end()) {
                    it->second.known = true;
                    it->second.owner = *args[2].asString();
                    reportOwners();
                }
            }
        }
        const Incoming arrived = incoming(message);
        std::vector<std::function<void(const Incoming&)>> handlers;
        for (const auto& [id, subscription] : subscriptions) {
            const SignalMatch& match = subscription.match;
            if (!match.path.empty() && match.path != arrived.path) continue;
            if (match.interface != arrived.interface) continue;
            if (!match.member.empty() && match.member != arrived.member) continue;
            if (!match.sender.empty()) {
                const auto owner = currentOwner(match.sender);
                if (!owner || owner->empty() || *owner != sender) continue;
            }
            handlers.push_back(subscription.handler);
        }
        for (auto& handler : handlers) handler(arrived);
        return handlers.empty() ? DBUS_HANDLER_RESULT_NOT_YET_HANDLED : DBUS_HANDLER_RESULT_HANDLED;
    }

    void replyTo(DBusMessage* call, const Reply& reply) {
        if (dbus_message_get_no_reply(call)) return;
        MessagePtr answer;
        if (reply.error) {
            const std::string name = dbus_validate_error_name(reply.error->name.c_str(), nullptr) ? reply.error->name
                                                                                                 : errorFailed;
            const std::string detail = validUtf8(reply.error->message) ? reply.error->message : "";
            answer.message = dbus_message_new_error(call, name.c_str(), detail.c_str());
        } else {
            answer.message = dbus_message_new_method_return(call);
            if (answer.message) {
                if (auto why = writeValues(answer.message, reply.values)) {
                    dbus_message_unref(answer.message);
                    answer.message = dbus_message_new_error(call, errorFailed, why->c_str());
                }
            }
        }
        if (answer.message) sendMessage(answer.message);
    }

    const Object* objectAt(const std::string& path) const {
        for (const auto& [id, object] : objects)
            if (object.path == path) return &object;
        return nullptr;
    }

    static const Interface* interfaceOf(const Object& object, const std::string& name) {
        for (const auto& interface : object.interfaces)
            if (interface.name == name) return &interface;
        return nullptr;
    }

    static Reply propertyCall(const Object& object, const Incoming& call) {
        const auto stringArg = [&](std::size_t i) -> const std::string* {
            return i < call.arguments.size() ? call.arguments[i].asString() : nullptr;
        };
        const std::string* interfaceName = stringArg(0);
        if (!interfaceName) return Reply::failure(errorInvalidArgs, "an interface name is expected");
        const Interface* interface = interfaceOf(object, *interfaceName);
        if (!interface) return Reply::failure("org.freedesktop.DBus.Error.UnknownInterface", "no such interface");
        if (call.member == "GetAll") {
            std::vector<std::pair<std::string, Value>> all;
            for (const auto& [name, property] : interface->properties)
                if (property.get) all.emplace_back(name, property.get());
            return {{Value::stringVariantMap(all)}, std::nullopt, {}};
        }
        const std::string* propertyName = stringArg(1);
        if (!propertyName) return Reply::failure(errorInvalidArgs, "a property name is expected");
        const auto property = interface->properties.find(*propertyName);
        if (property == interface->properties.end())
            return Reply::failure("org.freedesktop.DBus.Error.UnknownProperty", "no such property");
        if (call.member == "Get") {
            if (!property->second.get) return Reply::failure(errorFailed, "the property cannot be read");
            return {{Value::variant(property->second.get())}, std::nullopt, {}};
        }
        if (call.member == "Set") {
            if (!property->second.set)
                return Reply::failure("org.freedesktop.DBus.Error.PropertyReadOnly", "the property is read-only");
            const Value* value = call.arguments.size() == 3 ? call.arguments[2].inner() : nullptr;
            if (!value || value->signature() != property->second.signature)
                return Reply::failure(errorInvalidArgs, "the value has another type");
            if (auto failure = property->second.set(*value)) return {{}, failure, {}};
            return {};
        }
        return Reply::failure("org.freedesktop.DBus.Error.UnknownMethod", "no such method");
    }

    static std::string introspection(const Object& object) {
        std::string xml =
            "<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
            " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n";
        const auto args = [&](const std::string& signature, const char* direction) {
            for (const auto& type : splitSignature(signature))
                xml += "   <arg type=\"" + escapeXml(type) + "\" direction=\"" + direction + "\"/>\n";
        };
        for (const auto& interface : object.interfaces) {
            xml += " <interface name=\"" + escapeXml(interface.name) + "\">\n";
            for (const auto& [name, method] : interface.methods) {
                xml += "  <method name=\"" + escapeXml(name) + "\">\n";
                args(method.inSignature, "in");
                args(method.outSignature, "out");
                xml += "  </method>\n";
            }
            for (const auto& [name, property] : interface.properties)
                xml += "  <property name=\"" + escapeXml(name) + "\" type=\"" + escapeXml(property.signature) +
                       "\" access=\"" + (property.set ? "readwrite" : "read") + "\"/>\n";
            xml += " </interface>\n";
        }
        xml += " <interface name=\"org.freedesktop.DBus.Properties\">\n"
               "  <method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
               "<arg type=\"v\" direction=\"out\"/></method>\n"
               "  <method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/><arg type=\"a{sv}\" direction=\"out\"/></method>\n"
               "  <method name=\"Set\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
               "<arg type=\"v\" direction=\"in\"/></method>\n"
               "  <signal name=\"PropertiesChanged\"><arg type=\"s\"/><arg type=\"a{sv}\"/><arg type=\"as\"/></signal>\n"
               " </interface>\n"
               " <interface name=\"org.freedesktop.DBus.Introspectable\">\n"
               "  <method name=\"Introspect\"><arg type=\"s\" direction=\"out\"/></method>\n"
               " </interface>\n</node>\n";
        return xml;
    }

    DBusHandlerResult onMethodCall(DBusMessage* message) {
        const Object* object = objectAt(text(dbus_message_get_path(message)));
        if (!object) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
        const Incoming call = incoming(message);
        if (call.interface == propertiesInterface) {
            replyTo(message, propertyCall(*object, call));
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        if (call.interface == introspectableInterface && call.member == "Introspect") {
            replyTo(message, {{Value::string(introspection(*object))}, std::nullopt, {}});
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        const Method* method = nullptr;
        for (const auto& interface : object->interfaces) {
            if (!call.interface.empty() && interface.name != call.interface) continue;
            if (const auto it = interface.methods.find(call.member); it != interface.methods.end()) {
                method = &it->second;
                break;
            }
        }
        if (!method) {
            replyTo(message, Reply::failure("org.freedesktop.DBus.Error.UnknownMethod", "no such method"));
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        if (!dbus_message_has_signature(message, method->inSignature.c_str())) {
            replyTo(message, Reply::failure(errorInvalidArgs, "the arguments have another type"));
            return DBUS_HANDLER_RESULT_HANDLED;
        }
        // The handler may remove the object; keep what it needs.
        const auto handler = method->handler;
        replyTo(message, handler ? handler(call) : Reply{});
        return DBUS_HANDLER_RESULT_HANDLED;
    }

    void emit(const std::string& path, const std::string& interface, const std::string& member,
              const std::vector<Value>& arguments) {
        if (!live() || !dbus_validate_path(path.c_str(), nullptr) ||
            !dbus_validate_interface(interface.c_str(), nullptr) || !dbus_validate_member(member.c_str(), nullptr))
            return;
        MessagePtr signal(dbus_message_new_signal(path.c_str(), interface.c_str(), member.c_str()));
        if (!signal.message || writeValues(signal.message, arguments)) return;
        sendMessage(signal.message);
    }
};

std::shared_ptr<Connection> Connection::open(Bus bus) {
    auto impl = std::make_shared<Impl>();
    impl->connect(std::nullopt, bus);
    return std::shared_ptr<Connection>(new Connection(std::move(impl)));
}

std::shared_ptr<Connection> Connection::open(const std::string& address) {
    auto impl = std::make_shared<Impl>();
    impl->connect(address, Bus::session);
    return std::shared_ptr<Connection>(new Connection(std::move(impl)));
}

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() { impl_->shutdown(); }

bool Connection::connected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->isConnected;
}

std::optional<Error> Connection::lastError() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->error;
}

std::string Connection::uniqueName() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->isConnected ? impl_->unique : std::string();
}

bool Connection::canPassDescriptors() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->passesDescriptors;
}

void Connection::post(std::function<void()> task) { impl_->post(std::move(task)); }

bool Connection::onWorkerThread() const { return std::this_thread::get_id() == impl_->workerID; }

void Connection::call(MethodCall call, std::function<void(Reply)> done, Seconds timeout) {
    impl_->post([impl = impl_.get(), call = std::move(call), done = std::move(done), timeout]() mutable {
        impl->startCall(std::move(call), std::move(done), timeout, true);
    });
}

Reply Connection::callAndWait(MethodCall call, Seconds timeout) {
    if (onWorkerThread()) return Reply::failure(errorFailed, "a blocking call on the bus worker would never end");
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    this->call(std::move(call), [promise](Reply reply) { promise->set_value(std::move(reply)); }, timeout);
    return future.get();
}

void Connection::send(MethodCall call) {
    impl_->post([impl = impl_.get(), call = std::move(call)]() mutable {
        impl->startCall(std::move(call), nullptr, 0, false);
    });
}

void Connection::emitSignal(const std::string& path, const std::string& interface, const std::string& member,
                            std::vector<Value> arguments) {
    impl_->post([impl = impl_.get(), path, interface, member, arguments = std::move(arguments)] {
        impl->emit(path, interface, member, arguments);
    });
}

Handle Connection::subscribe(SignalMatch match, std::function<void(const Incoming&)> handler) {
    std::uint64_t id;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextID++;
    }
    // Set once the bus has the rule (and, for a named sender, its owner is known): the bus answers
    // one connection's calls in order, so the answer to the rule's AddMatch, sent last, comes after.
    auto placed = std::make_shared<std::promise<void>>();
    auto inPlace = placed->get_future();
    std::function<void()> add = [impl = impl_.get(), id, match = std::move(match), handler = std::move(handler),
                                 placed]() mutable {
        const bool valid = (match.sender.empty() || dbus_validate_bus_name(match.sender.c_str(), nullptr)) &&
                           (match.path.empty() || dbus_validate_path(match.path.c_str(), nullptr)) &&
                           dbus_validate_interface(match.interface.c_str(), nullptr) &&
                           (match.member.empty() || dbus_validate_member(match.member.c_str(), nullptr));
        if (!valid) return placed->set_value();
        std::string rule = "type='signal',interface='" + match.interface + "'";
        if (!match.sender.empty()) rule += ",sender='" + match.sender + "'";
        if (!match.path.empty()) rule += ",path='" + match.path + "'";
        if (!match.member.empty()) rule += ",member='" + match.member + "'";
        if (!match.sender.empty()) impl->trackOwner(match.sender);
        const bool live = impl->live();
        impl->subscriptions[id] = {std::move(match), rule, std::move(handler)};
        if (!live) return placed->set_value();
        impl->busCall("AddMatch", {Value::string(rule)}, [placed](const Reply&) { placed->set_value(); });
    };
    if (onWorkerThread()) {
        // Waiting here would hold the very thread that reads the answer: the rule goes out at once,
        // ahead of anything this thread sends afterwards.
        add();
    } else {
        impl_->post(std::move(add));
        // A bus answers this at once; one silent for 5 s is stalled, and the caller (the GUI thread,
        // at times) goes on rather than wait with it. An ended connection breaks the promise, which
        // ends the wait too.
        inPlace.wait_for(std::chrono::seconds(5));
    }
    return Handle([weak = std::weak_ptr<Impl>(impl_), id] {
        if (const auto impl = weak.lock()) {
            impl->runAndWait([raw = impl.get(), id] {
                const auto it = raw->subscriptions.find(id);
                if (it == raw->subscriptions.end()) return;
                if (raw->live()) raw->removeMatch(it->second.rule);
                if (!it->second.match.sender.empty()) raw->untrackOwner(it->second.match.sender);
                raw->subscriptions.erase(it);
            });
        }
    });
}

Handle Connection::watchName(const std::string& name, std::function<void(const std::string&)> changed) {
    std::uint64_t id;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextID++;
    }
    impl_->post([impl = impl_.get(), id, name, changed = std::move(changed)]() mutable {
        if (!dbus_validate_bus_name(name.c_str(), nullptr)) return;
        impl->watches[id] = {name, std::move(changed), std::nullopt};
        impl->trackOwner(name);
        impl->reportOwners();
    });
    return Handle([weak = std::weak_ptr<Impl>(impl_), id] {
        if (const auto impl = weak.lock()) {
            impl->runAndWait([raw = impl.get(), id] {
                const auto it = raw->watches.find(id);
                if (it == raw->watches.end()) return;
                raw->untrackOwner(it->second.name);
                raw->watches.erase(it);
            });
        }
    });
}

Handle Connection::exportObject(const std::string& path, std::vector<Interface> interfaces) {
    std::uint64_t id;
    {
        std::lock_guard lock(impl_->mutex);
        id = impl_->nextID++;
    }
    impl_->post([impl = impl_.get(), id, path, interfaces = std::move(interfaces)]() mutable {
        if (!dbus_validate_path(path.c_str(), nullptr) || impl->objectAt(path)) return;
        impl->objects[id] = {path, std::move(interfaces)};
    });
    return Handle([weak = std::weak_ptr<Impl>(impl_), id] {
        if (const auto impl = weak.lock()) impl->runAndWait([raw = impl.get(), id] { raw->objects.erase(id); });
    });
}

void Connection::emitPropertiesChanged(const std::string& path, const std::string& interface,
                                       std::vector<std::string> names) {
    impl_->post([impl = impl_.get(), path, interface, names = std::move(names)] {
        const auto* object = impl->objectAt(path);
        const Interface* exported = object ? Impl::interfaceOf(*object, interface) : nullptr;
        if (!exported) return;
        std::vector<std::pair<std::string, Value>> changed;
        for (const auto& name : names)
            if (const auto it = exported->properties.find(name); it != exported->properties.end() && it->second.get)
                changed.emplace_back(name, it->second.get());
        impl->emit(path, propertiesInterface, "PropertiesChanged",
                   {Value::string(interface), Value::stringVariantMap(changed), Value::strings({})});
    });
}

void Connection::requestName(const std::string& name, std::function<void(bool)> done) {
    constexpr std::uint32_t doNotQueue = 4;
    call({busName, busPath, busName, "RequestName", {Value::string(name), Value::uint32(doNotQueue)}},
         [done = std::move(done)](Reply reply) {
             constexpr std::uint32_t primaryOwner = 1, alreadyOwner = 4;
             const auto answer = reply.ok() && !reply.values.empty() ? reply.values[0].asUint32() : std::nullopt;
             if (done) done(answer == primaryOwner || answer == alreadyOwner);
         });
}

bool Connection::requestNameAndWait(const std::string& name) {
    if (onWorkerThread()) return false;
    auto promise = std::make_shared<std::promise<bool>>();
    auto future = promise->get_future();
    requestName(name, [promise](bool owned) { promise->set_value(owned); });
    return future.get();
}

void Connection::releaseName(const std::string& name) {
    send({busName, busPath, busName, "ReleaseName", {Value::string(name)}});
}

}  // namespace tandril::dbus
