#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "platform/net/Socket.h"
#include "support/LoopbackPeer.h"
#include "support/ProcessCpu.h"
#include "support/Interrupts.h"
#include "support/TempHome.h"
#include "support/Wait.h"
#include "support/link/SignalInterrupter.h"

using namespace tandril;
using namespace tandril::net;
using tandril::test::LoopbackPeer;

namespace {

bool closeOnExec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A connected TCP pair over loopback: {ours, theirs}.
std::pair<Fd, Fd> tcpPair() {
    auto listener = listenTcp(BindAddress::loopback, 0);
    auto ours = connectTcp("127.0.0.1", localPort(listener));
    auto theirs = acceptConnection(listener, uptimeNow() + 5);
    if (!theirs) throw std::runtime_error("no connection");
    return {std::move(ours), std::move(*theirs)};
}

TEST(Socket, PortZeroLoopbackListenerRoundTrip) {
    auto listener = listenTcp(BindAddress::loopback, 0);
    const auto port = localPort(listener);
    ASSERT_NE(port, 0);
    auto client = connectTcp("127.0.0.1", port);
    auto server = acceptConnection(listener, uptimeNow() + 5);
    ASSERT_TRUE(server);
    for (int fd : {listener.get(), client.get(), server->get()}) EXPECT_TRUE(closeOnExec(fd));

    const auto peer = peerAddress(*server);
    ASSERT_TRUE(peer);
    EXPECT_EQ(peer->first, "127.0.0.1");
    EXPECT_EQ(peer->second, localPort(client));

    setNoDelay(client, true);
    ASSERT_EQ(writeAll(client, asBytes("hello, device"), uptimeNow() + 5), IoStatus::ok);
    Bytes got(13);
    ASSERT_EQ(readExact(*server, got, uptimeNow() + 5), IoStatus::ok);
    EXPECT_EQ(asString(got), "hello, device");
}

TEST(Socket, AnyAddressListenerAcceptsLoopbackAndTakenPortIsReported) {
    auto listener = listenTcp(BindAddress::anyIPv4, 0);
    const auto port = localPort(listener);
    auto client = connectTcp("127.0.0.1", port);
    EXPECT_TRUE(acceptConnection(listener, uptimeNow() + 5));
    try {
        auto second = listenTcp(BindAddress::loopback, port);
        FAIL() << "bound a taken port";
    } catch (const NetError& error) {
        EXPECT_EQ(error.code().value(), EADDRINUSE);
    }
}

TEST(Socket, ConnectErrors) {
    std::uint16_t closedPort;
    {
        auto listener = listenTcp(BindAddress::loopback, 0);
        closedPort = localPort(listener);
    }
    try {
        auto s = connectTcp("127.0.0.1", closedPort, 2);
        FAIL() << "connected to a closed port";
    } catch (const NetError& error) {
        EXPECT_EQ(error.code().value(), ECONNREFUSED);
    }
    // A listener whose queue is full drops what comes: a connect nobody answers says it timed out
    // at its deadline.
    {
        auto listener = listenTcp(BindAddress::loopback, 0, 1);
        std::vector<Fd> queued;
        bool timedOut = false;
        while (!timedOut && queued.size() < 8) {
            const Seconds start = uptimeNow();
            try {
                queued.push_back(connectTcp("127.0.0.1", localPort(listener), 0.3));
            } catch (const NetError& error) {
                timedOut = true;
                EXPECT_EQ(error.code().value(), ETIMEDOUT) << error.what();
                EXPECT_GE(uptimeNow() - start, 0.3);
                EXPECT_LT(uptimeNow() - start, 5.0);
            }
        }
        EXPECT_TRUE(timedOut) << "every connect to a full queue was answered";
    }
    for (const char* bad : {"localhost", "1.2.3", "::1", ""}) {
        SCOPED_TRACE(bad);
        try {
            auto s = connectTcp(bad, 80);
            FAIL();
        } catch (const NetError& error) {
            EXPECT_EQ(error.code().value(), EINVAL);
        }
    }
}

TEST(Socket, AcceptTimesOut) {
    auto listener = listenTcp(BindAddress::loopback, 0);
    const Seconds start = uptimeNow();
    EXPECT_FALSE(acceptConnection(listener, start + 0.05));
    EXPECT_GE(uptimeNow() - start, 0.05);
}

TEST(Socket, ReadDeadlineExpiresOnSilentSocket) {
    auto [ours, theirs] = tcpPair();
    Bytes buffer(4);
    const Seconds start = uptimeNow();
    EXPECT_EQ(readExact(ours, buffer, start + 0.1), IoStatus::timedOut);
    const Seconds waited = uptimeNow() - start;
    EXPECT_GE(waited, 0.1);
    EXPECT_LT(waited, 2.0);
    std::size_t got = 99;
    EXPECT_EQ(readSome(ours, buffer, uptimeNow() + 0.02, got), IoStatus::timedOut);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(waitReadable(ours.get(), uptimeNow() + 0.02), PollResult::timedOut);
}

// Deadlines on a manual clock: a read waits until the clock passes its deadline, however long that
// takes in real time, and interruptions by signals are waited through, never taken for a time-out.
TEST(Socket, DeadlinesOnAManualClockAndInterruptedCalls) {
    ManualClock clock;
    tandril::test::SignalInterrupter signals;
    auto [ours, theirs] = tcpPair();
    for (const bool dataComes : {true, false}) {
        IoStatus status = IoStatus::failed;
        Bytes buffer(4);
        std::thread reader([&] { status = readExact(ours, buffer, clock.now() + 2, clock); });
        ASSERT_TRUE(clock.awaitWaiters(1));
        clock.advance(1.9);
        signals.interrupt(reader.native_handle());
        if (dataComes) {
            ASSERT_EQ(writeAll(theirs, asBytes("late"), uptimeNow() + 5), IoStatus::ok);
        } else {
            clock.advance(0.2);
        }
        reader.join();
        EXPECT_EQ(status, dataComes ? IoStatus::ok : IoStatus::timedOut);
        EXPECT_EQ(clock.waiters(), 0u);
    }

    // A write that cannot leave ends when the clock passes its deadline.
    const int small = 4096;
    ::setsockopt(ours.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    IoStatus written = IoStatus::ok;
    std::thread writer([&] { written = writeAll(ours, Bytes(8 << 20, 1), clock.now() + 1, clock); });
    ASSERT_TRUE(clock.awaitWaiters(1));
    signals.interrupt(writer.native_handle());
    clock.advance(1);
    writer.join();
    EXPECT_EQ(written, IoStatus::timedOut);
}

// A signal the app handles interrupts a read waiting for its peer, an accept waiting for a
// connection, and a write into a full pipe: each waits again, and what comes after arrives whole.
TEST(Socket, ASignalThatInterruptsAWaitIsWaitedThrough) {
    const test::HandledSignal handled;
    auto listener = listenTcp(BindAddress::loopback, 0);
    auto [ours, theirs] = tcpPair();
    std::atomic<long> readerId = 0, acceptorId = 0;
    IoStatus read = IoStatus::failed;
    Bytes got(4);
    std::optional<Fd> accepted;
    std::string acceptFailure;
    std::thread reader([&] {
        readerId = ::gettid();
        read = readExact(ours, got, uptimeNow() + 20);
    });
    std::thread acceptor([&] {
        acceptorId = ::gettid();
        try {
            accepted = acceptConnection(listener, uptimeNow() + 20);
        } catch (const NetError& error) {
            acceptFailure = error.what();
        }
    });
    ASSERT_TRUE(test::waitUntil([&] { return readerId && acceptorId; }, 10));
    ASSERT_TRUE(test::awaitCall(readerId, {SYS_poll, SYS_ppoll}));
    ASSERT_TRUE(test::awaitCall(acceptorId, {SYS_poll, SYS_ppoll}));
    test::interruptEveryThread();
    ASSERT_EQ(writeAll(theirs, asBytes("late"), uptimeNow() + 5), IoStatus::ok);
    auto client = connectTcp("127.0.0.1", localPort(listener));
    reader.join();
    acceptor.join();
    EXPECT_EQ(read, IoStatus::ok);
    EXPECT_EQ(asString(got), "late");
    EXPECT_TRUE(accepted) << "the interrupted accept gave up: " << acceptFailure;

    // A pipe's writer blocks in the kernel once the pipe is full; each signal there either ends
    // the write short or, with nothing written, fails it as interrupted.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Fd in(ends[0]), out(ends[1]);
    Bytes sent(1 << 20);
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    std::atomic<long> writerId = 0;
    IoStatus written = IoStatus::failed;
    std::thread writer([&] {
        writerId = ::gettid();
        written = writeAll(out.get(), sent, uptimeNow() + 20);
        out.reset();  // a writer that gave up ends the reader's wait too
    });
    ASSERT_TRUE(test::waitUntil([&] { return writerId != 0; }, 10));
    ASSERT_TRUE(test::awaitCall(writerId, {SYS_write}));
    test::interruptEveryThread();
    Bytes received(sent.size());
    const IoStatus drained = readExact(in.get(), received, uptimeNow() + 20);
    writer.join();
    EXPECT_EQ(written, IoStatus::ok);
    EXPECT_EQ(drained, IoStatus::ok);
    EXPECT_TRUE(received == sent) << "what the pipe carried differs from what was written";
}

TEST(Socket, PeerClosingMidReadIsClosed) {
    auto peer = LoopbackPeer::listen([](Fd& socket) {
        ASSERT_EQ(writeAll(socket, asBytes("abc"), uptimeNow() + 5), IoStatus::ok);
        socket.reset();
    });
    auto socket = connectTcp("127.0.0.1", peer->port());
    Bytes buffer(10);
    EXPECT_EQ(readExact(socket, buffer, uptimeNow() + 5), IoStatus::closed);
    EXPECT_EQ(asString(ByteView(buffer).first(3)), "abc");
    std::size_t got = 0;
    EXPECT_EQ(readSome(socket, buffer, uptimeNow() + 5, got), IoStatus::closed);
    EXPECT_TRUE(peer->finish());
}

TEST(Socket, ReadSomeReturnsWhatIsAvailable) {
    auto [ours, theirs] = tcpPair();
    ASSERT_EQ(writeAll(theirs, asBytes("xy"), uptimeNow() + 5), IoStatus::ok);
    Bytes buffer(100);
    std::size_t got = 0;
    ASSERT_EQ(readSome(ours, buffer, uptimeNow() + 5, got), IoStatus::ok);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(readExact(ours, MutableByteView(), uptimeNow()), IoStatus::ok);
}

TEST(Socket, WritingToClosedPeerIsAnErrorNotADeath) {
    // The default SIGPIPE action would end this process unless every send passes MSG_NOSIGNAL.
    struct sigaction saved {};
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &fallback, &saved);

    auto [ours, theirs] = tcpPair();
    theirs.reset();
    const Bytes chunk(64 * 1024, 0x5a);
    IoStatus status = IoStatus::ok;
    for (int i = 0; i < 100 && status == IoStatus::ok; ++i) status = writeAll(ours, chunk, uptimeNow() + 5);
    EXPECT_EQ(status, IoStatus::closed);

    auto [a, b] = socketPair();
    b.reset();
    EXPECT_EQ(writeAll(a, chunk, uptimeNow() + 5), IoStatus::closed);
    ::sigaction(SIGPIPE, &saved, nullptr);
}

TEST(Socket, WriteDeadlineExpiresWhenPeerDoesNotRead) {
    auto [ours, theirs] = tcpPair();
    const Bytes chunk(1024 * 1024, 1);
    const Seconds start = uptimeNow();
    IoStatus status = IoStatus::ok;
    for (int i = 0; i < 200 && status == IoStatus::ok; ++i) status = writeAll(ours, chunk, uptimeNow() + 0.1);
    EXPECT_EQ(status, IoStatus::timedOut);
    EXPECT_LT(uptimeNow() - start, 5.0);
}

TEST(Socket, ShutdownWakesABlockedReader) {
    auto [ours, theirs] = tcpPair();
    std::atomic<int> result{-1};
    std::thread reader([&, fd = &ours] {
        Bytes buffer(8);
        result = static_cast<int>(readExact(*fd, buffer, -1));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shutdownBoth(ours);
    reader.join();
    EXPECT_EQ(result.load(), static_cast<int>(IoStatus::closed));
}

TEST(Socket, ShutdownEndsAnAcceptWait) {
    auto listener = listenTcp(BindAddress::loopback, 0);
    std::atomic<bool> threw{false};
    std::thread acceptor([&] {
        try {
            (void)acceptConnection(listener, -1);
        } catch (const NetError&) {
            threw = true;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shutdownBoth(listener);
    acceptor.join();
    EXPECT_TRUE(threw);
}

TEST(Socket, SocketPairAndWakePipe) {
    auto [a, b] = socketPair();
    EXPECT_TRUE(closeOnExec(a.get()));
    EXPECT_TRUE(closeOnExec(b.get()));
    EXPECT_FALSE(peerAddress(a));
    ASSERT_EQ(writeAll(a, asBytes("z"), uptimeNow() + 1), IoStatus::ok);
    Bytes one(1);
    ASSERT_EQ(readExact(b, one, uptimeNow() + 1), IoStatus::ok);

    WakePipe pipe;
    EXPECT_TRUE(closeOnExec(pipe.readFd()));
    EXPECT_EQ(waitReadable(pipe.readFd(), uptimeNow() + 0.01), PollResult::timedOut);
    std::thread waker([&] {
        for (int i = 0; i < 10000; ++i) pipe.wake();  // more than the pipe holds: never blocks
    });
    EXPECT_EQ(waitReadable(pipe.readFd(), uptimeNow() + 5), PollResult::ready);
    waker.join();
    pipe.drain();
    EXPECT_EQ(waitReadable(pipe.readFd(), uptimeNow() + 0.01), PollResult::timedOut);
}

// A pipe whose writer has gone reads what is left first, and only then as hung up; its write end,
// once the reader has gone, is a failure.
TEST(Socket, APipeWhoseOtherEndLeftReadsWhatIsLeftThenHangsUpOrFails) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Fd reader(ends[0]);
    {
        Fd writer(ends[1]);
        ASSERT_EQ(::write(writer.get(), "z", 1), 1);
    }
    EXPECT_EQ(waitReadable(reader.get(), uptimeNow() + 5), PollResult::ready) << "what was left is not readable";
    char byte = 0;
    ASSERT_EQ(::read(reader.get(), &byte, 1), 1);
    EXPECT_EQ(waitReadable(reader.get(), uptimeNow() + 5), PollResult::hangUp) << "the writer's leaving is not told as hung up";

    // The end that only writes, once its reader has gone, has nothing to read ever: a failure.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    Fd writer(ends[1]);
    ::close(ends[0]);
    EXPECT_EQ(waitReadable(writer.get(), uptimeNow() + 5), PollResult::failed) << "a write end whose reader left is not a failure";
}

TEST(Socket, PollOnBadDescriptorFails) {
    EXPECT_EQ(waitReadable(1 << 20, uptimeNow() + 0.01), PollResult::failed);
    Fd none;
    Bytes buffer(1);
    EXPECT_EQ(readExact(none, buffer, uptimeNow() + 0.01), IoStatus::failed);
    // A listener that is gone is an error, never a wait that merely timed out.
    EXPECT_THROW(acceptConnection(none, uptimeNow() + 0.01), NetError);
}

// A listener's accept queue reads as the connections it holds and its bound, a connection's round
// trip as the kernel's estimate once something sent on it was acknowledged; a socket that is not
// TCP says neither.
TEST(Socket, AListenersQueueAndAConnectionsRoundTripAreTheKernels) {
    auto listener = listenTcp(BindAddress::loopback, 0, 8);
    std::vector<Fd> waiting;
    for (int i = 0; i < 3; ++i) waiting.push_back(connectTcp("127.0.0.1", localPort(listener)));
    ASSERT_TRUE(test::waitUntil([&] {
        const auto queue = listenQueue(listener.get());
        return queue && queue->waiting >= 3;
    }, 10)) << "the listener's queue never held the three connections";
    const auto queue = listenQueue(listener.get());
    EXPECT_EQ(queue->waiting, 3u);
    EXPECT_EQ(queue->bound, 8u);

    auto theirs = acceptConnection(listener, uptimeNow() + 5);
    ASSERT_TRUE(theirs);
    EXPECT_FALSE(listenQueue(theirs->get())) << "a connection is not a listener";
    const auto estimate = roundTrip(*theirs);
    ASSERT_TRUE(estimate);
    EXPECT_GT(*estimate, 0);
    EXPECT_LT(*estimate, 1) << "a loopback round trip read in the wrong unit";
    const auto [a, b] = socketPair();
    EXPECT_FALSE(roundTrip(a));
    EXPECT_FALSE(listenQueue(a.get()));
}

// A local listener whose queue of connections not yet taken is full: a connect waits for room
// until its time-out and then says it timed out (never handing back a socket that is connected to
// nothing), and one that room comes for while it waits is a connection that carries.
TEST(Socket, ALocalConnectToAFullQueueWaitsForRoomOrTimesOut) {
    test::TempFolder folder("tandril-socket", test::TempPlace::sockets);
    const std::string path = (folder / "s").string();
    auto listener = listenLocal(path, 1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    std::vector<Fd> queued;
    for (;;) {
        ASSERT_LT(queued.size(), 64u) << "the listener's queue never filled";
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ASSERT_EQ(errno, EAGAIN) << std::strerror(errno);
            break;
        }
        queued.push_back(std::move(fd));
    }

    const Seconds start = uptimeNow();
    try {
        Fd unconnected = connectLocal(path, 0.2);
        ADD_FAILURE() << "a connect to a full queue handed back a socket; its peer: "
                      << (peerProcess(unconnected) ? "a process" : "none");
    } catch (const NetError& error) {
        EXPECT_EQ(error.code().value(), ETIMEDOUT) << error.what();
    }
    const Seconds waited = uptimeNow() - start;
    EXPECT_GE(waited, 0.2) << "the connect did not wait out its time-out";
    EXPECT_LT(waited, 5.0);

    // Room comes while a connect waits in the kernel: it joins the queue's end and carries.
    std::atomic<int> waiter = 0;
    std::optional<Fd> joined;
    std::string failure;
    std::thread connecting([&] {
        waiter = static_cast<int>(::gettid());
        try {
            joined = connectLocal(path, 20);
        } catch (const NetError& error) {
            failure = error.what();
        }
    });
    EXPECT_TRUE(test::waitUntil([&] {
        const auto call = waiter ? test::threadCall(waiter, 0) : std::nullopt;
        return call && call->number == SYS_connect;
    }, 10)) << "the connect never waited in the kernel";
    // A signal the app handles, while it waits there, leaves it waiting.
    {
        const test::HandledSignal handled;
        test::interruptEveryThread();
    }
    auto first = acceptConnection(listener, uptimeNow() + 5);
    connecting.join();
    ASSERT_TRUE(first);
    ASSERT_TRUE(joined) << failure;
    ASSERT_EQ(writeAll(*joined, asBytes("room"), uptimeNow() + 5), IoStatus::ok);
    std::optional<Fd> last;
    while (auto next = acceptConnection(listener, uptimeNow() + 0.5)) last = std::move(next);
    ASSERT_TRUE(last) << "the waiting connect never reached the listener";
    Bytes got(4);
    ASSERT_EQ(readExact(*last, got, uptimeNow() + 5), IoStatus::ok);
    EXPECT_EQ(asString(got), "room");
}

// The poll time-out until a wake: none without a wake, none left (not a wait without end) once the
// wake has come or gone, and whole milliseconds rounded up so that a wait never ends early.
TEST(Socket, PollTimeoutUntilAWake) {
    const struct {
        Seconds wake, now;
        int timeout;
    } cases[] = {
        {-1, 10, -1}, {10, 10, 0}, {9.5, 10, 0}, {0, 10, 0}, {10.0001, 10, 1}, {11.5, 10, 1500}, {1e9, 0, INT_MAX},
    };
    for (const auto& c : cases) EXPECT_EQ(pollTimeout(c.wake, c.now), c.timeout) << c.wake << " at " << c.now;
}

// A local socket's path must leave room in the address for its terminator: the longest that fits
// listens and carries, and one a byte longer is refused as too long, by the listener and the
// connecting side alike, not bound under a name that other programs cannot spell.
TEST(Socket, ALocalPathLongerThanTheAddressHoldsIsRefused) {
    test::TempFolder folder("tandril-socket", test::TempPlace::sockets);
    const std::size_t room = sizeof(sockaddr_un{}.sun_path);
    const auto pathOf = [&](std::size_t length) {
        std::string path = (folder / "s").string();
        path.append(length - path.size(), 's');
        return path;
    };
    const std::string longest = pathOf(room - 1), tooLong = pathOf(room);
    auto listener = listenLocal(longest);
    Fd client = connectLocal(longest, 5);
    auto accepted = acceptConnection(listener, uptimeNow() + 5);
    ASSERT_TRUE(accepted) << "the longest path that fits took no connection";
    ASSERT_EQ(writeAll(client, asBytes("x"), uptimeNow() + 5), IoStatus::ok);
    Bytes got(1);
    EXPECT_EQ(readExact(*accepted, got, uptimeNow() + 5), IoStatus::ok);

    for (const bool listening : {true, false}) {
        try {
            Fd made = listening ? listenLocal(tooLong) : connectLocal(tooLong, 1);
            ADD_FAILURE() << (listening ? "listened" : "connected") << " on a path with no room for its end";
        } catch (const NetError& error) {
            EXPECT_EQ(error.code().value(), ENAMETOOLONG) << error.what();
        }
    }
    EXPECT_FALSE(std::filesystem::exists(tooLong));
}

TEST(Socket, InterfaceAddressesIncludeLoopback) {
    bool found = false;
    for (const auto& address : interfaceAddresses()) {
        if (address.family == AF_INET && address.address == "127.0.0.1") {
            found = true;
            EXPECT_EQ(address.name, "lo");
            EXPECT_EQ(address.prefixLength, 8);
            EXPECT_TRUE(address.up);
            EXPECT_TRUE(address.loopback);
        }
    }
    EXPECT_TRUE(found);
}

TEST(LoopbackPeer, ConnectsToOurListener) {
    auto listener = listenTcp(BindAddress::loopback, 0);
    auto peer = LoopbackPeer::connectTo(localPort(listener), [](Fd& socket) {
        Bytes hello(5);
        ASSERT_EQ(readExact(socket, hello, uptimeNow() + 5), IoStatus::ok);
        EXPECT_EQ(asString(hello), "hello");
        ASSERT_EQ(writeAll(socket, asBytes("olleh"), uptimeNow() + 5), IoStatus::ok);
    });
    auto connection = acceptConnection(listener, uptimeNow() + 5);
    ASSERT_TRUE(connection);
    ASSERT_EQ(writeAll(*connection, asBytes("hello"), uptimeNow() + 5), IoStatus::ok);
    Bytes reply(5);
    ASSERT_EQ(readExact(*connection, reply, uptimeNow() + 5), IoStatus::ok);
    EXPECT_EQ(asString(reply), "olleh");
    EXPECT_TRUE(peer->finish());
    EXPECT_TRUE(peer->failure().empty());
}

TEST(LoopbackPeer, SurfacesThePeersFailures) {
    std::unique_ptr<LoopbackPeer> thrower;
    EXPECT_NONFATAL_FAILURE(
        {
            thrower = LoopbackPeer::listen([](Fd&) { throw std::runtime_error("bad frame"); });
            auto socket = connectTcp("127.0.0.1", thrower->port());
            EXPECT_FALSE(thrower->finish());
        },
        "peer threw: bad frame");

    std::unique_ptr<LoopbackPeer> lonely;
    EXPECT_NONFATAL_FAILURE(
        {
            lonely = LoopbackPeer::listen([](Fd&) {}, 0.05);
            lonely->finish();
        },
        "no connection");

    // A body blocked on a read is unblocked once its time limit passes.
    std::unique_ptr<LoopbackPeer> stuck;
    EXPECT_NONFATAL_FAILURE(
        {
            stuck = LoopbackPeer::listen(
                [](Fd& socket) {
                    Bytes forever(1);
                    (void)readExact(socket, forever, -1);
                },
                0.1);
            auto socket = connectTcp("127.0.0.1", stuck->port());
            stuck->finish();
        },
        "still running");
}

}  // namespace
