#include <algorithm>
#include <chrono>
#include <utility>

#include "control-link/ControlChannel.h"

namespace tandril {

namespace {
const nlohmann::json& pingMessage() {
    static const nlohmann::json ping = {{"type", "ping"}};
    return ping;
}
}  // namespace

void ControlChannel::startKeepalive(Seconds quiet, Seconds grace, Seconds every) {
    std::weak_ptr<ControlChannel> weak = weak_from_this();
    ControlRuntime& runtime = runtime_;
    auto handler = [weak, quiet, grace, &runtime] {
        auto channel = weak.lock();
        if (!channel) return;
        Seconds t = runtime.now();
        if (t - channel->lastInboundAt() >= quiet) channel->probeLiveness(t, grace);
    };
    std::lock_guard lock(lock_);
    if (stopped_) return;
    if (keepalive_) keepalive_->cancel();
    keepalive_ = runtime_.timers().every(every, std::move(handler), 5);
}

void ControlChannel::probeLiveness(std::optional<Seconds> nowArg, Seconds grace, Scheduler after) {
    const Seconds now = nowArg ? *nowArg : runtime_.now();
    {
        std::lock_guard lock(lock_);
        if (stopped_ || probing_) return;
        if (now - lastInbound_ < 1) return;
        probing_ = true;
    }
    send(pingMessage());
    auto self = shared_from_this();
    auto check = [self, now] {
        std::lock_guard lock(self->lock_);
        self->probing_ = false;
        if (self->lastInbound_ < now) self->stopLocked();
    };
    if (after) {
        after(grace, std::move(check));
    } else {
        runtime_.after(grace, std::move(check));
    }
}

void ControlChannel::probe(std::function<void(bool)> completion, Seconds fresh, Seconds grace,
                           std::optional<Seconds> nowArg) {
    const Seconds now = nowArg ? *nowArg : runtime_.now();
    Seconds age = 0;
    bool stopped = false;
    {
        std::lock_guard lock(lock_);
        age = now - lastInbound_;
        stopped = stopped_;
    }
    if (stopped) {
        completion(false);
        return;
    }
    if (age < fresh) {
        completion(true);
        return;
    }
    // The completion waits for the first message from now on and answers true with it; the grace
    // only bounds the wait for a peer that stays silent.
    auto waiting = std::make_shared<std::function<void(bool)>>(std::move(completion));
    {
        std::lock_guard lock(lock_);
        awaitingAnswer_.emplace_back(now, waiting);
    }
    send(pingMessage());
    auto self = shared_from_this();
    runtime_.after(grace, [self, now, waiting] {
        std::function<void(bool)> answer;
        bool ok = false;
        {
            std::lock_guard lock(self->lock_);
            answer = std::exchange(*waiting, nullptr);
            if (!answer) return;  // the peer answered in time
            std::erase_if(self->awaitingAnswer_, [&](const auto& entry) { return entry.second == waiting; });
            ok = !self->stopped_ && self->lastInbound_ >= now;
            if (!ok) self->stopLocked();
        }
        answer(ok);
    });
}

std::shared_ptr<ControlSemaphore> ControlChannel::queueFinal(const nlohmann::json& message) {
    auto semaphore = std::make_shared<ControlSemaphore>();
    send(message);
    writes_->async([semaphore] { semaphore->signal(); });
    return semaphore;
}

void ControlChannel::closeAll(const std::vector<std::shared_ptr<ControlChannel>>& channels,
                              const nlohmann::json& message, Seconds wait) {
    std::vector<std::shared_ptr<ControlSemaphore>> finals;
    finals.reserve(channels.size());
    for (const auto& channel : channels) finals.push_back(channel->queueFinal(message));
    // One deadline for all: the whole farewell blocks the caller at most `wait`. This is a real
    // wait on the calling thread, so it runs on the steady clock.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(wait > 0 ? wait : 0));
    for (const auto& semaphore : finals) (void)semaphore->waitUntil(deadline);
    for (const auto& channel : channels) channel->close();
}

void ControlChannel::dispatchNotification(Bytes payload, std::optional<Seconds> nowArg, RawReceiver receive) {
    const Seconds now = nowArg ? *nowArg : runtime_.now();
    std::lock_guard lock(lock_);
    if (stopped_) return;
    if (now - notificationWindow_ >= notificationWindowLength) {
        notificationWindow_ = now;
        notificationCount_ = 0;
    }
    if (payload.size() > maximumNotificationBytes || pendingNotifications_ >= maximumPendingNotifications ||
        notificationCount_ >= maximumNotificationsPerWindow) {
        stopLocked();
        return;
    }
    ++pendingNotifications_;
    ++notificationCount_;
    auto self = shared_from_this();
    runtime_.main().async([self, payload = std::move(payload), receive = std::move(receive)] {
        bool stopped = false;
        {
            std::lock_guard lock(self->lock_);
            stopped = self->stopped_;
        }
        if (!stopped && receive) receive(self, payload);
        std::lock_guard lock(self->lock_);
        if (self->pendingNotifications_ > 0) --self->pendingNotifications_;
    });
}

void ControlChannel::handOn(Queue& queue, std::size_t bytes, std::function<void()> job) {
    queued_.handOn(queue, bytes, [self = shared_from_this(), job = std::move(job)] { job(); });
}

std::size_t ControlChannel::lastReceivedBytes() const {
    std::lock_guard lock(lock_);
    return lastReceivedBytes_;
}

ControlChannel::QueuedSnapshot ControlChannel::queuedSnapshot() const {
    const auto budget = queued_.snapshot();
    return {budget.queued, budget.bytes, budget.highWater};
}

ControlChannel::NotificationSnapshot ControlChannel::notificationSnapshot() const {
    std::lock_guard lock(lock_);
    return {pendingNotifications_, stopped_};
}

}  // namespace tandril
