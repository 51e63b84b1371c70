#include "support/link/LaneFlood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/common/BigEndian.h"
#include "platform/common/DescriptorLimit.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/SecureFrameCodec.h"
#include "support/link/DeviceIdentity.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/link/DeviceLane.h"

namespace tandril::test {

namespace {

void resetAndClose(net::Fd& socket) {
    const linger abort{1, 0};
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    socket.reset();
}

double threadCpu() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

sockaddr_in ipv4(const std::string& address, std::uint16_t port) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &in.sin_addr) != 1) throw net::NetError(EINVAL, "bad address " + address);
    return in;
}

}  // namespace

struct VethNetwork::Spaces {
    support::NetworkNamespace desktop;
    support::NetworkNamespace network;
};

std::optional<std::string> VethNetwork::unavailableReason() { return support::NetworkNamespace::unavailableReason(); }

VethNetwork::VethNetwork(int extra) : spaces_(std::make_unique<Spaces>()) {
    // One `ip -batch` for however many addresses, rather than a process each; the shell counts
    // them out as host() does, so the command stays short.
    const std::string addresses = std::string("{ echo 'addr add ") + phoneAddress + "/16 dev vn'; echo 'addr add " +
                                  strangerAddress + "/16 dev vn'; i=0; while [ $i -lt " + std::to_string(extra) +
                                  " ]; do echo \"addr add 10.77.$((i / 240)).$((10 + i % 240))/16 dev vn\"; i=$((i + 1)); done; }";
    ok_ = spaces_->desktop.run("ip link add vd type veth peer name vn netns " + spaces_->network.name() +
                               " && ip addr add " + desktopAddress + "/16 dev vd && ip link set vd up") == 0 &&
          spaces_->network.run(addresses + " | ip -batch - && ip link set vn up") == 0;
    desktopFd_ = Fd(::open(("/run/netns/" + spaces_->desktop.name()).c_str(), O_RDONLY | O_CLOEXEC));
    networkFd_ = Fd(::open(("/run/netns/" + spaces_->network.name()).c_str(), O_RDONLY | O_CLOEXEC));
    ok_ = ok_ && desktopFd_ && networkFd_;
}

VethNetwork::~VethNetwork() = default;

bool joinNetworkNamespace(int space) { return space < 0 || ::setns(space, CLONE_NEWNET) == 0; }

InNetworkNamespace::InNetworkNamespace(int space) {
    if (space < 0) {
        ok_ = true;
        return;
    }
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    ok_ = original_ >= 0 && ::setns(space, CLONE_NEWNET) == 0;
}

InNetworkNamespace::~InNetworkNamespace() {
    if (original_ < 0) return;
    if (ok_) (void)::setns(original_, CLONE_NEWNET);
    ::close(original_);
}

net::Fd beginConnect(const std::string& source, const std::string& target, std::uint16_t port) {
    net::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket) throw net::NetError(errno, "socket");
    if (!source.empty()) {
        // The port is chosen at connect, with the whole four-tuple known: a flood of connections
        // from one address does not run out of ports at bind.
        const int one = 1;
        (void)::setsockopt(socket.get(), IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
        const sockaddr_in from = ipv4(source, 0);
        if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
            throw net::NetError(errno, "bind " + source);
    }
    const sockaddr_in to = ipv4(target, port);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)
        throw net::NetError(errno, "connect " + target);
    return socket;
}

ChurningStranger::ChurningStranger(Setup setup) : setup_(std::move(setup)) {
    thread_ = std::thread([this] { run(); });
}

ChurningStranger::~ChurningStranger() {
    stopping_ = true;
    thread_.join();
}

void ChurningStranger::run() {
    if (!joinNetworkNamespace(setup_.space)) return;
    struct Connection {
        net::Fd socket;
        Seconds opened;
        bool connected = false;
        std::size_t sent = 0;
        Seconds nextByte = 0;
    };
    std::vector<Connection> open;
    std::vector<Seconds> cooling;  // places freed, each open again from then
    std::vector<pollfd> polled;
    double tokens = 1;
    Seconds last = uptimeNow();
    Bytes drain(4096);
    auto sendSome = [&](Connection& c, Seconds now) {
        if (c.sent >= setup_.hello.size() || (setup_.byteEvery > 0 && now < c.nextByte)) return true;
        const std::size_t count = setup_.byteEvery > 0 ? 1 : setup_.hello.size() - c.sent;
        const ssize_t n = ::send(c.socket.get(), setup_.hello.data() + c.sent, count, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) return errno == EAGAIN || errno == EINTR;
        c.sent += static_cast<std::size_t>(n);
        c.nextByte = now + setup_.byteEvery;
        return true;
    };
    while (!stopping_) {
        const Seconds now = uptimeNow();
        if (setup_.rate > 0) {
            tokens = std::min(tokens + (now - last) * setup_.rate, static_cast<double>(std::max(setup_.outstanding, 1)));
            last = now;
        }
        std::erase_if(cooling, [&](Seconds at) { return at <= now; });
        while (static_cast<int>(open.size() + cooling.size()) < setup_.outstanding && (setup_.rate <= 0 || tokens >= 1)) {
            try {
                open.push_back({beginConnect(setup_.source, setup_.target, setup_.port), now});
            } catch (const net::NetError&) {
                break;  // out of ports or descriptors for a moment
            }
            ++opened_;
            tokens -= 1;
        }
        polled.clear();
        for (const auto& c : open) polled.push_back({c.socket.get(), static_cast<short>(c.connected ? POLLIN : POLLOUT), 0});
        int wait = 10;
        if (setup_.rate > 0 && tokens < 1) wait = std::clamp(static_cast<int>((1 - tokens) / setup_.rate * 1000), 0, 10);
        if (setup_.comeBack > 0 && !cooling.empty()) wait = std::min(wait, 1);
        if (::poll(polled.data(), polled.size(), wait) < 0 && errno != EINTR) break;
        const Seconds after = uptimeNow();
        for (std::size_t i = open.size(); i-- > 0;) {
            auto& c = open[i];
            const short events = polled[i].revents;
            bool end = after - c.opened >= setup_.hold;
            if (events & (POLLERR | POLLHUP)) {
                end = true;
            } else if (!c.connected && (events & POLLOUT)) {
                c.connected = true;
            } else if (c.connected && (events & POLLIN)) {
                const ssize_t n = ::recv(c.socket.get(), drain.data(), drain.size(), MSG_DONTWAIT);
                if (n <= 0) {
                    if (n == 0 || (errno != EAGAIN && errno != EINTR)) end = true;
                } else {
                    ++replies_;
                    if (setup_.closeOnReply) end = true;
                }
            }
            if (!end && c.connected && !sendSome(c, after)) end = true;
            if (end) {
                resetAndClose(c.socket);
                open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
                if (setup_.comeBack > 0) cooling.push_back(after + setup_.comeBack);
            }
        }
    }
    for (auto& c : open) resetAndClose(c.socket);
}

StallingHosts::StallingHosts(Setup setup) : setup_(std::move(setup)) {
    thread_ = std::thread([this] { run(); });
}

StallingHosts::~StallingHosts() {
    stopping_ = true;
    thread_.join();
}

std::vector<std::string> StallingHosts::loopbackSources(int count) {
    std::vector<std::string> sources;
    for (int i = 0; i < count; ++i) sources.push_back("127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    return sources;
}

void StallingHosts::run() {
    if (!joinNetworkNamespace(setup_.space)) return;
    struct Host {
        net::Fd socket;
        bool connected = false;
        std::size_t sent = 0;
        Seconds again = 0;  // when closed: when it connects again
    };
    std::vector<Host> hosts(setup_.sources.size());
    std::vector<pollfd> polled(hosts.size());
    Bytes drain(4096);
    double tokens = 1;
    Seconds last = uptimeNow();
    while (!stopping_) {
        const Seconds now = uptimeNow();
        if (setup_.rate > 0) {
            tokens = std::min(tokens + (now - last) * setup_.rate, std::max(1.0, setup_.rate / 100));
            last = now;
        }
        std::size_t holding = 0;
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            Host& host = hosts[i];
            if (!host.socket && now >= host.again && (setup_.rate <= 0 || tokens >= 1)) {
                tokens -= 1;
                try {
                    host.socket = beginConnect(setup_.sources[i], setup_.target, setup_.port);
                    host.connected = false;
                    host.sent = 0;
                    ++opened_;
                } catch (const net::NetError&) {
                    host.again = now + 0.01;  // out of ports or descriptors for a moment
                }
            }
            if (host.connected && host.sent == setup_.hello.size()) ++holding;
            polled[i] = {host.socket ? host.socket.get() : -1, static_cast<short>(host.connected ? POLLIN : POLLOUT), 0};
        }
        holding_ = holding;
        if (::poll(polled.data(), polled.size(), setup_.comeBack > 0 ? 1 : 10) < 0 && errno != EINTR) break;
        const Seconds after = uptimeNow();
        for (std::size_t i = 0; i < hosts.size(); ++i) {
            Host& host = hosts[i];
            const short events = polled[i].revents;
            if (!host.socket || !events) continue;
            bool end = (events & (POLLERR | POLLHUP)) != 0;
            if (!end && !host.connected && (events & POLLOUT)) {
                host.connected = true;
            } else if (!end && (events & POLLIN)) {
                const ssize_t n = ::recv(host.socket.get(), drain.data(), drain.size(), MSG_DONTWAIT);
                end = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || (n > 0 && setup_.closeOnReply);
            }
            if (!end && host.connected && host.sent < setup_.hello.size()) {
                const ssize_t n = ::send(host.socket.get(), setup_.hello.data() + host.sent, setup_.hello.size() - host.sent,
                                         MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) host.sent += static_cast<std::size_t>(n);
                else end = errno != EAGAIN && errno != EINTR;
            }
            if (end) {
                resetAndClose(host.socket);
                host.again = after + setup_.comeBack;
            }
        }
    }
}

std::optional<OpenedLane> openPhoneLane(const std::string& source, const std::string& target, std::uint16_t port,
                                        ByteView secret, std::uint8_t mode, ByteView firstPacket, Seconds answerDelay,
                                        Seconds deadline) {
    net::Fd socket;
    try {
        socket = beginConnect(source, target, port);
    } catch (const net::NetError&) {
        return std::nullopt;
    }
    pollfd writable{socket.get(), POLLOUT, 0};
    const int left = static_cast<int>(std::max(0.0, deadline - uptimeNow()) * 1000);
    if (::poll(&writable, 1, left) != 1 || (writable.revents & (POLLERR | POLLHUP))) return std::nullopt;
    DeviceLaneClient client(secret, mode);
    if (net::writeAll(socket, client.clientHello(), deadline) != net::IoStatus::ok) return std::nullopt;
    Bytes serverHello(70);
    if (net::readExact(socket, serverHello, deadline) != net::IoStatus::ok) return std::nullopt;
    const auto finish = client.acceptServerHello(serverHello);
    if (!finish) return std::nullopt;
    // The answer travels back over the network: the lane waits that long for it. A lane that
    // closes the connection meanwhile ends the opening there.
    if (net::waitReadable(socket.get(), std::min(deadline, uptimeNow() + answerDelay)) != net::PollResult::timedOut)
        return std::nullopt;
    Bytes out = *finish;
    auto sender = client.sender();
    const Bytes frame = sender.seal(firstPacket);
    out.insert(out.end(), frame.begin(), frame.end());
    if (net::writeAll(socket, out, deadline) != net::IoStatus::ok) return std::nullopt;
    return OpenedLane{std::move(socket), client.receiver()};
}

LaneAttempt phoneLaneAttempt(const std::string& source, const std::string& target, std::uint16_t port, ByteView secret,
                             std::uint8_t mode, Seconds answerDelay, Seconds deadline) {
    const Seconds began = uptimeNow();
    LaneAttempt attempt;
    const Bytes first{0x42};
    if (auto lane = openPhoneLane(source, target, port, secret, mode, first, answerDelay, deadline)) {
        Bytes answer(1);
        attempt.linked = net::readExact(lane->socket, answer, deadline) == net::IoStatus::ok && answer[0] == first[0];
    }
    attempt.took = uptimeNow() - began;
    return attempt;
}

LaneAttempt phoneControlAttempt(const std::string& source, const std::string& target, std::uint16_t port,
                                const DeviceIdentity& device, Seconds deadline, Seconds answerDelay) {
    const Seconds began = uptimeNow();
    LaneAttempt attempt;
    try {
        net::Fd socket = beginConnect(source, target, port);
        pollfd writable{socket.get(), POLLOUT, 0};
        const int left = static_cast<int>(std::max(0.0, deadline - uptimeNow()) * 1000);
        if (::poll(&writable, 1, left) == 1 && !(writable.revents & (POLLERR | POLLHUP))) {
            auto handshake = DeviceIdentityHandshake::link(device);
            const auto outcome = handshake.run(socket, deadline, answerDelay);
            attempt.linked = outcome.verdict == DeviceIdentityHandshake::Verdict::accepted;
        }
    } catch (const std::exception&) {
    }
    attempt.took = uptimeNow() - began;
    return attempt;
}

LaneServer::LaneServer(int space, Bytes secret, std::uint8_t mode, LaneAdmissionRules rules, net::BindAddress address,
                       int backlog)
    : secret_(std::move(secret)), mode_(mode) {
    raiseDescriptorLimit();  // as a program that listens beyond loopback does at start
    {
        // The listener lives in `space`; the thread goes back to where it was.
        InNetworkNamespace inside(space);
        if (!inside.ok()) throw net::NetError(errno, "setns");
        listener_ = net::listenTcp(address, 0, backlog);
    }
    port_ = net::localPort(listener_);
    admission_ = std::make_unique<LaneAdmission>(listener_.get(), PairingSecret(secret_), static_cast<CorvaneMode>(mode_),
                                                 std::move(rules));
    thread_ = std::thread([this] { serve(); });
}

// The thread sees `stopping_` within half a second even if stop() did not reach a running admit(),
// and each peer it serves has a second for each read: the join is bounded.
LaneServer::~LaneServer() {
    stopping_ = true;
    admission_->stop();
    thread_.join();
}

void LaneServer::serve() {
    while (!stopping_) {
        std::optional<LaneAdmission::Admitted> admitted;
        try {
            admitted = admission_->admit(uptimeNow() + 0.5);
        } catch (const std::exception&) {
            return;
        }
        cpu_ = threadCpu();
        if (!admitted) continue;
        ++admitted_;
        Bytes head(4);
        if (net::readExact(admitted->socket, head, uptimeNow() + 1) != net::IoStatus::ok) continue;
        Bytes frame = head;
        frame.resize(4 + std::min<std::uint32_t>(loadBigEndian<std::uint32_t>(head.data()), 4096));
        if (net::readExact(admitted->socket, MutableByteView(frame).subspan(4), uptimeNow() + 1) != net::IoStatus::ok)
            continue;
        try {
            SecureFrameCodec inbound(admitted->handshake, FrameDirection::androidToMac);
            const Bytes packet = inbound.open(frame);
            (void)net::writeAll(admitted->socket, packet, uptimeNow() + 1);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace tandril::test
