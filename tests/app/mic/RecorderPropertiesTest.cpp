#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/mic/PhoneMicListening.h"
#include "platform/common/LoginSessions.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/pipewire/PipeWireConnection.h"
#include "platform/pipewire/PipeWireLink.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/pipewire/PipeWireSession.h"

namespace tandril {
namespace {

pipewire::GraphObject object(std::map<std::string, std::string> props) {
    pipewire::GraphObject made;
    made.props = std::move(props);
    return made;
}

// A thread of this process under pipewire-pulse's name, as the kernel tells it, until the end.
class PulseNamedThread {
public:
    PulseNamedThread() {
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "pipewire-pulse");
            std::unique_lock lock(mutex_);
            tid_ = ::gettid();
            changed_.notify_all();
            changed_.wait(lock, [this] { return done_; });
        });
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return tid_ != 0; });
    }
    ~PulseNamedThread() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    pid_t tid() const { return tid_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    pid_t tid_ = 0;
    bool done_ = false;
    std::thread thread_;
};

// A named unix listener of this process, standing in for pipewire-pulse: the test's clients
// connect to it and this process holds the accepted ends, as the sound server does.
class PulseStandIn {
public:
    PulseStandIn() : folder_("tandril-pulse") {
        address_.sun_family = AF_UNIX;
        const std::string path = (folder_ / "native").string();
        path.copy(address_.sun_path, sizeof address_.sun_path - 1);
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ok_ = listener_ >= 0 && ::bind(listener_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0 &&
              ::listen(listener_, 8) == 0;
    }
    ~PulseStandIn() {
        for (const int fd : accepted_) ::close(fd);
        if (listener_ >= 0) ::close(listener_);
    }
    bool ok() const { return ok_; }
    // A client's end of a new connection, which its child inherits (closed here by the caller).
    int connect() {
        const int client = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (client < 0 || ::connect(client, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0) return -1;
        accepted_.push_back(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
        return client;
    }

private:
    test::TempFolder folder_;
    sockaddr_un address_{};
    int listener_ = -1;
    bool ok_ = false;
    std::vector<int> accepted_;
};

// A sandboxed app's process connected to the stand-in: in a pid namespace of its own, where it is
// the second process (pid 2, as a sandboxed app is), started with XDG_SESSION_ID=`session`.
class SandboxedClient {
public:
    SandboxedClient(PulseStandIn& server, const std::string& session) {
        const int socket = server.connect();
        if (socket < 0) return;
        const std::string variable = "XDG_SESSION_ID=" + session;
        const char* arguments[] = {"/usr/bin/env", variable.c_str(), "/usr/bin/unshare", "--pid", "--fork", "--mount-proc",
                                   "--kill-child", "/bin/sh", "-c", "sleep 120; :", nullptr};
        if (::posix_spawn(&pid_, arguments[0], nullptr, nullptr, const_cast<char**>(arguments), environ) != 0) pid_ = -1;
        ::close(socket);
    }
    ~SandboxedClient() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    SandboxedClient(const SandboxedClient&) = delete;
    SandboxedClient& operator=(const SandboxedClient&) = delete;

private:
    pid_t pid_ = -1;
};

}  // namespace

// Whether a recorder's properties tell whose it is: its own process, or for a pulse client the
// session it gave. One whose client is not known yet (for a pulse client, the client object names
// the pipewire-pulse it is connected to), or whose only process is pipewire-pulse (its clients'
// properties may come later), is not named, and so keeps its link until they come.
TEST(PhoneMicListening, ARecorderIsNamedByItsOwnProcessOrTheSessionAPulseClientGave) {
    const PulseNamedThread pulse;
    const std::string self = std::to_string(::getpid());
    const std::string pulseProcess = std::to_string(pulse.tid());
    const auto native = object({{"client.api", "pipewire-native"}});
    const auto pulseNode = object({{"client.api", "pipewire-pulse"}});
    const auto pulseNodeWithProcess = object({{"client.api", "pipewire-pulse"}, {"application.process.id", self}});
    const auto pulseNodeWithSession = object({{"client.api", "pipewire-pulse"}, {"application.process.session-id", "21"}});
    const auto pulseNodeWithNoProcess = object({{"client.api", "pipewire-pulse"}, {"application.process.id", "0"}});
    const auto ownClient = object({{"pipewire.sec.pid", self}});
    const auto clientOfPulse = object({{"pipewire.sec.pid", pulseProcess}});
    const auto clientWithoutProcess = object({{"pipewire.sec.pid", "0"}});
    const auto pulseClientWithSession = object(
        {{"client.api", "pipewire-pulse"}, {"application.process.session-id", "21"}, {"pipewire.sec.pid", pulseProcess}});
    struct Case {
        const char* what;
        const pipewire::GraphObject* node;
        const pipewire::GraphObject* client;
        bool named;
    };
    const Case cases[] = {
        {"a native node whose client is not known yet", &native, nullptr, false},
        {"neither known", nullptr, nullptr, false},
        {"a native node of this process's client", &native, &ownClient, true},
        {"a native node whose client has no process", &native, &clientWithoutProcess, false},
        {"a native node of pipewire-pulse's own client", &native, &clientOfPulse, false},
        {"a pulse node that gave its process", &pulseNodeWithProcess, &clientOfPulse, true},
        {"a pulse node whose client is not known yet", &pulseNodeWithProcess, nullptr, false},
        {"a pulse node that gave its session", &pulseNodeWithSession, &clientOfPulse, true},
        {"a pulse node that gave neither", &pulseNode, &ownClient, false},
        {"a pulse node in no process", &pulseNodeWithNoProcess, &ownClient, false},
        {"a pulse node whose own properties have not come yet", &native, &pulseClientWithSession, false},
        {"a pulse node that gave its session, of a pulse client", &pulseNodeWithSession, &pulseClientWithSession, true},
    };
    for (const Case& c : cases) EXPECT_EQ(PhoneMicListening::recorderNamed(c.node, c.client), c.named) << c.what;
}

// A pulse recorder's session is the one its node tells, as the client gave it to pipewire-pulse.
// The client object pipewire-pulse makes for it comes first, and where the client named no session
// it holds pipewire-pulse's own: until the node's own properties come, the session is not known.
TEST(PhoneMicListening, APulseRecordersSessionIsTheOneItsNodeTells) {
    const PulseNamedThread pulse;
    const std::string pulseProcess = std::to_string(pulse.tid());
    // Only the registry's few properties, and then the node's own.
    const auto listed = object({{"node.name", "parecord"}, {"media.class", "Stream/Input/Audio"}});
    const auto toldNone = object({{"client.api", "pipewire-pulse"}, {"node.name", "parecord"}});
    const auto toldTheirs = object({{"client.api", "pipewire-pulse"}, {"application.process.session-id", "22"}});
    const auto clientListed = object({{"pipewire.sec.pid", pulseProcess}});
    const auto clientWithPulsesOwn = object(
        {{"client.api", "pipewire-pulse"}, {"application.process.session-id", "21"}, {"pipewire.sec.pid", pulseProcess}});
    struct Case {
        const char* what;
        const pipewire::GraphObject* node;
        const pipewire::GraphObject* client;
        std::string session;
    };
    const Case cases[] = {
        {"both only listed", &listed, &clientListed, ""},
        {"the client's properties before the node's", &listed, &clientWithPulsesOwn, ""},
        {"a node that told no session", &toldNone, &clientWithPulsesOwn, ""},
        {"a node that told its session", &toldTheirs, &clientWithPulsesOwn, "22"},
        {"a node that told its session, its client not known yet", &toldTheirs, nullptr, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(PhoneMicListening::recorderSession(c.node, c.client), c.session) << c.what;
}

// A sandboxed pulse client calls itself by its pid in its sandbox, which sandboxes of other login
// sessions share: its session is that of the processes connected to its sound server that call
// themselves so, where they are all of one, or the one it gave where that is among theirs. Where
// they sit in two sessions and it gave none of theirs, which is its own cannot be told.
TEST(PhoneMicListening, APulseClientCallingItselfAsSandboxesOfTwoSessionsDoIsOfNeither) {
    PulseStandIn server;
    ASSERT_TRUE(server.ok());
    const std::string self = std::to_string(::getpid());
    const auto client = object({{"pipewire.sec.pid", self}});
    const auto node = [](std::optional<std::string> session) {
        std::map<std::string, std::string> props{{"client.api", "pipewire-pulse"}, {"application.process.id", "2"}};
        if (session) props["application.process.session-id"] = *session;
        return object(std::move(props));
    };
    const auto told = [&](std::optional<std::string> session) {
        const auto made = node(std::move(session));
        return PhoneMicListening::recorderSession(&made, &client);
    };
    const auto connected = [](std::size_t count) {
        return test::waitUntil([&] { return unixClientsCalled(::getpid(), 2).size() == count; }, 10);
    };
    const SandboxedClient theirs(server, "22");
    if (!connected(1)) TANDRIL_NEEDS_FACILITY("a pid namespace of its own for a child (root)");
    EXPECT_EQ(told(std::nullopt), "22") << "one sandbox connected, of session 22";
    EXPECT_EQ(told("21"), "22") << "one sandbox of session 22 that gave another";
    const SandboxedClient ours(server, "21");
    ASSERT_TRUE(connected(2));
    EXPECT_EQ(told("22"), "22") << "two sandboxes, the client gave one of their sessions";
    EXPECT_EQ(told("21"), "21") << "two sandboxes, the client gave the other";
    EXPECT_EQ(told(std::nullopt), "") << "two sandboxes, the client gave no session";
    EXPECT_EQ(told("23"), "") << "two sandboxes, the client gave a session of neither";
}

// The variables a private sound server points this process at, put back as they were once the
// server and everything that spoke to it are gone, so the tests after this one see the same world.
class SoundServerEnvironment {
public:
    SoundServerEnvironment() {
        for (const char* name : names)
            if (const char* value = std::getenv(name)) saved_[name] = value;
    }
    ~SoundServerEnvironment() {
        for (const char* name : names) {
            const auto found = saved_.find(name);
            if (found != saved_.end()) ::setenv(name, found->second.c_str(), 1);
            else ::unsetenv(name);
        }
    }

private:
    static constexpr const char* names[] = {"XDG_RUNTIME_DIR", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                            "DBUS_SESSION_BUS_ADDRESS", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"};
    std::map<std::string, std::string> saved_;
};

// Whether a sound server answers is what the virtual microphone's keeper is told: true while the
// server runs, false once it has gone. The link publishes a connection (or its loss) before the
// keeper's change comes through the main queue, so each wait holds until a change was told in
// that state.
TEST(PhoneMicListening, SaysWhetherASoundServerAnswers) {
    const SoundServerEnvironment restore;
    std::optional<test::PipeWireSession> server;
    server.emplace();
    MainQueue main;
    pipewire::PipeWireLink link("tandril mic listening test");
    std::shared_ptr<PhoneMicListening> listening;
    int toldConnected = 0, toldGone = 0;
    listening = PhoneMicListening::create(link, main, [&] { ++(listening->connected() ? toldConnected : toldGone); });
    ASSERT_TRUE(main.runUntil([&] { return listening->connected() && toldConnected > 0; }, 20));
    EXPECT_FALSE(listening->installed()) << "no virtual microphone on this server";
    EXPECT_EQ(toldGone, 0);

    server.reset();
    EXPECT_TRUE(main.runUntil([&] { return !listening->connected() && toldGone > 0; }, 20));
}

}  // namespace tandril
