#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <future>
#include <atomic>
#include <mutex>
#include <thread>

#include "app/camera/lane/UsbCameraLane.h"
#include "platform/net/Socket.h"
#include "support/Interrupts.h"
#include "support/OtherUser.h"
#include "support/Wait.h"

namespace tandril {
namespace {

struct Lane : ::testing::Test {
    UsbCameraLane lane;
    USBMuxControlRoute route = *USBMuxControlRoute::make(40000, Bytes(32, 0x33));
    std::mutex lock;
    std::condition_variable changed;
    int readied = 0;

    void SetUp() override {
        lane.setOnReady([this] {
            const std::lock_guard<std::mutex> hold(lock);
            ++readied;
            changed.notify_all();
        });
        ASSERT_TRUE(lane.route(route));
        ASSERT_EQ(route.cameraPort, lane.port());
    }
    // onReady runs on the accept thread after the socket is already takeable: wait for the count.
    int readiedAfter(int wanted) {
        std::unique_lock<std::mutex> hold(lock);
        changed.wait_for(hold, std::chrono::seconds(5), [&] { return readied >= wanted; });
        return readied;
    }
    Bytes token() const { return Bytes(route.cameraToken.view().begin(), route.cameraToken.view().end()); }
    net::Fd connect(const Bytes& first) const {
        auto socket = net::connectTcp("127.0.0.1", lane.port());
        EXPECT_EQ(net::writeAll(socket, first, uptimeNow() + 2), net::IoStatus::ok);
        return socket;
    }
    // Whether the lane closed this tool-side socket within `seconds` without writing anything.
    static bool closedByLane(const net::Fd& socket, Seconds seconds) {
        std::uint8_t byte;
        std::size_t got = 0;
        return net::readSome(socket, MutableByteView(&byte, 1), uptimeNow() + seconds, got) == net::IoStatus::closed;
    }
};

TEST_F(Lane, AdmitsOnlyTheTokenAndHandsTheNewestSocketOver) {
    EXPECT_GE(lane.port(), 1024);
    Bytes first = token();
    first.insert(first.end(), {'m', 'o', 'r', 'e'});
    auto tool = connect(first);
    auto taken = lane.take(uptimeNow() + 5);
    ASSERT_TRUE(taken);
    EXPECT_EQ(readiedAfter(1), 1);
    EXPECT_FALSE(lane.isReady());
    // The bytes after the token stay in the socket for the consumer.
    EXPECT_EQ(UsbCameraLane::read(taken->get(), 4, uptimeNow() + 2, {}), (Bytes{'m', 'o', 'r', 'e'}));

    // Two admitted in a row: the first waiting one is closed, the second is taken.
    auto again = connect(token());
    ASSERT_TRUE(lane.take(uptimeNow() + 5).has_value());
    auto older = connect(token());
    auto newer = connect(token());
    EXPECT_TRUE(closedByLane(older, 5));
    auto newest = lane.take(uptimeNow() + 5);
    ASSERT_TRUE(newest);
    EXPECT_EQ(readiedAfter(4), 4);
    UsbCameraLane::write(newest->get(), Bytes{'x'}, uptimeNow() + 2, {});
    std::uint8_t byte = 0;
    EXPECT_EQ(net::readExact(newer, MutableByteView(&byte, 1), uptimeNow() + 2), net::IoStatus::ok);
    EXPECT_EQ(byte, 'x');
}

TEST_F(Lane, RefusesWrongOrShortTokensSilently) {
    Bytes wrong = token();
    wrong[31] ^= 1;
    auto impostor = connect(wrong);
    const Seconds started = uptimeNow();
    EXPECT_TRUE(closedByLane(impostor, 5));
    EXPECT_LT(uptimeNow() - started, 0.9) << "a wrong token is closed at once";

    const Bytes whole = token();
    auto shortOne = connect(Bytes(whole.begin(), whole.begin() + 31));
    const Seconds waited = uptimeNow();
    EXPECT_TRUE(closedByLane(shortOne, 5));
    EXPECT_GE(uptimeNow() - waited, 0.8) << "31 bytes are given the token's second";
    EXPECT_FALSE(lane.isReady());
    EXPECT_EQ(readiedAfter(0), 0);
    EXPECT_FALSE(lane.take(uptimeNow() - 1)) << "a passed deadline returns at once";
}

// Every user of the computer can reach the lane's loopback port. Another user's silent connections,
// made again each time one is closed, are closed unread at once, and never hold the accept thread
// for the token's allowance while the cable helper waits.
TEST_F(Lane, AnotherUserOfTheComputerIsClosedUnreadAndTheHelperGetsIn) {
    test::OtherUser stranger(lane.port(), {.reconnect = true});
    ASSERT_TRUE(stranger.awaitClosed(5, 3)) << "each of the stranger's connections is closed at once";
    const Seconds began = uptimeNow();
    auto helper = connect(token());
    ASSERT_EQ(readiedAfter(1), 1);
    EXPECT_LT(uptimeNow() - began, 0.5);
    auto taken = lane.take(uptimeNow() + 2);
    ASSERT_TRUE(taken);
    EXPECT_FALSE(lane.isReady());
}

TEST_F(Lane, ClosingEndsWaitsAndAdmitsNothingMore) {
    auto waiter = std::async(std::launch::async, [&] { return lane.take(uptimeNow() + 30).has_value(); });
    // The waiter is parked on the lane's condition; closing must wake it at once.
    std::this_thread::yield();
    const Seconds closing = uptimeNow();
    lane.close();
    EXPECT_FALSE(waiter.get());
    EXPECT_LT(uptimeNow() - closing, 1.0);
    lane.close();
    EXPECT_FALSE(lane.take(uptimeNow() + 5));
    const Bytes old = token();
    // The listener is gone or refuses: the old token never gets a socket admitted.
    try {
        auto late = connect(old);
        EXPECT_TRUE(closedByLane(late, 3));
    } catch (const net::NetError&) {
    }
    EXPECT_FALSE(lane.isReady());
    EXPECT_EQ(readiedAfter(0), 0);
}

// Whether the lane's thread sits waiting for the next connection, as between two helpers' visits.
bool laneWaitsForAConnection() {
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks) return false;
    bool waiting = false;
    while (const dirent* entry = ::readdir(tasks)) {
        const std::string task = std::string("/proc/self/task/") + entry->d_name;
        std::ifstream comm(task + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name != "Tandril camera ") continue;
        std::ifstream call(task + "/syscall");
        long number = -1;
        call >> number;
#ifdef SYS_poll
        waiting |= number == SYS_poll;
#endif
        waiting |= number == SYS_ppoll;
    }
    ::closedir(tasks);
    return waiting;
}

// The cable helper that comes after the lane closed is refused outright, not let in and cut.
TEST_F(Lane, AClosedLaneRefusesTheNextConnectionAtOnce) {
    const auto port = lane.port();
    ASSERT_TRUE(test::waitUntil(laneWaitsForAConnection, 5));
    lane.close();
    EXPECT_THROW(net::connectTcp("127.0.0.1", port, 2.0), net::NetError);
}

TEST_F(Lane, TheRouteRefusesAPortAlreadyUsed) {
    EXPECT_FALSE(lane.routeSound(route)) << "the camera lane holds this port";
    UsbCameraLane sound;
    EXPECT_TRUE(sound.routeSound(route));
    UsbCameraLane mic;
    EXPECT_TRUE(mic.routeMic(route));
}

TEST(UsbCameraLaneThread, RunsUnderItsName) {
    UsbCameraLane lane;
    bool found = false;
    for (const Seconds until = uptimeNow() + 5; !found && uptimeNow() < until;) {
        DIR* tasks = ::opendir("/proc/self/task");
        ASSERT_NE(tasks, nullptr);
        while (const dirent* entry = ::readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            std::getline(comm, name);
            found |= name == "Tandril camera ";
        }
        ::closedir(tasks);
        if (!found) std::this_thread::yield();
    }
    EXPECT_TRUE(found);
}

TEST(UsbCameraLaneIo, ReadsAndWritesExactlyOrFailAsTheyShould) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd ours(pair[0]), theirs(pair[1]);
    auto failure = [](auto&& action) {
        try {
            action();
        } catch (const CameraSocketError& error) {
            return error.failure() == CameraSocketFailure::timeout ? std::string("timeout") : std::string("transport");
        }
        return std::string("done");
    };
    EXPECT_TRUE(UsbCameraLane::read(ours.get(), 0, uptimeNow() - 1, {}).empty());
    EXPECT_EQ(failure([&] { (void)UsbCameraLane::read(ours.get(), 8, uptimeNow() + 5, [] { return true; }); }),
              "transport");
    EXPECT_EQ(failure([&] { UsbCameraLane::write(ours.get(), Bytes{1}, uptimeNow() + 5, [] { return true; }); }),
              "transport");
    ASSERT_EQ(::send(theirs.get(), "abcd", 4, MSG_NOSIGNAL), 4);
    const Seconds started = uptimeNow();
    EXPECT_EQ(failure([&] { (void)UsbCameraLane::read(ours.get(), 8, uptimeNow() + 0.3, {}); }), "timeout");
    EXPECT_GE(uptimeNow() - started, 0.29);
    ASSERT_EQ(::send(theirs.get(), "abcd", 4, MSG_NOSIGNAL), 4);
    theirs.reset();
    EXPECT_EQ(failure([&] { (void)UsbCameraLane::read(ours.get(), 8, uptimeNow() + 5, {}); }), "transport");
    // Writing to a vanished peer is an error, not a signal.
    EXPECT_EQ(failure([&] { UsbCameraLane::write(ours.get(), Bytes(1 << 20, 7), uptimeNow() + 5, {}); }), "transport");

    // A signal the app handles, while a read waits for the peer, leaves it waiting for the bytes.
    const test::HandledSignal handled;
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    Fd waiting(pair[0]), sender(pair[1]);
    std::atomic<long> reader = 0;
    std::string outcome;
    Bytes got;
    std::thread reading([&] {
        reader = ::gettid();
        outcome = failure([&] { got = UsbCameraLane::read(waiting.get(), 4, uptimeNow() + 20, {}); });
    });
    EXPECT_TRUE(test::waitUntil([&] { return reader != 0; }, 10) && test::awaitCall(reader, {SYS_poll, SYS_ppoll}));
    test::interruptEveryThread();
    EXPECT_EQ(::send(sender.get(), "wxyz", 4, MSG_NOSIGNAL), 4);
    reading.join();
    EXPECT_EQ(outcome, "done");
    EXPECT_EQ(got, (Bytes{'w', 'x', 'y', 'z'}));
}

}  // namespace
}  // namespace tandril
