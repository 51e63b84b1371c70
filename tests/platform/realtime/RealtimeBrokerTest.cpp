// The desktop's real-time broker through a stand-in on a bus of the test's own: real calls cross a
// real bus, and the stand-in changes the thread's scheduling as the real broker does.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/dbus/DBusConnection.h"
#include "platform/realtime/RealtimeBroker.h"
#include "support/dbus/PrivateBus.h"
#include "support/Facility.h"
#include "support/RealTimeScheduling.h"
#include "support/dbus/RealtimeBrokerStandIn.h"

namespace tandril {
namespace {

using Answer = test::RealtimeBrokerStandIn::Answer;

// RLIMIT_RTTIME only goes down without CAP_SYS_RESOURCE, so each test expects no more than what it
// found (CTest runs each in a process of its own) and puts back what it may.
struct RealtimeBrokerTest : ::testing::Test {
    rlimit rttime{};
    void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_RTTIME, &rttime), 0); }
    void TearDown() override { setrlimit(RLIMIT_RTTIME, &rttime); }
    // What lowering to the stand-in's maximum leaves, from what the test found.
    rlim_t lowered() const {
        const auto most = static_cast<rlim_t>(test::RealtimeBrokerStandIn::rtTimeUSecMax);
        return rttime.rlim_max == RLIM_INFINITY ? most : std::min(rttime.rlim_max, most);
    }
    static rlimit runTime() {
        rlimit now{};
        getrlimit(RLIMIT_RTTIME, &now);
        return now;
    }
};

TEST_F(RealtimeBrokerTest, ReadsTheLimitsAndMakesTheThreadRealTimeAfterLoweringRLIMIT_RTTIME) {
    test::PrivateBus bus;
    test::RealtimeBrokerStandIn standIn(bus.address(), Answer::grant);
    const RealtimeBroker broker(dbus::Connection::open(bus.address()));
    const auto limits = broker.limits();
    ASSERT_TRUE(limits);
    EXPECT_EQ(limits->maxRealtimePriority, test::RealtimeBrokerStandIn::maxRealtimePriority);
    EXPECT_EQ(limits->rtTimeUSecMax, test::RealtimeBrokerStandIn::rtTimeUSecMax);

    int policy = -1, level = -1;
    pid_t thread = 0;
    std::optional<std::string> refused{"not run"};
    std::thread([&] {
        thread = static_cast<pid_t>(gettid());
        refused = broker.raise(thread, 1);
        policy = sched_getscheduler(0);
        sched_param param{};
        sched_getparam(0, &param);
        level = param.sched_priority;
    }).join();
    EXPECT_FALSE(refused) << *refused;
    EXPECT_EQ(policy, SCHED_RR | SCHED_RESET_ON_FORK);
    EXPECT_EQ(level, 1);
    const auto requests = standIn.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "MakeThreadRealtimeWithPID");
    EXPECT_EQ(requests[0].process, std::uint64_t(getpid()));
    EXPECT_EQ(requests[0].thread, std::uint64_t(thread));
    EXPECT_EQ(requests[0].priority, 1u);
    // Set before the call, as the broker demands, with room for SIGXCPU before the SIGKILL.
    EXPECT_EQ(requests[0].rtTimeHard, lowered());
    EXPECT_LE(requests[0].rtTimeSoft, requests[0].rtTimeHard / 2);
}

// A broker from before the call that names the process is asked for the thread itself.
TEST_F(RealtimeBrokerTest, ABrokerWithoutTheProcessCallIsAskedForTheThreadItself) {
    test::PrivateBus bus;
    test::RealtimeBrokerStandIn standIn(bus.address(), Answer::olderGrant);
    const RealtimeBroker broker(dbus::Connection::open(bus.address()));
    pid_t thread = 0;
    int policy = -1;
    std::optional<std::string> refused{"not run"};
    std::thread([&] {
        thread = static_cast<pid_t>(gettid());
        refused = broker.raise(thread, 1);
        policy = sched_getscheduler(0);
    }).join();
    EXPECT_FALSE(refused) << *refused;
    EXPECT_EQ(policy, SCHED_RR | SCHED_RESET_ON_FORK);
    const auto requests = standIn.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "MakeThreadRealtime");
    EXPECT_EQ(requests[0].thread, std::uint64_t(thread));
}

// Refused, absent or asked beyond its maximum, the broker leaves the thread at normal scheduling
// and the answer says why.
TEST_F(RealtimeBrokerTest, ARefusalLeavesTheThreadNormalAndSaysWhy) {
    struct Case {
        const char* name;
        bool broker;
        Answer answer;
        int priority;
        const char* why;
        std::size_t calls;
    };
    const Case cases[] = {
        {"refusing broker", true, Answer::refuse, 1, "the broker refused", 1},
        {"level above its maximum", true, Answer::grant, test::RealtimeBrokerStandIn::maxRealtimePriority + 1,
         "grants real-time levels up to 20", 0},
        {"no broker on the bus", false, Answer::grant, 1, "no real-time broker answers", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::PrivateBus bus;
        std::optional<test::RealtimeBrokerStandIn> standIn;
        if (c.broker) standIn.emplace(bus.address(), c.answer);
        const RealtimeBroker broker(dbus::Connection::open(bus.address()), 2);
        std::optional<std::string> refused;
        int policy = -1;
        std::thread([&] {
            refused = broker.raise(static_cast<pid_t>(gettid()), c.priority);
            policy = sched_getscheduler(0);
        }).join();
        ASSERT_TRUE(refused);
        EXPECT_NE(refused->find(c.why), std::string::npos) << *refused;
        EXPECT_EQ(policy, SCHED_OTHER);
        if (standIn) {
            EXPECT_EQ(standIn->requests().size(), c.calls);
        }
    }
    // No bus at all.
    const RealtimeBroker nowhere(dbus::Connection::open("unix:path=/nonexistent/tandril-bus"));
    const auto refused = nowhere.raise(static_cast<pid_t>(gettid()), 1);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("no system bus"), std::string::npos) << *refused;
}

TEST_F(RealtimeBrokerTest, LoweringRLIMIT_RTTIMEKeepsALowerValueAlreadySet) {
    ASSERT_TRUE(limitRealtimeRunTime(200000));
    EXPECT_EQ(runTime().rlim_max, lowered());
    EXPECT_LE(runTime().rlim_cur, runTime().rlim_max / 2) << "no SIGXCPU before the SIGKILL";
    const rlimit lower{50000, 100000};
    ASSERT_EQ(setrlimit(RLIMIT_RTTIME, &lower), 0);
    ASSERT_TRUE(limitRealtimeRunTime(200000));
    EXPECT_EQ(runTime().rlim_cur, 50000u);
    EXPECT_EQ(runTime().rlim_max, 100000u);
    // A hard limit already low enough, with the soft one at it: the soft one still comes down.
    const rlimit even{100000, 100000};
    ASSERT_EQ(setrlimit(RLIMIT_RTTIME, &even), 0);
    ASSERT_TRUE(limitRealtimeRunTime(200000));
    EXPECT_EQ(runTime().rlim_cur, 50000u) << "no SIGXCPU before the SIGKILL";
    EXPECT_EQ(runTime().rlim_max, 100000u);
    EXPECT_FALSE(limitRealtimeRunTime(0));
}

// A thread that runs past the soft limit without a pause gets SIGXCPU and is dropped to normal
// scheduling, and the soft limit is put back where it was (the kernel moves it on by a second at
// each SIGXCPU, past the hard one): a second overrun in the same process is survived the same way
// instead of meeting the hard limit's SIGKILL. In a child, as the limit and the handler belong to
// the process.
TEST(RealtimeRunTime, EachOverrunInAProcessIsSurvivedCountedAndTheSoftLimitPutBack) {
    if (!test::threadsMayRaiseThemselves()) TANDRIL_NEEDS_FACILITY("real-time scheduling for the test");
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            if (!boundRealtimeRunTime(200000)) std::_Exit(2);
            rlimit bound{};
            getrlimit(RLIMIT_RTTIME, &bound);
            for (int overrun = 1; overrun <= 2; ++overrun) {
                int after = -1;
                std::thread([&] {
                    sched_param param{};
                    param.sched_priority = sched_get_priority_min(SCHED_RR);
                    if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) != 0) return;
                    // Without a pause, for ten times the soft limit at most.
                    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
                    while ((sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) == SCHED_RR &&
                           std::chrono::steady_clock::now() < end) {
                    }
                    after = sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
                }).join();
                rlimit now{};
                getrlimit(RLIMIT_RTTIME, &now);
                std::fprintf(stderr, "overrun %d: policy %d after, %d counted, soft %llu of hard %llu (was %llu)\n",
                             overrun, after, realtimeOverruns(), static_cast<unsigned long long>(now.rlim_cur),
                             static_cast<unsigned long long>(now.rlim_max),
                             static_cast<unsigned long long>(bound.rlim_cur));
                if (after != SCHED_OTHER || realtimeOverruns() != overrun || now.rlim_cur != bound.rlim_cur ||
                    now.rlim_max != bound.rlim_max)
                    std::_Exit(1);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tandril
