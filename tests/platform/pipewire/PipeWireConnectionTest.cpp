#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <thread>

#include <string>

#include <gtest/gtest.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include "platform/pipewire/PipeWireConnection.h"
#include "platform/pipewire/PipeWireVideo.h"
#include "platform/realtime/RealtimeBroker.h"
#include "support/Wait.h"
#include "support/pipewire/PipeWireSession.h"

namespace tandril {
namespace {

// This process's clients other than `except`.
std::size_t ownClients(const pipewire::PipeWireConnection& connection, std::uint32_t except) {
    std::size_t found = 0;
    for (const auto& client : connection.objects(pipewire::clientType))
        if (client.id != except && client.idProp("pipewire.sec.pid") == static_cast<std::uint32_t>(::getpid()))
            ++found;
    return found;
}

// A connection that gives up while the session manager is stalled has bound the "default"
// metadata without an answer; once the session manager goes on, the others still hear every change.
TEST(PipeWireConnection, GivingUpOnAStalledSessionManagerLeavesTheMetadataHeardByTheOthers) {
    test::PipeWireSession session;
    auto watcher = pipewire::PipeWireConnection::connect("watcher");
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(watcher->hasMetadata());
    const auto self = [&]() -> std::uint32_t {
        for (const auto& client : watcher->objects(pipewire::clientType))
            if (client.prop("application.name") == "watcher") return client.id;
        return 0;
    }();

    session.pauseSessionManager();
    std::string error;
    EXPECT_FALSE(pipewire::PipeWireConnection::connect("quitter", &error, 0.5));
    EXPECT_EQ(error, "the PipeWire server did not answer");
    session.resumeSessionManager();

    // A change made while any bind waits for its answer reaches only that binder, so the key is
    // written once the connection that gave up has gone.
    ASSERT_TRUE(watcher->roundtrip());
    ASSERT_TRUE(test::waitUntil([&] { return ownClients(*watcher, self) == 0; }, 30));
    ASSERT_TRUE(watcher->setMetadata(0, "tandril.test.heard", "Spa:String", "yes"));
    EXPECT_TRUE(test::waitUntil([&] { return watcher->metadata(0, "tandril.test.heard") == "yes"; }, 30));
}

// A thread's scheduling: its policy without the reset-on-fork flag, and its priority.
struct Scheduling {
    int policy = SCHED_OTHER;
    int priority = 0;
    bool operator==(const Scheduling&) const = default;
    bool realTime() const { return policy == SCHED_FIFO || policy == SCHED_RR; }
    friend std::ostream& operator<<(std::ostream& out, const Scheduling& s) {
        return out << "policy " << s.policy << " priority " << s.priority;
    }
};

Scheduling scheduling(pid_t thread) {
    sched_param param{};
    const int policy = ::sched_getscheduler(thread);
    ::sched_getparam(thread, &param);
    return {policy < 0 ? -1 : policy & ~SCHED_RESET_ON_FORK, param.sched_priority};
}

// The thread of this process named `name`, if one is.
std::optional<pid_t> threadNamed(const std::string& name) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string line;
        if (std::getline(comm, line) && line == name) return std::stoi(entry.path().filename().string());
    }
    return std::nullopt;
}

// The highest real-time priority among this process's threads other than `except`.
int highestOtherRealTimePriority(pid_t except) {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t thread = std::stoi(entry.path().filename().string());
        if (thread == except) continue;
        const Scheduling s = scheduling(thread);
        if (s.realTime()) highest = std::max(highest, s.priority);
    }
    return highest;
}

// A thread that feeds a stream goes real-time, below the connection's data threads, where the
// system grants it; where it does not, or the connection is not a real-time one, it stays as it was.
TEST(PipeWireConnection, ARaisedThreadRunsInRealTimeBelowTheDataThreadsOrStaysAsItWas) {
    test::PipeWireSession session;
    auto plain = pipewire::PipeWireConnection::connect("plain");
    auto realTime = pipewire::PipeWireConnection::connect("real time", nullptr, 10,
                                                          pipewire::PipeWireConnection::DataThread::realTime);
    ASSERT_TRUE(plain && realTime);
    // The connection's own data threads are bounded from the start, before any thread asks to be
    // raised: the real-time module sets a run-time limit of its own as it loads.
    const auto bounded = [](const char* when) {
        rlimit runTime{};
        ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &runTime), 0);
        EXPECT_LE(runTime.rlim_max, rlim_t(realtimeRunTimeMicroseconds)) << when;
        EXPECT_LE(runTime.rlim_cur, runTime.rlim_max / 2) << when;
        struct sigaction overrun {};
        ASSERT_EQ(sigaction(SIGXCPU, nullptr, &overrun), 0);
        EXPECT_NE(overrun.sa_handler, SIG_DFL) << when;
    };
    if (highestOtherRealTimePriority(::gettid()) > 0) bounded("once connected");
    Scheduling before, unchanged, raised;
    bool plainRaised = true, granted = false;
    int dataThreads = 0;
    std::thread([&] {
        const pid_t self = ::gettid();
        before = scheduling(self);
        plainRaised = plain->raiseCallingThread();
        unchanged = scheduling(self);
        granted = realTime->raiseCallingThread();
        raised = scheduling(self);
        dataThreads = highestOtherRealTimePriority(self);
    }).join();
    EXPECT_FALSE(plainRaised);
    EXPECT_EQ(unchanged, before);
    if (!granted) {
        EXPECT_EQ(raised, before) << "refused, the thread stays as it was";
        return;
    }
    EXPECT_TRUE(raised.realTime()) << raised.policy;
    // Bounded as every raised thread of the program is: dropped to normal scheduling past the soft
    // run-time limit, never killed at the hard one.
    bounded("once a thread was raised");
    EXPECT_GT(dataThreads, 0) << "the real-time connection's data thread runs in real time too";
    EXPECT_LT(raised.priority, dataThreads);
    // The loop thread (named after the connection), whose lock every call on a stream takes, with it.
    const auto loop = threadNamed("real time");
    ASSERT_TRUE(loop);
    EXPECT_EQ(scheduling(*loop), raised);
}

}  // namespace
}  // namespace tandril

namespace tandril {
namespace {

// Ids and serials in another client's properties are read only when they are plain numbers that
// fit: anything else names no object rather than the wrong one (or a number that overflows).
TEST(PipeWireGraphObject, IdsAndSerialsAreReadOnlyWhenTheyFit) {
    struct Case {
        const char* text;
        std::optional<std::uint32_t> id;
        std::optional<std::uint64_t> serial;
    };
    const Case cases[] = {
        {"", std::nullopt, std::nullopt},
        {"42", 42u, 42u},
        {"4294967295", 4294967295u, 4294967295u},
        {"4294967296", std::nullopt, 4294967296u},
        {"9999999999", std::nullopt, 9999999999u},
        {"00000000042", std::nullopt, 42u},
        {"9999999999999999999", std::nullopt, 9999999999999999999u},
        {"18446744073709551615", std::nullopt, std::nullopt},
        {"99999999999999999999", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"4 2", std::nullopt, std::nullopt},
        {"0x2a", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        pipewire::GraphObject object;
        object.props = {{"node.id", c.text}, {"object.serial", c.text}};
        const auto id = object.idProp("node.id");
        const auto serial = object.serial();
        if (id != c.id || serial != c.serial) {
            EXPECT_EQ(id, c.id) << "id from \"" << c.text << "\"";
            EXPECT_EQ(serial, c.serial) << "serial from \"" << c.text << "\"";
        }
    }
    EXPECT_EQ(pipewire::GraphObject{}.idProp("node.id"), std::nullopt) << "a property not set";
}

// A negotiated format reads back its size, rate and layout; a rate whose denominator is 0 is read
// as frames a second, never as frames per nothing.
TEST(PipeWireVideo, TheNegotiatedFormatReadsBack) {
    const auto format = [](spa_video_format layout, spa_fraction rate) {
        std::vector<std::uint8_t> storage(1024);
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage.data(), static_cast<std::uint32_t>(storage.size()));
        spa_video_info_raw info{};
        info.format = layout;
        info.size = SPA_RECTANGLE(1280, 720);
        info.framerate = rate;
        const spa_pod* pod = spa_format_video_raw_build(&builder, SPA_PARAM_Format, &info);
        return pipewire::parseVideoFormat(pod);
    };
    const auto nv12 = format(SPA_VIDEO_FORMAT_NV12, SPA_FRACTION(30, 1));
    ASSERT_TRUE(nv12);
    EXPECT_EQ(nv12->width, 1280u);
    EXPECT_EQ(nv12->height, 720u);
    EXPECT_EQ(nv12->framerateNum, 30u);
    EXPECT_EQ(nv12->framerateDen, 1u);
    EXPECT_TRUE(nv12->nv12);
    const auto other = format(SPA_VIDEO_FORMAT_YUY2, SPA_FRACTION(30000, 0));
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->nv12);
    EXPECT_EQ(other->framerateDen, 1u);
    EXPECT_FALSE(pipewire::parseVideoFormat(nullptr));
}

}  // namespace
}  // namespace tandril
