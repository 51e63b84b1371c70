#include "support/Strangers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <stdexcept>

namespace tandril::test {

namespace {

net::Fd beginConnect(const sockaddr_in& address) {
    net::Fd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) throw std::runtime_error("stranger socket failed");
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS)
        throw std::runtime_error("stranger connect failed");
    return socket;
}

}  // namespace

Strangers::Strangers(std::uint16_t port, Crowd crowd, const std::string& ipv4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, ipv4.c_str(), &address.sin_addr) != 1) throw std::runtime_error("not an IPv4 address");
    for (int i = 0; i < crowd.silent; ++i) silent_.push_back(beginConnect(address));
    for (int i = 0; i < crowd.slow; ++i) slow_.push_back(beginConnect(address));
    hello_ = {'Q', 'V', 'S', '1', 1, crowd.mode};

    // A listener whose kernel queue is full leaves the rest waiting for SYN retries: those are
    // strangers too, only later ones.
    const Seconds until = uptimeNow() + 1.0;
    std::vector<pollfd> pending;
    for (auto* group : {&silent_, &slow_})
        for (const auto& socket : *group) pending.push_back(pollfd{socket.get(), POLLOUT, 0});
    while (!pending.empty()) {
        const int left = static_cast<int>(std::ceil((until - uptimeNow()) * 1000));
        if (left <= 0 || ::poll(pending.data(), pending.size(), left) <= 0) break;
        for (std::size_t i = pending.size(); i-- > 0;) {
            if (!pending[i].revents) continue;
            int error = 0;
            socklen_t length = sizeof error;
            // A stranger the server took and already pushed out with a reset did connect.
            if (::getsockopt(pending[i].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                (error == 0 || error == ECONNRESET))
                ++connected_;
            pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (!slow_.empty()) writer_ = std::thread([this, until = uptimeNow() + crowd.timeLimit] { drip(until); });
}

Strangers::~Strangers() {
    {
        std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (writer_.joinable()) writer_.join();
}

void Strangers::drip(Seconds until) {
    for (std::size_t sent = 0; uptimeNow() < until; ++sent) {
        for (const auto& socket : slow_) {
            const std::uint8_t byte = sent < hello_.size() ? hello_[sent] : 0;
            [[maybe_unused]] auto n = ::send(socket.get(), &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        std::unique_lock lock(mutex_);
        // Pacing, not synchronisation: one byte a second is what these strangers are.
        if (stop_.wait_for(lock, std::chrono::seconds(1), [this] { return stopping_; })) return;
    }
}

}  // namespace tandril::test
