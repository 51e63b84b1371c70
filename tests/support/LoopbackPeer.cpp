#include "support/LoopbackPeer.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace tandril::test {

struct LoopbackPeer::Impl {
    Seconds timeLimit = 5;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    std::uint16_t port = 0;
    net::Fd listener;

    mutable std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    bool connected = false;
    bool finished = false;
    std::string failure;
    // The body's socket as it was handed over; the inode tells whether the number still names it
    // when a hung body must be unblocked.
    int bodyFd = -1;
    ino_t bodyInode = 0;
    std::thread thread;

    void fail(const std::string& why) {
        std::lock_guard lock(mutex);
        if (failure.empty()) failure = why;
    }

    void runBody(net::Fd socket, const Body& body) {
        {
            std::lock_guard lock(mutex);
            connected = true;
            struct stat info {};
            if (::fstat(socket.get(), &info) == 0) {
                bodyFd = socket.get();
                bodyInode = info.st_ino;
            }
        }
        try {
            body(socket);
        } catch (const std::exception& error) {
            fail(std::string("peer threw: ") + error.what());
        } catch (...) {
            fail("peer threw a non-standard exception");
        }
        std::lock_guard lock(mutex);
        bodyFd = -1;  // the socket closes after this
    }

    void markDone() {
        std::lock_guard lock(mutex);
        done = true;
        ended.notify_all();
    }
};

LoopbackPeer::LoopbackPeer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<LoopbackPeer> LoopbackPeer::listen(Body body, Seconds timeLimit) {
    auto impl = std::make_unique<Impl>();
    impl->timeLimit = timeLimit;
    impl->listener = net::listenTcp(net::BindAddress::loopback, 0);
    impl->port = net::localPort(impl->listener);
    Impl* state = impl.get();
    state->thread = std::thread([state, body = std::move(body)] {
        try {
            auto connection = net::acceptConnection(state->listener, uptimeNow() + state->timeLimit);
            if (!connection) {
                state->fail("no connection to the peer within its time limit");
            } else {
                {
                    std::lock_guard lock(state->mutex);
                    state->listener.reset();
                }
                state->runBody(std::move(*connection), body);
            }
        } catch (const std::exception& error) {
            state->fail(std::string("peer could not accept: ") + error.what());
        }
        state->markDone();
    });
    return std::make_unique<LoopbackPeer>(std::move(impl));
}

std::unique_ptr<LoopbackPeer> LoopbackPeer::connectTo(std::uint16_t port, Body body, Seconds timeLimit) {
    auto impl = std::make_unique<Impl>();
    impl->timeLimit = timeLimit;
    impl->port = port;
    Impl* state = impl.get();
    state->thread = std::thread([state, port, body = std::move(body)] {
        try {
            state->runBody(net::connectTcp("127.0.0.1", port, state->timeLimit), body);
        } catch (const std::exception& error) {
            state->fail(std::string("peer could not connect: ") + error.what());
        }
        state->markDone();
    });
    return std::make_unique<LoopbackPeer>(std::move(impl));
}

std::uint16_t LoopbackPeer::port() const { return impl_->port; }

bool LoopbackPeer::finish() {
    auto& s = *impl_;
    if (!s.finished) {
        s.finished = true;
        std::unique_lock lock(s.mutex);
        const auto limit = s.started + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                             std::chrono::duration<double>(s.timeLimit));
        const bool inTime = s.ended.wait_until(lock, limit, [&] { return s.done; });
        if (!inTime) {
            if (s.failure.empty())
                s.failure = s.connected ? "peer still running after its time limit"
                                        : "no connection to the peer within its time limit";
            struct stat info {};
            if (s.bodyFd >= 0 && ::fstat(s.bodyFd, &info) == 0 && info.st_ino == s.bodyInode)
                ::shutdown(s.bodyFd, SHUT_RDWR);
            if (s.listener) ::shutdown(s.listener.get(), SHUT_RDWR);
        }
        lock.unlock();
        s.thread.join();
        if (!s.failure.empty()) ADD_FAILURE() << "loopback peer: " << s.failure;
    }
    std::lock_guard lock(s.mutex);
    return s.failure.empty();
}

std::string LoopbackPeer::failure() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->failure;
}

LoopbackPeer::~LoopbackPeer() { finish(); }

}  // namespace tandril::test
