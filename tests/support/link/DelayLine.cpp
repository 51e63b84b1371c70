#include "support/link/DelayLine.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "support/link/LaneFlood.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/ProcessCpu.h"

namespace tandril::test {

namespace {

constexpr std::size_t packetBytes = 2048;  // more than the devices' MTU of 1,500
constexpr std::size_t queued = 8192;      // packets held each way (a router's queue)

// What the parent reads while the line runs: shared memory the child counts into.
struct Shared {
    std::atomic<std::uint64_t> carried{0};
    std::atomic<std::uint64_t> dropped{0};
};

struct Slot {
    double due;
    std::uint32_t length;
    unsigned char bytes[packetBytes];
};

// One direction: a ring of held packets, each written out once due, in the order they came.
struct Queue {
    Slot* slots = nullptr;
    std::size_t head = 0;  // the oldest
    std::size_t size = 0;
    double lastDue = 0;
    Slot& front() { return slots[head]; }
    Slot* back() { return size < queued ? &slots[(head + size) % queued] : nullptr; }
    void pop() {
        head = (head + 1) % queued;
        --size;
    }
};

double monotonic() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A TUN device `name` in the calling thread's namespace, without packet information; -1 on failure.
int openTun(const char* name) {
    const int fd = ::open("/dev/net/tun", O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name);
    if (::ioctl(fd, TUNSETIFF, &request) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Gives `name` the address 10.78.0.1/16 and brings it up, in the calling thread's namespace.
bool configureNear(const char* name) {
    const int control = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (control < 0) return false;
    ifreq request{};
    std::snprintf(request.ifr_name, IFNAMSIZ, "%s", name);
    auto set = [&](unsigned long what, const char* address) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in.sin_addr);
        std::memcpy(&request.ifr_addr, &in, sizeof in);
        return ::ioctl(control, what, &request) == 0;
    };
    bool ok = set(SIOCSIFADDR, DelayLine::nearAddress) && set(SIOCSIFNETMASK, "255.255.0.0");
    ok = ok && ::ioctl(control, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    ok = ok && ::ioctl(control, SIOCSIFFLAGS, &request) == 0;
    ::close(control);
    return ok;
}

// The child's loop: no allocation, only system calls on what was prepared before the fork.
[[noreturn]] void carry(int nearTun, int farTun, Queue* queues, Shared* shared, DelayLine::Setup setup) {
    const int tuns[2] = {nearTun, farTun};
    std::uint64_t random = 0x9e3779b97f4a7c15ull ^ static_cast<std::uint64_t>(::getpid());
    auto jitter = [&] {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        const double unit = static_cast<double>(random >> 11) / static_cast<double>(1ull << 53);  // [0, 1)
        return (unit * 2 - 1) * setup.jitter / 2;
    };
    for (;;) {
        double now = monotonic();
        double wake = -1;
        for (int d = 0; d < 2; ++d) {
            Queue& queue = queues[d];
            while (queue.size && queue.front().due <= now) {
                // Out on the other side; a device that cannot take it now loses it, as a link would.
                [[maybe_unused]] const ssize_t wrote = ::write(tuns[1 - d], queue.front().bytes, queue.front().length);
                shared->carried.fetch_add(1, std::memory_order_relaxed);
                queue.pop();
            }
            if (queue.size) wake = wake < 0 ? queue.front().due : std::min(wake, queue.front().due);
        }
        pollfd polled[2] = {{nearTun, POLLIN, 0}, {farTun, POLLIN, 0}};
        timespec timeout{};
        if (wake >= 0) {
            const double left = std::max(0.0, wake - now);
            timeout.tv_sec = static_cast<time_t>(left);
            timeout.tv_nsec = static_cast<long>((left - static_cast<double>(timeout.tv_sec)) * 1e9);
        }
        if (::ppoll(polled, 2, wake >= 0 ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) ::_exit(1);
        now = monotonic();
        for (int d = 0; d < 2; ++d) {
            if (!(polled[d].revents & POLLIN)) continue;
            Queue& queue = queues[d];
            for (int n = 0; n < 256; ++n) {
                Slot* slot = queue.back();
                unsigned char spill[packetBytes];
                unsigned char* into = slot ? slot->bytes : spill;
                const ssize_t got = ::read(tuns[d], into, packetBytes);
                if (got <= 0) break;
                if (!slot) {
                    shared->dropped.fetch_add(1, std::memory_order_relaxed);
                    continue;
                }
                slot->length = static_cast<std::uint32_t>(got);
                // Half the round trip each way, never before the packet ahead of it.
                slot->due = std::max(now + setup.roundTrip / 2 + jitter(), queue.lastDue);
                queue.lastDue = slot->due;
                ++queue.size;
            }
        }
    }
}

}  // namespace

struct DelayLine::Far {
    support::NetworkNamespace space;
};

struct DelayLine::Counts : Shared {};

std::optional<std::string> DelayLine::unavailableReason() {
    if (auto why = support::NetworkNamespace::unavailableReason()) return why;
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) return std::string("/dev/net/tun is not available");
    return std::nullopt;
}

DelayLine::DelayLine(int near, Setup setup) : far_(std::make_unique<Far>()) { begin(near, setup); }

void DelayLine::begin(int near, Setup setup) {
    int nearTun = -1, farTun = -1;
    auto fail = [&](const std::string& why) {
        failure_ = why + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        if (nearTun >= 0) ::close(nearTun);
        if (farTun >= 0) ::close(farTun);
    };
    farFd_ = net::Fd(::open(("/run/netns/" + far_->space.name()).c_str(), O_RDONLY | O_CLOEXEC));
    if (!farFd_) return fail("the far namespace could not be opened");
    {
        InNetworkNamespace inside(near);
        if (!inside.ok()) return fail("setns into the near namespace");
        nearTun = openTun("tl");
        if (nearTun < 0) return fail("the near TUN device could not be made");
        if (!configureNear("tl")) return fail("the near TUN device could not be configured");
    }
    {
        InNetworkNamespace inside(farFd_.get());
        if (inside.ok()) farTun = openTun("tl");
    }
    if (farTun < 0) return fail("the far TUN device could not be made");
    // One `ip -batch` for however many addresses, counted out by the shell as host() does.
    const std::string addresses = std::string("{ echo 'addr add ") + phoneAddress + "/16 dev tl'; i=0; while [ $i -lt " +
                                  std::to_string(setup.hosts) +
                                  " ]; do echo \"addr add 10.78.$((1 + i / 240)).$((10 + i % 240))/16 dev tl\"; i=$((i + 1)); done; }";
    if (far_->space.run(addresses + " | ip -batch - && ip link set tl up") != 0)
        return fail("the far side's addresses could not be added");

    void* shared = ::mmap(nullptr, sizeof(Counts), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED) return fail("mmap");
    counts_ = new (shared) Counts();
    void* ring = ::mmap(nullptr, 2 * queued * sizeof(Slot), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (ring == MAP_FAILED) return fail("mmap");
    Queue queues[2];
    queues[0].slots = static_cast<Slot*>(ring);
    queues[1].slots = static_cast<Slot*>(ring) + queued;
    const pid_t parent = ::getpid();
    child_ = ::fork();
    if (child_ == 0) {
        // Ends with the test or benchmark however that ends.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
        carry(nearTun, farTun, queues, counts_, setup);
    }
    ::munmap(ring, 2 * queued * sizeof(Slot));
    if (child_ < 0) return fail("fork");
    ::close(nearTun);
    ::close(farTun);
    ok_ = true;
}

DelayLine::~DelayLine() {
    if (child_ > 0) {
        ::kill(child_, SIGKILL);
        ::waitpid(child_, nullptr, 0);
    }
    if (counts_) ::munmap(counts_, sizeof(Counts));
}

std::uint64_t DelayLine::carried() const { return counts_ ? counts_->carried.load() : 0; }
std::uint64_t DelayLine::dropped() const { return counts_ ? counts_->dropped.load() : 0; }

double DelayLine::cpuSeconds() const { return child_ > 0 ? processCpuSeconds(child_) : 0; }

}  // namespace tandril::test
