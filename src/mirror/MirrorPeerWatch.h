#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "mirror/MirrorControlPolicies.h"
#include "platform/dispatch/Queue.h"

namespace tandril::mirror {

// The silence deadline of two-way liveness. Runs on one queue; not thread-safe otherwise.
class MirrorPeerDeadline : public std::enable_shared_from_this<MirrorPeerDeadline> {
public:
    MirrorPeerDeadline(Queue& queue, double timeout, std::function<double()> clock);

    bool armed() const { return static_cast<bool>(expired_); }
    void arm(std::function<void()> expired);
    void heard();
    // A frame is being handled elsewhere (the main queue); silence does not count meanwhile.
    void hold();
    void release();
    void disarm();
    void schedule(double after);
    void check();

private:
    Queue& queue_;
    double timeout_;
    std::function<double()> clock_;
    Deadline timer_;
    double lastHeard_ = 0;
    std::int64_t held_ = 0;
    std::function<void()> expired_;
};

// Feeds the deadline with every opened frame and classifies the 0x7F frames.
class MirrorPeerWatch {
public:
    explicit MirrorPeerWatch(Queue& queue, bool twoWay = true, double timeout = MirrorPeerLivenessPolicy::timeout,
                             std::function<double()> clock = {});

    MirrorPeerDeadline& deadline() { return *deadline_; }
    bool acknowledged() const { return policy_.acknowledged; }
    // Nothing for frames that are not two-way liveness frames; throws what the policy throws.
    std::optional<MirrorPeerLivenessPolicy::Event> frame(ByteView plaintext, bool livenessEnabled,
                                                         std::function<void()> onExpiry);
    void reset();

private:
    std::shared_ptr<MirrorPeerDeadline> deadline_;
    bool twoWay_;
    MirrorPeerLivenessPolicy policy_;
};

}  // namespace tandril::mirror
