// The floods the load tests put a listener under, seen from a plain listener of the test's own: each
// party sends what it is set to send, as it is set to send it, and comes back when it is closed. A
// flood that quietly did less would let a load test pass while testing less.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"
#include "support/Wait.h"
#include "support/link/LaneFlood.h"

namespace tandril {
namespace {

// One connection as the listener saw it: from where, what came, and when each read brought some.
struct Arrival {
    std::string source;
    net::Fd socket;
    std::string bytes;
    std::vector<Seconds> reads;
    bool closed = false;
};

// Accepts and reads every connection on the calling thread until `done` holds or `seconds` pass;
// a connection from a source in `closeWhole` is closed (a plain close, no reset) once `whole`
// bytes have come on it.
class PlainListener {
public:
    PlainListener() : listener_(net::listenTcp(net::BindAddress::loopback, 0, 512)) {}
    std::uint16_t port() const { return net::localPort(listener_); }

    template <typename Done>
    bool serveUntil(Done done, const std::vector<std::string>& closeWhole, std::size_t whole, Seconds seconds) {
        const Seconds end = uptimeNow() + seconds;
        while (!done(arrivals_)) {
            if (uptimeNow() >= end) return false;
            std::vector<pollfd> polled{{listener_.get(), POLLIN, 0}};
            std::vector<Arrival*> owners{nullptr};
            for (Arrival& a : arrivals_)
                if (!a.closed) {
                    polled.push_back({a.socket.get(), POLLIN, 0});
                    owners.push_back(&a);
                }
            if (::poll(polled.data(), polled.size(), 20) <= 0) continue;
            const Seconds now = uptimeNow();
            for (std::size_t i = 1; i < polled.size(); ++i) {
                if (!polled[i].revents) continue;
                Arrival& a = *owners[i];
                char buffer[4096];
                const ssize_t n = ::recv(a.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    a.bytes.append(buffer, static_cast<std::size_t>(n));
                    a.reads.push_back(now);
                }
                const bool closes = std::find(closeWhole.begin(), closeWhole.end(), a.source) != closeWhole.end() &&
                                    a.bytes.size() >= whole;
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || closes) {
                    a.socket.reset();
                    a.closed = true;
                }
            }
            if (polled[0].revents & POLLIN) {
                for (;;) {
                    net::Fd socket(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
                    if (!socket) break;
                    const auto peer = net::peerAddress(socket);
                    arrivals_.push_back({peer ? peer->first : std::string(), std::move(socket), {}, {}, false});
                }
            }
        }
        return true;
    }
    const std::vector<Arrival>& arrivals() const { return arrivals_; }

private:
    net::Fd listener_;
    std::vector<Arrival> arrivals_;
};

// Connections from `source` that brought the whole of `hello`, and no more.
int wholeHellos(const std::vector<Arrival>& arrivals, const std::string& source, const std::string& hello) {
    int count = 0;
    for (const Arrival& a : arrivals)
        if (a.source == source && a.bytes == hello) ++count;
    return count;
}

// On one flood thread at once: hosts holding a hello, each closed by the listener once its hello is
// in, come back and send it again; a stranger keeps its connections open, each with its hello; a
// slow one sends its hello a byte at a time.
TEST(LaneFlood, EachPartySendsWhatItIsSetToAndHostsComeBackWhenClosed) {
    PlainListener listener;
    const std::string hello(40, 'h'), slowHello = "slow!";
    const auto bytes = [](const std::string& text) { return Bytes(text.begin(), text.end()); };
    const std::vector<std::string> hosts = test::StallingHosts::loopbackSources(3);
    test::StallingHosts holders({.sources = hosts, .target = "127.0.0.1", .port = listener.port(), .hello = bytes(hello)});
    test::ChurningStranger stranger({.source = "127.0.0.40", .target = "127.0.0.1", .port = listener.port(), .rate = 0,
                                     .outstanding = 4, .hold = 30, .hello = bytes(hello)});
    constexpr Seconds byteEvery = 0.1;
    test::ChurningStranger slow({.source = "127.0.0.41", .target = "127.0.0.1", .port = listener.port(), .rate = 0,
                                 .outstanding = 1, .hold = 30, .hello = bytes(slowHello), .byteEvery = byteEvery});
    const auto done = [&](const std::vector<Arrival>& seen) {
        for (const std::string& host : hosts)
            if (wholeHellos(seen, host, hello) < 3) return false;
        return wholeHellos(seen, "127.0.0.40", hello) >= 4 && wholeHellos(seen, "127.0.0.41", slowHello) >= 1;
    };
    const bool all = listener.serveUntil(done, hosts, hello.size(), 10);
    const auto& seen = listener.arrivals();
    for (const std::string& host : hosts)
        EXPECT_GE(wholeHellos(seen, host, hello), 3) << "host " << host << " did not send its hello again each time it was closed";
    EXPECT_GE(wholeHellos(seen, "127.0.0.40", hello), 4) << "the stranger's connections did not each bring its hello";
    ASSERT_GE(wholeHellos(seen, "127.0.0.41", slowHello), 1) << "the slow stranger's hello never came whole";
    EXPECT_TRUE(all);
    for (const Arrival& a : seen) {
        if (a.source != "127.0.0.41" || a.bytes != slowHello) continue;
        // Five bytes a tenth of a second apart: the last comes about 0.4 s after the first.
        EXPECT_GE(a.reads.back() - a.reads.front(), 2 * byteEvery) << "the slow stranger's hello came in " << a.reads.size()
                                                                 << " reads, over " << a.reads.back() - a.reads.front() << " s";
        break;
    }
}

// The load tests wait for the stalling hosts to hold their places before they measure: a host
// holds once its whole hello went, not as soon as it connected. One whose hello the listener's
// end cannot take unread is connected and holds nothing; one whose hello went does.
TEST(LaneFlood, AHostHoldsItsPlaceOnlyOnceItsWholeHelloWent) {
    const net::Fd listener = net::listenTcp(net::BindAddress::loopback, 0, 16);
    const std::uint16_t port = net::localPort(listener);
    test::StallingHosts big({.sources = {"127.1.0.1"}, .target = "127.0.0.1", .port = port, .hello = Bytes(32 << 20, 'h')});
    net::Fd accepted;
    ASSERT_TRUE(test::waitUntil([&] {
        if (!accepted) accepted = net::Fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        pollfd readable{accepted.get(), POLLIN, 0};
        return accepted && ::poll(&readable, 1, 0) == 1;
    }, 10)) << "the host never connected and sent";
    {
        // A client joins the flood's one loop only between its rounds: the round that sent is over.
        const test::StallingHosts none({.sources = {}, .target = "127.0.0.1", .port = port, .hello = {}});
    }
    EXPECT_EQ(big.holding(), 0u) << "a host counted as holding with most of its hello unsent";
    test::StallingHosts small({.sources = {"127.1.0.2"}, .target = "127.0.0.1", .port = port, .hello = Bytes(40, 'h')});
    EXPECT_TRUE(test::waitUntil([&] { return small.holding() == 1; }, 10)) << "a host whose hello went never held";
}

}  // namespace
}  // namespace tandril
