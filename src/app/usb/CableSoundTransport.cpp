#include "app/usb/CableSoundTransport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "platform/common/Utf8.h"
#include "platform/crypto/Crypto.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"

namespace tandril {

namespace {

constexpr double noDeadline = std::numeric_limits<double>::max();

// Reads or writes all of `bytes` before `until`, in poll slices of at most 101 ms so that the
// cancel check is seen promptly. False on a closed peer, an error, the deadline or a cancel.
template <typename Step>
bool transfer(int fd, std::size_t length, double until, const std::function<bool()>& cancelled, short events,
              Step step) {
    std::size_t done = 0;
    while (done < length) {
        if (cancelled()) return false;
        const double now = uptimeNow();
        if (now >= until) return false;
        const double left = until - now;
        const int slice = left >= 0.1 ? 101 : static_cast<int>(std::ceil(left * 1000)) + 1;
        pollfd entry{fd, events, 0};
        const int ready = ::poll(&entry, 1, slice);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0) continue;
        const ssize_t got = step(done);
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        if (got == 0) return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

bool readAll(int fd, MutableByteView out, double until, const std::function<bool()>& cancelled) {
    return transfer(fd, out.size(), until, cancelled, POLLIN,
                    [&](std::size_t done) { return ::recv(fd, out.data() + done, out.size() - done, MSG_DONTWAIT); });
}

bool writeAll(int fd, ByteView bytes, double until, const std::function<bool()>& cancelled) {
    return transfer(fd, bytes.size(), until, cancelled, POLLOUT, [&](std::size_t done) {
        return ::send(fd, bytes.data() + done, bytes.size() - done, MSG_DONTWAIT | MSG_NOSIGNAL);
    });
}

void shutAndClose(int fd) {
    if (fd < 0) return;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

int connectReceiver(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // Linux has no per-socket SIGPIPE switch: every send passes MSG_NOSIGNAL instead.
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::shared_ptr<CableSoundTransport> CableSoundTransport::create(std::shared_ptr<CableSoundLaneSource> lane, Queue* main) {
    return std::make_shared<CableSoundTransport>(std::move(lane), main ? *main : MainQueue::shared());
}

CableSoundTransport::CableSoundTransport(std::shared_ptr<CableSoundLaneSource> lane, Queue& main)
    : lane_(std::move(lane)), main_(main) {}

CableSoundTransport::~CableSoundTransport() {
    stop();
    if (thread_.joinable()) thread_.join();
}

std::optional<CableSoundTransport::Answer> CableSoundTransport::answer(std::uint8_t state, ByteView words) {
    if (words.size() > 240) return std::nullopt;
    std::string text = asString(words);
    if (!validUtf8(text)) return std::nullopt;
    switch (state) {
    case 1:
        if (!text.empty()) return std::nullopt;
        return Ready{};
    case 2: return Waiting{std::move(text)};
    case 3: return Ended{std::move(text)};
    case 4: return Off{std::move(text)};
    default: return std::nullopt;
    }
}

void CableSoundTransport::start(int port, ByteView secret) {
    {
        std::lock_guard guard(lock_);
        if (started_ || cancelled_) return;
        if (port < 1024 || port > 65535 || secret.size() != 32) return;
        started_ = true;
    }
    Bytes bootstrap;
    bootstrap.reserve(40);
    bootstrap.insert(bootstrap.end(), magic.begin(), magic.end());
    bootstrap.insert(bootstrap.end(), secret.begin(), secret.end());
    // The thread holds only a weak reference for its reports; the object joins it when it goes.
    thread_ = std::thread([this, port, bootstrap = std::move(bootstrap)]() mutable {
        ::pthread_setname_np(::pthread_self(), std::string("Tandril sound lane").substr(0, 15).c_str());
        run(port, bootstrap);
        crypto::wipe(bootstrap);
    });
}

void CableSoundTransport::stop() {
    int lane, helper;
    {
        std::lock_guard guard(lock_);
        cancelled_ = true;
        lane = laneFD_;
        helper = helperFD_;
    }
    if (lane >= 0) ::shutdown(lane, SHUT_RDWR);
    if (helper >= 0) ::shutdown(helper, SHUT_RDWR);
}

bool CableSoundTransport::isCancelled() {
    std::lock_guard guard(lock_);
    return cancelled_;
}

void CableSoundTransport::closeLane() {
    int fd;
    {
        std::lock_guard guard(lock_);
        fd = std::exchange(laneFD_, -1);
    }
    shutAndClose(fd);
}

void CableSoundTransport::run(int port, Bytes bootstrap) {
    const int taken = lane_->take(uptimeNow() + laneWait);
    if (taken < 0) {
        finish(CompanionEnd::Reason::cable);
        return;
    }
    bool cancelled;
    {
        std::lock_guard guard(lock_);
        laneFD_ = taken;
        cancelled = cancelled_;
    }
    if (cancelled) {
        closeLane();
        return;
    }
    const int lane = taken;
    const std::function<bool()> check = [this] { return isCancelled(); };
    if (!writeAll(lane, bootstrap, uptimeNow() + 3.0, check)) {
        finish(CompanionEnd::Reason::cable);
        closeLane();
        return;
    }
    while (true) {
        std::uint8_t header[10];
        if (!readAll(lane, header, noDeadline, check)) {
            finish(CompanionEnd::Reason::cable);
            break;
        }
        if (std::memcmp(header, statusMagic.data(), 8) != 0) {
            finish(CompanionEnd::Reason::androidTooOld);
            break;
        }
        Bytes words(header[9]);
        if (!words.empty() && !readAll(lane, words, uptimeNow() + 2.0, check)) {
            finish(CompanionEnd::Reason::cable);
            break;
        }
        auto decoded = answer(header[8], words);
        if (!decoded) {
            finish(CompanionEnd::Reason::androidTooOld);
            break;
        }
        if (auto* waiting = std::get_if<Waiting>(&*decoded)) {
            report(waiting->words);
            continue;
        }
        if (auto* off = std::get_if<Off>(&*decoded)) {
            report(off->words);
            continue;
        }
        if (auto* ended = std::get_if<Ended>(&*decoded)) {
            finish(CompanionEnd::Reason::androidError, ended->words);
            break;
        }
        report(std::nullopt);
        const int receiver = connectReceiver(port);
        if (receiver < 0) {
            finish(CompanionEnd::Reason::helperExited);
            break;
        }
        {
            std::lock_guard guard(lock_);
            helperFD_ = receiver;
            cancelled = cancelled_;
        }
        if (!cancelled) relay(lane, receiver);
        int helper;
        {
            std::lock_guard guard(lock_);
            helper = std::exchange(helperFD_, -1);
        }
        shutAndClose(helper);
        break;
    }
    closeLane();
}

void CableSoundTransport::relay(int lane, int receiver) {
    std::uint8_t buffer[16384];
    bool open[2] = {true, true};
    const int from[2] = {lane, receiver};
    const int to[2] = {receiver, lane};
    while (open[0] || open[1]) {
        pollfd entries[2] = {{open[0] ? lane : -1, POLLIN, 0}, {open[1] ? receiver : -1, POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int direction = 0; direction < 2; ++direction) {
            if (!open[direction] || entries[direction].revents == 0) continue;
            const ssize_t got = ::recv(from[direction], buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got > 0) {
                std::size_t sent = 0;
                while (sent < static_cast<std::size_t>(got)) {
                    const ssize_t n = ::send(to[direction], buffer + sent, static_cast<std::size_t>(got) - sent, MSG_NOSIGNAL);
                    if (n < 0 && errno == EINTR) continue;
                    if (n <= 0) return;
                    sent += static_cast<std::size_t>(n);
                }
                continue;
            }
            open[direction] = false;
            ::shutdown(to[direction], SHUT_WR);
            if (!open[1 - direction]) return;
        }
    }
}

void CableSoundTransport::report(std::optional<std::string> words) {
    std::weak_ptr<CableSoundTransport> weak = weak_from_this();
    main_.async([weak, words = std::move(words)] {
        auto self = weak.lock();
        if (!self || self->isCancelled()) return;
        if (self->onWaiting) self->onWaiting(words);
    });
}

void CableSoundTransport::finish(CompanionEnd::Reason reason, std::optional<std::string> words) {
    std::weak_ptr<CableSoundTransport> weak = weak_from_this();
    main_.async([weak, reason, words = std::move(words)] {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->lock_);
            if (self->cancelled_ || self->delivered_) return;
            self->delivered_ = true;
        }
        if (reason == CompanionEnd::Reason::androidError) self->refusal = words;
        if (self->onEnded) self->onEnded(reason, words);
    });
}

}  // namespace tandril
