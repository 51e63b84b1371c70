#pragma once
#include <array>
#include <cstdint>
#include <string>

namespace tandril::extend {

// One reading of the video pipeline, cumulative since the stream began: the admission and the
// connection's gate, the send path, and the encoder's side. Times in microseconds.
struct StreamMetrics {
    std::uint32_t queued = 0, queueHighWater = 0, bootstrapAttempts = 0;
    std::uint64_t dropped = 0, stale = 0, observedSkips = 0, sequenceGaps = 0;
    bool waitingIDR = false, awaitingFirstIDR = false;
    std::uint64_t encoderInFlight = 0, encoderHighWater = 0;
    std::uint64_t videoSends = 0, sendTotalUs = 0, sendMaximumUs = 0, activeSendUs = 0;
    std::uint64_t dequeued = 0, enqueueAgeTotalUs = 0, enqueueAgeMaximumUs = 0;
    std::uint64_t encodeCount = 0, encodeTotalUs = 0, encodeMaximumUs = 0;
    std::uint64_t staleClientFrames = 0, deferredFrames = 0;
    std::uint64_t intentionalSkips = 0, callbackErrors = 0, submissionErrors = 0, unexpectedOutputs = 0;
    std::uint64_t malformedSamples = 0, admissionRejects = 0, keyframeRequests = 0, forcedSubmissions = 0;
    std::uint64_t idrEncoded = 0, idrSent = 0;
    int lastEncoderError = 0;
};

// "Extend metrics cumulative: key=value ..." (the app keeps it as the session's performance record)
// and "Extend encoder reasons cumulative: ...".
std::string streamMetricsLine(const StreamMetrics& metrics);
std::string encoderReasonsLine(const StreamMetrics& metrics);

// Whether a reading is worth the two lines: always the first, then whenever a counter moved or the
// pipeline is busy (something queued, being sent or encoded, or an IDR awaited).
class StreamMetricsReporter {
public:
    bool due(const StreamMetrics& metrics);

private:
    bool reported_ = false;
    std::array<std::uint64_t, 10> last_{};
};

}  // namespace tandril::extend
