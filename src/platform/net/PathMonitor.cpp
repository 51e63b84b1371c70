#include "platform/net/PathMonitor.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "platform/net/Socket.h"

namespace tandril::net {
namespace {

// Changes arrive in bursts (a link, its addresses, its routes); wait this long for the burst to
// end before reading the path again.
constexpr int coalesceMilliseconds = 50;
// IFF_LOWER_UP (carrier) lives in <linux/if.h>, which clashes with <net/if.h>.
constexpr unsigned lowerUp = 1u << 16;

Fd openNetlink(unsigned groups) {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) throw NetError(errno, "netlink socket");
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = groups;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw NetError(errno, "netlink bind");
    return fd;
}

// Sends one dump request and hands every answer message to `each`.
template <class Each>
void dump(int fd, std::uint16_t type, std::uint8_t family, std::uint32_t sequence, Each&& each) {
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtgenmsg));
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.body.rtgen_family = family;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (::sendto(fd, &request, request.header.nlmsg_len, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        throw NetError(errno, "netlink request");
    }
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw NetError(errno, "netlink dump");
        auto remaining = static_cast<unsigned>(got);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, remaining);
             message = NLMSG_NEXT(message, remaining)) {
            if (message->nlmsg_seq != sequence) continue;
            if (message->nlmsg_type == NLMSG_DONE) return;
            if (message->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
                if (message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr)) && error->error != 0) {
                    throw NetError(-error->error, "netlink dump");
                }
                return;
            }
            each(message);
        }
    }
}

template <class Each>
void forEachAttribute(rtattr* attribute, int length, Each&& each) {
    for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) each(attribute);
}

std::string addressText(int family, const void* bytes) {
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, bytes, text, sizeof text)) return {};
    return text;
}

PathState readPath(int fd) {
    static std::atomic<std::uint32_t> sequence{1};
    struct Link {
        std::string name;
        bool usable = false;
        bool addressed = false;
    };
    std::map<int, Link> links;
    dump(fd, RTM_GETLINK, AF_UNSPEC, sequence++, [&](nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWLINK) return;
        auto* info = static_cast<ifinfomsg*>(NLMSG_DATA(message));
        Link link;
        const unsigned flags = info->ifi_flags;
        link.usable = (flags & IFF_UP) && (flags & (lowerUp | IFF_RUNNING)) && !(flags & IFF_LOOPBACK);
        forEachAttribute(IFLA_RTA(info), static_cast<int>(IFLA_PAYLOAD(message)), [&](rtattr* attribute) {
            if (attribute->rta_type == IFLA_IFNAME) link.name = static_cast<const char*>(RTA_DATA(attribute));
        });
        links[info->ifi_index] = std::move(link);
    });
    dump(fd, RTM_GETADDR, AF_UNSPEC, sequence++, [&](nlmsghdr* message) {
        if (message->nlmsg_type != RTM_NEWADDR) return;
        auto* info = static_cast<ifaddrmsg*>(NLMSG_DATA(message));
        const bool counts = info->ifa_family == AF_INET ||
                            (info->ifa_family == AF_INET6 && info->ifa_scope == RT_SCOPE_UNIVERSE);
        if (!counts) return;
        const auto link = links.find(static_cast<int>(info->ifa_index));
        if (link != links.end()) link->second.addressed = true;
    });
    PathState state;
    for (const auto& [index, link] : links) {
        if (link.usable && link.addressed) state.interfaces.push_back(link.name);
    }
    for (const std::uint8_t family : {std::uint8_t(AF_INET), std::uint8_t(AF_INET6)}) {
        dump(fd, RTM_GETROUTE, family, sequence++, [&](nlmsghdr* message) {
            if (message->nlmsg_type != RTM_NEWROUTE) return;
            auto* route = static_cast<rtmsg*>(NLMSG_DATA(message));
            if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST) return;
            std::uint32_t table = route->rtm_table;
            std::string gateway;
            int outgoing = 0;
            forEachAttribute(RTM_RTA(route), static_cast<int>(RTM_PAYLOAD(message)), [&](rtattr* attribute) {
                if (attribute->rta_type == RTA_TABLE) std::memcpy(&table, RTA_DATA(attribute), sizeof table);
                if (attribute->rta_type == RTA_GATEWAY) gateway = addressText(route->rtm_family, RTA_DATA(attribute));
                if (attribute->rta_type == RTA_OIF) std::memcpy(&outgoing, RTA_DATA(attribute), sizeof outgoing);
            });
            if (table != RT_TABLE_MAIN || gateway.empty()) return;
            const auto link = links.find(outgoing);
            state.gateways.push_back(gateway + "%" + (link != links.end() ? link->second.name : std::to_string(outgoing)));
        });
    }
    state.satisfied = !state.interfaces.empty();
    return state;
}

void drain(int fd) {
    alignas(nlmsghdr) char buffer[16384];
    while (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0 || errno == EINTR || errno == ENOBUFS) {
    }
}

}  // namespace

PathState currentPath() {
    const auto fd = openNetlink(0);
    return readPath(fd.get());
}

struct PathMonitor::Impl {
    Fd events;
    Fd queries;
    WakePipe wake;
    std::atomic<bool> alive{true};
    std::thread thread;

    void run(Queue& queue, const std::shared_ptr<Handler>& handler, const std::shared_ptr<Impl>& self) {
        std::optional<PathState> last;
        auto deliver = [&] {
            PathState state;
            try {
                state = readPath(queries.get());
            } catch (const NetError&) {
                return;
            }
            if (last && *last == state) return;
            last = state;
            std::weak_ptr<Impl> weak = self;
            queue.async([weak, handler, state] {
                const auto impl = weak.lock();
                if (impl && impl->alive.load()) (*handler)(state);
            });
        };
        deliver();
        while (alive.load()) {
            pollfd polled[2] = {{events.get(), POLLIN, 0}, {wake.readFd(), POLLIN, 0}};
            const int ready = ::poll(polled, 2, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || (polled[1].revents & POLLIN) || !alive.load()) break;
            if (!(polled[0].revents & (POLLIN | POLLERR))) continue;
            drain(events.get());
            // Let the rest of the burst arrive, then read the path once.
            pollfd settle{events.get(), POLLIN, 0};
            while (alive.load() && ::poll(&settle, 1, coalesceMilliseconds) > 0) drain(events.get());
            if (alive.load()) deliver();
        }
    }
};

PathMonitor::PathMonitor() = default;

PathMonitor::~PathMonitor() { cancel(); }

void PathMonitor::start(Queue& queue, Handler handler) {
    if (impl_) return;
    auto impl = std::make_shared<Impl>();
    impl->events = openNetlink(RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE);
    impl->queries = openNetlink(0);
    auto shared = std::make_shared<Handler>(std::move(handler));
    std::weak_ptr<Impl> weak = impl;
    Impl* raw = impl.get();
    impl->thread = std::thread([raw, &queue, shared, weak] {
        if (auto self = weak.lock()) raw->run(queue, shared, self);
    });
    impl_ = std::move(impl);
}

void PathMonitor::cancel() {
    if (!impl_) return;
    impl_->alive.store(false);
    impl_->wake.wake();
    if (impl_->thread.joinable()) impl_->thread.join();
    impl_.reset();
}

}  // namespace tandril::net
