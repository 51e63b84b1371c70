#include "mirror/MirrorConnection.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"

namespace tandril::mirror {

// The connections that have not authenticated yet. One thread serves their handshake reads and
// writes from a poll() loop, so a peer that connects and stays silent costs a descriptor until its
// handshake deadline and no thread; the listener refuses connections beyond the room's capacity.
class MirrorWaitingRoom {
public:
    using Member = std::shared_ptr<MirrorConnection::Shared>;
    explicit MirrorWaitingRoom(std::size_t capacity);
    ~MirrorWaitingRoom();
    MirrorWaitingRoom(const MirrorWaitingRoom&) = delete;
    MirrorWaitingRoom& operator=(const MirrorWaitingRoom&) = delete;

    // The listener thread only: whether another connection may wait.
    bool full();
    void enter(const Member& member);
    void leave(const Member& member);
    // Something a member waits for has changed.
    void wake();
    // Ends every waiting connection and stops the thread.
    void close();

private:
    void run();

    const std::size_t capacity_;
    net::Fd wake_;
    std::mutex mutex_;
    std::vector<Member> members_;
    bool closed_ = false;
    std::thread thread_;
};

struct MirrorConnection::Shared : std::enable_shared_from_this<MirrorConnection::Shared> {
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
        // Progress of a read the waiting room has begun: where the new bytes start, how many came.
        std::optional<std::size_t> start;
        std::size_t have = 0;
    };
    std::deque<ReadRequest> reads;
    std::deque<std::pair<Bytes, SendCompletion>> writes;
    std::size_t written = 0;  // of the first write, by the waiting room
    std::shared_ptr<MirrorWaitingRoom> room;  // while waiting for the handshake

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
        leaveRoomEnded();
        if (failure) reportState(State::failed, *failure);
        else reportState(State::cancelled, {});
    }

    // After the end: requests the waiting room held complete as the threads would complete them.
    void leaveRoomEnded() {
        std::shared_ptr<MirrorWaitingRoom> left;
        std::deque<ReadRequest> pendingReads;
        std::deque<std::pair<Bytes, SendCompletion>> pendingWrites;
        {
            std::lock_guard guard(mutex);
            if (!room) return;
            left = std::move(room);
            room.reset();
            pendingReads.swap(reads);
            pendingWrites.swap(writes);
            written = 0;
        }
        left->leave(shared_from_this());
        for (auto& request : pendingReads)
            post([completion = std::move(request.completion)] { completion({}, true, false); });
        for (auto& request : pendingWrites)
            if (request.second) post([completion = std::move(request.second)] { completion("connection cancelled"); });
    }

    // Waiting room, under `mutex`: what poll() should wait for, none when nothing is asked.
    short roomEvents() const {
        if (cancelled || failed) return 0;
        short events = 0;
        if (!reads.empty()) events |= POLLIN;
        if (!writes.empty()) events |= POLLOUT;
        return events;
    }

    // Waiting room: moves the first read and write on without blocking; completions are posted.
    void serviceInRoom() {
        std::optional<std::string> failure;
        {
            std::lock_guard guard(mutex);
            if (!room || cancelled || failed) return;
            while (!reads.empty() && !failure) {
                ReadRequest& request = reads.front();
                const std::size_t maximum = std::max<std::size_t>(1, request.maximum);
                const std::size_t minimum = std::clamp<std::size_t>(request.minimum, 1, maximum);
                if (!request.start) {
                    request.start = request.into.size();
                    request.into.resize(*request.start + maximum);
                }
                bool complete = false, error = false, blocked = false;
                while (request.have < minimum) {
                    const ssize_t n = ::recv(socket.get(), request.into.data() + *request.start + request.have,
                                             maximum - request.have, MSG_DONTWAIT);
                    if (n > 0) {
                        request.have += static_cast<std::size_t>(n);
                    } else if (n == 0) {
                        complete = true;
                        break;
                    } else if (errno == EINTR) {
                        continue;
                    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        blocked = true;
                        break;
                    } else {
                        error = true;
                        failure = std::string(std::strerror(errno));
                        break;
                    }
                }
                if (blocked) break;
                request.into.resize(*request.start + request.have);
                post([completion = std::move(request.completion), content = std::move(request.into), complete,
                      error]() mutable { completion(std::move(content), complete, error); });
                reads.pop_front();
                if (complete) break;
            }
            while (!writes.empty() && !failure) {
                auto& [message, completion] = writes.front();
                bool blocked = false;
                while (written < message.size()) {
                    const ssize_t n = ::send(socket.get(), message.data() + written, message.size() - written,
                                             MSG_DONTWAIT | MSG_NOSIGNAL);
                    if (n >= 0) {
                        written += static_cast<std::size_t>(n);
                    } else if (errno == EINTR) {
                        continue;
                    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                        blocked = true;
                        break;
                    } else {
                        failure = "send failed";
                        break;
                    }
                }
                if (blocked) break;
                if (completion)
                    post([completion = std::move(completion), error = failure] { completion(error); });
                writes.pop_front();
                written = 0;
            }
        }
        if (failure) end(failure);
    }

    // Leaves the waiting room alive: what the room had begun continues on the connection's threads.
    void leaveRoomAuthenticated() {
        std::shared_ptr<MirrorWaitingRoom> left;
        {
            std::lock_guard guard(mutex);
            if (!room) return;
            left = std::move(room);
            room.reset();
            if (!reads.empty() && reads.front().start) {
                ReadRequest& request = reads.front();
                request.into.resize(*request.start + request.have);
                request.minimum = request.minimum > request.have ? request.minimum - request.have : 0;
                request.maximum -= std::min(request.maximum, request.have);
                request.start.reset();
                request.have = 0;
            }
            if (!writes.empty() && written > 0) {
                Bytes& message = writes.front().first;
                message.erase(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(written));
                written = 0;
            }
            startThreadsIfAsked();
        }
        left->leave(shared_from_this());
    }

    // Under `mutex`, outside the waiting room.
    void startThreadsIfAsked() {
        if (!reads.empty() && !readerStarted) {
            readerStarted = true;
            std::thread(&Shared::readLoop, shared_from_this()).detach();
        }
        if (!writes.empty() && !writerStarted) {
            writerStarted = true;
            std::thread(&Shared::writeLoop, shared_from_this()).detach();
        }
        wake.notify_all();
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

MirrorConnection::MirrorConnection(net::Fd socket, std::shared_ptr<MirrorQueueRef> queue,
                                   std::shared_ptr<MirrorWaitingRoom> room)
    : shared_(std::make_shared<Shared>(std::move(socket), std::move(queue))) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(shared_->socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
        shared_->remote = MirrorEndpoint::fromSocketAddress(reinterpret_cast<sockaddr*>(&address));
    if (room) {
        shared_->room = room;
        room->enter(shared_);
    }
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
    std::shared_ptr<MirrorWaitingRoom> room;
    {
        std::lock_guard guard(shared_->mutex);
        if ((shared_->cancelled || shared_->failed) && !shared_->readerStarted) {
            // Ended before any thread of its own: no thread is started just to report the end.
            shared_->post([completion = std::move(completion)] { completion({}, true, false); });
            return;
        }
        shared_->reads.push_back({minimum, maximum, std::move(completion), std::move(into), std::nullopt, 0});
        if (shared_->room) room = shared_->room;
        else shared_->startThreadsIfAsked();
    }
    if (room) room->wake();
}

void MirrorConnection::send(Bytes message, SendCompletion completion) {
    std::shared_ptr<MirrorWaitingRoom> room;
    {
        std::lock_guard guard(shared_->mutex);
        if ((shared_->cancelled || shared_->failed) && !shared_->writerStarted) {
            if (completion) shared_->post([completion = std::move(completion)] { completion("connection cancelled"); });
            return;
        }
        shared_->writes.emplace_back(std::move(message), std::move(completion));
        if (shared_->room) room = shared_->room;
        else shared_->startThreadsIfAsked();
    }
    if (room) room->wake();
}

void MirrorConnection::cancel() { shared_->end(std::nullopt); }

void MirrorConnection::authenticated() { shared_->leaveRoomAuthenticated(); }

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

MirrorWaitingRoom::MirrorWaitingRoom(std::size_t capacity)
    : capacity_(capacity), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!wake_) throw net::NetError(errno, "eventfd", "eventfd");
    thread_ = std::thread([this] { run(); });
}

MirrorWaitingRoom::~MirrorWaitingRoom() { close(); }

bool MirrorWaitingRoom::full() {
    std::lock_guard guard(mutex_);
    return closed_ || members_.size() >= capacity_;
}

void MirrorWaitingRoom::enter(const Member& member) {
    {
        std::lock_guard guard(mutex_);
        members_.push_back(member);
    }
    wake();
}

void MirrorWaitingRoom::leave(const Member& member) {
    {
        std::lock_guard guard(mutex_);
        std::erase(members_, member);
    }
    wake();
}

void MirrorWaitingRoom::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto wrote = ::write(wake_.get(), &one, sizeof one);
}

void MirrorWaitingRoom::close() {
    std::vector<Member> ending;
    {
        std::lock_guard guard(mutex_);
        closed_ = true;
        ending = members_;
    }
    for (const auto& member : ending) member->end(std::nullopt);
    wake();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void MirrorWaitingRoom::run() {
    std::vector<Member> members;
    std::vector<pollfd> polled;
    for (;;) {
        {
            std::lock_guard guard(mutex_);
            if (closed_) return;
            members = members_;
        }
        polled.assign(1, pollfd{wake_.get(), POLLIN, 0});
        for (const auto& member : members) {
            std::lock_guard guard(member->mutex);
            const short events = member->roomEvents();
            // A descriptor nobody reads from is left out: its hang-up would wake poll() for ever.
            polled.push_back(pollfd{events ? member->socket.get() : -1, events, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0 && errno != EINTR) return;
        if (polled[0].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(wake_.get(), &count, sizeof count);
        }
        for (std::size_t i = 0; i < members.size(); ++i)
            if (polled[i + 1].revents) members[i]->serviceInRoom();
        members.clear();
    }
}

struct MirrorListener::Shared {
    net::Fd socket;
    std::shared_ptr<MirrorQueueRef> queue;
    std::mutex mutex;  // guards `admission` against a cancel from another thread
    std::unique_ptr<LaneAdmission> admission;
    std::atomic<bool> stopped{false};
    std::thread thread;

    Shared(net::Fd fd, std::shared_ptr<MirrorQueueRef> q) : socket(std::move(fd)), queue(std::move(q)) {}
};

MirrorListener::MirrorListener(net::BindAddress address, std::uint16_t port, std::shared_ptr<MirrorQueueRef> queue)
    : shared_(std::make_shared<Shared>(net::listenTcp(address, port, acceptBacklog), std::move(queue))) {}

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

void MirrorListener::start(PairingSecret secret, LaneAdmissionRules rules, NewConnection onConnection,
                           std::function<void()> ready, std::function<void(std::string)> failed) {
    {
        std::lock_guard guard(shared_->mutex);
        shared_->admission =
            std::make_unique<LaneAdmission>(shared_->socket.get(), std::move(secret), CorvaneMode::mirror, std::move(rules));
        if (shared_->stopped.load()) shared_->admission->stop();
    }
    shared_->queue->post(std::move(ready));
    shared_->thread = std::thread([shared = shared_, onConnection = std::move(onConnection), failed = std::move(failed)] {
        while (!shared->stopped.load()) {
            std::optional<LaneAdmission::Admitted> admitted;
            try {
                admitted = shared->admission->admit(-1);
            } catch (const net::NetError& error) {
                if (shared->stopped.load()) return;
                // Running out of descriptors is passing; anything else ends the listener.
                if (error.code().value() == EMFILE || error.code().value() == ENFILE) continue;
                shared->queue->post([failed, text = std::string(error.what())] { failed(text); });
                return;
            }
            if (!admitted || shared->stopped.load()) return;
            net::setNoDelay(admitted->socket, true);
            auto connection = std::make_shared<MirrorConnection>(std::move(admitted->socket), shared->queue);
            shared->queue->post([onConnection, connection, handshake = std::move(admitted->handshake)] {
                onConnection(connection, handshake);
            });
        }
    });
}

void MirrorListener::cancel() {
    std::lock_guard guard(shared_->mutex);
    shared_->stopped.store(true);
    if (shared_->admission) shared_->admission->stop();
}

}  // namespace tandril::mirror
