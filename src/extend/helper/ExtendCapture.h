#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>

namespace tandril::extend {

// How a captured frame matches the display it should show. The X server may hand back a picture of
// another size than the output we published (another client changed its mode, or moved our CRTC
// onto another output); those frames must not reach the device.
enum class CaptureVerdict : int { ok = 0, contentAspect = 1, sourceSize = 2, unknown = 3 };
enum class CaptureSource : int { stream = 0, pull = 1 };

// "ok", "content-aspect", "source-size"; every other value "unknown".
const char* captureVerdictName(int verdict);

// The sizes of one frame: the buffer the encoder takes, the content inside it (already scaled to
// pixels), the screen area the capture came from, and the display's own published size. A zero
// size is one the frame did not report.
struct CaptureFrameSizes {
    double bufferWidth = 0, bufferHeight = 0;
    double contentWidth = 0, contentHeight = 0;
    double screenWidth = 0, screenHeight = 0;
    double ownWidth = 0, ownHeight = 0;
};
CaptureVerdict captureFrameVerdict(const CaptureFrameSizes& sizes);
// Whether `a` and `b` differ by at most `tolerance` of the larger magnitude (true when that is 0).
bool captureNear(double a, double b, double tolerance);
// A pulled frame that cannot be judged counts as coming from the wrong source.
CaptureVerdict captureJudged(CaptureSource source, CaptureVerdict verdict);
// Whether a frame goes to the encoder: judged "ok", or an unjudged stream frame in the first step.
bool captureFrameAdmitted(CaptureSource source, CaptureVerdict verdict, bool escalated);

// Consecutive mismatching frames; `observe` is true once per run that reaches the threshold.
struct CaptureFrameGuard {
    int run = 0;
    int threshold = 1;
    bool confirmed = false;

    explicit CaptureFrameGuard(int threshold) : threshold(threshold > 0 ? threshold : 1) {}
    bool observe(CaptureVerdict judged);
    void rearm() {
        run = 0;
        confirmed = false;
    }
};

// FNV-1a over every seventh byte below `width` of `rows` evenly spread rows: enough to tell a
// changed picture from a still one without reading it all.
std::uint64_t capturePixelSignature(const std::uint8_t* base, std::size_t bytesPerRow, std::size_t height,
                                    std::size_t width, std::size_t rows);

// The pace of pulled frames: `busy` while the picture changes, `idle` once it was still three times.
struct CapturePullPacer {
    int still = 0;
    double busy = 0, idle = 0;

    CapturePullPacer(double busy, double idle) : busy(busy), idle(idle) {}
    double next(bool changed);
};

// The capture's steps when frames keep coming from the wrong place: stream, rebuild the source,
// stream from the rebuilt source, pull single frames, give up. Steps only move forward, each after
// three consecutive mismatching frames, counted afresh at every step.
class CaptureEscalation {
public:
    enum Phase : int { streaming = 0, rebuilding = 1, rebuilt = 2, pulling = 3, givenUp = 4 };
    static int afterMismatch(int phase);

    struct Step {
        bool admitted = false;
        int from = 0, to = 0;  // equal when the step did not change
        CaptureVerdict judged = CaptureVerdict::unknown;
        bool changed() const { return from != to; }
    };

    int phase() const { return phase_; }
    // One captured frame and its verdict: whether it goes to the encoder, and the step it moved to.
    Step admit(CaptureSource source, CaptureVerdict verdict);
    // The rebuild's answer; a failed one goes straight on to pulling.
    Step rebuildAnswered(bool rebuilt);

private:
    Step mismatchConfirmed(int from, CaptureVerdict judged);

    int phase_ = streaming;
    CaptureFrameGuard guard_{3};
};

// When the last admitted picture is sent again as a key frame: a still screen must still reach a
// decoder that joined late or lost a frame. Every streamed frame tops the owed resends up to two
// (eight at the start and after a recovery); while armed the check runs every half second, and a
// resend comes at least a second after the last admitted frame. It keeps going while the stream
// needs a key frame. Times in seconds of one monotonic clock.
class CaptureIdleResend {
public:
    static constexpr double checkInterval = 0.5;
    static constexpr double stillAfter = 1.0;

    int owed() const { return owed_; }
    bool armed() const { return armed_; }
    int total() const { return total_; }

    // A streamed frame went to the encoder (`resending` for one of our own resends).
    void admitted(double now, bool resending, bool needsKeyframe);
    // The device must get a fresh key frame.
    void requestFlush(int count, bool needsKeyframe, double now);
    // The timer's turn at `now`: whether to resend the last frame now (only in the first step).
    bool due(double now, bool streaming, bool needsKeyframe);
    // The resend of `due` went to the encoder.
    void resent(bool needsKeyframe);
    void stop();

private:
    void arm(double now, bool needsKeyframe);

    int owed_ = 8;
    int total_ = 0;
    bool armed_ = false;
    bool haveLast_ = false;
    double lastAdmittedAt_ = 0;
    double nextCheck_ = std::numeric_limits<double>::infinity();
};

}  // namespace tandril::extend
