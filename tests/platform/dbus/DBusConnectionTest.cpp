#include <gtest/gtest.h>

#include <QXmlStreamReader>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/dbus/DBusConnection.h"
#include "support/dbus/PrivateBus.h"

namespace tandril::dbus {
namespace {

using test::waitUntil;

constexpr const char* testInterface = "org.tandril.Test";

// Everything a handler saw, for the test thread to read.
template <typename T>
class Inbox {
public:
    // Wakes the waiter under the lock, so it may end the inbox's life once it has seen the item.
    void push(T value) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
        arrived_.notify_all();
    }
    std::vector<T> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // The deadline only bounds a failure.
    bool waitForCount(std::size_t count) const {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(20), [&] { return items_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<T> items_;
};

class DBusConnectionTest : public ::testing::Test {
protected:
    std::shared_ptr<Connection> connect() {
        auto connection = Connection::open(bus.address());
        EXPECT_TRUE(connection->connected());
        return connection;
    }
    // A round trip to the bus: everything this connection sent before has been handled by the bus.
    static void settle(Connection& connection) {
        ASSERT_TRUE(connection.callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "GetId", {}})
                        .ok());
    }
    test::PrivateBus bus;
};

TEST_F(DBusConnectionTest, MethodsPropertiesAndErrorsOfAnExportedObject) {
    auto server = connect();
    auto client = connect();
    std::mutex m;
    double volume = 0.5;
    Interface interface{testInterface, {}, {}};
    interface.methods["Echo"] = {"s", "s", [](const Incoming& call) {
                                     return Reply{{Value::string("echo " + *call.arguments[0].asString())}, {}, {}};
                                 }};
    interface.methods["Fail"] = {"", "", [](const Incoming&) {
                                     return Reply::failure("org.tandril.Error.Refused", "not today");
                                 }};
    interface.properties["Volume"] = {"d",
                                      [&] {
                                          std::lock_guard lock(m);
                                          return Value::floating(volume);
                                      },
                                      [&](const Value& v) -> std::optional<Error> {
                                          std::lock_guard lock(m);
                                          volume = *v.asDouble();
                                          return std::nullopt;
                                      }};
    interface.properties["Identity"] = {"s", [] { return Value::string("Tandril"); }, nullptr};
    Handle exported = server->exportObject("/org/tandril/Player", {interface});
    ASSERT_TRUE(server->requestNameAndWait("org.tandril.Player"));

    const auto call = [&](std::string interfaceName, std::string member, std::vector<Value> args) {
        return client->callAndWait({"org.tandril.Player", "/org/tandril/Player", std::move(interfaceName),
                                    std::move(member), std::move(args)});
    };
    const Reply echo = call(testInterface, "Echo", {Value::string("hi")});
    ASSERT_TRUE(echo.ok()) << echo.error->message;
    EXPECT_EQ(echo.values, std::vector<Value>{Value::string("echo hi")});
    EXPECT_EQ(echo.sender, server->uniqueName());

    struct Refusal { std::string member; std::vector<Value> args; std::string error; };
    for (const auto& r : {Refusal{"Fail", {}, "org.tandril.Error.Refused"},
                          Refusal{"Echo", {Value::uint32(1)}, "org.freedesktop.DBus.Error.InvalidArgs"},
                          Refusal{"Missing", {}, "org.freedesktop.DBus.Error.UnknownMethod"}}) {
        const Reply reply = call(testInterface, r.member, r.args);
        ASSERT_FALSE(reply.ok()) << r.member;
        EXPECT_EQ(reply.error->name, r.error) << r.member;
    }
    EXPECT_EQ(call(testInterface, "Fail", {}).error->message, "not today");

    Inbox<Incoming> changes;
    Handle watching = client->subscribe({"org.tandril.Player", "/org/tandril/Player", "org.freedesktop.DBus.Properties",
                                         "PropertiesChanged"},
                                        [&](const Incoming& signal) { changes.push(signal); });
    settle(*client);

    const std::string properties = "org.freedesktop.DBus.Properties";
    const Reply all = call(properties, "GetAll", {Value::string(testInterface)});
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(*all.values[0].lookup("Identity")->asString(), "Tandril");
    EXPECT_EQ(all.values[0].lookup("Volume")->asDouble(), 0.5);
    ASSERT_TRUE(call(properties, "Set", {Value::string(testInterface), Value::string("Volume"),
                                         Value::variant(Value::floating(0.25))})
                    .ok());
    EXPECT_EQ(call(properties, "Get", {Value::string(testInterface), Value::string("Volume")}).values[0].inner()->asDouble(),
              0.25);
    EXPECT_EQ(call(properties, "Set", {Value::string(testInterface), Value::string("Identity"),
                                       Value::variant(Value::string("x"))})
                  .error->name,
              "org.freedesktop.DBus.Error.PropertyReadOnly");
    EXPECT_EQ(call(properties, "Set", {Value::string(testInterface), Value::string("Volume"),
                                       Value::variant(Value::string("loud"))})
                  .error->name,
              "org.freedesktop.DBus.Error.InvalidArgs");
    // An ask for what the object lacks says which is missing: the interface, or its property.
    const auto refusal = [&](std::string member, std::vector<Value> args) {
        const Reply reply = call(properties, std::move(member), std::move(args));
        return reply.error ? reply.error->name : std::string("answered");
    };
    EXPECT_EQ(refusal("GetAll", {Value::string("org.tandril.Absent")}), "org.freedesktop.DBus.Error.UnknownInterface");
    EXPECT_EQ(refusal("Get", {Value::string("org.tandril.Absent"), Value::string("Volume")}),
              "org.freedesktop.DBus.Error.UnknownInterface");
    EXPECT_EQ(refusal("Get", {Value::string(testInterface), Value::string("Absent")}),
              "org.freedesktop.DBus.Error.UnknownProperty");

    server->emitPropertiesChanged("/org/tandril/Player", testInterface, {"Volume"});
    ASSERT_TRUE(changes.waitForCount(1));
    const Incoming changed = changes.items()[0];
    EXPECT_EQ(*changed.arguments[0].asString(), testInterface);
    EXPECT_EQ(changed.arguments[1].lookup("Volume")->asDouble(), 0.25);

    const Reply xml = call("org.freedesktop.DBus.Introspectable", "Introspect", {});
    ASSERT_TRUE(xml.ok());
    {
        // The description is XML a bus client can read: each method of the interface with its
        // arguments, in order and each in its direction.
        QXmlStreamReader reader(QString::fromStdString(*xml.values[0].asString()));
        std::map<std::string, std::vector<std::string>> methods;
        std::string interfaceName, method;
        while (!reader.atEnd()) {
            if (reader.readNext() != QXmlStreamReader::StartElement) continue;
            const auto name = reader.name().toString().toStdString();
            const auto attribute = [&](const char* a) { return reader.attributes().value(QString::fromUtf8(a)).toString().toStdString(); };
            if (name == "interface") interfaceName = attribute("name");
            if (name == "method") method = attribute("name");
            if (name == "arg" && interfaceName == testInterface)
                methods[method].push_back(attribute("type") + " " + attribute("direction"));
            if (name == "method" && interfaceName == testInterface) methods[method];
        }
        ASSERT_FALSE(reader.hasError()) << reader.errorString().toStdString();
        EXPECT_EQ(methods, (std::map<std::string, std::vector<std::string>>{{"Echo", {"s in", "s out"}}, {"Fail", {}}}));
    }
    EXPECT_NE(xml.values[0].asString()->find("<method name=\"Echo\">\n   <arg type=\"s\" direction=\"in\"/>"),
              std::string::npos);
    EXPECT_NE(xml.values[0].asString()->find("<property name=\"Identity\" type=\"s\" access=\"read\"/>"),
              std::string::npos);

    exported.reset();
    EXPECT_EQ(call(testInterface, "Echo", {Value::string("gone")}).error->name, "org.freedesktop.DBus.Error.UnknownMethod");
}

// Objects one connection exports at several paths each answer as themselves, and a handle let go
// takes only its own object away.
TEST_F(DBusConnectionTest, EachExportedObjectAnswersUntilItsOwnHandleGoes) {
    auto server = connect();
    auto client = connect();
    const auto named = [](const std::string& who) {
        Interface interface{testInterface, {}, {}};
        interface.methods["Who"] = {"", "s", [who](const Incoming&) { return Reply{{Value::string(who)}, {}, {}}; }};
        return interface;
    };
    Handle first = server->exportObject("/first", {named("first")});
    Handle second = server->exportObject("/second", {named("second")});
    Handle third = server->exportObject("/third", {named("third")});
    const auto who = [&](const std::string& path) {
        const Reply reply = client->callAndWait({server->uniqueName(), path, testInterface, "Who", {}});
        return reply.ok() ? *reply.values.at(0).asString() : reply.error->name;
    };
    EXPECT_EQ(who("/first"), "first");
    EXPECT_EQ(who("/second"), "second");
    EXPECT_EQ(who("/third"), "third");
    second.reset();
    EXPECT_EQ(who("/first"), "first");
    EXPECT_EQ(who("/second"), "org.freedesktop.DBus.Error.UnknownMethod");
    EXPECT_EQ(who("/third"), "third");
}

TEST_F(DBusConnectionTest, ValuesRoundTripAndMalformedOnesAreRefusedBeforeSending) {
    auto server = connect();
    auto client = connect();
    const std::vector<Value> values = {
        Value::boolean(true), Value::byte(255), Value::int16(-2), Value::uint16(65535), Value::int32(-7),
        Value::uint32(7), Value::int64(-(std::int64_t{1} << 40)), Value::uint64(~std::uint64_t{0}),
        Value::floating(1.5), Value::string("Wi\u2011Fi"), Value::objectPath("/a/b"), Value::signature("a{sv}"),
        Value::signature(""), Value::array("(is)", {Value::structure({Value::int32(1), Value::string("one")})}), Value::array("a{sv}"),
        Value::stringVariantMap({{"k", Value::strings({"x", "y"})}}),
    };
    std::string signature;
    for (const auto& v : values) signature += v.signature();
    Interface interface{testInterface, {}, {}};
    interface.methods["Mirror"] = {signature, signature, [](const Incoming& call) { return Reply{call.arguments, {}, {}}; }};
    Handle exported = server->exportObject("/m2", {interface});
    const Reply reply = client->callAndWait({server->uniqueName(), "/m2", testInterface, "Mirror", values});
    ASSERT_TRUE(reply.ok()) << reply.error->name << " " << reply.error->message;
    EXPECT_EQ(reply.values, values);
    // The comparison above holds only if values of one type that differ compare unequal.
    const std::pair<Value, Value> differing[] = {
        {Value::int32(-7), Value::int32(7)},
        {Value::floating(1.5), Value::floating(2.5)},
        {Value::string("Wi\u2011Fi"), Value::string("Wi-Fi")},
        {Value::array("(is)", {Value::structure({Value::int32(1), Value::string("one")})}),
         Value::array("(is)", {Value::structure({Value::int32(1), Value::string("two")})})},
        {Value::variant(Value::uint32(1)), Value::variant(Value::uint32(2))},
    };
    for (const auto& [a, b] : differing) EXPECT_NE(a, b) << a.signature();

    for (const auto& bad : {Value::string("\xC3"), Value::string(std::string("a\0b", 3)), Value::objectPath("no/slash"),
                            Value::signature("a{"), Value::array("s", {Value::uint32(1)}), Value::unixFd(Fd())}) {
        const Reply refused = client->callAndWait({server->uniqueName(), "/m2", testInterface, "Mirror", {bad}});
        ASSERT_FALSE(refused.ok()) << bad.signature();
        EXPECT_EQ(refused.error->name, "org.freedesktop.DBus.Error.InvalidArgs") << bad.signature();
    }
    EXPECT_EQ(client->callAndWait({"bad name", "/m2", testInterface, "Mirror", {}}).error->name,
              "org.freedesktop.DBus.Error.InvalidArgs");
}

TEST_F(DBusConnectionTest, ACallWithoutAnswerEndsAtItsDeadline) {
    // A peer that owns its name but never reads its messages.
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* silent = dbus_connection_open_private(bus.address().c_str(), &error);
    ASSERT_NE(silent, nullptr);
    ASSERT_TRUE(dbus_bus_register(silent, &error));
    ASSERT_EQ(dbus_bus_request_name(silent, "org.tandril.Silent", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);

    auto client = connect();
    const auto started = std::chrono::steady_clock::now();
    const Reply reply = client->callAndWait({"org.tandril.Silent", "/x", testInterface, "Hello", {}}, 0.3);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error->name, "org.freedesktop.DBus.Error.NoReply");
    EXPECT_GE(waited, std::chrono::milliseconds(290));

    // A name nobody owns is answered by the bus at once.
    EXPECT_EQ(client->callAndWait({"org.tandril.Nobody", "/x", testInterface, "Hello", {}}).error->name,
              "org.freedesktop.DBus.Error.ServiceUnknown");
    dbus_connection_close(silent);
    dbus_connection_unref(silent);
}

TEST_F(DBusConnectionTest, SignalsComeOnlyFromTheNamesOwnerOnTheSubscribedPath) {
    auto owner = connect();
    auto impostor = connect();
    auto listener = connect();
    ASSERT_TRUE(owner->requestNameAndWait("org.tandril.Emitter"));
    Inbox<std::string> heard;
    Handle subscription = listener->subscribe({"org.tandril.Emitter", "/e", testInterface, "Said"},
                                              [&](const Incoming& s) { heard.push(*s.arguments[0].asString()); });
    settle(*listener);

    impostor->emitSignal("/e", testInterface, "Said", {Value::string("forged")});
    settle(*impostor);
    owner->emitSignal("/elsewhere", testInterface, "Said", {Value::string("wrong path")});
    owner->emitSignal("/e", testInterface, "Other", {Value::string("other member")});
    owner->emitSignal("/e", testInterface, "Said", {Value::string("real")});
    ASSERT_TRUE(heard.waitForCount(1));

    // The name changes hands: now only the new owner is heard.
    owner->releaseName("org.tandril.Emitter");
    settle(*owner);
    ASSERT_TRUE(impostor->requestNameAndWait("org.tandril.Emitter"));
    owner->emitSignal("/e", testInterface, "Said", {Value::string("former owner")});
    settle(*owner);
    impostor->emitSignal("/e", testInterface, "Said", {Value::string("new owner")});
    ASSERT_TRUE(heard.waitForCount(2));

    subscription.reset();
    impostor->emitSignal("/e", testInterface, "Said", {Value::string("after reset")});
    settle(*impostor);
    settle(*listener);
    EXPECT_EQ(heard.items(), (std::vector<std::string>{"real", "new owner"}));
}

// A signal sent the moment subscribe returns is heard: the bus has the rule by then, and for a
// sender named by its well-known name, its owner is known. On the bus's own thread subscribe
// returns without waiting for that thread, with the rule gone out ahead of what it sends next.
TEST_F(DBusConnectionTest, ASignalSentRightAfterSubscribeReturnsIsHeard) {
    auto emitter = connect();
    auto listener = connect();
    ASSERT_TRUE(emitter->requestNameAndWait("org.tandril.Emitter"));
    for (const std::string sender : {"", "org.tandril.Emitter"}) {
        for (int round = 0; round < 40; ++round) {
            SCOPED_TRACE("sender '" + sender + "', round " + std::to_string(round));
            Inbox<int> heard;
            const Handle subscription = listener->subscribe({sender, "/e", testInterface, "Said"},
                                                            [&](const Incoming&) { heard.push(round); });
            emitter->emitSignal("/e", testInterface, "Said", {});
            ASSERT_TRUE(heard.waitForCount(1));
        }
    }

    Inbox<int> heard;
    std::promise<Handle> made;
    auto handle = made.get_future();
    listener->post([&] {
        made.set_value(listener->subscribe({"", "/w", testInterface, "Said"}, [&](const Incoming&) { heard.push(1); }));
    });
    ASSERT_EQ(handle.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "subscribe waited for itself";
    const Handle subscription = handle.get();
    settle(*listener);
    emitter->emitSignal("/w", testInterface, "Said", {});
    EXPECT_TRUE(heard.waitForCount(1));
}

TEST_F(DBusConnectionTest, NameWatchReportsEveryOwner) {
    auto watcher = connect();
    Inbox<std::string> owners;
    Handle watch = watcher->watchName("org.tandril.Watched", [&](const std::string& o) { owners.push(o); });
    ASSERT_TRUE(owners.waitForCount(1));
    // Ending another watch of the same connection leaves this one watching.
    {
        Inbox<std::string> others;
        Handle other = watcher->watchName("org.tandril.Other", [&](const std::string& o) { others.push(o); });
        ASSERT_TRUE(others.waitForCount(1));
    }
    std::string first;
    {
        auto holder = connect();
        first = holder->uniqueName();
        ASSERT_TRUE(holder->requestNameAndWait("org.tandril.Watched"));
        ASSERT_TRUE(owners.waitForCount(2));
    }
    ASSERT_TRUE(owners.waitForCount(3));
    EXPECT_EQ(owners.items(), (std::vector<std::string>{"", first, ""}));
}

TEST_F(DBusConnectionTest, DescriptorsCrossTheBus) {
    auto server = connect();
    auto client = connect();
    ASSERT_TRUE(client->canPassDescriptors());
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Fd readEnd(ends[0]);
    auto writeEnd = std::make_shared<Fd>(ends[1]);
    // Like an inhibitor lock: the caller holds the descriptor, and the lock ends when it is closed.
    Interface interface{testInterface, {}, {}};
    interface.methods["Inhibit"] = {"", "h", [writeEnd](const Incoming&) {
                                        Fd handed(std::exchange(*writeEnd, Fd()).release());
                                        return Reply{{Value::unixFd(std::move(handed))}, {}, {}};
                                    }};
    Handle exported = server->exportObject("/lock", {interface});
    Reply reply = client->callAndWait({server->uniqueName(), "/lock", testInterface, "Inhibit", {}});
    ASSERT_TRUE(reply.ok());
    const int received = reply.values.at(0).fd();
    ASSERT_GE(received, 0);
    EXPECT_EQ(::fcntl(received, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(::write(received, "x", 1), 1);
    char c = 0;
    ASSERT_EQ(::read(readEnd.get(), &c, 1), 1);
    EXPECT_EQ(c, 'x');
    reply = {};  // the last holder closes it
    EXPECT_EQ(::read(readEnd.get(), &c, 1), 0);
}

TEST_F(DBusConnectionTest, AnIdleWorkerSleeps) {
    auto connection = connect();
    settle(*connection);
    const auto workers = test::threadsNamed("dbus-worker");
    ASSERT_EQ(workers.size(), 1u);
    const long before = test::voluntarySwitches(workers[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    // A worker polling every 20 ms would have slept and woken twenty times.
    EXPECT_LE(test::voluntarySwitches(workers[0]) - before, 2);
}

TEST(DBusConnectionWithoutBus, CallsFailAndTasksStillRun) {
    auto connection = Connection::open("unix:path=/nonexistent/tandril-bus");
    EXPECT_FALSE(connection->connected());
    ASSERT_TRUE(connection->lastError());
    EXPECT_TRUE(connection->uniqueName().empty());
    EXPECT_EQ(connection->callAndWait({"org.tandril.X", "/x", testInterface, "Y", {}}).error->name,
              "org.freedesktop.DBus.Error.Disconnected");
    std::promise<bool> ran;
    connection->post([&] { ran.set_value(connection->onWorkerThread()); });
    auto onWorker = ran.get_future();
    ASSERT_EQ(onWorker.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(onWorker.get());
    Handle watch = connection->watchName("org.tandril.X", [](const std::string&) {});
    watch.reset();
}

TEST(DBusConnectionLost, PendingCallsFailWhenTheBusGoes) {
    auto bus = std::make_unique<test::PrivateBus>();
    auto client = Connection::open(bus->address());
    ASSERT_TRUE(client->connected());
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* silent = dbus_connection_open_private(bus->address().c_str(), &error);
    ASSERT_TRUE(silent && dbus_bus_register(silent, &error));
    ASSERT_EQ(dbus_bus_request_name(silent, "org.tandril.Silent", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error),
              DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER);
    std::promise<Reply> answered;
    auto answer = answered.get_future();
    client->call({"org.tandril.Silent", "/x", testInterface, "Hello", {}}, [&](Reply r) { answered.set_value(std::move(r)); },
                 60);
    ASSERT_TRUE(client->callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}}).ok());
    bus.reset();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const Reply reply = answer.get();
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.error->name, "org.freedesktop.DBus.Error.Disconnected");
    // The connection's state has no event of its own.
    EXPECT_TRUE(waitUntil([&] { return !client->connected(); }));
    dbus_connection_close(silent);
    dbus_connection_unref(silent);
}

// Sets or clears environment variables for one test and puts them back after it.
class ScopedEnvironment {
public:
    void set(const std::string& name, const std::optional<std::string>& value) {
        const char* was = std::getenv(name.c_str());
        saved_.emplace_back(name, was ? std::optional<std::string>(was) : std::nullopt);
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
    ~ScopedEnvironment() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else ::unsetenv(it->first.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The processes whose parent is this one.
int childCount() {
    int count = 0;
    const std::string self = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(line.substr(close + 1));
        std::string state, parent;
        rest >> state >> parent;
        count += parent == self;
    }
    return count;
}

// Without an address in the environment the session bus is the user's socket in the runtime
// folder; with neither there is no session bus, and no bus of our own is started to stand in.
TEST(DBusSessionBus, FoundInTheRuntimeFolderAndNeverStartedByUs) {
    test::PrivateBus bus;
    const std::string prefix = "unix:path=";
    ASSERT_EQ(bus.address().rfind(prefix, 0), 0u) << bus.address();
    const std::string socket = bus.address().substr(prefix.size(), bus.address().find(',') - prefix.size());
    const int before = childCount();
    {
        ScopedEnvironment environment;
        environment.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        environment.set("DISPLAY", ":73");
        environment.set("XDG_RUNTIME_DIR", std::filesystem::path(socket).parent_path().string());
        const auto found = Connection::open(Bus::session);
        EXPECT_TRUE(found->connected());
        EXPECT_TRUE(found->callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}}, 5)
                        .ok());

        const test::TempFolder empty("tandril-runtime");
        environment.set("XDG_RUNTIME_DIR", empty.path().string());
        const auto none = Connection::open(Bus::session);
        EXPECT_FALSE(none->connected());
        EXPECT_EQ(childCount(), before) << "nothing was started in its place";
    }
}

// The system bus is the one DBUS_SYSTEM_BUS_ADDRESS names when each connection is opened, not the
// first one a process ever asked for.
TEST(DBusSystemBus, FollowsTheAddressInTheEnvironmentAtEachOpen) {
    test::PrivateBus first, second;
    ScopedEnvironment environment;
    const auto idOf = [](Connection& connection) {
        const auto reply =
            connection.callAndWait({"org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId", {}}, 5);
        return reply.ok() && !reply.values.empty() && reply.values[0].asString() ? *reply.values[0].asString() : std::string();
    };
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", first.address());
    const auto one = Connection::open(Bus::system);
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", second.address());
    const auto other = Connection::open(Bus::system);
    ASSERT_TRUE(one->connected());
    ASSERT_TRUE(other->connected());
    const auto direct = Connection::open(second.address());
    EXPECT_EQ(idOf(*other), idOf(*direct));
    EXPECT_NE(idOf(*one), idOf(*other));
    environment.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tandril-system-bus");
    EXPECT_FALSE(Connection::open(Bus::system)->connected());
}

}  // namespace
}  // namespace tandril::dbus
