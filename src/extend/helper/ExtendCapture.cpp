#include "extend/helper/ExtendCapture.h"

#include <algorithm>
#include <cmath>

namespace tandril::extend {

const char* captureVerdictName(int verdict) {
    switch (verdict) {
    case 0: return "ok";
    case 1: return "content-aspect";
    case 2: return "source-size";
    default: return "unknown";
    }
}

bool captureNear(double a, double b, double tolerance) {
    const double larger = std::max(std::fabs(a), std::fabs(b));
    if (larger <= 0) return true;
    return std::fabs(a - b) / larger <= tolerance;
}

CaptureVerdict captureFrameVerdict(const CaptureFrameSizes& s) {
    constexpr double aspectTolerance = 0.015;
    auto withinPixel = [](double a, double b) { return std::fabs(a - b) <= 1; };
    CaptureVerdict verdict = CaptureVerdict::unknown;
    if (s.contentWidth > 0 && s.contentHeight > 0 && s.bufferWidth > 0 && s.bufferHeight > 0) {
        const bool sameAspect =
            captureNear(s.contentWidth / s.contentHeight, s.bufferWidth / s.bufferHeight, aspectTolerance);
        const bool sameSize = withinPixel(s.contentWidth, s.bufferWidth) && withinPixel(s.contentHeight, s.bufferHeight);
        if (!sameAspect && !sameSize) return CaptureVerdict::contentAspect;
        verdict = CaptureVerdict::ok;
    }
    if (s.screenWidth > 0 && s.screenHeight > 0 && s.ownWidth > 0 && s.ownHeight > 0)
        return withinPixel(s.screenWidth, s.ownWidth) && withinPixel(s.screenHeight, s.ownHeight)
                   ? CaptureVerdict::ok
                   : CaptureVerdict::sourceSize;
    return verdict;
}

CaptureVerdict captureJudged(CaptureSource source, CaptureVerdict verdict) {
    return source == CaptureSource::pull && verdict == CaptureVerdict::unknown ? CaptureVerdict::sourceSize : verdict;
}

bool captureFrameAdmitted(CaptureSource source, CaptureVerdict verdict, bool escalated) {
    const CaptureVerdict judged = captureJudged(source, verdict);
    if (judged == CaptureVerdict::ok) return true;
    return source == CaptureSource::stream && judged == CaptureVerdict::unknown && !escalated;
}

bool CaptureFrameGuard::observe(CaptureVerdict judged) {
    if (judged == CaptureVerdict::unknown) return false;
    if (judged == CaptureVerdict::ok) {
        rearm();
        return false;
    }
    ++run;
    if (run >= threshold && !confirmed) {
        confirmed = true;
        return true;
    }
    return false;
}

std::uint64_t capturePixelSignature(const std::uint8_t* base, std::size_t bytesPerRow, std::size_t height,
                                    std::size_t width, std::size_t rows) {
    constexpr std::uint64_t offsetBasis = 14695981039346656037ULL, prime = 1099511628211ULL;
    std::uint64_t hash = offsetBasis;
    if (!base || height == 0 || rows == 0) return hash;
    for (std::size_t k = 0; k < rows; ++k) {
        const std::uint8_t* row = base + (height * k / rows) * bytesPerRow;
        for (std::size_t x = 0; x < width; x += 7) {
            hash ^= row[x];
            hash *= prime;
        }
    }
    return hash;
}

double CapturePullPacer::next(bool changed) {
    if (changed) {
        still = 0;
        return busy;
    }
    if (still < 3) ++still;
    return still == 3 ? idle : busy;
}

int CaptureEscalation::afterMismatch(int phase) {
    switch (phase) {
    case streaming: return rebuilding;
    case rebuilding: return rebuilding;
    case rebuilt: return pulling;
    default: return givenUp;
    }
}

CaptureEscalation::Step CaptureEscalation::mismatchConfirmed(int from, CaptureVerdict judged) {
    Step step;
    step.from = from;
    step.judged = judged;
    const int next = afterMismatch(phase_);
    if (next != phase_) {
        phase_ = next;
        guard_.rearm();
    }
    step.to = phase_;
    return step;
}

CaptureEscalation::Step CaptureEscalation::admit(CaptureSource source, CaptureVerdict verdict) {
    Step step;
    step.from = step.to = phase_;
    if (phase_ == rebuilding || phase_ == givenUp) return step;
    const CaptureVerdict judged = captureJudged(source, verdict);
    step.judged = judged;
    if (guard_.observe(judged)) step = mismatchConfirmed(phase_, judged);
    step.admitted = captureFrameAdmitted(source, verdict, phase_ != streaming);
    return step;
}

CaptureEscalation::Step CaptureEscalation::rebuildAnswered(bool rebuiltSource) {
    Step step;
    step.from = step.to = phase_;
    if (phase_ != rebuilding) return step;
    phase_ = rebuilt;
    guard_.rearm();
    if (rebuiltSource) {
        step.to = phase_;
        return step;
    }
    return mismatchConfirmed(rebuilding, CaptureVerdict::unknown);
}

void CaptureIdleResend::arm(double now, bool needsKeyframe) {
    if (owed_ <= 0 && !needsKeyframe) return;
    if (armed_) return;
    armed_ = true;
    nextCheck_ = now + checkInterval;
}

void CaptureIdleResend::admitted(double now, bool resending, bool needsKeyframe) {
    haveLast_ = true;
    lastAdmittedAt_ = now;
    if (!resending) owed_ = std::max(owed_, 2);
    if (owed_ > 0 || needsKeyframe) arm(now, needsKeyframe);
}

void CaptureIdleResend::requestFlush(int count, bool needsKeyframe, double now) {
    owed_ = std::max(owed_, count);
    arm(now, needsKeyframe);
}

bool CaptureIdleResend::due(double now, bool streaming, bool needsKeyframe) {
    if (!armed_ || now < nextCheck_) return false;
    nextCheck_ += checkInterval;
    if (nextCheck_ <= now) nextCheck_ = now + checkInterval;
    if (!streaming) return false;
    if (!needsKeyframe && owed_ <= 0) {
        armed_ = false;
        return false;
    }
    return haveLast_ && now - lastAdmittedAt_ >= stillAfter;
}

void CaptureIdleResend::resent(bool needsKeyframe) {
    ++total_;
    if (owed_ > 0) --owed_;
    if (owed_ < 1 && !needsKeyframe) armed_ = false;
}

void CaptureIdleResend::stop() {
    armed_ = false;
    owed_ = 0;
    haveLast_ = false;
}

}  // namespace tandril::extend
