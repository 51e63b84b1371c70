#include "support/link/LaneFlood.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <queue>
#include <unordered_map>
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

// The one thread that drives every flood of the process. Each client does its timed work in
// due() (returning when it next has some) and is told of its sockets' readiness in ready(); both
// run on the loop's thread with the loop's lock held, so a client removed under that lock is never
// called again. Sockets are watched level-triggered by an id of the loop's own, so a readiness
// fetched for a connection a client has since closed finds no owner and is dropped.
class FloodLoop {
public:
    class Client {
    public:
        // Its sockets are made in the network namespace open at `space`, or (-1) in the one of the
        // thread that makes the client, as a thread of the client's own would have been.
        explicit Client(int space) {
            if (space < 0) {
                own_ = net::Fd(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC));
                space = own_.get();
            }
            space_ = space;
            struct stat status {};
            inode_ = space >= 0 && ::fstat(space, &status) == 0 ? status.st_ino : 0;
        }
        virtual ~Client() = default;
        virtual Seconds due(FloodLoop& loop, Seconds now) = 0;
        virtual void ready(FloodLoop& loop, std::uint64_t id, std::uint32_t events, Seconds now) = 0;
        int space() const { return space_; }
        ino_t spaceInode() const { return inode_; }

    private:
        net::Fd own_;
        int space_ = -1;
        ino_t inode_ = 0;
    };

    // The process's loop, made when the first flood needs it; it ends with the last one. A child
    // forked while one ran gets a loop of its own, the parent's thread not being in it.
    static std::shared_ptr<FloodLoop> shared() {
        static std::mutex mutex;
        static std::weak_ptr<FloodLoop> current;
        static pid_t owner = 0;
        std::lock_guard lock(mutex);
        if (owner != ::getpid()) {
            // What a forked child inherited belongs to a thread it does not have; it is left alone.
            current.reset();
            owner = ::getpid();
        }
        auto loop = current.lock();
        if (!loop) {
            loop = std::shared_ptr<FloodLoop>(new FloodLoop());
            current = loop;
        }
        return loop;
    }

    ~FloodLoop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake();
        thread_.join();
    }

    void add(Client* client) {
        {
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
        }
        wake();
    }

    // Once this returns the loop never calls `client` again; it closes its own sockets.
    void remove(Client* client) {
        std::lock_guard lock(mutex_);
        std::erase(clients_, client);
        std::erase_if(owners_, [&](const auto& entry) { return entry.second == client; });
    }

    // On the loop's thread, from a client's due() or ready(): watch `fd` for `events`, under a new id.
    std::uint64_t watch(Client* client, int fd, std::uint32_t events) {
        const std::uint64_t id = nextId_++;
        epoll_event event{events, {.u64 = id}};
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) return 0;
        owners_[id] = client;
        return id;
    }
    void rewatch(std::uint64_t id, int fd, std::uint32_t events) {
        epoll_event event{events, {.u64 = id}};
        (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, fd, &event);
    }
    // Before the client closes `fd`.
    void forget(std::uint64_t id, int fd) {
        (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
        owners_.erase(id);
    }

    // On the loop's thread: while alive, sockets made are in `space` (-1: the loop's own).
    class InSpace {
    public:
        InSpace(FloodLoop& loop, const Client& client) : loop_(loop), moved_(client.spaceInode() != loop.homeInode_) {
            ok_ = client.space() >= 0 && (!moved_ || ::setns(client.space(), CLONE_NEWNET) == 0);
        }
        ~InSpace() {
            if (moved_ && ok_) (void)::setns(loop_.home_.get(), CLONE_NEWNET);
        }
        InSpace(const InSpace&) = delete;
        InSpace& operator=(const InSpace&) = delete;
        bool ok() const { return ok_; }

    private:
        FloodLoop& loop_;
        bool moved_;
        bool ok_ = false;
    };

private:
    FloodLoop()
        : epoll_(::epoll_create1(EPOLL_CLOEXEC)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          home_(::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
        if (!epoll_ || !wake_ || !home_) throw net::NetError(errno, "flood loop");
        struct stat status {};
        homeInode_ = ::fstat(home_.get(), &status) == 0 ? status.st_ino : 0;
        epoll_event event{EPOLLIN, {.u64 = 0}};
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, wake_.get(), &event) != 0) throw net::NetError(errno, "flood loop");
        thread_ = std::thread([this] { run(); });
    }

    void wake() {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }

    void run() {
        std::vector<epoll_event> events(512);
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            Seconds now = uptimeNow();
            Seconds next = now + 0.1;
            for (std::size_t i = 0; i < clients_.size(); ++i) next = std::min(next, clients_[i]->due(*this, now));
            // Whole milliseconds, rounded up, so that what is due is due once the wait ends.
            const int wait = static_cast<int>(std::clamp(std::ceil((next - now) * 1000), 0.0, 100.0));
            lock.unlock();
            const int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait);
            lock.lock();
            if (count < 0 && errno != EINTR) break;
            now = uptimeNow();
            for (int i = 0; i < count; ++i) {
                const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
                if (id == 0) {
                    std::uint64_t drained = 0;
                    (void)!::read(wake_.get(), &drained, sizeof drained);
                    continue;
                }
                const auto owner = owners_.find(id);
                if (owner != owners_.end()) owner->second->ready(*this, id, events[static_cast<std::size_t>(i)].events, now);
            }
        }
    }

    net::Fd epoll_;
    net::Fd wake_;
    net::Fd home_;
    ino_t homeInode_ = 0;
    std::mutex mutex_;
    bool stopping_ = false;
    std::vector<Client*> clients_;
    std::unordered_map<std::uint64_t, Client*> owners_;
    std::uint64_t nextId_ = 1;
    std::thread thread_;
};

namespace {

constexpr std::uint32_t connecting = EPOLLOUT;
constexpr std::uint32_t reading = EPOLLIN | EPOLLRDHUP;

// Sends what of `hello` is left from `sent` (one byte when `oneByte`); false when the connection failed.
bool sendOn(int socket, const Bytes& hello, std::size_t& sent, bool oneByte) {
    if (sent >= hello.size()) return true;
    const std::size_t count = oneByte ? 1 : hello.size() - sent;
    const ssize_t n = ::send(socket, hello.data() + sent, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    sent += static_cast<std::size_t>(n);
    return true;
}

}  // namespace

class ChurningStranger::Client final : public FloodLoop::Client {
public:
    Client(ChurningStranger::Setup setup, std::atomic<std::uint64_t>& opened, std::atomic<std::uint64_t>& replies)
        : FloodLoop::Client(setup.space), setup_(std::move(setup)), opened_(opened), replies_(replies), last_(uptimeNow()) {}
    ~Client() override {
        for (auto& [id, c] : open_) resetAndClose(c.socket);
    }

    Seconds due(FloodLoop& loop, Seconds now) override {
        Seconds next = now + 0.1;
        if (setup_.rate > 0) {
            tokens_ = std::min(tokens_ + (now - last_) * setup_.rate, static_cast<double>(std::max(setup_.outstanding, 1)));
            last_ = now;
        }
        while (!cooling_.empty() && cooling_.front() <= now) cooling_.pop_front();
        if (!cooling_.empty()) next = std::min(next, cooling_.front());
        // Ids grow with the time each was opened and the hold is one for all: the oldest end first.
        while (!open_.empty() && now - open_.begin()->second.opened >= setup_.hold) end(loop, open_.begin(), now);
        if (!open_.empty()) next = std::min(next, open_.begin()->second.opened + setup_.hold);
        if (now >= retry_ && free() > 0 && (setup_.rate <= 0 || tokens_ >= 1)) {
            FloodLoop::InSpace inside(loop, *this);
            while (inside.ok() && free() > 0 && (setup_.rate <= 0 || tokens_ >= 1)) {
                Connection c;
                try {
                    c.socket = beginConnect(setup_.source, setup_.target, setup_.port);
                } catch (const net::NetError&) {
                    retry_ = now + 0.01;  // out of ports or descriptors for a moment
                    break;
                }
                c.opened = now;
                const std::uint64_t id = loop.watch(this, c.socket.get(), connecting);
                if (id == 0) break;
                open_.emplace(id, std::move(c));
                ++opened_;
                tokens_ -= 1;
            }
        }
        if (free() > 0) {
            if (now < retry_) next = std::min(next, retry_);
            else if (setup_.rate > 0 && tokens_ < 1) next = std::min(next, now + (1 - tokens_) / setup_.rate);
        }
        if (setup_.byteEvery > 0) {
            for (auto it = open_.begin(); it != open_.end();) {
                auto& c = it->second;
                auto here = it++;
                if (!c.connected || c.sent >= setup_.hello.size()) continue;
                if (now >= c.nextByte) {
                    if (!sendOn(c.socket.get(), setup_.hello, c.sent, true)) {
                        end(loop, here, now);
                        continue;
                    }
                    c.nextByte = now + setup_.byteEvery;
                }
                next = std::min(next, c.nextByte);
            }
        }
        return next;
    }

    void ready(FloodLoop& loop, std::uint64_t id, std::uint32_t events, Seconds now) override {
        const auto it = open_.find(id);
        if (it == open_.end()) return;
        auto& c = it->second;
        bool finished = (events & (EPOLLERR | EPOLLHUP)) != 0;
        if (!finished && !c.connected && (events & EPOLLOUT)) {
            c.connected = true;
            c.nextByte = now;
            loop.rewatch(id, c.socket.get(), reading);
        } else if (!finished && c.connected && (events & (EPOLLIN | EPOLLRDHUP))) {
            const ssize_t n = ::recv(c.socket.get(), drain_.data(), drain_.size(), MSG_DONTWAIT);
            if (n <= 0) {
                if (n == 0 || (errno != EAGAIN && errno != EINTR)) finished = true;
            } else {
                ++replies_;
                if (setup_.closeOnReply) finished = true;
            }
        }
        if (!finished && c.connected && setup_.byteEvery <= 0 && !sendOn(c.socket.get(), setup_.hello, c.sent, false))
            finished = true;
        if (!finished && c.connected && setup_.byteEvery > 0 && c.sent == 0) {
            finished = !sendOn(c.socket.get(), setup_.hello, c.sent, true);
            c.nextByte = now + setup_.byteEvery;
        }
        if (finished) end(loop, it, now);
    }

private:
    struct Connection {
        net::Fd socket;
        Seconds opened = 0;
        bool connected = false;
        std::size_t sent = 0;
        Seconds nextByte = 0;
    };
    using Open = std::map<std::uint64_t, Connection>;

    int free() const { return setup_.outstanding - static_cast<int>(open_.size() + cooling_.size()); }

    void end(FloodLoop& loop, Open::iterator it, Seconds now) {
        loop.forget(it->first, it->second.socket.get());
        resetAndClose(it->second.socket);
        open_.erase(it);
        if (setup_.comeBack > 0) cooling_.push_back(now + setup_.comeBack);
    }

    ChurningStranger::Setup setup_;
    std::atomic<std::uint64_t>& opened_;
    std::atomic<std::uint64_t>& replies_;
    Open open_;
    std::deque<Seconds> cooling_;  // places freed, each open again from then
    double tokens_ = 1;
    Seconds last_;
    Seconds retry_ = 0;
    Bytes drain_ = Bytes(4096);
};

ChurningStranger::ChurningStranger(Setup setup)
    : loop_(FloodLoop::shared()), client_(std::make_unique<Client>(std::move(setup), opened_, replies_)) {
    loop_->add(client_.get());
}

ChurningStranger::~ChurningStranger() {
    loop_->remove(client_.get());
    client_.reset();
}

class StallingHosts::Client final : public FloodLoop::Client {
public:
    Client(StallingHosts::Setup setup, std::atomic<std::uint64_t>& opened, std::atomic<std::size_t>& holding)
        : FloodLoop::Client(setup.space), setup_(std::move(setup)), opened_(opened), holding_(holding),
          hosts_(setup_.sources.size()), last_(uptimeNow()) {
        for (std::size_t i = 0; i < hosts_.size(); ++i) waiting_.push({0, i});
    }
    ~Client() override {
        for (auto& host : hosts_) resetAndClose(host.socket);
    }

    Seconds due(FloodLoop& loop, Seconds now) override {
        if (setup_.rate > 0) {
            tokens_ = std::min(tokens_ + (now - last_) * setup_.rate, std::max(1.0, setup_.rate / 100));
            last_ = now;
        }
        if (!waiting_.empty() && waiting_.top().first <= now && (setup_.rate <= 0 || tokens_ >= 1)) {
            FloodLoop::InSpace inside(loop, *this);
            while (inside.ok() && !waiting_.empty() && waiting_.top().first <= now && (setup_.rate <= 0 || tokens_ >= 1)) {
                const std::size_t i = waiting_.top().second;
                waiting_.pop();
                tokens_ -= 1;
                Host& host = hosts_[i];
                try {
                    host.socket = beginConnect(setup_.sources[i], setup_.target, setup_.port);
                } catch (const net::NetError&) {
                    waiting_.push({now + 0.01, i});  // out of ports or descriptors for a moment
                    continue;
                }
                host.connected = false;
                host.sent = 0;
                host.id = loop.watch(this, host.socket.get(), connecting);
                if (host.id == 0) {
                    host.socket.reset();
                    waiting_.push({now + 0.01, i});
                    continue;
                }
                ids_[host.id] = i;
                ++opened_;
            }
        }
        if (waiting_.empty()) return now + 0.1;
        if (setup_.rate > 0 && tokens_ < 1) return std::max(waiting_.top().first, now + (1 - tokens_) / setup_.rate);
        return waiting_.top().first;
    }

    void ready(FloodLoop& loop, std::uint64_t id, std::uint32_t events, Seconds now) override {
        const auto found = ids_.find(id);
        if (found == ids_.end()) return;
        const std::size_t i = found->second;
        Host& host = hosts_[i];
        bool finished = (events & (EPOLLERR | EPOLLHUP)) != 0;
        if (!finished && !host.connected && (events & EPOLLOUT)) {
            host.connected = true;
            loop.rewatch(id, host.socket.get(), reading);
        } else if (!finished && (events & (EPOLLIN | EPOLLRDHUP))) {
            const ssize_t n = ::recv(host.socket.get(), drain_.data(), drain_.size(), MSG_DONTWAIT);
            finished = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR) || (n > 0 && setup_.closeOnReply);
        }
        if (!finished && host.connected) finished = !sendOn(host.socket.get(), setup_.hello, host.sent, false);
        const bool holds = !finished && host.connected && host.sent == setup_.hello.size();
        if (holds != host.holding) {
            host.holding = holds;
            holds ? ++holding_ : --holding_;
        }
        if (finished) {
            loop.forget(id, host.socket.get());
            ids_.erase(found);
            resetAndClose(host.socket);
            waiting_.push({now + setup_.comeBack, i});
        }
    }

private:
    struct Host {
        net::Fd socket;
        std::uint64_t id = 0;
        bool connected = false;
        bool holding = false;
        std::size_t sent = 0;
    };
    using Due = std::pair<Seconds, std::size_t>;  // when a host connects (again), and which

    StallingHosts::Setup setup_;
    std::atomic<std::uint64_t>& opened_;
    std::atomic<std::size_t>& holding_;
    std::vector<Host> hosts_;
    std::unordered_map<std::uint64_t, std::size_t> ids_;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> waiting_;
    double tokens_ = 1;
    Seconds last_;
    Bytes drain_ = Bytes(4096);
};

StallingHosts::StallingHosts(Setup setup)
    : loop_(FloodLoop::shared()), client_(std::make_unique<Client>(std::move(setup), opened_, holding_)) {
    loop_->add(client_.get());
}

StallingHosts::~StallingHosts() {
    loop_->remove(client_.get());
    client_.reset();
}

std::vector<std::string> StallingHosts::loopbackSources(int count) {
    std::vector<std::string> sources;
    for (int i = 0; i < count; ++i) sources.push_back("127.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    return sources;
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

LaneAttempt phoneHelperAttempt(const std::string& source, const std::string& target, std::uint16_t port, ByteView secret,
                               std::uint8_t mode, ByteView firstPacket, Seconds answerDelay, Seconds deadline) {
    const Seconds began = uptimeNow();
    LaneAttempt attempt;
    auto done = [&] {
        attempt.took = uptimeNow() - began;
        return attempt;
    };
    auto lane = openPhoneLane(source, target, port, secret, mode, firstPacket, answerDelay, deadline);
    if (!lane) return done();
    Bytes frame(4);
    if (net::readExact(lane->socket, frame, deadline) != net::IoStatus::ok) return done();
    const auto length = loadBigEndian<std::uint32_t>(frame.data());
    if (length > (1u << 22)) return done();
    frame.resize(4 + length);
    if (net::readExact(lane->socket, MutableByteView(frame).subspan(4), deadline) != net::IoStatus::ok) return done();
    attempt.linked = lane->receiver.open(frame).has_value();
    return done();
}

LaneAttempt phoneControlAttempt(const std::string& source, const std::string& target, std::uint16_t port,
                                const DeviceIdentity& device, Seconds deadline, Seconds answerDelay) {
    const Seconds began = uptimeNow();
    LaneAttempt attempt;
    try {
        net::Fd socket = beginConnect(source, target, port);
        attempt.port = net::localPort(socket);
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
