#include "mirror/MirrorPeerWatch.h"

#include <algorithm>

namespace tandril::mirror {

MirrorPeerDeadline::MirrorPeerDeadline(Queue& queue, double timeout, std::function<double()> clock)
    : queue_(queue), timeout_(timeout), clock_(std::move(clock)) {}

void MirrorPeerDeadline::arm(std::function<void()> expired) {
    expired_ = std::move(expired);
    lastHeard_ = clock_();
    schedule(timeout_);
}

void MirrorPeerDeadline::heard() { lastHeard_ = clock_(); }

void MirrorPeerDeadline::hold() { ++held_; }

void MirrorPeerDeadline::release() {
    held_ = std::max<std::int64_t>(0, held_ - 1);
    lastHeard_ = clock_();
}

void MirrorPeerDeadline::disarm() {
    timer_.cancel();
    expired_ = nullptr;
    held_ = 0;
}

void MirrorPeerDeadline::schedule(double after) {
    timer_.cancel();
    std::weak_ptr<MirrorPeerDeadline> weak = weak_from_this();
    timer_ = queue_.after(
        std::max(0.01, after),
        [weak] {
            if (auto self = weak.lock()) self->check();
        },
        0.05);
}

void MirrorPeerDeadline::check() {
    if (!expired_) return;
    if (held_ > 0) {
        schedule(timeout_);
        return;
    }
    const double remaining = lastHeard_ + timeout_ - clock_();
    if (remaining > 0) {
        schedule(remaining);
        return;
    }
    auto handler = std::move(expired_);
    disarm();
    handler();
}

MirrorPeerWatch::MirrorPeerWatch(Queue& queue, bool twoWay, double timeout, std::function<double()> clock)
    : twoWay_(twoWay) {
    if (!clock) clock = [&queue] { return queue.clock().now(); };
    deadline_ = std::make_shared<MirrorPeerDeadline>(queue, timeout, std::move(clock));
}

std::optional<MirrorPeerLivenessPolicy::Event> MirrorPeerWatch::frame(ByteView plaintext, bool livenessEnabled,
                                                                      std::function<void()> onExpiry) {
    if (deadline_->armed()) deadline_->heard();
    if (!twoWay_ || plaintext.empty() || plaintext[0] != MirrorPeerLivenessPolicy::type) return std::nullopt;
    auto event = policy_.receive(plaintext, livenessEnabled);
    if (event.kind == MirrorPeerLivenessPolicy::Event::Kind::acknowledge) deadline_->arm(std::move(onExpiry));
    if (event.kind == MirrorPeerLivenessPolicy::Event::Kind::goodbye) deadline_->disarm();
    return event;
}

void MirrorPeerWatch::reset() {
    deadline_->disarm();
    policy_ = MirrorPeerLivenessPolicy();
}

}  // namespace tandril::mirror
