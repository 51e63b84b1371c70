#include "mirror/MirrorConnection.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "secure-frame/SecureWire.h"

namespace tandril::mirror {

const std::uint32_t MirrorConnection::shortestFrame = SecureWire::headerLength + SecureWire::tagLength;
const std::uint32_t MirrorConnection::longestFrame = SecureWire::maxFrameLength;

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
    std::deque<std::pair<std::shared_ptr<SecureFrameCodec>, FrameCompletion>> reads;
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

    // Under `mutex`.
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

    // Fills `into` from the stream; false at its end or a failure (which ends the connection).
    bool fill(MutableByteView into) {
        const auto status = net::readExact(socket, into, -1);
        if (status == net::IoStatus::ok) return true;
        if (status != net::IoStatus::closed) end(std::string(std::strerror(errno ? errno : EIO)));
        return false;
    }

    // The whole frame on this thread: one hand-off to the queue a frame, whatever the segments.
    FrameRead readFrame(SecureFrameCodec& codec) {
        FrameRead read;
        Bytes frame(4);
        if (!fill(frame)) return read;
        read.length = SecureWire::decode32(frame);
        if (read.length < shortestFrame || read.length > longestFrame) {
            read.outcome = FrameRead::Outcome::invalidLength;
            return read;
        }
        frame.resize(4 + std::size_t{read.length});
        if (!fill(MutableByteView(frame).subspan(4))) return read;
        try {
            const MutableByteView plaintext = codec.openInPlace(frame);
            read.plaintextOffset = static_cast<std::size_t>(plaintext.data() - frame.data());
            read.plaintextSize = plaintext.size();
            read.outcome = FrameRead::Outcome::opened;
        } catch (const std::exception&) {
            read.outcome = FrameRead::Outcome::refused;
            return read;
        }
        read.frame = std::move(frame);
        return read;
    }

    static void readLoop(std::shared_ptr<Shared> self) {
        for (;;) {
            std::pair<std::shared_ptr<SecureFrameCodec>, FrameCompletion> request;
            bool ended;
            {
                std::unique_lock lock(self->mutex);
                self->wake.wait(lock, [&] { return self->cancelled || self->failed || !self->reads.empty(); });
                if (self->reads.empty()) break;
                request = std::move(self->reads.front());
                self->reads.pop_front();
                ended = self->cancelled || self->failed;
            }
            // Reads asked for after the end complete with the end of the stream.
            FrameRead read = ended ? FrameRead{} : self->readFrame(*request.first);
            self->post([completion = std::move(request.second), read = std::move(read)]() mutable {
                completion(std::move(read));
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

void MirrorConnection::receiveFrame(std::shared_ptr<SecureFrameCodec> codec, FrameCompletion completion) {
    std::lock_guard guard(shared_->mutex);
    if ((shared_->cancelled || shared_->failed) && !shared_->readerStarted) {
        // Ended before any thread of its own: no thread is started just to report the end.
        shared_->post([completion = std::move(completion)] { completion(FrameRead{}); });
        return;
    }
    shared_->reads.emplace_back(std::move(codec), std::move(completion));
    shared_->startThreadsIfAsked();
}

void MirrorConnection::send(Bytes message, SendCompletion completion) {
    std::lock_guard guard(shared_->mutex);
    if ((shared_->cancelled || shared_->failed) && !shared_->writerStarted) {
        if (completion) shared_->post([completion = std::move(completion)] { completion("connection cancelled"); });
        return;
    }
    shared_->writes.emplace_back(std::move(message), std::move(completion));
    shared_->startThreadsIfAsked();
}

void MirrorConnection::cancel() { shared_->end(std::nullopt); }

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
