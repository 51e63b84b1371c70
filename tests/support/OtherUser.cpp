#include "support/OtherUser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace tandril::test {

namespace {

void tell(int fd, char what) {
    while (::write(fd, &what, 1) < 0 && errno == EINTR) {
    }
}

// The child's whole life: only plain system calls, as after a fork of a threaded program.
[[noreturn]] void stranger(const sockaddr_in& address, const sockaddr_in* from, OtherUser::Options options, int reports,
                           int lifetime, pid_t parent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(1);
    const gid_t gid = options.uid;
    if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(options.uid) != 0 || ::geteuid() != options.uid) {
        tell(reports, 'f');
        ::_exit(1);
    }
    bool again = true;
    while (again) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) ::_exit(1);
        if (from && ::bind(fd, reinterpret_cast<const sockaddr*>(from), sizeof *from) != 0) ::_exit(1);
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            pollfd wait{lifetime, POLLIN, 0};
            if (::poll(&wait, 1, 1) > 0) ::_exit(0);  // the owner is gone
            continue;
        }
        tell(reports, 'c');
        for (std::size_t done = 0; done < options.say.size();) {
            const ssize_t n = ::send(fd, options.say.data() + done, options.say.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        while (options.say.empty()) {  // a silent one holds on until the server closes
            pollfd watch[2] = {{fd, POLLIN, 0}, {lifetime, POLLIN, 0}};
            if (::poll(watch, 2, -1) < 0) continue;
            if (watch[1].revents) ::_exit(0);
            if (!watch[0].revents) continue;
            char byte;
            const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (n > 0) continue;  // whatever the server says, the stranger stays silent
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            break;
        }
        ::close(fd);
        tell(reports, 'e');
        again = options.reconnect;
    }
    pollfd wait{lifetime, POLLIN, 0};
    while (::poll(&wait, 1, -1) < 0) {
    }
    ::_exit(0);
}

}  // namespace

OtherUser::OtherUser(std::uint16_t port, Options options) {
    int reports[2], lifetime[2];
    if (::pipe2(reports, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (::pipe2(lifetime, O_CLOEXEC) != 0) {
        ::close(reports[0]);
        ::close(reports[1]);
        throw std::runtime_error("pipe");
    }
    // Addresses are read before the fork: the child makes only plain system calls.
    sockaddr_in address{}, from{};
    address.sin_family = from.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, options.target, &address.sin_addr) != 1 ||
        (options.source && ::inet_pton(AF_INET, options.source, &from.sin_addr) != 1)) {
        ::close(reports[0]);
        ::close(reports[1]);
        ::close(lifetime[0]);
        ::close(lifetime[1]);
        throw std::runtime_error("bad address");
    }
    const pid_t parent = ::getpid();
    child_ = ::fork();
    if (child_ == 0) {
        ::close(reports[0]);
        ::close(lifetime[1]);
        stranger(address, options.source ? &from : nullptr, options, reports[1], lifetime[0], parent);
    }
    ::close(reports[1]);
    ::close(lifetime[0]);
    reports_ = Fd(reports[0]);
    lifetime_ = Fd(lifetime[1]);
    if (child_ < 0) throw std::runtime_error("fork");
}

OtherUser::~OtherUser() {
    lifetime_.reset();
    if (child_ <= 0) return;
    // The child leaves as soon as it sees the lifetime pipe close; a kill covers a stuck one.
    pollfd gone{reports_.get(), POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        int status = 0;
        if (::waitpid(child_, &status, WNOHANG) == child_) return;
        if (std::chrono::steady_clock::now() >= until) break;
        char sink[64];
        if (::poll(&gone, 1, 10) > 0 && ::read(reports_.get(), sink, sizeof sink) <= 0) gone.fd = -1;
    }
    ::kill(child_, SIGKILL);
    while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
    }
}

void OtherUser::collect(int timeoutMs) {
    pollfd entry{reports_.get(), POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) <= 0) return;
    char bytes[256];
    const ssize_t n = ::read(reports_.get(), bytes, sizeof bytes);
    for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == 'c') ++connected_;
        if (bytes[i] == 'e') ++closed_;
        if (bytes[i] == 'f') failed_ = true;
    }
    if (n == 0) failed_ = true;  // the child is gone
}

int OtherUser::connected() {
    collect(0);
    return connected_;
}

int OtherUser::closed() {
    collect(0);
    return closed_;
}

bool OtherUser::awaitConnected(int count, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (connected_ < count && !failed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        collect(static_cast<int>(left.count()));
    }
    return connected_ >= count;
}

bool OtherUser::awaitClosed(int count, double seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (closed_ < count && !failed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        collect(static_cast<int>(left.count()));
    }
    return closed_ >= count;
}

}  // namespace tandril::test
