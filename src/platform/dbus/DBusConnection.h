#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/dbus/DBusValue.h"
#include "platform/dispatch/Clock.h"

// The one binding to the D-Bus message bus (libdbus-1) for every bus client of the program.
namespace tandril::dbus {

struct Error {
    std::string name;     // "org.freedesktop.DBus.Error.NoReply", ...
    std::string message;
};

// The answer to a method call: its values, or the error the peer (or the bus, or our deadline) gave.
struct Reply {
    std::vector<Value> values;
    std::optional<Error> error;
    std::string sender;  // the unique name that answered; empty for errors of our own

    static Reply failure(std::string name, std::string message) { return {{}, Error{std::move(name), std::move(message)}, {}}; }
    bool ok() const { return !error; }
};

struct MethodCall {
    std::string destination;  // a well-known or unique bus name
    std::string path;
    std::string interface;
    std::string member;
    std::vector<Value> arguments;
};

// A signal or method call as it arrived.
struct Incoming {
    std::string sender;  // the sender's unique name
    std::string path;
    std::string interface;
    std::string member;
    std::vector<Value> arguments;
};

// Which signals a subscription receives. `sender` is a well-known or unique name: only signals
// whose sender is the name's current owner are delivered, so another client cannot forge them.
// An empty `sender` takes the signal from every client: for notices any peer may post.
struct SignalMatch {
    std::string sender;
    std::string path;
    std::string interface;
    std::string member;  // empty: every signal of the interface
};

// One method of an exported interface. The handler runs on the worker thread and returns the reply
// values, or an error for the caller.
struct Method {
    std::string inSignature;
    std::string outSignature;
    std::function<Reply(const Incoming&)> handler;
};

// One property of an exported interface. `get` runs on the worker thread; a property without
// `set` is read-only.
struct Property {
    std::string signature;
    std::function<Value()> get;
    std::function<std::optional<Error>(const Value&)> set;
};

struct Interface {
    std::string name;
    std::map<std::string, Method> methods;
    std::map<std::string, Property> properties;
};

// A subscription, name watch or exported object: undone when the handle goes. Safe to drop on any
// thread, also after the connection has gone.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::function<void()> undo) : undo_(std::move(undo)) {}
    Handle(Handle&& other) noexcept : undo_(std::exchange(other.undo_, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            undo_ = std::exchange(other.undo_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }
    void reset() {
        if (auto undo = std::exchange(undo_, nullptr)) undo();
    }

private:
    std::function<void()> undo_;
};

enum class Bus { session, system };

// A private connection to a bus with one worker thread of its own. The worker sleeps in one poll on
// the bus descriptor and a wake descriptor (and the nearest call deadline), so an idle connection
// costs no wake-ups. Every callback (replies, signals, name changes, exported methods and
// properties, posted tasks) runs on that worker, one at a time.
//
// The connection never throws after it is made: when the bus cannot be reached (or goes away),
// `connected()` is false, calls complete at once with an error and posted tasks still run on the
// worker. The last owner must not release the connection from the worker thread itself.
class Connection {
public:
    static std::shared_ptr<Connection> open(Bus bus);
    // A bus at an explicit address ("unix:path=..."), as tests run their own `dbus-daemon`.
    static std::shared_ptr<Connection> open(const std::string& address);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const;
    // Why the connection could not be made (or was lost); nullopt while connected.
    std::optional<Error> lastError() const;
    // Our unique name on the bus (":1.42"); empty when not connected.
    std::string uniqueName() const;
    // Whether descriptors can be passed on this connection.
    bool canPassDescriptors() const;

    // Runs `task` on the worker thread (at once on the calling thread when the connection has already
    // been shut down, so no completion is ever lost).
    void post(std::function<void()> task);
    bool onWorkerThread() const;

    // Sends a method call; `done` runs on the worker with the reply, or with
    // "org.freedesktop.DBus.Error.NoReply" when none came within `timeout` seconds.
    void call(MethodCall call, std::function<void(Reply)> done, Seconds timeout = 25);
    // The same, waiting for the reply. Never call it on the worker thread (it answers with an error there).
    Reply callAndWait(MethodCall call, Seconds timeout = 25);
    // A call whose reply nobody waits for.
    void send(MethodCall call);
    void emitSignal(const std::string& path, const std::string& interface, const std::string& member,
                    std::vector<Value> arguments);

    // Calls `handler` on the worker for each signal that matches. Returns once the bus has the match
    // rule (or after 5 s of a bus that does not answer), so a signal sent after it returns is heard;
    // on the worker thread itself, where waiting would stall the thread that reads the answer, once
    // the rule has gone out ahead of anything the thread sends afterwards.
    Handle subscribe(SignalMatch match, std::function<void(const Incoming&)> handler);
    // Calls `changed` with the name's current owner (empty when it has none) once it is known, and
    // again whenever the owner changes.
    Handle watchName(const std::string& name, std::function<void(const std::string& owner)> changed);
    // Serves `interfaces` at `path`, with org.freedesktop.DBus.Properties and Introspectable for them.
    Handle exportObject(const std::string& path, std::vector<Interface> interfaces);
    // Sends org.freedesktop.DBus.Properties.PropertiesChanged for `names` of an exported interface,
    // with their current values.
    void emitPropertiesChanged(const std::string& path, const std::string& interface, std::vector<std::string> names);
    // Asks the bus for a well-known name without queueing; `done` says whether we are its primary owner.
    void requestName(const std::string& name, std::function<void(bool)> done);
    bool requestNameAndWait(const std::string& name);
    void releaseName(const std::string& name);

    struct Impl;

private:
    explicit Connection(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> impl_;
};

}  // namespace tandril::dbus
