#include "mirror/MirrorConnection.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/dispatch/Clock.h"

namespace tandril::mirror {

struct MirrorConnection::Shared {
    net::Fd socket;
    std::shared_ptr<MirrorQueueRef> queue;
    MirrorEndpoint remote;

    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
    bool failed = false;
    bool readerStarted = false;
    bool writerStarted = false;
    StateHandler stateHandler;
    struct ReadRequest {
        std::size_t minimum;
        std::size_t maximum;
        ReceiveCompletion completion;
        Bytes into;
    };
    std::deque<ReadRequest> reads;
    std::deque<std::pair<Bytes, SendCompletion>> writes;

    Shared(net::Fd fd, std::shared_ptr<MirrorQueueRef> q) : socket(std::move(fd)), queue(std::move(q)) {}

    void post(std::function<void()> work) { queue->post(std::move(work)); }

    // The handler may hold its connection (it keeps a started connection alive, as the owner of
    // the socket expects); the terminal report lets go of it, which ends that cycle.
    void reportState(State state, std::string error) {
        StateHandler handler;
        {
            std::lock_guard guard(mutex);
            handler = state == State::ready ? stateHandler : std::move(stateHandler);
        }
        if (handler) post([handler, state, error = std::move(error)] { handler(state, error); });
    }

    // First failure or cancellation ends the connection: both threads wake and leave.
    void end(std::optional<std::string> failure) {
        {
            std::lock_guard guard(mutex);
            if (cancelled || failed) {
                if (!failure || failed) return;
            }
            if (failure) failed = true; else cancelled = true;
            wake.notify_all();
        }
        net::shutdownBoth(socket);
        if (failure) reportState(State::failed, *failure);
        else reportState(State::cancelled, {});
    }

    static void readLoop(std::shared_ptr<Shared> self) {
        for (;;) {
            ReadRequest request;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->cancelled || self->failed || !self->reads.empty(); });
                if (self->reads.empty()) break;
                if (self->cancelled || self->failed) {
                    // Reads asked for after the end complete with the end of the stream.
                    request = std::move(self->reads.front());
                    self->reads.pop_front();
                    lock.unlock();
                    self->post([completion = std::move(request.completion)] { completion({}, true, false); });
                    continue;
                }
                request = std::move(self->reads.front());
                self->reads.pop_front();
            }
            // Read on this thread until the minimum is there: one hand-off per request, however
            // the stream happens to be cut into segments.
            Bytes content = std::move(request.into);
            const std::size_t start = content.size();
            const std::size_t maximum = std::max<std::size_t>(1, request.maximum);
            content.resize(start + maximum);
            const std::size_t minimum = std::clamp<std::size_t>(request.minimum, 1, maximum);
            std::size_t have = 0;
            net::IoStatus status = net::IoStatus::ok;
            while (have < minimum) {
                std::size_t got = 0;
                status = net::readSome(self->socket, MutableByteView(content).subspan(start + have), -1, got);
                have += got;
                if (status != net::IoStatus::ok) break;
            }
            content.resize(start + have);
            const bool complete = status == net::IoStatus::closed;
            const bool error = status == net::IoStatus::failed || status == net::IoStatus::timedOut;
            if (error) self->end(std::string(std::strerror(errno ? errno : EIO)));
            self->post([completion = std::move(request.completion), content = std::move(content), complete, error]() mutable {
                completion(std::move(content), complete, error);
            });
        }
    }

    static void writeLoop(std::shared_ptr<Shared> self) {
        for (;;) {
            std::pair<Bytes, SendCompletion> request;
            bool ended = false;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->cancelled || self->failed || !self->writes.empty(); });
                if (self->writes.empty()) break;
                request = std::move(self->writes.front());
                self->writes.pop_front();
                ended = self->cancelled || self->failed;
            }
            std::optional<std::string> error;
            if (ended) {
                error = "connection cancelled";
            } else {
                const auto status = net::writeAll(self->socket, request.first, uptimeNow() + sendDeadline);
                if (status == net::IoStatus::timedOut) error = "send timed out";
                else if (status != net::IoStatus::ok) error = "send failed";
            }
            if (request.second)
                self->post([completion = std::move(request.second), error] { completion(error); });
        }
    }
};

MirrorConnection::MirrorConnection(net::Fd socket, std::shared_ptr<MirrorQueueRef> queue)
    : shared_(std::make_shared<Shared>(std::move(socket), std::move(queue))) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(shared_->socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        shared_->remote = MirrorEndpoint::fromSocketAddress(reinterpret_cast<sockaddr*>(&address));
}

MirrorConnection::~MirrorConnection() { cancel(); }

const MirrorEndpoint& MirrorConnection::remote() const { return shared_->remote; }

void MirrorConnection::start(StateHandler handler) {
    {
        std::lock_guard guard(shared_->mutex);
        shared_->stateHandler = std::move(handler);
        if (shared_->cancelled) return;
    }
    shared_->reportState(State::ready, {});
}

void MirrorConnection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion, Bytes into) {
    std::lock_guard guard(shared_->mutex);
    shared_->reads.push_back({minimum, maximum, std::move(completion), std::move(into)});
    if (!shared_->readerStarted) {
        shared_->readerStarted = true;
        std::thread(&Shared::readLoop, shared_).detach();
    }
    shared_->wake.notify_all();
}

void MirrorConnection::send(Bytes message, SendCompletion completion) {
    std::lock_guard guard(shared_->mutex);
    shared_->writes.emplace_back(std::move(message), std::move(completion));
    if (!shared_->writerStarted) {
        shared_->writerStarted = true;
        std::thread(&Shared::writeLoop, shared_).detach();
    }
    shared_->wake.notify_all();
}

void MirrorConnection::cancel() { shared_->end(std::nullopt); }

void mirrorReadExactly(std::size_t count, const std::shared_ptr<MirrorConnection>& connection,
                       std::function<void(std::optional<Bytes>)> completion, Bytes prefix) {
    struct Read {
        std::size_t count;
        Bytes buffer;
        std::weak_ptr<MirrorConnection> connection;
        std::function<void(std::optional<Bytes>)> completion;
        static void next(std::shared_ptr<Read> read) {
            auto connection = read->connection.lock();
            if (!connection) {
                read->completion(std::nullopt);
                return;
            }
            const std::size_t missing = read->count - read->buffer.size();
            connection->receive(
                missing, missing,
                [read](Bytes content, bool complete, bool error) {
                    read->buffer = std::move(content);
                    if (read->buffer.size() == read->count) {
                        read->completion(std::move(read->buffer));
                    } else if (complete || error) {
                        read->completion(std::nullopt);
                    } else {
                        next(read);
                    }
                },
                std::move(read->buffer));
        }
    };
    const std::size_t total = prefix.size() + count;
    auto read = std::make_shared<Read>(Read{total, std::move(prefix), connection, std::move(completion)});
    read->buffer.reserve(total);
    Read::next(read);
}

struct MirrorListener::Shared {
    net::Fd socket;
    std::shared_ptr<MirrorQueueRef> queue;
    std::atomic<bool> stopped{false};
    std::thread thread;

    Shared(net::Fd fd, std::shared_ptr<MirrorQueueRef> q) : socket(std::move(fd)), queue(std::move(q)) {}
};

MirrorListener::MirrorListener(net::BindAddress address, std::uint16_t port, std::shared_ptr<MirrorQueueRef> queue)
    : shared_(std::make_shared<Shared>(net::listenTcp(address, port), std::move(queue))) {}

MirrorListener::~MirrorListener() {
    cancel();
    if (shared_->thread.joinable()) shared_->thread.join();
}

std::optional<std::uint16_t> MirrorListener::port() const {
    try {
        return net::localPort(shared_->socket);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void MirrorListener::start(NewConnection onConnection, std::function<void()> ready,
                           std::function<void(std::string)> failed) {
    shared_->queue->post(std::move(ready));
    shared_->thread = std::thread([shared = shared_, onConnection = std::move(onConnection), failed = std::move(failed)] {
        while (!shared->stopped.load()) {
            std::optional<net::Fd> accepted;
            try {
                // A short wait so that cancel() is noticed without a wake descriptor.
                accepted = net::acceptConnection(shared->socket, uptimeNow() + 0.2);
            } catch (const std::exception& error) {
                if (shared->stopped.load()) return;
                // Running out of descriptors is passing; anything else ends the listener.
                if (errno == EMFILE || errno == ENFILE || errno == ECONNABORTED || errno == EINTR) continue;
                shared->queue->post([failed, text = std::string(error.what())] { failed(text); });
                return;
            }
            if (!accepted || shared->stopped.load()) continue;
            net::setNoDelay(*accepted, true);
            auto connection = std::make_shared<MirrorConnection>(std::move(*accepted), shared->queue);
            shared->queue->post([onConnection, connection] { onConnection(connection); });
        }
    });
}

void MirrorListener::cancel() { shared_->stopped.store(true); }

}  // namespace tandril::mirror
