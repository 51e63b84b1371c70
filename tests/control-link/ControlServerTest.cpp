#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <array>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "ControlTestSupport.h"
#include "control-link/ConnectionError.h"
#include "control-link/ControlServer.h"
#include "control-link/IdentityWire.h"
#include "secure-frame/AdmissionRoom.h"
#include "support/DescriptorsSpent.h"
#include "support/Facility.h"
#include "support/Interrupts.h"
#include "support/OtherUser.h"
#include "support/ProcessCpu.h"
#include "support/TcpTable.h"
#include "support/Wait.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/link/DelayLine.h"
#include "support/link/DeviceControlChannel.h"
#include "support/link/DeviceIdentity.h"
#include "support/link/LaneFlood.h"

namespace tandril {
namespace control_server_test {

using Verdict = test::DeviceIdentityHandshake::Verdict;
using ChannelPtr = ControlServer::ChannelPtr;

using test::waitUntil;

int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir)) ++count;
        ::closedir(dir);
    }
    return count;
}

// What the server told its owner.
struct Events {
    std::mutex mutex;
    std::vector<ChannelPtr> connected;
    std::vector<ChannelPtr> disconnected;
    std::vector<nlohmann::json> messages;
    std::vector<std::string> rawCamera;
    std::vector<std::string> rawNotifications;
    std::vector<std::string> rawMessages;
    std::vector<std::string> unknownPeers;
    int handshakeFailures = 0;
    int pairingHellos = 0;

    std::condition_variable changed;

    template <typename F>
    auto read(F f) {
        std::lock_guard lock(mutex);
        return f();
    }
    // What a server callback does to the record; wakes await().
    template <typename F>
    void change(F f) {
        std::lock_guard lock(mutex);
        f();
        changed.notify_all();
    }
    // Waits, under the lock, until the callbacks have made `done` hold; the deadline only bounds a
    // failure.
    template <typename F>
    bool await(F done, double seconds = 20) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::duration<double>(seconds), done);
    }
    std::size_t connectedCount() { return read([&] { return connected.size(); }); }
    std::size_t disconnectedCount() { return read([&] { return disconnected.size(); }); }
    std::size_t messageCount() { return read([&] { return messages.size(); }); }
    // Under the lock.
    std::vector<std::string> types() const {
        std::vector<std::string> out;
        for (const auto& m : messages) out.push_back(m.value("type", "untyped"));
        return out;
    }
    std::vector<std::string> messageTypes() {
        return read([&] { return types(); });
    }
};

// Starts `server` with the room a descriptor limit of `limit` gives: the listener sizes its room by
// the soft limit as it is at start(), which is put back at once.
// A connection from `source` to the listener on loopback that has sent `hello`.
net::Fd connectWithHello(const char* source, std::uint16_t port, const Bytes& hello) {
    net::Fd socket = test::beginConnect(source, "127.0.0.1", port);
    EXPECT_EQ(net::writeAll(socket, hello, uptimeNow() + 2), net::IoStatus::ok);
    return socket;
}

// Whether a thread of this process waits in a read of descriptor `fd`.
bool readingOn(int fd) {
    for (const int id : test::ownThreadIds()) {
        const auto call = test::threadCall(id, 1);
        if (call && call->number == SYS_recvfrom && call->arguments[0] == std::uint64_t(fd)) return true;
    }
    return false;
}

std::uint16_t startAtLimit(ControlServer& server, rlim_t limit, bool loopbackOnly) {
    rlimit was{};
    EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    rlimit lowered = was;
    lowered.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    const std::uint16_t port = server.start(0, loopbackOnly);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    return port;
}

// A server's links that end at once, each told apart by the phone's end of its connection, so that
// a phone coming back waits for the end of its own last link. The server may still admit an
// attempt the phone gave up on at its deadline, and that one ends too: a count of ends would then
// never again match the phone's count of links.
class EndingLinks {
public:
    explicit EndingLinks(ControlServer& server) : state_(std::make_shared<State>()) {
        server.onConnect = [state = state_](const ChannelPtr& channel) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const bool known = ::getpeername(channel->fd(), reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
                               peer.sin_family == AF_INET;
            {
                std::lock_guard lock(state->lock);
                state->open[channel.get()] = known ? ntohs(peer.sin_port) : std::uint16_t{0};
            }
            channel->close();
        };
        server.onDisconnect = [state = state_](const ChannelPtr& channel) {
            std::lock_guard lock(state->lock);
            const auto it = state->open.find(channel.get());
            if (it == state->open.end()) return;
            state->ended.insert(it->second);
            state->open.erase(it);
        };
    }
    // Whether the server ended the link of the phone's connection from `port` within `seconds`.
    bool ended(std::uint16_t port, Seconds seconds = 2) {
        return waitUntil([&] {
            std::lock_guard lock(state_->lock);
            return state_->ended.erase(port) > 0;
        }, seconds);
    }

private:
    struct State {
        std::mutex lock;
        std::map<const ControlChannel*, std::uint16_t> open;
        std::multiset<std::uint16_t> ended;
    };
    std::shared_ptr<State> state_;
};

class ControlServerTest : public ::testing::Test {
protected:
    test::ManualControlRuntime rt;
    test::LogCapture logs;
    crypto::P256SigningKey macKey = crypto::P256SigningKey::generate();
    std::string macFingerprint = IdentityWire::fingerprint(macKey.publicKey().x963Representation());
    Events events;
    test::DeviceIdentity phone;
    std::unique_ptr<ControlServer> server;
    std::uint16_t port = 0;

    void SetUp() override { makeServer(nullptr); }

    // The server again with one step for each host, back a second after it was spent; a
    // stranger's hello to send it.
    Bytes oneStepAHost() {
        server->stop();
        server->handshakeBudget = {.perSourceBurst = 1, .perSourceRate = 1, .totalBurst = 16, .totalRate = 0};
        port = server->start();
        test::DeviceIdentity stranger;
        return test::DeviceIdentityHandshake::link(stranger).hello();
    }
    // Whether a connection accepted after the hellos sent so far is read and closed: once it is,
    // each of them waits for its step.
    bool helloWaits() const {
        net::Fd barrier = test::beginConnect("127.0.0.33", "127.0.0.1", port);
        Bytes byte(1);
        return net::writeAll(barrier, asBytes("HTTP"), uptimeNow() + 2) == net::IoStatus::ok &&
               net::readExact(barrier, byte, uptimeNow() + 5) == net::IoStatus::closed;
    }

    void makeServer(std::shared_ptr<USBControlRouteBinding> binding, bool fullLink = false, bool cablePairing = false) {
        server.reset();
        server = std::make_unique<ControlServer>(macKey, std::move(binding), fullLink, cablePairing, rt.runtime, 0);
        wire(*server);
        port = server->start();
    }

    void wire(ControlServer& s) {
        s.onConnect = [this](const ChannelPtr& c) { events.change([&] { events.connected.push_back(c); }); };
        s.onDisconnect = [this](const ChannelPtr& c) { events.change([&] { events.disconnected.push_back(c); }); };
        s.onMessage = [this](const ChannelPtr&, const nlohmann::json& m) {
            events.change([&] { events.messages.push_back(m); });
        };
        s.onRawNotificationMessage = [this](const ChannelPtr&, const Bytes& b) {
            events.change([&] { events.rawNotifications.push_back(asString(b)); });
        };
        s.onRawMessagesMessage = [this](const ChannelPtr&, const Bytes& b) {
            events.change([&] { events.rawMessages.push_back(asString(b)); });
        };
        s.onUnknownPeer = [this](const std::string& fp) { events.change([&] { events.unknownPeers.push_back(fp); }); };
        s.onHandshakeFailed = [this] { events.change([&] { ++events.handshakeFailures; }); };
        s.onPairingHello = [this] { events.change([&] { ++events.pairingHellos; }); };
    }

    test::DeviceLinkAttempt linkTrusted() {
        server->replaceLocalPeers({phone.fingerprint()});
        auto attempt = test::linkDevice(port, phone);
        // (A link the device side never saw is told by the caller's check of its channel.)
        if (attempt.channel) {
            EXPECT_TRUE(events.await([&] { return events.connected.size() == 1; }));
        }
        return attempt;
    }

    void TearDown() override { server.reset(); }
};

TEST_F(ControlServerTest, ATrustedDeviceLinksAndMessagesFlowBothWays) {
    auto attempt = linkTrusted();
    ASSERT_TRUE(attempt.channel);
    EXPECT_TRUE(logs.contains("QVControl signed session admitted"));
    ChannelPtr mac = events.read([&] { return events.connected[0]; });
    EXPECT_EQ(mac->fingerprint(), phone.fingerprint());
    EXPECT_TRUE(::fcntl(mac->fd(), F_GETFD) & FD_CLOEXEC);  // helpers the app starts must not inherit it

    ASSERT_TRUE(attempt.channel->send({{"type", "ping"}}));
    auto pong = attempt.channel->receive();
    ASSERT_TRUE(pong);
    EXPECT_EQ(*pong, (nlohmann::json{{"type", "pong"}}));
    ASSERT_TRUE(attempt.channel->send({{"type", "pong"}}));
    ASSERT_TRUE(attempt.channel->send({{"type", "device-info"}, {"name", "Pixel"}}));
    ASSERT_TRUE(events.await([&] { return events.messages.size() == 2; }));
    EXPECT_EQ(events.messageTypes(), (std::vector<std::string>{"pong", "device-info"}));  // "ping" reached no one

    mac->send({{"type", "hello"}, {"from", "mac"}});
    auto hello = attempt.channel->receive();
    ASSERT_TRUE(hello);
    EXPECT_EQ((*hello)["from"], "mac");
    EXPECT_EQ(mac->peerHost(), "127.0.0.1");
}

// A signal the app handles interrupts the server's wait for its sockets: it waits again, and a
// device that comes after still links.
TEST_F(ControlServerTest, ASignalThatInterruptsTheServersWaitKeepsItServing) {
    const test::HandledSignal handled;
    test::interruptEveryThread();
    auto attempt = linkTrusted();
    ASSERT_TRUE(attempt.channel);
    ASSERT_TRUE(attempt.channel->send({{"type", "ping"}}));
    EXPECT_TRUE(attempt.channel->receive());
}

TEST_F(ControlServerTest, ASilentDeviceIsPingedAfter270SecondsAndDropped15SecondsLater) {
    auto attempt = linkTrusted();
    ASSERT_TRUE(attempt.channel);
    for (int i = 0; i < 8; ++i) rt.advance(30);
    EXPECT_FALSE(attempt.channel->receive(0.1));
    rt.advance(30);
    auto ping = attempt.channel->receive();
    ASSERT_TRUE(ping);
    EXPECT_EQ((*ping)["type"], "ping");
    rt.advance(15);
    EXPECT_TRUE(attempt.channel->closedByMac());
    EXPECT_TRUE(events.await([&] { return events.disconnected.size() == 1; }));
}

TEST_F(ControlServerTest, ASecondConnectionOfTheSameDeviceProbesTheFirst) {
    auto first = linkTrusted();
    ASSERT_TRUE(first.channel);
    rt.clock.advance(30);
    auto second = test::linkDevice(port, phone);
    ASSERT_TRUE(second.channel);  // the handshake succeeds, admission does not
    EXPECT_TRUE(second.channel->closedByMac());
    EXPECT_EQ(events.connectedCount(), 1u);

    ASSERT_TRUE(first.channel->receiveType("ping"));  // the existing channel is probed...
    rt.advance(5);
    EXPECT_TRUE(first.channel->closedByMac());  // ...and closed when silent
    EXPECT_TRUE(events.await([&] { return events.disconnected.size() >= 1; }));

    // Once every worker has ended, the owner has heard of exactly the channel it was given: the
    // refused duplicate, which has the same fingerprint, was never announced as gone.
    server.reset();
    ChannelPtr linked = events.read([&] { return events.connected[0]; });
    EXPECT_EQ(events.read([&] { return events.disconnected; }), std::vector<ChannelPtr>{linked});
}

TEST_F(ControlServerTest, AccountRegistryIsHonouredFor180Seconds) {
    server->replaceRegistry({phone.fingerprint()});
    auto attempt = test::linkDevice(port, phone);
    ASSERT_TRUE(attempt.channel);
    ASSERT_TRUE(events.await([&] { return events.connected.size() == 1; }));
    // The deadline passes while the link waits in its read, so what it reads next comes after it.
    const int fd = events.read([&] { return events.connected[0]->fd(); });
    ASSERT_TRUE(waitUntil([&] { return readingOn(fd); }, 10)) << "the link never waited for the device";
    rt.clock.advance(181);
    ASSERT_TRUE(attempt.channel->send({{"type", "device-info"}}));
    EXPECT_TRUE(attempt.channel->closedByMac());
    EXPECT_EQ(events.messageCount(), 0u);  // read after the deadline: not delivered

    auto late = test::linkDevice(port, phone);
    EXPECT_TRUE(late.outcome.responseValid);
    EXPECT_FALSE(late.outcome.verdict);
}

TEST_F(ControlServerTest, RefusedDevicesLearnWhy) {
    test::DeviceIdentity paused, known, stranger;
    server->replaceLocalRefusals({paused.fingerprint()}, {paused.fingerprint(), known.fingerprint()});
    EXPECT_EQ(test::linkDevice(port, paused).outcome.verdict, Verdict::paused);
    auto knownAttempt = test::linkDevice(port, known);
    EXPECT_TRUE(knownAttempt.outcome.responseValid);
    EXPECT_FALSE(knownAttempt.outcome.verdict);
    EXPECT_EQ(test::linkDevice(port, stranger).outcome.verdict, Verdict::unknownPeer);
    EXPECT_EQ(test::linkDevice(port, stranger).outcome.verdict, Verdict::unknownPeer);
    EXPECT_EQ(events.read([&] { return events.unknownPeers; }),
              (std::vector<std::string>{stranger.fingerprint(), stranger.fingerprint()}));
    EXPECT_TRUE(waitUntil([&] { return server->pendingConnections() == 0; }));
    EXPECT_EQ(events.connectedCount(), 0u);
}

TEST_F(ControlServerTest, PairingHookApprovesOrRefuses) {
    const Bytes token(32, 0x77);
    int asked = 0;
    server->onPairingAuthorize = [&](IdentityServerHandshake& handshake) {
        ++asked;
        EXPECT_TRUE(handshake.pairingContext());
        EXPECT_EQ(handshake.invitationToken(),
                  [&] {
                      auto proof = IdentityWire::pairingProof(token, *handshake.pairingContext());
                      return Bytes(proof.begin(), proof.end());
                  }());
        server->replaceLocalPeers({handshake.peerFingerprint()});  // stored, then trusted
        return true;
    };
    auto paired = test::pairDevice(port, phone, macFingerprint, token);
    ASSERT_TRUE(paired.channel);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(events.read([&] { return events.pairingHellos; }), 1);
    ASSERT_TRUE(events.await([&] { return events.connected.size() == 1; }));

    test::DeviceIdentity declined;
    server->onPairingAuthorize = [&](IdentityServerHandshake& handshake) {
        handshake.pairingRefusal = PairingRefusal::expired;
        return false;
    };
    EXPECT_EQ(test::pairDevice(port, declined, macFingerprint, token).outcome.verdict, Verdict::pairingExpired);

    // A yes without the device in the trust set still refuses.
    server->onPairingAuthorize = [](IdentityServerHandshake&) { return true; };
    EXPECT_EQ(test::pairDevice(port, declined, macFingerprint, token).outcome.verdict, Verdict::pairingDeclined);
}

TEST_F(ControlServerTest, BadInputEndsOnlyItsOwnConnection) {
    auto attempt = linkTrusted();
    ASSERT_TRUE(attempt.channel);
    const int before = openDescriptors();

    // Garbage before and after a handshake.
    for (const std::string& garbage : {std::string(200, 'x'), std::string("QVC1\x01\x01"), std::string(5, '\0')}) {
        net::Fd s = net::connectTcp("127.0.0.1", port);
        ASSERT_EQ(net::writeAll(s, asBytes(garbage), uptimeNow() + 1), net::IoStatus::ok);
        // A short hello waits for its deadline on the test clock.
        Bytes buffer(1);
        net::IoStatus status = net::IoStatus::timedOut;
        for (int i = 0; i < 50 && status == net::IoStatus::timedOut; ++i) {
            status = net::readExact(s, buffer, uptimeNow() + 0.05);
            rt.advance(1);
        }
        EXPECT_EQ(status, net::IoStatus::closed);
    }
    test::DeviceIdentity other;
    server->replaceLocalPeers({phone.fingerprint(), other.fingerprint()});
    auto second = test::linkDevice(port, other);
    ASSERT_TRUE(second.channel);
    ASSERT_TRUE(second.channel->sendRaw(Bytes{0, 0, 0, 23}));  // an invalid frame length
    EXPECT_TRUE(second.channel->closedByMac());
    second.channel.reset();
    EXPECT_TRUE(logs.contains("QVControl control ended: malformed"));

    // The first device is still served.
    ASSERT_TRUE(attempt.channel->send({{"type", "still-here"}}));
    ASSERT_TRUE(events.await([&] { return events.types() == std::vector<std::string>{"still-here"}; }));
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before; }));
}

// Decisions still being made count against the limit as linked devices do: with the limit's worth
// of pairing requests waiting for the person's answer, one more finished handshake is closed, never
// handed on to be decided too.
TEST_F(ControlServerTest, AFinishedHandshakeBeyondTheLimitIsClosedNotDecided) {
    server->stop();
    server->handshakeBudget.perSourceBurst = 2 * ControlServer::networkConnectionLimit;  // one host asks them all
    port = server->start();
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> asked{0};
    server->onPairingAuthorize = [&asked, released](IdentityServerHandshake&) {
        ++asked;
        released.wait();
        return false;
    };
    std::vector<std::thread> waiting;
    for (int i = 0; i < ControlServer::networkConnectionLimit; ++i)
        waiting.emplace_back([&] { (void)test::pairDevice(port, test::DeviceIdentity(), macFingerprint, Bytes(32, 1), std::nullopt, 30); });
    const bool allAsked = waitUntil([&] { return asked.load() == ControlServer::networkConnectionLimit; }, 20);
    const auto beyond = allAsked ? test::pairDevice(port, phone, macFingerprint, Bytes(32, 1), std::nullopt, 2) : test::DeviceLinkAttempt{};
    const int askedThen = asked.load();
    release.set_value();
    for (auto& thread : waiting) thread.join();
    ASSERT_TRUE(allAsked) << asked.load() << " of the requests reached the decision";
    EXPECT_FALSE(beyond.channel);
    EXPECT_EQ(askedThen, ControlServer::networkConnectionLimit) << "a request beyond the limit was handed on to be decided";
}

// With every place taken by a linked device, a newcomer is closed as it is accepted: it never takes
// a place in the handshake room to wait there for a deadline.
TEST_F(ControlServerTest, WithTheLimitOfLinkedDevicesANewcomerIsClosedAtOnce) {
    server->stop();
    server->handshakeBudget.perSourceBurst = 2 * ControlServer::networkConnectionLimit;  // one host links them all
    port = server->start();
    std::vector<test::DeviceIdentity> devices(ControlServer::networkConnectionLimit);
    std::set<std::string> fingerprints;
    for (const auto& device : devices) fingerprints.insert(device.fingerprint());
    server->replaceLocalPeers(fingerprints);
    std::vector<test::DeviceLinkAttempt> links;
    for (const auto& device : devices) {
        links.push_back(test::linkDevice(port, device));
        ASSERT_TRUE(links.back().channel) << "link " << links.size();
    }
    ASSERT_TRUE(events.await([&] { return events.connected.size() == devices.size(); }));

    net::Fd newcomer = net::connectTcp("127.0.0.1", port);
    Bytes byte(1);
    const auto status = net::readExact(newcomer, byte, uptimeNow() + 5);
    EXPECT_TRUE(status == net::IoStatus::closed || status == net::IoStatus::failed)
        << "a newcomer beyond the linked devices was kept: " << static_cast<int>(status);
    EXPECT_EQ(server->pendingConnections(), 0u);
}

TEST_F(ControlServerTest, HandshakeDeadlineFreesTheRoomAndAFullRoomGivesWay) {
    std::vector<net::Fd> silent;
    for (std::size_t i = 0; i < AdmissionRoom::sourceShare; ++i) silent.push_back(net::connectTcp("127.0.0.1", port));
    ASSERT_TRUE(waitUntil([&] { return server->pendingConnections() == 16u; }, 5));
    // Past the time their first bytes needed to come, the 17th, from the same host, past its share
    // of the room, takes the place of that host's oldest, which is no longer served but held
    // unanswered until its own deadline.
    constexpr Seconds pastArrival = 3 * AdmissionRoom::arrivalKeep;
    rt.advance(pastArrival);
    net::Fd extra = net::connectTcp("127.0.0.1", port);
    ASSERT_EQ(net::writeAll(extra, test::DeviceIdentityHandshake::link(phone).hello(), uptimeNow() + 1), net::IoStatus::ok);
    Bytes response(164);
    ASSERT_EQ(net::readExact(extra, response, uptimeNow() + 5), net::IoStatus::ok) << "the newcomer is served";
    EXPECT_EQ(server->pendingConnections(), 16u);
    ASSERT_EQ(net::writeAll(silent.front(), test::DeviceIdentityHandshake::link(phone).hello(), uptimeNow() + 1),
              net::IoStatus::ok);
    Bytes buffer(1);
    EXPECT_EQ(net::readExact(silent.front(), buffer, uptimeNow() + 0.2), net::IoStatus::timedOut) << "the oldest is not";

    // The handshake deadline is the identity socket's 10 s, on the test clock.
    ASSERT_TRUE(rt.clock.awaitWaiters(1, 5));
    rt.advance(9.9 - pastArrival);
    EXPECT_FALSE(waitUntil([&] { return server->pendingConnections() < 16u; }, 0.1));
    rt.advance(0.2);
    ASSERT_TRUE(waitUntil([&] { return server->pendingConnections() <= 1u; }, 5));
    for (auto& s : silent) EXPECT_NE(net::readExact(s, buffer, uptimeNow() + 2), net::IoStatus::ok);
    EXPECT_TRUE(logs.contains("QVControl handshake ended: expired"));
    EXPECT_TRUE(linkTrusted().channel);
}

// Out of descriptors, the handshake loop gives one back as it would make room for a newcomer:
// first a connection it holds after pushing it out, then a place, each reset at once; with neither
// (every place in its time to answer) the newcomer waits in the listener's queue, the loop at rest,
// until the first of those times is over.
TEST_F(ControlServerTest, OutOfDescriptorsAHeldConnectionGivesItsBackFirstThenAPlace) {
    server.reset();
    server = std::make_unique<ControlServer>(macKey, nullptr, false, false, rt.runtime, 0);
    server->handshakeBudget = {.perSourceBurst = 64, .perSourceRate = 0, .totalBurst = 64, .totalRate = 0, .sources = 16};
    wire(*server);
    port = server->start();
    const Bytes hello = test::DeviceIdentityHandshake::link(phone).hello();
    auto processCpuSeconds = [] {
        timespec t{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    };
    auto answered = [](const net::Fd& socket) {
        Bytes response(164);
        return net::readExact(socket, response, uptimeNow() + 5) == net::IoStatus::ok;
    };
    auto ended = [](const net::Fd& socket, Seconds seconds) { return net::waitReadable(socket.get(), uptimeNow() + seconds) == net::PollResult::ready; };
    auto reset = [](const net::Fd& socket) {
        char one = 0;
        errno = 0;
        return ::recv(socket.get(), &one, 1, MSG_DONTWAIT) < 0 && errno == ECONNRESET;
    };
    // The loop takes a newcomer as soon as it comes: one that must find no descriptor left has its
    // socket made before they are spent, and connects after.
    auto connectSpent = [&](const net::Fd& socket) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    };
    std::vector<net::Fd> silent;
    for (std::size_t i = 0; i < AdmissionRoom::sourceShare; ++i) silent.push_back(net::connectTcp("127.0.0.1", port));
    ASSERT_TRUE(waitUntil([&] { return server->pendingConnections() == AdmissionRoom::sourceShare; }, 5));
    rt.advance(3 * AdmissionRoom::arrivalKeep);  // past their time for a first byte
    // One more from the host, past its share, pushes out its oldest, which is held.
    net::Fd extra = net::connectTcp("127.0.0.1", port);
    ASSERT_EQ(net::writeAll(extra, hello, uptimeNow() + 1), net::IoStatus::ok);
    ASSERT_TRUE(answered(extra));

    for (const bool pen : {true, false}) {
        SCOPED_TRACE(pen ? "a held connection gives its descriptor back" : "a place gives its descriptor back");
        net::Fd newcomer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // (Nothing is checked while no descriptor is left: a failure's report takes one.)
        bool connected = false;
        bool taken = false;
        {
            test::DescriptorsSpent spent;
            connected = spent.ok() && connectSpent(newcomer);
            taken = connected && ended(newcomer, 5);
        }
        ASSERT_TRUE(connected);
        ASSERT_TRUE(taken) << "the newcomer was never taken from the listener's queue";
        if (pen) {
            EXPECT_TRUE(ended(silent.front(), 0) && reset(silent.front())) << "the held connection was not reset";
            EXPECT_EQ(server->pendingConnections(), AdmissionRoom::sourceShare) << "a place was given up too";
        } else {
            ASSERT_TRUE(waitUntil([&] { return server->pendingConnections() == AdmissionRoom::sourceShare - 1; }, 5));
            const auto gaveWay = std::count_if(silent.begin() + 1, silent.end(), [&](const net::Fd& s) { return ended(s, 0) && reset(s); });
            EXPECT_EQ(gaveWay, 1);
        }
    }

    // Every place left answered and in its time to give its answer: nothing to give back.
    for (auto& s : silent) {
        if (ended(s, 0)) continue;
        ASSERT_EQ(net::writeAll(s, hello, uptimeNow() + 1), net::IoStatus::ok);
        ASSERT_TRUE(answered(s));
    }
    net::Fd newcomer(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    bool connected = false;
    bool said = false;
    bool taken = false;
    double spentCpu = 0;
    {
        test::DescriptorsSpent spent;
        connected = spent.ok() && connectSpent(newcomer);
        said = connected && waitUntil([&] { return logs.mentions("QVControl admission: every one of the room's"); }, 5);
        // (The threads' own clocks are read from /proc, which takes a descriptor: the process's
        // clock stands in, the test's thread asleep meanwhile.)
        const double cpu = processCpuSeconds();
        taken = ended(newcomer, 0.3);
        spentCpu = processCpuSeconds() - cpu;
    }
    ASSERT_TRUE(connected);
    ASSERT_TRUE(said) << "the loop never found itself out of descriptors: " << ::testing::PrintToString(logs.snapshot());
    EXPECT_FALSE(taken) << "the newcomer was taken with no descriptor to take it with";
    EXPECT_LT(spentCpu, 0.1) << "the handshake loop ran " << spentCpu << " s of 0.3 s with no descriptor left";
    // Once the first answer's time is over, the loop looks at its queue again.
    ASSERT_TRUE(rt.clock.awaitWaiters(1, 5));
    rt.advance(ControlServer::handshakeDeadline / 2);
    ASSERT_EQ(net::writeAll(newcomer, hello, uptimeNow() + 1), net::IoStatus::ok);
    EXPECT_TRUE(answered(newcomer));
}

// A host at its share of the room whose every place is answered and in its time to give its
// answer has none to give way: its next newcomer is held unanswered, taking no place, and closed at
// the handshake deadline itself.
TEST_F(ControlServerTest, AHostAtItsShareWithNoPlaceToGiveHasItsNewcomerHeldUnanswered) {
    server->stop();
    server->handshakeBudget = {.perSourceBurst = 64, .perSourceRate = 0, .totalBurst = 64, .totalRate = 0, .sources = 16};
    port = server->start();
    const Bytes hello = test::DeviceIdentityHandshake::link(phone).hello();
    std::vector<net::Fd> answered;
    for (std::size_t i = 0; i < AdmissionRoom::sourceShare; ++i) {
        answered.push_back(net::connectTcp("127.0.0.1", port));
        ASSERT_EQ(net::writeAll(answered.back(), hello, uptimeNow() + 1), net::IoStatus::ok);
        Bytes response(164);  // its head, then as many bytes more as the head's last two say
        ASSERT_EQ(net::readExact(answered.back(), response, uptimeNow() + 5), net::IoStatus::ok);
        response.resize(164 + std::size_t{response[162]} * 256 + response[163]);
        ASSERT_EQ(net::readExact(answered.back(), MutableByteView(response).subspan(164), uptimeNow() + 5), net::IoStatus::ok);
    }
    net::Fd newcomer = net::connectTcp("127.0.0.1", port);
    ASSERT_EQ(net::writeAll(newcomer, hello, uptimeNow() + 1), net::IoStatus::ok);
    Bytes byte(1);
    EXPECT_EQ(net::readExact(newcomer, byte, uptimeNow() + 0.3), net::IoStatus::timedOut) << "the newcomer was answered or closed";
    EXPECT_EQ(server->pendingConnections(), AdmissionRoom::sourceShare);
    for (const auto& s : answered) {
        EXPECT_EQ(net::waitReadable(s.get(), uptimeNow()), net::PollResult::timedOut) << "a place gave way";
    }
    ASSERT_TRUE(rt.clock.awaitWaiters(1, 5));
    // To the very moment of its deadline: it is closed then, not a moment on.
    rt.advance(ControlServer::handshakeDeadline);
    EXPECT_NE(net::readExact(newcomer, byte, uptimeNow() + 5), net::IoStatus::timedOut) << "held at its deadline";
}

// A connection reset before its turn (a connect-and-reset flood) takes no place and pushes no one
// out: in a small room full of other hosts' silent peers, the oldest of them, which a newcomer
// would push out, is still answered once the reset one has come and gone. No host holds its whole
// share of the room, so the newcomer outranks none of their places while they are kept for their
// first bytes, however soon it is taken: reset before the server takes it from the listener's
// queue, or after, while it waits in line.
class ControlServerReset : public ControlServerTest, public ::testing::WithParamInterface<bool> {
protected:
    // The sockets this process holds: the server's end of a connection is closed once the server
    // is done with it, whichever way it went.
    static std::size_t socketsHeld() {
        std::size_t count = 0;
        DIR* fds = ::opendir("/proc/self/fd");
        if (!fds) return 0;
        while (const dirent* entry = ::readdir(fds)) {
            char target[64] = {};
            const std::string path = std::string("/proc/self/fd/") + entry->d_name;
            const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string_view(target, static_cast<std::size_t>(n)).starts_with("socket:")) ++count;
        }
        ::closedir(fds);
        return count;
    }
};

TEST_P(ControlServerReset, AConnectionResetBeforeItsTurnPushesNoOneOut) {
    const bool whileItWaits = GetParam();
    server.reset();
    server = std::make_unique<ControlServer>(macKey, nullptr, false, false, rt.runtime, 0);
    wire(*server);
    port = startAtLimit(*server, 256, true);  // 16 places, 4 for each source
    auto connectFrom = [&](const std::string& source) {
        net::Fd socket = test::beginConnect(source, "127.0.0.1", port);
        pollfd connected{socket.get(), POLLOUT, 0};
        EXPECT_EQ(::poll(&connected, 1, 5000), 1);
        return socket;
    };
    auto queued = [&] { return test::tcpEntry(port, 0).value_or(test::TcpEntry{.unread = 1}).unread; };
    std::vector<net::Fd> silent;
    for (int host = 1; host <= 8; ++host)
        for (int i = 0; i < 2; ++i) silent.push_back(connectFrom("127.0.0." + std::to_string(host)));
    ASSERT_TRUE(waitUntil([&] { return server->pendingConnections() == 16u; }, 5));
    const std::size_t held = socketsHeld();
    // While every place is still kept for its first bytes, another host connects and resets; it
    // waits its turn, in line or in the listener's queue, until the places go silent.
    std::uint16_t resetPort = 0;
    {
        net::Fd reset = connectFrom("127.0.0.9");
        resetPort = net::localPort(reset);
        if (whileItWaits) {
            // Accepted (the server holds its end) and looked at: the loop has gone back to its wait.
            ASSERT_TRUE(waitUntil([&] { return test::tcpEntry(port, resetPort).value_or(test::TcpEntry{}).inode != 0; }, 10))
                << "the server never took the connection";
            ASSERT_TRUE(rt.clock.awaitWaiters(1, 5));
        }
        net::resetOnClose(reset);
    }
    // Taken from the listener's queue, and its reset arrived at this computer's end, before the
    // places go silent: on a loaded machine the kernel may take its time over either.
    ASSERT_TRUE(waitUntil([&] {
        const auto end = test::tcpEntry(port, resetPort);
        return queued() == 0 && (!end || !end->established);
    }, 10)) << "the reset connection was not taken, or its reset never came";
    ASSERT_TRUE(rt.clock.awaitWaiters(1, 5));
    rt.advance(3 * AdmissionRoom::arrivalKeep);
    auto logged = [&] {
        std::string all;
        for (const auto& line : logs.snapshot()) all += line + "\n";
        return all;
    };
    // Its turn has come once the server holds its end no longer. Reset before the server took it,
    // it may also have been turned away unread: one whose other end is gone by the time the server
    // asks whose it is cannot be told from another user's.
    ASSERT_TRUE(waitUntil([&] { return socketsHeld() == held; }, 5))
        << "the reset connection's turn never came; " << server->pendingConnections() << " pending, logged:\n" << logged();
    if (whileItWaits) {
        EXPECT_TRUE(logs.mentions("QVControl handshake ended: malformed")) << logged();
    }
    ASSERT_EQ(net::writeAll(silent.front(), test::DeviceIdentityHandshake::link(phone).hello(), uptimeNow() + 1),
              net::IoStatus::ok);
    Bytes response(164);
    EXPECT_EQ(net::readExact(silent.front(), response, uptimeNow() + 5), net::IoStatus::ok)
        << "the oldest silent peer was pushed out for a connection that was already gone";
    EXPECT_EQ(server->pendingConnections(), 16u);
}

INSTANTIATE_TEST_SUITE_P(Orders, ControlServerReset, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "ResetWhileItWaits" : "ResetBeforeItIsTaken"; });

// A hello replayed over and over costs the server its public-key work only within its host's
// budget (the rest wait unanswered); another host still has its own.
TEST_F(ControlServerTest, ReplayedHellosAreAnsweredOnlyWithinTheirHostsBudget) {
    server->stop();
    server->handshakeBudget = {.perSourceBurst = 3, .perSourceRate = 0, .totalBurst = 100, .totalRate = 0, .sources = 16};
    port = server->start();
    server->replaceLocalPeers({phone.fingerprint()});
    const Bytes hello = test::DeviceIdentityHandshake::link(phone).hello();
    int answered = 0;
    for (int i = 0; i < 6; ++i) {
        net::Fd s = net::connectTcp("127.0.0.1", port);
        ASSERT_EQ(net::writeAll(s, hello, uptimeNow() + 2), net::IoStatus::ok);
        Bytes response(164);
        answered += net::readExact(s, response, uptimeNow() + 2) == net::IoStatus::ok;
    }
    EXPECT_EQ(answered, 3);
    EXPECT_TRUE(test::phoneControlAttempt("127.0.0.2", "127.0.0.1", port, phone, uptimeNow() + 5).linked);
    // This host's next hello waits for budget that, on this test's clock, never comes.
    EXPECT_FALSE(test::phoneControlAttempt("127.0.0.1", "127.0.0.1", port, phone, uptimeNow() + 0.5).linked);
}

// Strangers who spent every step of their budget leave the phone's: a hello naming a key this
// computer trusts draws on a total of its own, while an unknown key's hello waits.
TEST_F(ControlServerTest, AHelloOfATrustedKeyDoesNotWaitBehindStrangersBudget) {
    server->stop();
    server->handshakeBudget = {.perSourceBurst = 8, .perSourceRate = 0, .totalBurst = 0, .totalRate = 0,
                               .trustedBurst = 4, .trustedRate = 0};
    port = server->start();
    test::DeviceIdentity stranger;
    net::Fd waiting = net::connectTcp("127.0.0.1", port);
    ASSERT_EQ(net::writeAll(waiting, test::DeviceIdentityHandshake::link(stranger).hello(), uptimeNow() + 1),
              net::IoStatus::ok);
    EXPECT_TRUE(linkTrusted().channel);
    Bytes response(164);
    EXPECT_EQ(net::readExact(waiting, response, uptimeNow() + 0.2), net::IoStatus::timedOut);
}

// Hellos of a trusted key waiting for their public-key step, one step at a time: the one from an
// address never served goes before one from an address served already, though it came later.
TEST_F(ControlServerTest, TrustedHellosWaitingForTheirStepAreServedLongestUnservedFirst) {
    server->stop();
    server->handshakeBudget = {.perSourceBurst = 8, .perSourceRate = 8, .totalBurst = 8, .totalRate = 8,
                               .trustedBurst = 1, .trustedRate = 1};
    port = server->start();
    server->replaceLocalPeers({phone.fingerprint()});
    const Bytes hello = test::DeviceIdentityHandshake::link(phone).hello();
    Bytes response(164);
    net::Fd served = connectWithHello("127.0.0.10", port, hello);
    ASSERT_EQ(net::readExact(served, response, uptimeNow() + 5), net::IoStatus::ok) << "the first step is spent";
    net::Fd again = connectWithHello("127.0.0.10", port, hello);
    net::Fd fresh = connectWithHello("127.0.0.11", port, hello);
    // Once a connection accepted after both is read and closed, both hellos wait for their step.
    net::Fd barrier = test::beginConnect("127.0.0.12", "127.0.0.1", port);
    ASSERT_EQ(net::writeAll(barrier, asBytes("HTTP"), uptimeNow() + 2), net::IoStatus::ok);
    Bytes byte(1);
    ASSERT_EQ(net::readExact(barrier, byte, uptimeNow() + 5), net::IoStatus::closed);
    EXPECT_EQ(net::readExact(fresh, response, uptimeNow() + 0.1), net::IoStatus::timedOut) << "the total is spent";
    rt.advance(1);  // one step more
    EXPECT_EQ(net::readExact(fresh, response, uptimeNow() + 5), net::IoStatus::ok) << "the address never served waited";
    EXPECT_EQ(net::readExact(again, response, uptimeNow() + 0.2), net::IoStatus::timedOut);
    rt.advance(1);
    EXPECT_EQ(net::readExact(again, response, uptimeNow() + 5), net::IoStatus::ok);
}

// Every user of the computer may connect from any address of 127/8: on every interface too,
// another user's connections are closed at once and never hold a place.
TEST_F(ControlServerTest, AnotherUsersLoopbackConnectionsNeverTakeAPlace) {
    test::OtherUser stranger(port, {.reconnect = true});
    ASSERT_TRUE(stranger.awaitClosed(3, 5)) << "each of the stranger's connections is closed at once";
    EXPECT_EQ(server->pendingConnections(), 0u);
    EXPECT_TRUE(linkTrusted().channel);
}

// The same from this computer's own network address (one end of a veth pair in a namespace of the
// test's own), which every user may connect from as from 127/8.
TEST(ControlServerOwner, AnotherUsersConnectionsFromThisComputersAddressNeverTakeAPlace) {
    if (const auto why = support::NetworkNamespace::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    support::NetworkNamespace space;
    ASSERT_TRUE(space.addVethPair("d0", "d1", "192.0.2.5/24"));
    support::NetworkNamespace::Entered inside(space);
    ASSERT_TRUE(inside.ok());
    ControlServer server(crypto::P256SigningKey::generate(), nullptr);
    const std::uint16_t port = server.start();
    test::OtherUser stranger(port, {.reconnect = true, .target = "192.0.2.5", .source = "192.0.2.5"});
    ASSERT_TRUE(stranger.awaitClosed(3, 5)) << "each of the stranger's connections is closed at once";
    EXPECT_EQ(server.pendingConnections(), 0u);
}

// On the real clock, in network namespaces: 64 strangers that reconnect the moment they are
// closed, never sending a byte, and the phone links on every attempt.
TEST(ControlServerUnderLoad, SixtyFourReconnectingStrangersDoNotKeepThePhoneOut) {
    if (const auto why = test::VethNetwork::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    test::VethNetwork network;
    ASSERT_TRUE(network.ok());
    test::DeviceIdentity phone;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr);
    std::uint16_t port = 0;
    {
        test::InNetworkNamespace inside(network.desktop());
        ASSERT_TRUE(inside.ok());
        port = server.start();
    }
    server.replaceLocalPeers({phone.fingerprint()});
    // Each link is closed at once; the phone comes back when the server has let it go, as a phone
    // reconnects (a handful of times, within what its host's budget allows).
    EndingLinks ending(server);
    // Each ends its own connections after a second, so they come back well inside the server's
    // handshake deadline.
    test::ChurningStranger strangers({.space = network.network(), .source = test::VethNetwork::strangerAddress,
                                      .target = test::VethNetwork::desktopAddress, .port = port, .rate = 0,
                                      .outstanding = 64, .hold = 1, .hello = {}, .closeOnReply = false});
    // Every place is taken before the phone comes.
    ASSERT_TRUE(waitUntil([&] { return server.pendingConnections() >= 16u; }, 5));
    int attempts = 0, links = 0;
    Seconds slowest = 0;
    std::thread device([&] {
        if (!test::joinNetworkNamespace(network.network())) return;
        // Past the strangers' own hold, so that they come back; faster than the phone's host budget,
        // whose hellos then wait for it.
        for (const Seconds end = uptimeNow() + 4; uptimeNow() < end && attempts < 200; ++attempts) {
            const auto attempt = test::phoneControlAttempt(test::VethNetwork::phoneAddress, test::VethNetwork::desktopAddress,
                                                           port, phone, uptimeNow() + 2);
            links += attempt.linked;
            slowest = std::max(slowest, attempt.took);
            if (attempt.linked && !ending.ended(attempt.port)) {
                ADD_FAILURE() << "the server never ended the phone's link";
                ++attempts;
                break;
            }
        }
    });
    device.join();
    std::printf("control server, 64 reconnecting strangers (%llu connections): phone %d of %d, slowest %.3f s\n",
                static_cast<unsigned long long>(strangers.opened()), links, attempts, slowest);
    ASSERT_GT(attempts, 0);
    EXPECT_GE(links, attempts * 95 / 100);
    EXPECT_LT(slowest, 2.0);
    EXPECT_GT(strangers.opened(), 64u) << "the strangers came back";
}

// Under the room small descriptor limits give (16 places at 256, 64 at 1,024), behind 240 hosts of
// one /24 on loopback that each hold a whole hello and come back the moment they are pushed out,
// the phone links on at least 95 % of its attempts, each within 2 s: a hello read in a round has its
// public-key step before that round's newcomers are taken, so none of them pushes it out unserved.
TEST(ControlServerUnderLoad, HostsHoldingHellosUnderSmallDescriptorLimitsNeverKeepThePhoneOut) {
    test::DeviceIdentity phone, stranger;
    const Bytes hello = test::DeviceIdentityHandshake::link(stranger).hello();
    for (const rlim_t limit : {rlim_t{256}, rlim_t{1024}}) {
        SCOPED_TRACE(limit);
        ControlServer server(crypto::P256SigningKey::generate(), nullptr);
        const std::uint16_t port = startAtLimit(server, limit, true);
        server.replaceLocalPeers({phone.fingerprint()});
        EndingLinks ending(server);
        constexpr int hosts = 240;
        test::StallingHosts holders({.sources = test::StallingHosts::loopbackSources(hosts), .target = "127.0.0.1",
                                     .port = port, .hello = hello});
        const std::size_t places = AdmissionRoom::placesFor(limit);
        ASSERT_TRUE(waitUntil([&] { return holders.opened() >= hosts && server.pendingConnections() >= places; }, 10))
            << "the hosts did not fill the room";
        int attempts = 0, links = 0;
        Seconds slowest = 0;
        for (const Seconds end = uptimeNow() + 4; uptimeNow() < end && attempts < 100; ++attempts) {
            const auto attempt = test::phoneControlAttempt("127.0.0.2", "127.0.0.1", port, phone, uptimeNow() + 2);
            links += attempt.linked;
            slowest = std::max(slowest, attempt.took);
            if (attempt.linked && !ending.ended(attempt.port)) {
                ADD_FAILURE() << "the server never ended the phone's link";
                ++attempts;
                break;
            }
        }
        std::printf("control server, room for %llu descriptors, %d hosts holding hellos (%llu connections): phone %d of %d, "
                    "slowest %.3f s\n",
                    static_cast<unsigned long long>(limit), hosts, static_cast<unsigned long long>(holders.opened()), links,
                    attempts, slowest);
        ASSERT_GT(attempts, 0);
        EXPECT_GE(links, attempts * 95 / 100);
        EXPECT_LT(slowest, 2.0);
    }
}

// A control listener on loopback whose room is what a descriptor limit of `limit` gives, trusting
// `phone` and ending each of its links at once, so it can come back.
std::uint16_t startSized(ControlServer& server, rlim_t limit, const test::DeviceIdentity& phone) {
    const std::uint16_t port = startAtLimit(server, limit, true);
    server.replaceLocalPeers({phone.fingerprint()});
    server.onConnect = [](const ChannelPtr& channel) { channel->close(); };
    return port;
}

// More hosts than the smallest room has places, each renewing silent connections (1,440 a second
// between them, each held 3 s, so more open at once than the listener's queue holds): no host holds
// enough to renew its own, so every newcomer waits, and in the listener's queue of 4,096 the phone
// would wait some fifteen seconds behind them (the room takes about 270 a second). Once that queue
// is deeper than a second's worth it is read on, and the line keeps a newcomer that spoke (the
// phone's hello comes with its connection) over one still silent: the phone links on at least 95 %
// of its attempts, each within 2 s.
TEST(ControlServerUnderLoad, MoreSilentHostsThanTheRoomHasPlacesNeverKeepThePhoneOut) {
    test::DeviceIdentity phone;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr);
    const std::uint16_t port = startSized(server, 256, phone);
    // Between them they keep more connections open than the listener's queue holds.
    constexpr int hosts = 48;
    std::vector<std::unique_ptr<test::ChurningStranger>> churning;
    for (const auto& source : test::StallingHosts::loopbackSources(hosts))
        churning.push_back(std::make_unique<test::ChurningStranger>(test::ChurningStranger::Setup{
            .source = source, .target = "127.0.0.1", .port = port, .rate = 30, .outstanding = 128, .hold = 3, .hello = {}}));
    ASSERT_TRUE(waitUntil([&] { return server.pendingConnections() >= 16u; }, 5)) << "the hosts did not fill the room";
    // Until they have opened as many as the listener's queue holds, past what the room took.
    ASSERT_TRUE(waitUntil([&] {
        std::uint64_t opened = 0;
        for (const auto& one : churning) opened += one->opened();
        return opened >= static_cast<std::uint64_t>(ControlServer::listenBacklog);
    }, 10)) << "the hosts did not fill the listener's queue";
    int attempts = 0, links = 0;
    Seconds slowest = 0;
    for (const Seconds end = uptimeNow() + 5; uptimeNow() < end && attempts < 100; ++attempts) {
        const auto attempt = test::phoneControlAttempt("127.0.0.2", "127.0.0.1", port, phone, uptimeNow() + 2);
        links += attempt.linked;
        slowest = std::max(slowest, attempt.took);
    }
    std::uint64_t opened = 0;
    for (const auto& one : churning) opened += one->opened();
    std::printf("control server, room of 16, %d hosts of silent churn (%llu connections): phone %d of %d, slowest %.3f s\n",
                hosts, static_cast<unsigned long long>(opened), links, attempts, slowest);
    ASSERT_GT(attempts, 0);
    EXPECT_GE(links, attempts * 95 / 100);
    EXPECT_LT(slowest, 2.0);
}

// A connection from `source` whose handshake's last step waits for its first bytes (it holds back
// its ACK, TCP_DEFER_ACCEPT on the connecting side), as one that waited for room in a full
// listener's queue completes: to the listener's kernel it is made only once it sends.
net::Fd connectHoldingItsAck(const std::string& source, const std::string& target, std::uint16_t port) {
    net::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    EXPECT_TRUE(socket);
    if (!socket) return socket;
    const int defer = 1;
    EXPECT_EQ(::setsockopt(socket.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer), 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, source.c_str(), &local.sin_addr), 1);
    EXPECT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    EXPECT_EQ(::inet_pton(AF_INET, target.c_str(), &to.sin_addr), 1);
    to.sin_port = htons(port);
    (void)::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
    pollfd connected{socket.get(), POLLOUT, 0};
    EXPECT_EQ(::poll(&connected, 1, 2000), 1);
    return socket;
}

// Sends `hello` on each of `late` once `after` has passed since they connected, with the ACK each
// held back (so the kernel's first round trip of each is that long), and reads the listener's
// response on each.
void helloLate(std::vector<net::Fd>& late, const Bytes& hello, std::chrono::milliseconds after) {
    // The time is the path's under test, which no clock of the test can stand in for.
    std::this_thread::sleep_for(after);
    for (auto& socket : late) ASSERT_EQ(net::writeAll(socket, hello, uptimeNow() + 2), net::IoStatus::ok);
    Bytes response(164);
    for (auto& socket : late) ASSERT_EQ(net::readExact(socket, response, uptimeNow() + 5), net::IoStatus::ok);
}

// Strangers whose handshake's last step came late (each holds back its ACK until it sends its
// hello, as a connection that waited for room in a full listener's queue does) read to the kernel
// as hosts on a 150 ms path. Once they have acknowledged the Mac's response at once, each answered
// place is kept only for the time to answer of the path they showed then: the phone, behind a room
// of 16 such places, gets in after that, not after the slow path's allowance (a second).
TEST(ControlServerUnderLoad, HandshakesThatCameLateBuyStrangersNoLongerKeep) {
    test::DeviceIdentity phone, stranger;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr);
    const std::uint16_t port = startSized(server, 256, phone);
    const Bytes hello = test::DeviceIdentityHandshake::link(stranger).hello();
    std::vector<net::Fd> late;
    for (int i = 0; i < 16; ++i) {
        late.push_back(connectHoldingItsAck("127.1.0." + std::to_string(1 + i), "127.0.0.1", port));
        ASSERT_FALSE(::testing::Test::HasFailure());
    }
    // Their ACKs go with their hellos, 150 ms on: the kernel's first round trip of each.
    ASSERT_NO_FATAL_FAILURE(helloLate(late, hello, std::chrono::milliseconds(150)));
    ASSERT_EQ(server.pendingConnections(), 16u);
    const auto attempt = test::phoneControlAttempt("127.0.0.2", "127.0.0.1", port, phone, uptimeNow() + 3);
    std::printf("control server, phone behind 16 strangers whose handshakes came late: %.3f s\n", attempt.took);
    EXPECT_TRUE(attempt.linked);
    EXPECT_LT(attempt.took, 0.35);
}

// A listener on simulated time whose room of 16 is kept whole by answered strangers and whose line
// is full of silent ones, from connections made in `hosts` (a network namespace, -1: this thread's
// own) to `listener`'s port on `target`, the listener's side read in its own namespace `listenerSpace`.
class KeptRoom {
public:
    KeptRoom(std::uint16_t port, int hosts, int listenerSpace, std::string target, std::uint32_t firstHost)
        : port_(port), hosts_(hosts), listenerSpace_(listenerSpace), target_(std::move(target)), nextHost_(firstHost) {}

    // A connection from the next host, its own port unlike any other here so that the kernel's
    // table tells them apart; none when it could not connect.
    net::Fd connect() {
        test::InNetworkNamespace inside(hosts_);
        if (!inside.ok()) return {};
        for (;;) {
            net::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(nextHost_++);
            if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return {};
            if (!ports_.insert(net::localPort(socket)).second) continue;
            sockaddr_in to{};
            to.sin_family = AF_INET;
            ::inet_pton(AF_INET, target_.c_str(), &to.sin_addr);
            to.sin_port = htons(port_);
            (void)::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
            pollfd connected{socket.get(), POLLOUT, 0};
            if (::poll(&connected, 1, 5000) != 1) return {};
            return socket;
        }
    }
    template <typename Read>
    auto listenerSide(Read read) {
        test::InNetworkNamespace inside(listenerSpace_);
        return read();
    }
    // Connections the listener's queue holds.
    unsigned long queued() {
        return listenerSide([&] { return test::tcpEntry(port_, 0).value_or(test::TcpEntry{}).unread; });
    }
    // The listener's end of the connection from `port`.
    std::optional<test::TcpEntry> accepted(std::uint16_t port) {
        return listenerSide([&] { return test::tcpEntry(port_, port); });
    }
    // One byte of an answered stranger's finish, read by the loop: it has gone round once more since.
    void goneRound(Seconds patience = 10) {
        ASSERT_LT(nudged_, room.size());
        const net::Fd& socket = room[nudged_++];
        const std::uint8_t byte = 0;
        ASSERT_EQ(::send(socket.get(), &byte, 1, MSG_NOSIGNAL), 1);
        ASSERT_TRUE(waitUntil([&] {
            std::optional<test::TcpEntry> mine;
            {
                test::InNetworkNamespace inside(hosts_);
                mine = test::tcpEntry(net::localPort(socket), port_);
            }
            const auto theirs = accepted(net::localPort(socket));
            return mine && mine->unsent == 0 && theirs && theirs->unread == 0;
        }, patience)) << "the loop never read the byte";
    }

    // Fills the room with answered strangers and the line with silent ones, waiting at most
    // `patience` seconds for the line to be taken.
    void fill(Seconds patience = 10) {
        test::DeviceIdentity stranger;
        const Bytes hello = test::DeviceIdentityHandshake::link(stranger).hello();
        for (int i = 0; i < 16; ++i) {
            room.push_back(connect());
            ASSERT_TRUE(room.back());
            ASSERT_EQ(net::writeAll(room.back(), hello, uptimeNow() + 5), net::IoStatus::ok);
        }
        Bytes response(164);
        for (auto& socket : room) ASSERT_EQ(net::readExact(socket, response, uptimeNow() + 5), net::IoStatus::ok);
        ASSERT_NO_FATAL_FAILURE(goneRound(patience));  // every answered place is kept from here on
        for (int i = 0; i < 16; ++i) {
            line.push_back(connect());
            ASSERT_TRUE(line.back());
        }
        // Each of the 32 taken and still open, none left in the listener's queue (a count of the
        // listener's connections would take in a link that ended before, as its end lingers).
        ASSERT_TRUE(waitUntil([&] {
            if (queued() != 0) return false;
            for (const auto* held : {&room, &line})
                for (const auto& socket : *held) {
                    const auto entry = accepted(net::localPort(socket));
                    if (!entry || !entry->established) return false;
                }
            return true;
        }, patience)) << "the line did not fill";
    }

    std::vector<net::Fd> room, line;

private:
    std::uint16_t port_;
    int hosts_, listenerSpace_;
    std::string target_;
    std::uint32_t nextHost_;
    std::set<std::uint16_t> ports_;
    std::size_t nudged_ = 0;
};

// A room that took its newcomers at the pace it did serves one more in time: with no key trusted
// yet (a newcomer could only be a stranger's equal) it waits in the listener's queue instead of
// pushing out the first in line. Once a key is trusted, a newcomer may be its phone, whose hello
// takes a stranger's kept place: the listener is read.
TEST(ControlServerOnSimulatedTime, AShortQueueTheRoomServesInTimeKeepsItsOrder) {
    test::ManualControlRuntime rt;
    test::DeviceIdentity phone;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr, false, false, rt.runtime, 0);
    const std::uint16_t port = startAtLimit(server, 256, true);
    server.onConnect = [](const ChannelPtr& channel) { channel->close(); };
    KeptRoom kept(port, -1, -1, "127.0.0.1", 0x7f020001u);
    ASSERT_NO_FATAL_FAILURE(kept.fill());
    const auto newcomer = kept.connect();
    ASSERT_TRUE(newcomer);
    ASSERT_TRUE(waitUntil([&] { return kept.queued() == 1; }, 10));
    // Three rounds: the first may have begun before it came, the last begins after a round that saw it.
    for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(kept.goneRound());
    EXPECT_EQ(kept.queued(), 1u) << "the listener was read on though the room serves its queue in time";
    server.replaceLocalPeers({phone.fingerprint()});
    ASSERT_NO_FATAL_FAILURE(kept.goneRound());
    EXPECT_TRUE(waitUntil([&] { return kept.queued() == 0; }, 10)) << "a trusted key's phone could be waiting there";
}

// The listener's queue keeps its order longer while a phone coming behind it could not be told from
// the strangers: it would only give way with them once read on. Every case's room took one newcomer,
// then, 1.2 s later, its 16: behind the line's 16 it would reach a newcomer in about 1.3 s, too long
// for a phone that a trusted key or an address it linked from tells apart, in time for one that
// nothing tells apart.
TEST(ControlServerOnSimulatedTime, TheQueueKeepsItsOrderLongerWhileNothingTellsThePhoneFromStrangers) {
    struct Case {
        const char* what;
        bool localPeer;
        bool accountKey;
        bool linked;  // the phone linked from an address, and its key's lifetime has run out since
        bool readOn;
    };
    for (const Case& c : {
             Case{"no key trusted, no address linked", false, false, false, false},
             Case{"a key of this computer's own", true, false, false, true},
             Case{"an account's key in its lifetime", false, true, false, true},
             Case{"an address the phone linked from", false, false, true, true},
         }) {
        SCOPED_TRACE(c.what);
        test::ManualControlRuntime rt;
        test::DeviceIdentity phone;
        ControlServer server(crypto::P256SigningKey::generate(), nullptr, false, false, rt.runtime, 0);
        const std::uint16_t port = startAtLimit(server, 256, true);  // a room of 16
        server.onConnect = [](const ChannelPtr& channel) { channel->close(); };
        if (c.localPeer) server.replaceLocalPeers({phone.fingerprint()});
        KeptRoom kept(port, -1, -1, "127.0.0.1", 0x7f020001u);
        if (c.accountKey || c.linked) server.replaceRegistry({phone.fingerprint()});
        if (c.linked) {
            rt.advance(ControlServer::registryLifetime - 0.5);
            ASSERT_TRUE(test::phoneControlAttempt("127.0.0.9", "127.0.0.1", port, phone, uptimeNow() + 5).linked);
        } else {
            auto first = kept.connect();
            ASSERT_TRUE(first);
            ASSERT_TRUE(waitUntil([&] { return server.pendingConnections() == 1; }, 10));
            first.reset();
            ASSERT_TRUE(waitUntil([&] { return server.pendingConnections() == 0; }, 10));
        }
        rt.advance(1.2);
        ASSERT_NO_FATAL_FAILURE(kept.fill());
        const auto newcomer = kept.connect();
        ASSERT_TRUE(newcomer);
        if (c.readOn) {
            const std::uint16_t newcomerPort = net::localPort(newcomer);
            EXPECT_TRUE(waitUntil([&] { return kept.accepted(newcomerPort) && kept.queued() == 0; }, 10))
                << "the listener was not read on";
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return kept.queued() == 1; }, 10));
        // Three rounds: the first may have begun before it came, the last begins after a round that saw it.
        for (int i = 0; i < 3; ++i) ASSERT_NO_FATAL_FAILURE(kept.goneRound());
        EXPECT_EQ(kept.queued(), 1u) << "the listener was read on though nothing would tell the phone from strangers";
    }
}

// A newcomer from another host that closed while it waited in the listener's queue takes no place
// in the line once the line has room: the next one still finds a place there. (From this computer,
// one that closed is turned away before as one whose owner cannot be told.)
TEST(ControlServerOnSimulatedTime, ANewcomerThatClosedWhileItWaitedTakesNoPlaceInTheLine) {
    if (const auto why = test::VethNetwork::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    test::VethNetwork network(48);
    ASSERT_TRUE(network.ok());
    test::ManualControlRuntime rt;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr, false, false, rt.runtime, 0);
    std::uint16_t port = 0;
    {
        test::InNetworkNamespace inside(network.desktop());
        ASSERT_TRUE(inside.ok());
        port = startAtLimit(server, 256, false);  // a room of 16, no key trusted: the queue keeps its order
    }
    in_addr first{};
    ASSERT_EQ(::inet_pton(AF_INET, test::VethNetwork::host(0).c_str(), &first), 1);
    KeptRoom kept(port, network.network(), network.desktop(), test::VethNetwork::desktopAddress, ntohl(first.s_addr));
    ASSERT_NO_FATAL_FAILURE(kept.fill());
    auto newcomer = kept.connect();
    ASSERT_TRUE(newcomer);
    ASSERT_TRUE(waitUntil([&] { return kept.queued() == 1; }, 10));
    const std::uint16_t newcomerPort = net::localPort(newcomer);
    newcomer.reset();
    ASSERT_TRUE(waitUntil([&] {
        const auto entry = kept.accepted(newcomerPort);
        return entry && !entry->established;
    }, 10)) << "the newcomer's end never closed";
    // A place frees: the first in line takes it, and the listener is read while the line has room.
    kept.room.back().reset();
    ASSERT_TRUE(waitUntil([&] { return kept.queued() == 0; }, 10)) << "the listener was not read once the line had room";
    const auto next = kept.connect();
    ASSERT_TRUE(next);
    const std::uint16_t nextPort = net::localPort(next);
    EXPECT_TRUE(waitUntil([&] { return kept.accepted(nextPort) && kept.queued() == 0; }, 2))
        << "the newcomer that closed took the line's last place";
}

// The phone links from 127.0.0.2 to `lastAddress`, and the room of 16 fills with silent
// connections from its first four addresses, which no stranger's newcomer pushes out.
void fillTheRoomFromThePhonesAddresses(ControlServer& server, std::uint16_t port, const test::DeviceIdentity& phone,
                                       int lastAddress, std::vector<net::Fd>& room) {
    for (int i = 2; i <= lastAddress; ++i) {
        const std::string source = "127.0.0." + std::to_string(i);
        ASSERT_TRUE(test::phoneControlAttempt(source, "127.0.0.1", port, phone, uptimeNow() + 5).linked) << source;
    }
    for (int i = 0; i < 16; ++i) room.push_back(test::beginConnect("127.0.0." + std::to_string(2 + i / 4), "127.0.0.1", port));
    ASSERT_TRUE(waitUntil([&] {
        return server.pendingConnections() == 16u && test::tcpEntry(port, 0).value_or(test::TcpEntry{}).unread == 0;
    }, 10)) << "the room did not fill";
}

// The phone behind a full line of held hellos (replays of its own, or a stranger's), read on: see
// ReadOnPastALineOfHellosThePhoneGoesFirst. `helloLate`: the phone's connection is accepted before
// its hello comes. `strangerSilent`: that connection is a stranger's that never speaks.
void readOnPastALineOfHellos(bool replays, const std::string& phoneFrom, bool helloLate, bool strangerSilent = false) {
    test::ManualControlRuntime rt;
    test::DeviceIdentity phone;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr, false, false, rt.runtime, 0);
    const std::uint16_t port = startSized(server, 256, phone);
    // Five addresses the phone linked from; the first four fill the room.
    auto queued = [&] { return test::tcpEntry(port, 0).value_or(test::TcpEntry{}).unread; };
    std::vector<net::Fd> room, line;
    ASSERT_NO_FATAL_FAILURE(fillTheRoomFromThePhonesAddresses(server, port, phone, 6, room));
    // Each hello's ACK goes with it, so it is whole when it is accepted.
    test::DeviceIdentity stranger;
    const Bytes hello = test::DeviceIdentityHandshake::link(replays ? phone : stranger).hello();
    std::uint32_t nextHost = 0x7f030001u;
    std::set<std::uint16_t> ports;  // each one's own, so that the kernel's table tells them apart
    for (const auto& socket : room) ports.insert(net::localPort(socket));
    auto hold = [&] {
        net::Fd socket;
        do {
            socket = net::Fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            const int defer = 1;
            EXPECT_EQ(::setsockopt(socket.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &defer, sizeof defer), 0);
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(nextHost++);
            EXPECT_EQ(::bind(socket.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
        } while (!ports.insert(net::localPort(socket)).second);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        (void)::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to);
        pollfd connected{socket.get(), POLLOUT, 0};
        EXPECT_EQ(::poll(&connected, 1, 2000), 1);
        EXPECT_EQ(net::writeAll(socket, hello, uptimeNow() + 2), net::IoStatus::ok);
        line.push_back(std::move(socket));
    };
    for (int i = 0; i < 16; ++i) hold();
    // Each accepted (its hello came with its ACK, so it was never in the queue without it).
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& socket : line)
            if (!test::tcpEntry(port, net::localPort(socket))) return false;
        return queued() == 0;
    }, 10)) << "the line did not fill";
    // The phone, then more hellos than the room, at the pace it took its newcomers, serves in time.
    test::LaneAttempt attempt;
    std::thread device;
    net::Fd silent;  // the phone's connection, its hello not sent yet
    if (helloLate) {
        silent = test::beginConnect(phoneFrom, "127.0.0.1", port);
        pollfd connected{silent.get(), POLLOUT, 0};
        EXPECT_EQ(::poll(&connected, 1, 2000), 1);
    } else {
        device = std::thread([&] { attempt = test::phoneControlAttempt(phoneFrom, "127.0.0.1", port, phone, uptimeNow() + 3); });
    }
    const bool phoneQueued = waitUntil([&] { return queued() == 1; }, 10);
    for (int i = 0; phoneQueued && i < 15; ++i) hold();
    const bool allQueued = phoneQueued && waitUntil([&] { return queued() == 16; }, 10);
    if (allQueued) {
        rt.advance(2.5);
        EXPECT_TRUE(waitUntil([&] { return queued() < 16; }, 10)) << "the listener was not read on";
        if (helloLate) {
            // Taken from the listener's queue first, with nothing sent, among strangers' hellos
            // that wasted nothing: its hello comes now.
            EXPECT_TRUE(waitUntil([&] { return queued() == 0; }, 10)) << "the listener was not read to its end";
            if (strangerSilent) {
                // Once its hello could have come, it goes where any newcomer without a place goes:
                // held open until its handshake's time is up, then closed.
                const auto closed = [&] {
                    char byte = 0;
                    const ssize_t n = ::recv(silent.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
                    return n == 0 || (n < 0 && !net::wouldBlock(errno));
                };
                rt.advance(AdmissionRoom::arrivalKeep + 0.05);
                EXPECT_FALSE(waitUntil(closed, 0.5)) << "closed once its hello could have come";
                rt.advance(ControlServer::handshakeDeadline);
                EXPECT_TRUE(waitUntil(closed, 10)) << "still open past its handshake's time";
                return;
            }
            device = std::thread([&] {
                const Seconds began = uptimeNow();
                auto handshake = test::DeviceIdentityHandshake::link(phone);
                attempt.linked = handshake.run(silent, uptimeNow() + 3).verdict == test::DeviceIdentityHandshake::Verdict::accepted;
                attempt.took = uptimeNow() - began;
            });
            const std::uint16_t phonePort = net::localPort(silent);
            EXPECT_TRUE(waitUntil([&] {
                const auto entry = test::tcpEntry(port, phonePort);
                return entry && entry->unread >= IdentityWire::helloLength;
            }, 10)) << "the phone's hello did not come";
        }
        room.front().reset();  // a place frees: the first in line takes it
    }
    if (device.joinable()) device.join();
    ASSERT_TRUE(allQueued) << "the phone and the hellos did not all wait in the listener's queue";
    EXPECT_TRUE(attempt.linked) << "the phone did not go first in line";
}

// On simulated time, read on past a full line of hellos: the phone's own connection goes first in
// line and is the next in once a place frees, whether it comes from an address it linked from
// before (one that holds no place) behind replays of its own hello, or, on its first link from an
// address, behind strangers' hellos, its hello naming a key this computer trusts, even when that
// hello comes a moment after its connection was taken (a path that delays one packet more than the
// next), among strangers who have wasted nothing yet.
TEST(ControlServerOnSimulatedTime, ReadOnPastALineOfHellosThePhoneGoesFirst) {
    struct Case {
        const char* what;
        bool replays;  // the line's hellos are replays of the phone's (else a stranger's)
        const char* phoneFrom;
        bool helloLate = false;  // its connection is taken before its hello comes
    };
    for (const Case& c : {Case{"its earned address behind replays", true, "127.0.0.6"},
                          Case{"its first link from an address behind strangers", false, "127.0.0.7"},
                          Case{"its first link, its hello a moment after its connection", false, "127.0.0.8", true}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(readOnPastALineOfHellos(c.replays, c.phoneFrom, c.helloLate));
    }
}

// On simulated time, a stranger's connection taken silent while a full line of hellos waits is held
// aside for a moment, as the phone's would be, and then goes where any newcomer without a place goes:
// held open, answered nothing, until its handshake's time is up.
TEST(ControlServerOnSimulatedTime, AStrangerTakenSilentBesideAFullLineIsHeldOpenUntilItsTimeIsUp) {
    ASSERT_NO_FATAL_FAILURE(readOnPastALineOfHellos(false, "127.0.0.8", true, true));
}

// On simulated time, read on past a full line of silent strangers: one of them that closed while it
// waited gives way to the newcomer, and the first still open keeps its place and is the next in.
TEST(ControlServerOnSimulatedTime, AStrangerThatClosedInAFullLineGivesWayBeforeOneStillOpen) {
    test::ManualControlRuntime rt;
    test::DeviceIdentity phone;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr, false, false, rt.runtime, 0);
    const std::uint16_t port = startSized(server, 256, phone);  // a room of 16, a line of 16
    auto queued = [&] { return test::tcpEntry(port, 0).value_or(test::TcpEntry{}).unread; };
    std::vector<net::Fd> room, line;
    ASSERT_NO_FATAL_FAILURE(fillTheRoomFromThePhonesAddresses(server, port, phone, 5, room));
    for (int i = 0; i < 16; ++i) {
        line.push_back(test::beginConnect("127.0.0." + std::to_string(20 + i), "127.0.0.1", port));
        ASSERT_TRUE(waitUntil([&] { return queued() == 0 && test::tcpEntry(port, net::localPort(line.back())); }, 10))
            << "the line did not take stranger " << i;
    }
    line.front().reset();
    const net::Fd newcomer = test::beginConnect("127.0.0.50", "127.0.0.1", port);
    ASSERT_TRUE(waitUntil([&] { return queued() == 1; }, 10));
    rt.advance(2.5);  // the room's pace no longer reaches it in time
    ASSERT_TRUE(waitUntil([&] { return queued() == 0; }, 10)) << "the listener was not read on";
    room.front().reset();  // a place frees: the first in line takes it
    test::DeviceIdentity stranger;
    ASSERT_EQ(net::writeAll(line[1], test::DeviceIdentityHandshake::link(stranger).hello(), uptimeNow() + 2),
              net::IoStatus::ok);
    Bytes response(164);
    EXPECT_EQ(net::readExact(line[1], response, uptimeNow() + 5), net::IoStatus::ok)
        << "the first stranger still open gave way for one that had closed";
}

// Strangers on a slow path (a delay line of 80 ms round trip) whose handshake's last step came late
// too (each holds back its ACK until it sends its hello, 300 ms on), so the kernel reads their round
// trip long, fill a room of 16 with answered places: what their path reads as buys them nothing, and
// the phone, whose hello names a trusted key, takes one of their places at once.
TEST(ControlServerUnderLoad, StrangersWhoseHandshakesCameLateHoldNoPlaceAgainstThePhone) {
    if (const auto why = test::DelayLine::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    test::VethNetwork network(0);
    ASSERT_TRUE(network.ok());
    test::DelayLine line(network.desktop(), {.roundTrip = 0.08, .jitter = 0, .hosts = 16});
    ASSERT_TRUE(line.ok()) << line.failure();
    test::DeviceIdentity phone, stranger;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr);
    std::uint16_t port = 0;
    {
        test::InNetworkNamespace inside(network.desktop());
        ASSERT_TRUE(inside.ok());
        port = startAtLimit(server, 256, false);  // a room of 16
    }
    server.replaceLocalPeers({phone.fingerprint()});
    server.onConnect = [](const ChannelPtr& channel) { channel->close(); };
    const Bytes hello = test::DeviceIdentityHandshake::link(stranger).hello();
    std::vector<net::Fd> late;
    {
        test::InNetworkNamespace far(line.far());
        ASSERT_TRUE(far.ok());
        for (int i = 0; i < 16; ++i) {
            late.push_back(connectHoldingItsAck(test::DelayLine::host(i), test::DelayLine::nearAddress, port));
            ASSERT_FALSE(::testing::Test::HasFailure());
        }
    }
    // Their ACKs go with their hellos, 300 ms on: the kernel's first round trip of each.
    ASSERT_NO_FATAL_FAILURE(helloLate(late, hello, std::chrono::milliseconds(300)));
    ASSERT_EQ(server.pendingConnections(), 16u);
    test::LaneAttempt attempt;
    std::thread device([&] {
        if (!test::joinNetworkNamespace(network.desktop())) return;
        attempt = test::phoneControlAttempt("127.0.0.2", "127.0.0.1", port, phone, uptimeNow() + 3);
    });
    device.join();
    std::printf("control server, phone behind 16 strangers on an 80 ms path whose handshakes came late: %.3f s\n", attempt.took);
    EXPECT_TRUE(attempt.linked);
    // Its hello names a trusted key: it takes a stranger's kept place at once instead of waiting
    // for the first to go stale.
    EXPECT_LT(attempt.took, AdmissionRoom::answerKeep / 2);
}

// On a Wi-Fi path as both kernels see it (a delay line of 80 ms round trip, give or take 20 ms), a
// phone that sends its finish 250 ms after the Mac's response came links behind one /24 of hosts
// holding hellos on the wired side, in the smallest room (16 places): its answered place is kept
// for the path it is on, not for a fast one.
TEST(ControlServerUnderLoad, ASlowPhoneOnAWifiPathLinksBehindHostsHoldingHellosInTheSmallestRoom) {
    if (const auto why = test::DelayLine::unavailableReason()) TANDRIL_NEEDS_FACILITY(*why);
    constexpr int hosts = 240;
    test::VethNetwork network(hosts);
    ASSERT_TRUE(network.ok());
    test::DelayLine line(network.desktop(), {});
    ASSERT_TRUE(line.ok()) << line.failure();
    test::DeviceIdentity phone, stranger;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr);
    std::uint16_t port = 0;
    {
        test::InNetworkNamespace inside(network.desktop());
        ASSERT_TRUE(inside.ok());
        port = startAtLimit(server, 256, false);
    }
    server.replaceLocalPeers({phone.fingerprint()});
    EndingLinks ending(server);
    std::vector<std::string> sources;
    for (int h = 0; h < hosts; ++h) sources.push_back(test::VethNetwork::host(h));
    test::StallingHosts holders({.space = network.network(), .sources = sources, .target = test::VethNetwork::desktopAddress,
                                 .port = port, .hello = test::DeviceIdentityHandshake::link(stranger).hello()});
    ASSERT_TRUE(waitUntil([&] { return server.pendingConnections() >= 16u; }, 10)) << "the hosts did not fill the room";
    int attempts = 0, links = 0;
    Seconds slowest = 0;
    std::thread device([&] {
        if (!test::joinNetworkNamespace(line.far())) return;
        for (const Seconds end = uptimeNow() + 5; uptimeNow() < end && attempts < 100; ++attempts) {
            const auto attempt = test::phoneControlAttempt(test::DelayLine::phoneAddress, test::DelayLine::nearAddress, port,
                                                           phone, uptimeNow() + 2, 0.25);
            links += attempt.linked;
            slowest = std::max(slowest, attempt.took);
            if (attempt.linked && !ending.ended(attempt.port)) {
                ADD_FAILURE() << "the server never ended the phone's link";
                ++attempts;
                break;
            }
        }
    });
    device.join();
    std::printf("control server, room of 16, %d hosts holding hellos (%llu connections), phone at 80 ms answering in "
                "250 ms: %d of %d, slowest %.3f s\n",
                hosts, static_cast<unsigned long long>(holders.opened()), links, attempts, slowest);
    ASSERT_GT(attempts, 0);
    EXPECT_GE(links, attempts * 95 / 100);
    EXPECT_LT(slowest, 2.0);
    EXPECT_GT(line.carried(), 0u);
}

// A phone that has not linked since the start is, to the room, one more host that sent a hello.
// Behind a thousand hosts holding hellos that come back the moment they are closed, the listener is
// read on past its full line, and a line of hellos would turn the phone's away as it turns away
// theirs; its hello names a key this computer trusts, so it waits ahead of them instead. Each attempt
// comes from an address the phone never linked from, so none of them is earned.
TEST(ControlServerUnderLoad, APhonesFirstLinkBehindAThousandHostsHoldingHellosGoesAheadOfTheirs) {
    test::DeviceIdentity phone, stranger;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr);
    const std::uint16_t port = startSized(server, 256, phone);
    constexpr int hosts = 1000;
    test::StallingHosts holders({.sources = test::StallingHosts::loopbackSources(hosts), .target = "127.0.0.1", .port = port,
                                 .hello = test::DeviceIdentityHandshake::link(stranger).hello()});
    ASSERT_TRUE(waitUntil([&] { return holders.opened() >= static_cast<std::uint64_t>(hosts) + 64; }, 20))
        << "the hosts did not all connect";
    int attempts = 0, links = 0;
    Seconds slowest = 0;
    for (const Seconds end = uptimeNow() + 4; uptimeNow() < end && attempts < 40; ++attempts) {
        const std::string source = "127.0.0." + std::to_string(2 + attempts);
        const auto attempt = test::phoneControlAttempt(source.c_str(), "127.0.0.1", port, phone, uptimeNow() + 2);
        links += attempt.linked;
        slowest = std::max(slowest, attempt.took);
    }
    std::printf("control server, room of 16, %d hosts holding hellos (%llu connections): phone's first links %d of %d, "
                "slowest %.3f s\n",
                hosts, static_cast<unsigned long long>(holders.opened()), links, attempts, slowest);
    ASSERT_GT(attempts, 0);
    EXPECT_GE(links, attempts * 95 / 100);
    EXPECT_LT(slowest, 2.0);
}

// A room full of hellos that wait for their public-key step (the strangers' total spent) costs the
// handshake loop about what an empty room does for each newcomer: choosing the next hello to serve
// and the time to look again never walks every waiting one each round (which cost each newcomer
// some ten times as much, the loop's whole core at 2,000 a second). Measured on the loop's own
// thread, a connect-and-reset flood of 2,000 connections a second, each a round, first with the
// room empty and then with every place a waiting hello. The bound is four times the empty room's:
// the two rooms are measured seconds apart, and on a busy machine what shares the processor with
// the loop (its caches, the host beneath a virtual one) can double the loop's time for the same
// work in one of them and not the other.
TEST(ControlServerUnderLoad, AFullRoomOfWaitingHellosCostsEachNewcomerAboutWhatAnEmptyRoomDoes) {
    test::DeviceIdentity phone, stranger;
    ControlServer server(crypto::P256SigningKey::generate(), nullptr);
    // None of the strangers' hellos is served within the test.
    server.handshakeBudget.totalBurst = 0;
    server.handshakeBudget.totalRate = 1e-3;
    // The largest room, where this process may hold the descriptors it needs.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    const rlim_t limit = std::min<rlim_t>(16384, own.rlim_max);
    std::uint16_t port = 0;
    const std::set<int> loop = test::threadsMadeBy([&] { port = startSized(server, limit, phone); });
    ASSERT_FALSE(loop.empty());
    // The loop's time for each connection of a flood at 2,000 a second: the least of three windows
    // of 1,000, since what else shares the processor (its caches, a preemption) only ever adds to
    // a window's time, and on a busy machine may double one.
    auto perNewcomer = [&](const char* source) {
        test::ChurningStranger flood({.source = source, .target = "127.0.0.1", .port = port, .rate = 2000, .outstanding = 8,
                                      .hold = 0, .hello = {}});
        EXPECT_TRUE(waitUntil([&] { return flood.opened() >= 200; }, 5)) << "the flood did not start";
        double least = 1.0;
        for (int window = 0; window < 3; ++window) {
            const double cpu = test::threadsCpuSeconds(loop);
            const std::uint64_t opened = flood.opened();
            EXPECT_TRUE(waitUntil([&] { return flood.opened() - opened >= 1000; }, 15)) << "the flood stalled";
            const std::uint64_t count = flood.opened() - opened;
            if (count) least = std::min(least, (test::threadsCpuSeconds(loop) - cpu) / static_cast<double>(count));
        }
        return least;
    };
    const double empty = perNewcomer("127.0.0.3");
    const std::size_t places = AdmissionRoom::placesFor(limit);
    const int hosts = static_cast<int>(places);
    test::StallingHosts holders({.sources = test::StallingHosts::loopbackSources(hosts), .target = "127.0.0.1", .port = port,
                                 .hello = test::DeviceIdentityHandshake::link(stranger).hello()});
    ASSERT_TRUE(waitUntil([&] { return holders.holding() >= places && server.pendingConnections() >= places; }, 10))
        << "the hosts did not fill the room";
    const double full = perNewcomer("127.0.0.4");
    std::printf("control server, handshake loop for each newcomer of a flood at 2,000 a second: %.1f us with the room "
                "empty, %.1f us with its %zu places waiting hellos\n",
                empty * 1e6, full * 1e6, places);
    EXPECT_GE(server.pendingConnections() + 16, places) << "the waiting hellos stayed";
    EXPECT_LT(full, 4 * empty);
}

// The addresses where the phone linked before are remembered, each once, and the loop learns each
// new one: with the trusted keys' steps spent, a replay of the phone's hello from an address never
// served waits behind the phone's own next hello, though it came first, even after the phone linked
// many times from another address of its own.
TEST_F(ControlServerTest, TheAddressWhereThePhoneLinkedIsServedBeforeAReplayOfItsHello) {
    server->stop();
    server->handshakeBudget = {.perSourceBurst = 200, .perSourceRate = 0, .totalBurst = 8, .totalRate = 0,
                               .trustedBurst = 1 + ControlServer::linkedSourcesKept, .trustedRate = 1};
    server->onConnect = [](const ChannelPtr& channel) { channel->close(); };
    port = server->start();
    server->replaceLocalPeers({phone.fingerprint()});
    int links = 0;
    auto link = [&](const char* source) {
        ASSERT_TRUE(test::phoneControlAttempt(source, "127.0.0.1", port, phone, uptimeNow() + 5).linked);
        ++links;
        ASSERT_TRUE(events.await([&] { return static_cast<int>(events.disconnected.size()) == links; }));
    };
    // A link that fails ends the test there, not after every remaining attempt's wait.
    ASSERT_NO_FATAL_FAILURE(link("127.0.0.2"));
    for (std::size_t i = 0; i < ControlServer::linkedSourcesKept; ++i) ASSERT_NO_FATAL_FAILURE(link("127.0.0.3"));
    const Bytes hello = test::DeviceIdentityHandshake::link(phone).hello();
    net::Fd replay = connectWithHello("127.0.0.9", port, hello);
    net::Fd own = connectWithHello("127.0.0.2", port, hello);
    // Once a connection accepted after both is read and closed, both hellos wait for their step.
    net::Fd barrier = test::beginConnect("127.0.0.12", "127.0.0.1", port);
    ASSERT_EQ(net::writeAll(barrier, asBytes("HTTP"), uptimeNow() + 2), net::IoStatus::ok);
    Bytes byte(1), response(164);
    ASSERT_EQ(net::readExact(barrier, byte, uptimeNow() + 5), net::IoStatus::closed);
    EXPECT_EQ(net::readExact(own, response, uptimeNow() + 0.1), net::IoStatus::timedOut) << "the trusted steps are spent";
    rt.advance(1);  // one step more
    EXPECT_EQ(net::readExact(own, response, uptimeNow() + 5), net::IoStatus::ok) << "the phone's own address waited";
    EXPECT_EQ(net::readExact(replay, response, uptimeNow() + 0.2), net::IoStatus::timedOut);
}

// Strangers can end handshakes as fast as they connect: why is said the first time, then counted
// and said at most once a minute with how many ended so since.
TEST_F(ControlServerTest, HandshakesStrangersEndAreCountedRatherThanEachLogged) {
    auto stranger = [&] {
        net::Fd socket = net::connectTcp("127.0.0.1", port);
        ASSERT_EQ(net::writeAll(socket, asBytes("HTTP"), uptimeNow() + 2), net::IoStatus::ok);
        Bytes byte(1);
        ASSERT_EQ(net::readExact(socket, byte, uptimeNow() + 5), net::IoStatus::closed);
    };
    for (int i = 0; i < 40; ++i) ASSERT_NO_FATAL_FAILURE(stranger());
    EXPECT_TRUE(logs.await("QVControl handshake ended: malformed"));
    rt.advance(30);
    ASSERT_NO_FATAL_FAILURE(stranger());
    EXPECT_EQ(logs.count("QVControl handshake ended: malformed"), 1u);
    rt.advance(31);
    ASSERT_NO_FATAL_FAILURE(stranger());
    EXPECT_TRUE(logs.await("QVControl handshake ended: malformed (41 times since it was last said)"));
    EXPECT_EQ(logs.count("QVControl handshake ended: malformed"), 1u);
    EXPECT_TRUE(linkTrusted().channel);
}

// A whole hello whose head holds but whose keys or proof field the server cannot take is closed
// unanswered when its step comes, with the reason said; the room goes on serving.
TEST_F(ControlServerTest, AWholeHelloTheServerCannotAnswerIsClosedWithItsReason) {
    struct Case {
        const char* name;
        std::size_t offset;
        std::uint8_t flip;
        const char* line;
    };
    const Case cases[] = {
        {"a link hello with a proof field", 20, 0x01, "QVControl handshake ended: authentication"},
        {"a signing key off the curve", 100, 0x55, "QVControl handshake ended: device signing key is not a P-256 point"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handshake = test::DeviceIdentityHandshake::link(phone);
        handshake.mutableHello()[c.offset] ^= c.flip;
        net::Fd socket = net::connectTcp("127.0.0.1", port);
        ASSERT_EQ(net::writeAll(socket, handshake.hello(), uptimeNow() + 2), net::IoStatus::ok);
        Bytes byte(1);
        EXPECT_EQ(net::readExact(socket, byte, uptimeNow() + 5), net::IoStatus::closed) << "not closed unanswered";
        EXPECT_TRUE(logs.await(c.line)) << ::testing::PrintToString(logs.snapshot());
    }
    EXPECT_TRUE(linkTrusted().channel);
}

TEST_F(ControlServerTest, StartingAndStopping) {
    try {
        server->start();
        ADD_FAILURE() << "second start";
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error.kind(), ConnectionError::Kind::reused);
    }
    EXPECT_EQ(server->boundIPv4Address(), 0u);

    ControlServer busy(macKey, nullptr, false, false, rt.runtime, port);
    try {
        busy.start(port);
        ADD_FAILURE() << "bind on a busy port";
    } catch (const ConnectionError& error) {
        EXPECT_EQ(error.kind(), ConnectionError::Kind::malformed);
    }
    EXPECT_TRUE(logs.contains("QVControl preferred bind failed errno: " + std::to_string(EADDRINUSE)));
    const std::uint16_t fallback = busy.startWithFallback();
    EXPECT_NE(fallback, port);
    EXPECT_NE(fallback, 0);
    busy.stop();

    auto attempt = linkTrusted();
    ASSERT_TRUE(attempt.channel);
    const auto generation = server->generation();
    server->stop();
    EXPECT_EQ(server->generation(), generation + 1);
    EXPECT_TRUE(attempt.channel->closedByMac());
    ASSERT_TRUE(events.await([&] { return events.disconnected.size() == 1; }));
    EXPECT_FALSE(server->boundIPv4Address());
    server->stop();  // again: harmless
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events.disconnectedCount(), 1u);

    port = server->start();  // a new epoch; the old trust set is gone
    EXPECT_FALSE(test::linkDevice(port, phone).outcome.verdict);
}

TEST_F(ControlServerTest, TheLocalServerListensOnItsWellKnownPortOrFallsBack) {
    ControlServer local(macKey, nullptr, false, false, rt.runtime);  // preferred port 50278
    wire(local);
    const std::uint16_t bound = local.startWithFallback();
    EXPECT_NE(bound, 0);
    if (bound != ControlServer::defaultPreferredPort) {
        // Taken by another process (a parallel test, or a running app): the system chose a port.
        EXPECT_TRUE(logs.contains("QVControl preferred bind failed errno: " + std::to_string(EADDRINUSE)));
    }
    EXPECT_EQ(local.boundIPv4Address(), INADDR_ANY);  // all IPv4 interfaces
    local.replaceLocalPeers({phone.fingerprint()});
    auto attempt = test::linkDevice(bound, phone);
    ASSERT_TRUE(attempt.channel);
    ASSERT_TRUE(attempt.channel->send({{"type", "hello"}}));
    EXPECT_TRUE(events.await([&] { return events.messages.size() == 1; }));
    local.stop();
}

TEST_F(ControlServerTest, AHandshakeBegunBeforeAStopNeverAdmits) {
    server->replaceLocalPeers({phone.fingerprint()});
    std::promise<void> release, reached;
    server->onPairingHello = [&reached, released = release.get_future().share()] {
        reached.set_value();
        released.wait();
    };
    server->onPairingAuthorize = [](IdentityServerHandshake&) { return true; };
    std::thread pairing([&] { test::pairDevice(port, phone, macFingerprint, Bytes(32, 1)); });
    auto helloReached = reached.get_future();
    if (helloReached.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        release.set_value();
        pairing.join();
        FAIL() << "the pairing hello never reached the server";
    }
    EXPECT_EQ(server->pendingConnections(), 1u);
    server->stop();
    port = server->start();
    server->replaceLocalPeers({phone.fingerprint()});
    release.set_value();
    pairing.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(events.connectedCount(), 0u);
    EXPECT_TRUE(server->admittedChannels().empty());
}

TEST_F(ControlServerTest, ReplacingTheTrustSetClosesTheDevicesChannel) {
    auto attempt = linkTrusted();
    ASSERT_TRUE(attempt.channel);
    server->replaceLocalPeers({});
    EXPECT_TRUE(attempt.channel->closedByMac());
    EXPECT_TRUE(events.await([&] { return events.disconnected.size() == 1; }));
}

TEST_F(ControlServerTest, RawRoutesAndTheirSizeLimits) {
    auto attempt = linkTrusted();
    ASSERT_TRUE(attempt.channel);
    ASSERT_TRUE(attempt.channel->send({{"type", "camera-frame"}}));  // no camera callback: decoded
    ASSERT_TRUE(events.await([&] { return events.messages.size() == 1; }));

    auto sized = [](const std::string& type, std::size_t total) {
        std::string head = R"({"type":")" + type + R"(","p":")";
        return head + std::string(total - head.size() - 2, 'p') + "\"}";
    };
    // Each raw route takes a payload up to its limit whole, on its own callback; one byte more
    // ends the link.
    struct Route {
        const char* type;
        std::size_t limit;
        std::vector<std::string> Events::*raw;
        std::vector<std::string> Events::*other;
    };
    const Route routes[] = {
        {"notification-posted", ControlChannel::maximumNotificationBytes, &Events::rawNotifications, &Events::rawMessages},
        {"messages-threads", ControlChannel::maximumMessagesBytes, &Events::rawMessages, &Events::rawNotifications},
    };
    for (std::size_t i = 0; i < std::size(routes); ++i) {
        const Route& route = routes[i];
        SCOPED_TRACE(route.type);
        if (i > 0) {
            // A device links again only once the server has let its last link go.
            ASSERT_TRUE(events.await([&] { return events.disconnected.size() == i; }));
            attempt = test::linkDevice(port, phone);
            ASSERT_TRUE(attempt.channel);
            ASSERT_TRUE(events.await([&] { return events.connected.size() == i + 1; }));
        }
        ASSERT_TRUE(attempt.channel->sendPlaintext(asBytes(sized(route.type, route.limit))));
        ASSERT_TRUE(rt.main.runUntil([&] { return !events.read([&] { return (events.*route.raw).empty(); }); }, 20));
        rt.main.drain();
        EXPECT_EQ(events.read([&] { return (events.*route.raw).size(); }), 1u);
        EXPECT_EQ(events.read([&] { return (events.*route.raw)[0].size(); }), route.limit);
        EXPECT_TRUE(events.read([&] { return (events.*route.other).empty(); }));
        events.change([&] { (events.*route.raw).clear(); });

        ASSERT_TRUE(attempt.channel->sendPlaintext(asBytes(sized(route.type, route.limit + 1))));
        EXPECT_TRUE(attempt.channel->closedByMac());
        rt.main.drain();
        EXPECT_TRUE(events.read([&] { return (events.*route.raw).empty(); }));
    }
}

TEST_F(ControlServerTest, ADeviceThatStopsReadingLosesItsLinkAtSixtyFourPendingWrites) {
    auto attempt = linkTrusted();
    ASSERT_TRUE(attempt.channel);
    ChannelPtr mac = events.read([&] { return events.connected[0]; });
    const nlohmann::json bulky = {{"type", "bulk"}, {"p", std::string(60'000, 'b')}};
    for (int i = 0; i < 5000 && !mac->writeSnapshot().stopped; ++i) mac->send(bulky);
    EXPECT_TRUE(mac->writeSnapshot().stopped);
    EXPECT_EQ(mac->writeSnapshot().highWater, ControlChannel::maximumPendingWrites);
    EXPECT_TRUE(events.await([&] { return events.disconnected.size() == 1; }));
}

TEST_F(ControlServerTest, ANotificationFloodEndsTheLink) {
    auto attempt = linkTrusted();
    ASSERT_TRUE(attempt.channel);
    // The main queue is not drained: at most 160 payloads may wait for it.
    for (int i = 0; i < 161; ++i)
        ASSERT_TRUE(attempt.channel->send({{"type", "notification-posted"}, {"n", i}}));
    EXPECT_TRUE(attempt.channel->closedByMac());
    EXPECT_TRUE(events.await([&] { return events.disconnected.size() == 1; }));
    rt.main.drain();
    EXPECT_TRUE(events.read([&] { return events.rawNotifications.empty(); }));
}

TEST_F(ControlServerTest, CameraMessagesGoRawWhileTheCallbackIsSet) {
    server->onRawCameraMessage = [this](const ChannelPtr&, const Bytes& b) {
        events.change([&] { events.rawCamera.push_back(asString(b)); });
    };
    auto attempt = linkTrusted();
    ASSERT_TRUE(attempt.channel->sendPlaintext(asBytes(R"({"type":"camera-start","id":1})")));
    ASSERT_TRUE(events.await([&] { return events.rawCamera.size() == 1; }));
    EXPECT_EQ(events.read([&] { return events.rawCamera[0]; }), R"({"type":"camera-start","id":1})");
    EXPECT_EQ(events.messageCount(), 0u);
}

// 200 connections that send garbage or nothing, while a trusted device links. Time on the test
// clock runs fast, so stalled handshakes meet their 10 s deadline within real milliseconds.
TEST_F(ControlServerTest, LoadOfHostileConnectionsDoesNotKeepATrustedDeviceOut) {
    server->replaceLocalPeers({phone.fingerprint()});
    const int before = openDescriptors();
    std::atomic<bool> running{true};
    std::thread timeMachine([&] {
        while (running) {
            rt.advance(0.25);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::vector<std::thread> attackers;
    for (int i = 0; i < 200; ++i) {
        attackers.emplace_back([&, i] {
            try {
                net::Fd s = net::connectTcp("127.0.0.1", port, 2);
                if (i % 2 == 0) (void)net::writeAll(s, Bytes(200 + i, static_cast<std::uint8_t>(i)), uptimeNow() + 1);
                Bytes buffer(64);
                (void)net::readExact(s, buffer, uptimeNow() + 3);
            } catch (const net::NetError&) {
            }
        });
    }
    const auto start = std::chrono::steady_clock::now();
    std::optional<test::DeviceControlChannel> channel;
    while (!channel && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        auto attempt = test::linkDevice(port, phone, std::nullopt, 1);
        if (attempt.channel) channel = std::move(attempt.channel);
    }
    ASSERT_TRUE(channel);
    ASSERT_TRUE(channel->send({{"type", "hello"}}));
    ASSERT_TRUE(events.await([&] { return events.messages.size() == 1; }));
    // In while the attackers still hold their connections (each for at most 3 s); a loaded machine
    // may make that take a while, a device locked out until the attack ends fails.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(elapsed, 3.0);

    for (auto& t : attackers) t.join();
    channel.reset();
    running = false;
    timeMachine.join();
    server.reset();
    EXPECT_TRUE(waitUntil([&] { return openDescriptors() <= before; }, 3)) << openDescriptors() << " vs " << before;
}

class CableRouteTest : public ControlServerTest {
protected:
    const std::string deviceID = "00112233445566778899aabbccddeeff";
    Bytes token = Bytes(32, 0x5c);
    std::shared_ptr<USBControlRouteBinding> binding;

    void SetUp() override { makeCable(false); }
    void makeCable(bool fullLink, bool cablePairing = false) {
        binding = std::make_shared<USBControlRouteBinding>(deviceID, "GEN-1", std::set<std::string>{phone.fingerprint()},
                                                           token);
        makeServer(binding, fullLink, cablePairing);
        server->replaceLocalPeers({phone.fingerprint()});
    }
};

TEST_F(CableRouteTest, AdmitsOnlyItsTokenAndFingerprints) {
    EXPECT_EQ(server->boundIPv4Address(), INADDR_LOOPBACK);
    Bytes wrong = token;
    wrong.back() ^= 1;
    auto refused = test::linkDevice(port, phone, wrong);
    EXPECT_FALSE(refused.outcome.responseValid);
    EXPECT_TRUE(logs.await("QVControl handshake ended: unauthorized"));
    EXPECT_EQ(events.read([&] { return events.handshakeFailures; }), 0);
    ASSERT_TRUE(waitUntil([&] { return server->pendingConnections() == 0; }));

    test::DeviceIdentity stranger;
    server->replaceLocalPeers({phone.fingerprint(), stranger.fingerprint()});  // trusted locally, not on this route
    EXPECT_FALSE(test::linkDevice(port, stranger, token).channel);
    EXPECT_TRUE(events.await([&] { return events.handshakeFailures == 1; }));

    ASSERT_TRUE(waitUntil([&] { return server->pendingConnections() == 0; }));  // a route takes one at a time
    auto linked = test::linkDevice(port, phone, token);
    ASSERT_TRUE(linked.channel);
    // The route records its device before the server tells of the channel.
    ASSERT_TRUE(events.await([&] { return !events.connected.empty() && events.connected.back()->fingerprint() == phone.fingerprint(); }));
    EXPECT_EQ(binding->authenticatedFingerprint(), phone.fingerprint());
}

// Every user of the computer can reach a loopback port. Another user's connection, silent and made
// again each time it is closed, never takes the route's one place, and the phone still links.
TEST_F(CableRouteTest, AnotherUserOfTheComputerNeverTakesTheOnePlace) {
    test::OtherUser stranger(port, {.reconnect = true});
    ASSERT_TRUE(stranger.awaitClosed(5, 5)) << "each of the stranger's connections is closed at once";
    EXPECT_EQ(server->pendingConnections(), 0u);
    auto linked = test::linkDevice(port, phone, token);
    ASSERT_TRUE(linked.channel);
    ASSERT_TRUE(events.await([&] { return events.connected.size() == 1; }));
    const int before = stranger.closed();
    ASSERT_TRUE(stranger.awaitClosed(before + 3, 5)) << "still turned away while the phone is linked";
    EXPECT_EQ(events.connectedCount(), 1u);
}

TEST_F(CableRouteTest, AShortPreambleExpiresAfterTwoSeconds) {
    net::Fd s = net::connectTcp("127.0.0.1", port);
    ASSERT_EQ(net::writeAll(s, ByteView(token).first(31), uptimeNow() + 1), net::IoStatus::ok);
    ASSERT_TRUE(rt.clock.awaitWaiters(1));  // the worker has fixed its 2 s and waits
    ASSERT_EQ(server->pendingConnections(), 1u);
    rt.advance(1.9);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(server->pendingConnections(), 1u);
    rt.advance(0.2);
    EXPECT_TRUE(logs.await("QVControl handshake ended: expired"))
        << ::testing::PrintToString(logs.snapshot());
}

// The preamble's 2 s are its own: once the route accepts it, the handshake has the identity
// socket's whole deadline from there, and no more.
TEST_F(CableRouteTest, AnAcceptedPreambleRenewsTheDeadlineForTheHandshake) {
    for (const Seconds late : {ControlServer::preambleDeadline + 1, ControlServer::handshakeDeadline + 0.5}) {
        SCOPED_TRACE(late);
        ASSERT_TRUE(waitUntil([&] { return server->pendingConnections() == 0; }));  // the route's one place
        net::Fd s = net::connectTcp("127.0.0.1", port);
        auto handshake = test::DeviceIdentityHandshake::link(phone);
        Bytes first = token;
        first.insert(first.end(), handshake.hello().begin(), handshake.hello().end());
        ASSERT_EQ(net::writeAll(s, first, uptimeNow() + 1), net::IoStatus::ok);
        Bytes response(164);
        ASSERT_EQ(net::readExact(s, response, uptimeNow() + 5), net::IoStatus::ok);
        response.resize(164 + std::size_t{response[162]} * 256 + response[163]);
        ASSERT_EQ(net::readExact(s, MutableByteView(response).subspan(164), uptimeNow() + 5), net::IoStatus::ok);
        const auto finish = handshake.acceptResponse(response);
        ASSERT_TRUE(finish);
        // Time moves on before the finish comes: the loop sees it first.
        ASSERT_TRUE(rt.clock.awaitWaiters(1, 5));
        rt.advance(late);
        ASSERT_EQ(net::writeAll(s, *finish, uptimeNow() + 1), net::IoStatus::ok);
        Bytes ack(32);
        const bool acknowledged = net::readExact(s, ack, uptimeNow() + 5) == net::IoStatus::ok;
        EXPECT_EQ(acknowledged, late < ControlServer::handshakeDeadline);
        if (acknowledged) {
            EXPECT_EQ(handshake.verdict(ack), Verdict::accepted);
            ASSERT_TRUE(events.await([&] { return events.connected.size() == 1; }));
            events.read([&] { return events.connected[0]; })->close();
            ASSERT_TRUE(events.await([&] { return events.disconnected.size() == 1; }));
        }
    }
}

TEST_F(CableRouteTest, APlainRouteDeliversOnlyItsAllowList) {
    auto linked = test::linkDevice(port, phone, token);
    ASSERT_TRUE(linked.channel);
    for (const char* type : {"hello", "notification-remove", "clipboard-item", "messages-send", "camera-start",
                             "messages-send", "flow-chat-compat", "caf\u00e9-\u20ac1"})
        ASSERT_TRUE(linked.channel->send({{"type", type}}));
    ASSERT_TRUE(linked.channel->sendPlaintext(asBytes(R"({"type":"messages-send"})")));
    ASSERT_TRUE(linked.channel->send({{"type", "ping"}}));
    ASSERT_TRUE(linked.channel->receiveType("pong"));
    ASSERT_TRUE(events.await([&] { return events.messages.size() == 3; }));
    EXPECT_EQ(events.messageTypes(), (std::vector<std::string>{"hello", "clipboard-item", "flow-chat-compat"}));
    EXPECT_EQ(logs.count("QVControl cable ignored type messages-send"), 1u);
    // Logged names keep only ASCII letters, digits and "-".
    EXPECT_EQ(server->ignoredCableTypeNames(), (std::set<std::string>{"caf-1", "camera-start", "messages-send"}));
    // The names kept and logged are bounded: past the bound a new type is neither kept nor logged.
    for (int n = 0; n < 70; ++n) ASSERT_TRUE(linked.channel->send({{"type", "x-" + std::to_string(n)}}));
    ASSERT_TRUE(linked.channel->send({{"type", "ping"}}));
    ASSERT_TRUE(linked.channel->receiveType("pong"));
    EXPECT_EQ(server->ignoredCableTypeNames().size(), ControlServer::maximumIgnoredCableTypes);
    EXPECT_EQ(logs.count("QVControl cable ignored type x-60"), 1u);
    EXPECT_EQ(logs.count("QVControl cable ignored type x-61"), 0u);
    EXPECT_EQ(logs.count("QVControl cable ignored type x-69"), 0u);
    EXPECT_TRUE(ControlServer::delivers(std::nullopt, false, false));
    EXPECT_FALSE(ControlServer::delivers(std::nullopt, true, false));
    EXPECT_TRUE(ControlServer::delivers(std::string("messages-send"), true, true));
}

TEST_F(CableRouteTest, PairingOverABaseLinkWithoutCablePairingIsNotAsked) {
    makeCable(true);
    bool asked = false;
    server->onPairingAuthorize = [&](IdentityServerHandshake&) { return asked = true; };
    auto attempt = test::pairDevice(port, phone, macFingerprint, Bytes(32, 1), token);
    EXPECT_EQ(attempt.outcome.verdict, Verdict::pairingDeclined);
    EXPECT_FALSE(asked);
}

TEST_F(CableRouteTest, ABaseLinkThatMayPairTrustsTheApprovedDeviceOnItsRoute) {
    makeCable(true, true);
    test::DeviceIdentity newcomer;
    server->onPairingAuthorize = [&](IdentityServerHandshake& handshake) {
        server->replaceLocalPeers({phone.fingerprint(), handshake.peerFingerprint()});
        return true;
    };
    auto paired = test::pairDevice(port, newcomer, macFingerprint, Bytes(32, 1), token);
    ASSERT_TRUE(paired.channel);
    EXPECT_EQ(events.read([&] { return events.pairingHellos; }), 1);
    ASSERT_TRUE(events.await([&] { return !events.connected.empty() && events.connected.back()->fingerprint() == newcomer.fingerprint(); }));
    EXPECT_EQ(binding->authenticatedFingerprint(), newcomer.fingerprint());
    ASSERT_TRUE(paired.channel->send({{"type", "camera-start"}}));  // a base link delivers every type
    EXPECT_TRUE(events.await([&] { return events.types() == std::vector<std::string>{"camera-start"}; }));
}

TEST(ControlServerPreconditions, ABaseLinkNeedsACableAndCablePairingABaseLink) {
    auto key = crypto::P256SigningKey::generate();
    EXPECT_DEATH(ControlServer(key, nullptr, true, false), "only a cable listener is a base link");
    auto binding = std::make_shared<USBControlRouteBinding>("00112233445566778899aabbccddeeff", "G",
                                                            std::set<std::string>{}, Bytes(32, 1));
    EXPECT_DEATH(ControlServer(key, binding, false, true), "only a base link pairs over the cable");
}

// Every admitted link that ends says why, and a device that links over and over fills no log.
TEST_F(ControlServerTest, AnEndedLinkSaysWhyAndOneDevicesLinkLinesAreBounded) {
    const auto endedLines = [&] {
        std::vector<std::string> out;
        for (const auto& line : logs.snapshot())
            if (line.starts_with("QVControl control ended: ")) out.push_back(line);
        return out;
    };
    server->replaceLocalPeers({phone.fingerprint()});
    const struct {
        const char* how;
        std::function<void(test::DeviceControlChannel&)> end;
        const char* line;
    } cases[] = {
        {"the device closes", [](test::DeviceControlChannel& c) { c.socket().reset(); },
         "QVControl control ended: expired (closed by the device)"},
        {"the device resets",
         [](test::DeviceControlChannel& c) {
             const linger abrupt{1, 0};
             ::setsockopt(c.socket().get(), SOL_SOCKET, SO_LINGER, &abrupt, sizeof abrupt);
             c.socket().reset();
         },
         "QVControl control ended: expired (reset by the device)"},
        {"this computer stops it",
         [&](test::DeviceControlChannel& c) {
             events.read([&] { return events.connected.back(); })->close();
             EXPECT_TRUE(c.closedByMac());
         },
         "QVControl control ended: expired (closed by this computer)"},
    };
    std::size_t links = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        auto attempt = test::linkDevice(port, phone);
        ASSERT_TRUE(attempt.channel);
        ++links;
        ASSERT_TRUE(events.await([&] { return events.connected.size() == links; }));
        c.end(*attempt.channel);
        ASSERT_TRUE(events.await([&] { return events.disconnected.size() == links; }));
        ASSERT_EQ(endedLines().size(), links);
        EXPECT_EQ(endedLines().back(), c.line);
    }

    // Four more links of the same device: only the first two of them are logged.
    for (int i = 0; i < 4; ++i) {
        auto attempt = test::linkDevice(port, phone);
        ASSERT_TRUE(attempt.channel);
        ++links;
        ASSERT_TRUE(events.await([&] { return events.connected.size() == links; }));
        attempt.channel->socket().reset();
        ASSERT_TRUE(events.await([&] { return events.disconnected.size() == links; }));
    }
    EXPECT_EQ(logs.count("QVControl signed session admitted"), 5u);
    EXPECT_EQ(endedLines().size(), 5u);
}

// Hellos whose hosts have spent their steps wait each for its own host's next step: the one whose
// host's step comes back first is answered then, not when the last of them has one; and a hello
// from a host with a step left, coming while they wait, is answered at once.
TEST_F(ControlServerTest, WaitingHellosAreEachAnsweredWhenTheirOwnHostsStepComesBack) {
    const Bytes hello = oneStepAHost();
    Bytes response(164);
    net::Fd early = connectWithHello("127.0.0.30", port, hello);
    ASSERT_EQ(net::readExact(early, response, uptimeNow() + 5), net::IoStatus::ok);
    rt.advance(0.5);
    net::Fd late = connectWithHello("127.0.0.31", port, hello);
    ASSERT_EQ(net::readExact(late, response, uptimeNow() + 5), net::IoStatus::ok);
    // Each host's one step is spent: the first's comes back in half a second, the other's in one.
    net::Fd earlyAgain = connectWithHello("127.0.0.30", port, hello);
    net::Fd lateAgain = connectWithHello("127.0.0.31", port, hello);
    ASSERT_TRUE(helloWaits());
    EXPECT_EQ(net::readExact(earlyAgain, response, uptimeNow() + 0.1), net::IoStatus::timedOut) << "its host's step is spent";
    net::Fd fresh = connectWithHello("127.0.0.32", port, hello);
    EXPECT_EQ(net::readExact(fresh, response, uptimeNow() + 5), net::IoStatus::ok)
        << "a host with its step left waited behind hosts that had spent theirs";
    // To the very moment each host's step comes back: the hello is answered then, not a moment on.
    rt.advance(0.5);
    EXPECT_EQ(net::readExact(earlyAgain, response, uptimeNow() + 5), net::IoStatus::ok)
        << "the hello whose host's step came back was not answered";
    EXPECT_EQ(net::readExact(lateAgain, response, uptimeNow() + 0.2), net::IoStatus::timedOut)
        << "answered before its host's step came back";
    rt.advance(0.5);
    EXPECT_EQ(net::readExact(lateAgain, response, uptimeNow() + 5), net::IoStatus::ok);
}

// Hellos of one host that wait for its step are answered in the order they came: its next step
// answers the first of them, the step after that the second.
TEST_F(ControlServerTest, AHostsWaitingHellosAreAnsweredInTheOrderTheyCame) {
    const Bytes hello = oneStepAHost();
    Bytes response(164);
    net::Fd spent = connectWithHello("127.0.0.30", port, hello);
    ASSERT_EQ(net::readExact(spent, response, uptimeNow() + 5), net::IoStatus::ok);
    net::Fd first = connectWithHello("127.0.0.30", port, hello);
    ASSERT_TRUE(helloWaits());
    net::Fd second = connectWithHello("127.0.0.30", port, hello);
    ASSERT_TRUE(helloWaits());
    rt.advance(1);
    EXPECT_EQ(net::readExact(first, response, uptimeNow() + 5), net::IoStatus::ok) << "the first to come was not answered";
    EXPECT_EQ(net::readExact(second, response, uptimeNow() + 0.2), net::IoStatus::timedOut)
        << "a later hello was answered with the step of an earlier one";
    rt.advance(1);
    EXPECT_EQ(net::readExact(second, response, uptimeNow() + 5), net::IoStatus::ok);
}

// A server on loopback under `rules`, the threads it made, and a stranger from 127.0.0.20 whose
// hello it answered: that host's step is spent.
struct StepSpent {
    explicit StepSpent(const AdmissionBudget::Rules& rules) {
        server.handshakeBudget = rules;
        threads = test::threadsMadeBy([&] { port = server.start(0, true); });
        first = connectWithHello("127.0.0.20", port, hello);
        Bytes response(164);
        answered = !threads.empty() && net::readExact(first, response, uptimeNow() + 5) == net::IoStatus::ok;
    }
    ControlServer server{crypto::P256SigningKey::generate(), nullptr};
    std::uint16_t port = 0;
    std::set<int> threads;
    test::DeviceIdentity stranger;
    Bytes hello = test::DeviceIdentityHandshake::link(stranger).hello();
    net::Fd first;
    bool answered = false;
};

// On the real clock, a hello waiting for its public-key step is answered when the step comes back,
// and the handshake loop rests meanwhile: when the strangers' total has spent its steps, the loop
// wakes as the total refills; when only the hello's own host has spent its steps, it wakes as that
// host's step comes back. The wait costs the loop next to nothing.
TEST(ControlServerOnRealTime, AHelloWaitingForItsStepIsAnsweredWhenTheStepComesBackAndTheLoopRestsMeanwhile) {
    struct Case {
        const char* waitsFor;
        AdmissionBudget::Rules rules;
        const char* secondFrom;
    };
    for (const Case& c : {
             Case{"the total", {.perSourceBurst = 8, .perSourceRate = 0, .totalBurst = 1, .totalRate = 1.5}, "127.0.0.21"},
             Case{"its host", {.perSourceBurst = 1, .perSourceRate = 1.5, .totalBurst = 8, .totalRate = 0}, "127.0.0.20"},
         }) {
        SCOPED_TRACE(std::string("waiting for ") + c.waitsFor);
        StepSpent step(c.rules);
        ASSERT_TRUE(step.answered) << "the first step was not taken";
        const Seconds sent = uptimeNow();
        const double cpu = test::threadsCpuSeconds(step.threads);
        net::Fd second = connectWithHello(c.secondFrom, step.port, step.hello);
        Bytes response(164);
        EXPECT_EQ(net::readExact(second, response, uptimeNow() + 5), net::IoStatus::ok)
            << "the waiting hello was not answered when its step came back";
        const Seconds waited = uptimeNow() - sent;
        const double spent = test::threadsCpuSeconds(step.threads) - cpu;
        EXPECT_GT(waited, 0.3) << "answered before its step came back";
        EXPECT_LT(spent, waited / 4) << "the server's threads ran " << spent << " s over the " << waited
                                     << " s the hello waited";
    }
}

// A hello that left while it waited for its host's step leaves nothing to wake for: the handshake
// loop's next sleep lasts until the one deadline left, the first stranger's ten seconds on, not
// until that step comes back (and, once it has, not a spin on a wake long past).
TEST(ControlServerOnRealTime, AHelloThatLeftWhileItWaitedLeavesTheLoopAtRest) {
    constexpr double rate = 8;  // the host's step back an eighth of a second after it was spent
    StepSpent step({.perSourceBurst = 1, .perSourceRate = rate, .totalBurst = 8, .totalRate = 0});
    ASSERT_TRUE(step.answered) << "the first step was not taken";
    {
        net::Fd waiting = connectWithHello("127.0.0.20", step.port, step.hello);
        ASSERT_TRUE(waitUntil([&] { return step.server.pendingConnections() == 2; }, 5));
    }
    ASSERT_TRUE(waitUntil([&] { return step.server.pendingConnections() == 1; }, 5)) << "the hello that left was kept";
    std::optional<int> slept;
    const bool rests = waitUntil([&] {
        for (const int id : step.threads)
            if (const auto timeout = test::epollWaitTimeout(id)) {
                slept = timeout;
                if (*timeout < 0 || *timeout >= 1000) return true;
            }
        return false;
    }, 5);
    EXPECT_TRUE(rests) << "the handshake loop still wakes for the hello that left: its last sleep seen was "
                       << (slept ? std::to_string(*slept) + " ms" : std::string("none"));
}

// The readers the tests above judge the handshake loop's rest by, on a thread whose sleep and
// processor time are known: one that read the wrong field, or the time in the wrong unit, would let
// those tests pass while they measured nothing.
TEST(ControlServerHarness, AThreadsSleepInEpollWaitAndItsProcessorTimeReadAsTheyAre) {
    for (const int limit : {60000, -1}) {  // woken by the test long before
        SCOPED_TRACE("a sleep of " + std::to_string(limit) + " ms");
        net::Fd poller(::epoll_create1(EPOLL_CLOEXEC)), wake(::eventfd(0, EFD_CLOEXEC));
        ASSERT_TRUE(poller && wake);
        epoll_event watched{};
        watched.events = EPOLLIN;
        ASSERT_EQ(::epoll_ctl(poller.get(), EPOLL_CTL_ADD, wake.get(), &watched), 0);
        std::atomic<int> id{0};
        std::thread sleeper([&] {
            id = static_cast<int>(::gettid());
            std::array<epoll_event, 4> events{};
            (void)::epoll_wait(poller.get(), events.data(), static_cast<int>(events.size()), limit);
        });
        std::optional<int> read;
        const bool asleep = waitUntil([&] { return id != 0 && (read = test::epollWaitTimeout(id)).has_value(); }, 5);
        EXPECT_TRUE(asleep) << "the thread was never seen asleep in epoll_wait";
        if (asleep) {
            EXPECT_EQ(*read, limit) << "the time limit read of its sleep";
        }
        const std::uint64_t one = 1;
        EXPECT_EQ(::write(wake.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
        sleeper.join();
    }
    EXPECT_FALSE(test::epollWaitTimeout(static_cast<int>(::gettid()))) << "a thread that runs sleeps in no epoll_wait";

    // A fifth of a second of a thread's processor time, by the kernel's clock of that thread, read
    // while the thread waits.
    std::mutex mutex;
    std::condition_variable changed;
    bool spun = false, done = false;
    int spinner = 0;
    double own = 0;
    const auto threadClock = [] {
        timespec now{};
        ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
    };
    std::thread worker([&] {
        for (const Seconds until = uptimeNow() + 10; threadClock() < 0.2 && uptimeNow() < until;) {
        }
        std::unique_lock hold(mutex);
        own = threadClock();
        spinner = static_cast<int>(::gettid());
        spun = true;
        changed.notify_all();
        changed.wait(hold, [&] { return done; });
    });
    double read = 0;
    {
        std::unique_lock hold(mutex);
        changed.wait(hold, [&] { return spun; });
        read = test::threadsCpuSeconds({spinner});
        done = true;
    }
    changed.notify_all();
    worker.join();
    ASSERT_GE(own, 0.2) << "the thread had no fifth of a second of a processor in ten";
    EXPECT_GE(read, own - 0.001);
    EXPECT_LT(read, own + 0.05) << "read " << read << " s of a thread that ran " << own << " s";
}

// A listener on loopback that stands in for the server a kept room is filled against: it answers
// the hellos of its first `answered` connections (a response's length of bytes for each whole
// hello) and, when it `readsOn`, reads on what they send; it holds the later ones silent, and
// closes the one numbered `closes` (-1: none) as soon as it has accepted it.
class StandInListener {
public:
    StandInListener(int answered, int closes, bool readsOn = true)
        : answered_(answered), closes_(closes), readsOn_(readsOn), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)),
          stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_.get(), 128), 0);
        port_ = net::localPort(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~StandInListener() {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto wrote = ::write(stop_.get(), &one, sizeof one);
        thread_.join();
    }
    std::uint16_t port() const { return port_; }

private:
    struct Peer {
        net::Fd socket;
        bool answers;
        std::size_t got = 0;
        bool deaf = false;  // answered, and read no more
    };
    void serve() {
        std::vector<Peer> peers;
        int accepted = 0;
        for (;;) {
            std::vector<pollfd> polls{{stop_.get(), POLLIN, 0}, {listener_.get(), POLLIN, 0}};
            std::erase_if(peers, [](const Peer& peer) { return !peer.socket; });
            for (const Peer& peer : peers) polls.push_back({peer.deaf ? -1 : peer.socket.get(), POLLIN, 0});
            if (::poll(polls.data(), polls.size(), -1) < 0) continue;
            if (polls[0].revents) return;
            for (std::size_t i = 0; i < peers.size(); ++i) {
                if (!polls[i + 2].revents) continue;
                Peer& peer = peers[i];
                std::array<std::uint8_t, 4096> bytes{};
                const ssize_t n = ::recv(peer.socket.get(), bytes.data(), bytes.size(), MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
                    peer.socket = net::Fd();  // its end closed: nothing more comes
                    continue;
                }
                if (n < 0) continue;
                const bool wasShort = peer.got < IdentityWire::helloLength;
                peer.got += static_cast<std::size_t>(n);
                if (peer.answers && wasShort && peer.got >= IdentityWire::helloLength) {
                    EXPECT_EQ(net::writeAll(peer.socket, Bytes(164), uptimeNow() + 5), net::IoStatus::ok);
                    peer.deaf = !readsOn_;
                }
            }
            if (polls[1].revents & POLLIN) {
                for (net::Fd socket; (socket = net::Fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)));) {
                    const int number = accepted++;
                    if (number != closes_) peers.push_back({std::move(socket), number < answered_});
                }
            }
        }
    }

    int answered_, closes_;
    bool readsOn_;
    net::Fd listener_, stop_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

// The tests above trust a kept room's fill to leave each of its 32 taken and open, after the loop
// has gone round once more past the answers: against a listener that closes one of its line at
// once, or one that never reads on from the strangers it answered, the fill says so (and against
// one that keeps them all and reads on, it does not).
TEST(ControlServerHarness, AKeptRoomIsFilledOnlyOnceEachOfItsLineIsTakenAndOpen) {
    struct Case {
        const char* what;
        int closes;
        bool readsOn;
        const char* said;  // the fill's complaint; none when it goes through
    };
    for (const Case& c : {Case{"every one kept open", -1, true, nullptr},
                          Case{"the first of the line closed", 16, true, "the line did not fill"},
                          Case{"the answered never read on", -1, false, "the loop never read the byte"}}) {
        SCOPED_TRACE(c.what);
        StandInListener listener(16, c.closes, c.readsOn);
        KeptRoom kept(listener.port(), -1, -1, "127.0.0.1", 0x7f040001u);
        ::testing::TestPartResultArray failures;
        {
            const ::testing::ScopedFakeTestPartResultReporter intercepted(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            kept.fill(c.said ? 1 : 10);
        }
        std::string said;
        for (int i = 0; i < failures.size(); ++i) said += failures.GetTestPartResult(i).message() + std::string("\n");
        if (!c.said) {
            EXPECT_EQ(failures.size(), 0) << said;
        } else {
            EXPECT_TRUE(said.find(c.said) != std::string::npos)
                << "the fill went on without noticing" << (said.empty() ? std::string() : ": " + said);
        }
    }
}

}  // namespace control_server_test
}  // namespace tandril
