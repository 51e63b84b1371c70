#include "extend/helper/RetirementState.h"

namespace tandril::extend {

void RetirementState::begin(std::uint32_t count, bool allocated, std::uint32_t id) {
    if (phase != Phase::idle) return;
    if (count > maximumCaptures) {
        phase = Phase::failed;
        return;
    }
    pendingCaptures = count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << count) - 1;
    captures = count;
    everAllocated = allocated;
    display = id;
    phase = count == 0 ? Phase::drainingStreamer : Phase::stoppingCaptures;
}

void RetirementState::fail() {
    if (phase != Phase::complete) phase = Phase::failed;
}

void RetirementState::captureDone(std::uint32_t index, bool ok) {
    if (phase != Phase::stoppingCaptures || index >= maximumCaptures) return;
    const std::uint64_t bit = std::uint64_t{1} << index;
    if (!(pendingCaptures & bit)) return;
    pendingCaptures &= ~bit;
    if (!ok) {
        fail();
        return;
    }
    if (--captures == 0) phase = Phase::drainingStreamer;
}

void RetirementState::streamerDone(bool ok) {
    if (phase != Phase::drainingStreamer) return;
    phase = ok ? Phase::releasingDisplay : Phase::failed;
}

void RetirementState::released(bool observerInstalled) {
    if (phase != Phase::releasingDisplay) return;
    if (!everAllocated) phase = Phase::complete;
    else if (observerInstalled && display != 0) phase = Phase::awaitingRemoval;
    else phase = Phase::failed;
}

void RetirementState::removedDisplay(std::uint32_t id) {
    if (phase == Phase::awaitingRemoval && id == display) removed = true;
}

void RetirementState::restoredDisplay(std::uint32_t id, bool ok) {
    if (phase != Phase::awaitingRemoval || !removed || id != display) return;
    if (ok) restored = true;
    else fail();
}

void RetirementState::observe(bool listComplete, bool absent) {
    if (phase == Phase::awaitingRemoval && removed && restored && listComplete && absent) phase = Phase::complete;
}

}  // namespace tandril::extend
