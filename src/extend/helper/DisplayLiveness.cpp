#include "extend/helper/DisplayLiveness.h"

namespace tandril::extend {

bool displayPongValid(ByteView p) { return p.size() == 2 && p[0] == 0x1A && p[1] == 0x01; }

bool displayCauseKey(std::string_view key) {
    if (key.empty() || key.size() > 48 || key[0] < 'a' || key[0] > 'z') return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
    return true;
}

std::optional<std::string_view> displayGoodbyeName(int reason) {
    switch (reason) {
    case 1: return "stopped";
    case 2: return "left";
    case 3: return "failed";
    default: return std::nullopt;
    }
}

std::optional<DisplayGoodbye> parseDisplayGoodbye(ByteView p) {
    if (p.size() < 3 || p[0] != 0x1B || p[1] != 0x01) return std::nullopt;
    if (!displayGoodbyeName(p[2])) return std::nullopt;
    DisplayGoodbye goodbye;
    goodbye.reason = p[2];
    if (p.size() > 3) {
        const std::string cause(p.begin() + 3, p.end());
        if (!displayCauseKey(cause)) return std::nullopt;  // a bad cause spoils the whole goodbye
        goodbye.cause = cause;
    }
    return goodbye;
}

std::string DisplayGoodbye::statusLine() const {
    std::string line = "peer-ended reason=" + std::string(displayGoodbyeName(reason).value_or(""));
    if (cause) line += " cause=" + *cause;
    return line;
}

bool DisplayLiveness::received(std::uint8_t packetType, double now) {
    const bool arms = packetType == DisplayLivenessMonitor::pongType && !armed;
    if (arms) armed = true;
    lastActivity = now;
    awaitingHandling = true;
    return arms;
}

void DisplayLiveness::handled(double now) {
    lastActivity = now;
    awaitingHandling = false;
}

bool DisplayLiveness::checkExpired(double now) {
    if (!armed || awaitingHandling || expired || now - lastActivity < timeout) return false;
    expired = true;
    return true;
}

DisplayLivenessMonitor::DisplayLivenessMonitor(bool armingDisabled, Clock& clock, std::function<void()> onExpired,
                                               double timeout, double checkInterval)
    : state_(timeout),
      armingDisabled_(armingDisabled),
      checkInterval_(checkInterval),
      clock_(clock),
      onExpired_(std::move(onExpired)),
      queue_(std::make_unique<SerialQueue>("dev.halcyra.extend.liveness", clock)) {}

DisplayLivenessMonitor::~DisplayLivenessMonitor() { stop(); }

void DisplayLivenessMonitor::received(std::uint8_t packetType) {
    bool armedNow = false;
    {
        std::lock_guard guard(lock_);
        armedNow = state_.received(armingDisabled_ ? 0 : packetType, clock_.now());
    }
    if (!armedNow) return;
    // Once per connection: the reader waits until the check is scheduled, so the watch is in force
    // before the next packet.
    queue_->sync([this] {
        if (stopped_ || timer_.isScheduled()) return;
        timer_ = queue_->every(checkInterval_, [this] { check(); }, checkInterval_ / 10);
    });
}

void DisplayLivenessMonitor::handled() {
    std::lock_guard guard(lock_);
    state_.handled(clock_.now());
}

bool DisplayLivenessMonitor::armed() const {
    std::lock_guard guard(lock_);
    return state_.armed;
}

void DisplayLivenessMonitor::check() {
    if (stopped_) return;
    bool fire = false;
    {
        std::lock_guard guard(lock_);
        fire = state_.checkExpired(clock_.now());
    }
    if (!fire) return;
    timer_.cancel();
    if (onExpired_) onExpired_();
}

void DisplayLivenessMonitor::stop() {
    queue_->sync([this] {
        stopped_ = true;
        timer_.cancel();
    });
}

}  // namespace tandril::extend
