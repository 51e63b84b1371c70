#include "extend/helper/VideoAdmission.h"

#include <limits>

namespace tandril::extend {
namespace {

constexpr std::uint64_t counterMax = std::numeric_limits<std::uint64_t>::max();

void increment(std::uint64_t& counter) {
    if (counter != counterMax) ++counter;
}

}  // namespace

bool VideoAdmission::observe(std::uint64_t sequence) {
    if (observedSequence && sequence <= lastSequence) {
        increment(stale);
        return false;
    }
    if (observedSequence && sequence != lastSequence + 1) {
        increment(unexplainedGaps);
        waitingForIDR = true;
    }
    lastSequence = sequence;
    observedSequence = true;
    return true;
}

void VideoAdmission::drop(std::uint64_t sequence) {
    if (observe(sequence)) waitingForIDR = true;
    increment(dropped);
}

void VideoAdmission::skip(std::uint64_t sequence) {
    increment(encoderSkipped);
    (void)observe(sequence);
}

bool VideoAdmission::offer(std::uint64_t sequence, bool idr) {
    if (!observe(sequence)) {
        increment(dropped);
        return false;
    }
    if (queued < limit && (!waitingForIDR || idr)) {
        ++queued;
        if (queued > highWater) highWater = queued;
        increment(admitted);
        if (idr) waitingForIDR = false;
        return true;
    }
    waitingForIDR = true;
    increment(dropped);
    return false;
}

bool VideoAdmission::complete() {
    if (queued == 0) return false;
    --queued;
    return true;
}

void VideoClient::begin(std::uint64_t g, std::uint64_t minimum) {
    *this = VideoClient{};
    generation = g;
    minimumSequence = minimum;
    bootstrapEpoch = 1;
    active = true;
    waitingForIDR = true;
}

void VideoClient::close(std::uint64_t g) {
    if (g != generation) return;
    active = false;
    waitingForIDR = true;
    bootstrapScheduled = false;
    refreshScheduled = false;
}

bool VideoClient::eligible(std::uint64_t g, std::uint64_t sequence) const {
    return active && g == generation && sequence >= minimumSequence;
}

bool VideoClient::canSend(std::uint64_t g, std::uint64_t sequence, bool idr) const {
    return eligible(g, sequence) && sequence > lastSentSequence && (!waitingForIDR || idr);
}

bool VideoClient::didSend(std::uint64_t g, std::uint64_t sequence, bool idr) {
    if (!canSend(g, sequence, idr)) return false;
    if (waitingForIDR) {
        firstIDRSequence = sequence;
        waitingForIDR = false;
        activeRefreshSerial = 0;
    }
    lastSentSequence = sequence;
    return true;
}

std::uint32_t VideoClient::refreshBarrier(std::uint64_t g, std::uint64_t sequence, bool idr) const {
    return waitingForIDR && idr && canSend(g, sequence, idr) ? activeRefreshSerial : 0;
}

bool VideoClient::requestBootstrap(std::uint64_t g) {
    if (g != generation || !active || !waitingForIDR || bootstrapScheduled || bootstrapAttempts >= bootstrapLimit) return false;
    bootstrapScheduled = true;
    return true;
}

bool VideoClient::startBootstrap(std::uint64_t g, std::uint64_t epoch, bool canEncode) {
    if (g != generation || epoch != bootstrapEpoch || !bootstrapScheduled) return false;
    if (active && waitingForIDR && canEncode && bootstrapAttempts < bootstrapLimit) {
        ++bootstrapAttempts;
        return true;
    }
    bootstrapScheduled = false;
    return false;
}

void VideoClient::finishBootstrap(std::uint64_t g, std::uint64_t epoch) {
    if (g == generation && epoch == bootstrapEpoch) bootstrapScheduled = false;
}

bool VideoClient::recoverDroppedFrame(const VideoAdmission& admission, std::uint64_t g, std::uint64_t next) {
    if (!active || g != generation || waitingForIDR || bootstrapScheduled || refreshScheduled) return false;
    if (!admission.waitingForIDR || admission.queued != 0 || admission.limit == 0) return false;
    if (next == 0 || next <= lastSentSequence || next <= admission.lastSequence || next < minimumSequence) return false;
    if (bootstrapEpoch == counterMax) return false;
    minimumSequence = next;
    waitingForIDR = true;
    activeRefreshSerial = 0;
    ++bootstrapEpoch;
    bootstrapAttempts = 0;
    return true;
}

int VideoClient::requestRefresh(std::uint64_t g, std::uint32_t serial, std::uint64_t nowUs) {
    if (!active || g != generation || serial == 0 || serial <= lastRefreshSerial || bootstrapEpoch == counterMax) return -1;
    lastRefreshSerial = serial;
    pendingRefreshSerial = serial;
    if (refreshScheduled) return 0;
    refreshScheduled = true;
    refreshNotBeforeUs = nowUs;
    if (hasRefreshed) {
        const std::uint64_t earliest =
            lastRefreshUs > counterMax - refreshSpacingUs ? counterMax : lastRefreshUs + refreshSpacingUs;
        if (earliest > refreshNotBeforeUs) refreshNotBeforeUs = earliest;
    }
    return 1;
}

bool VideoClient::startRefresh(std::uint64_t g, std::uint64_t minimum, std::uint64_t nowUs) {
    if (!active || g != generation || !refreshScheduled || nowUs < refreshNotBeforeUs || bootstrapScheduled) return false;
    if (minimum == 0 || minimum < minimumSequence || minimum <= lastSentSequence || bootstrapEpoch == counterMax) return false;
    refreshScheduled = false;
    activeRefreshSerial = pendingRefreshSerial;
    hasRefreshed = true;
    lastRefreshUs = nowUs;
    minimumSequence = minimum;
    waitingForIDR = true;
    ++bootstrapEpoch;
    bootstrapScheduled = false;
    bootstrapAttempts = 0;
    return true;
}

}  // namespace tandril::extend
