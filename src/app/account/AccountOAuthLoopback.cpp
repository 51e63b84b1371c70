#include "app/account/AccountOAuthLoopback.h"

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <vector>

#include "app/account/AccountPolicy.h"
#include "platform/common/Utf8.h"
#include "platform/net/TcpPeerOwner.h"

namespace tandril {
namespace {

std::string reply() {
    const std::string text = AccountOAuthLoopback::body;
    return "HTTP/1.1 200 OK\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "Cache-Control: no-store\r\n"
           "Connection: close\r\n"
           "Content-Length: " +
           std::to_string(text.size()) + "\r\n\r\n" + text;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const auto at = text.find("\r\n", start);
        if (at == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, at - start));
        start = at + 2;
    }
}

bool startsWithHost(const std::string& line) {
    if (line.size() < 5) return false;
    static constexpr char host[] = "host:";
    for (std::size_t i = 0; i < 5; ++i) {
        if (std::tolower(static_cast<unsigned char>(line[i])) != host[i]) return false;
    }
    return true;
}

std::string trimSpacesAndTabs(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

}  // namespace

AccountOAuthLoopback::AccountOAuthLoopback(std::string state, double timeout, Clock& clock)
    : state_(std::move(state)), timeout_(timeout), clock_(clock) {
    if (!std::isfinite(timeout) || timeout <= 0 || timeout > maximumTimeout) throw AccountError::malformed();
    listener_ = net::listenTcp(net::BindAddress::loopback, 0, 8);
    port_ = net::localPort(listener_);
}

AccountOAuthLoopback::~AccountOAuthLoopback() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

std::string AccountOAuthLoopback::start() {
    std::unique_lock lock(mutex_);
    if (outcome_) return waitOutcome(lock);
    if (!started_) {
        started_ = true;
        deadline_ = clock_.now() + timeout_;
        if (port_ == 0) {
            finish(AccountError::transport());
            return waitOutcome(lock);
        }
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), "oauth.loopback");
            serve();
        });
    }
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string AccountOAuthLoopback::code() {
    std::unique_lock lock(mutex_);
    return waitOutcome(lock);
}

std::string AccountOAuthLoopback::waitOutcome(std::unique_lock<std::mutex>& lock) {
    ended_.wait(lock, [&] { return outcome_.has_value(); });
    if (const auto* error = std::get_if<AccountError>(&*outcome_)) throw *error;
    return std::get<std::string>(*outcome_);
}

void AccountOAuthLoopback::cancel() {
    std::lock_guard lock(mutex_);
    finish(AccountError::cancelled());
}

void AccountOAuthLoopback::finish(Outcome outcome) {
    if (outcome_) return;  // the first result wins
    outcome_ = std::move(outcome);
    ended_.notify_all();
    wake_.wake();
}

bool AccountOAuthLoopback::readFrom(Connection& connection) {
    char buffer[maximumRequest];
    const std::size_t room = maximumRequest - connection.received.size();
    const ssize_t n = ::recv(connection.socket.get(), buffer, std::max<std::size_t>(room, 1), 0);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    const bool peerClosed = n == 0;
    connection.received.append(buffer, static_cast<std::size_t>(n));
    if (connection.received.size() > maximumRequest) return false;

    const std::string& text = connection.received;
    if (!validUtf8(text) || text.find("\r\n\r\n") == std::string::npos) {
        return !peerClosed && text.size() < maximumRequest;
    }

    const auto lines = splitLines(text);
    std::vector<std::string> pieces;
    {
        std::size_t at = 0;
        const std::string& first = lines.front();
        while (at < first.size()) {
            const auto space = first.find(' ', at);
            const auto end = space == std::string::npos ? first.size() : space;
            if (end > at) pieces.push_back(first.substr(at, end - at));
            at = end + 1;
        }
    }
    if (pieces.size() != 3 || pieces[0] != "GET" || pieces[2] != "HTTP/1.1") return false;
    const auto hostLines = std::count_if(lines.begin(), lines.end(), startsWithHost);
    if (hostLines != 1) return false;
    const auto host = std::find_if(lines.begin(), lines.end(), startsWithHost);
    if (trimSpacesAndTabs(host->substr(5)) != "127.0.0.1:" + std::to_string(port_)) return false;
    if (pieces[1].rfind(std::string(path) + "?", 0) != 0) return false;

    Outcome result = AccountError::malformed();
    try {
        result = AccountPolicy::callbackCode(pieces[1], state_);
    } catch (const AccountError& error) {
        result = error;
    }
    // The same page whatever the result; the outcome reaches the sign-in only through code().
    const std::string page = reply();
    (void)net::writeAll(connection.socket.get(), asBytes(page), clock_.now() + connectionTimeout, clock_);
    // Only a callback that carries this attempt's state speaks for it: one without (a stale tab, a
    // page that guessed the port) is answered and dropped, and the listener waits on for the right
    // one until the attempt's own deadline.
    if (const auto* error = std::get_if<AccountError>(&result); error && error->kind() == AccountError::Kind::unauthorized)
        return false;
    std::lock_guard lock(mutex_);
    finish(std::move(result));
    return false;
}

void AccountOAuthLoopback::serve() {
    std::map<std::uint64_t, Connection> connections;
    std::uint64_t nextId = 0;
    for (;;) {
        Seconds deadline;
        {
            std::lock_guard lock(mutex_);
            if (outcome_) break;
            const Seconds now = clock_.now();
            if (now >= deadline_) {
                finish(AccountError::timeout());
                break;
            }
            deadline = deadline_;
            for (auto it = connections.begin(); it != connections.end();) {
                if (it->second.deadline <= now) {
                    it = connections.erase(it);
                } else {
                    deadline = std::min(deadline, it->second.deadline);
                    ++it;
                }
            }
            deadline -= now;
        }
        // A manual clock moves without waking us: look again often.
        double waitSeconds = clock_.isManual() ? std::min(deadline, 0.02) : deadline;
        const int waitMillis = static_cast<int>(std::ceil(std::max(0.0, waitSeconds) * 1000));

        std::vector<pollfd> fds;
        fds.push_back({wake_.readFd(), POLLIN, 0});
        fds.push_back({listener_.get(), POLLIN, 0});
        std::vector<std::uint64_t> ids;
        for (const auto& [id, connection] : connections) {
            fds.push_back({connection.socket.get(), POLLIN, 0});
            ids.push_back(id);
        }
        const int ready = ::poll(fds.data(), fds.size(), waitMillis);
        if (ready < 0) {
            if (errno == EINTR) continue;
            std::lock_guard lock(mutex_);
            finish(AccountError::transport());
            break;
        }
        if (fds[0].revents) wake_.drain();
        if (fds[1].revents & (POLLERR | POLLNVAL)) {
            std::lock_guard lock(mutex_);
            finish(AccountError::transport());
            break;
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                Fd socket(fd);
                bool ended;
                {
                    std::lock_guard lock(mutex_);
                    ended = outcome_.has_value();
                }
                if (ended || connections.size() >= maximumConnections) continue;  // closed at once
                // Every user of the computer reaches a loopback port: only this user's browser may
                // hand over a sign-in or spend one of the few connections. A peer whose owner the
                // kernel cannot tell (one that sent its request and closed at once) is not known to
                // be this user's and is turned away with the rest.
                if (!net::tcpPeerIsThisUser(socket)) continue;
                connections.emplace(nextId++, Connection{std::move(socket), {}, clock_.now() + connectionTimeout});
            }
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (!fds[i + 2].revents) continue;
            auto found = connections.find(ids[i]);
            if (found == connections.end()) continue;
            if (!readFrom(found->second)) connections.erase(found);
        }
    }
    // Ending the attempt closes the listener's connections with it.
    connections.clear();
    std::lock_guard lock(mutex_);
    listener_.reset();
}

}  // namespace tandril
