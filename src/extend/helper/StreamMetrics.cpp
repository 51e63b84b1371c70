#include "extend/helper/StreamMetrics.h"

#include <cstdio>

namespace tandril::extend {
namespace {

using ull = unsigned long long;

double ms(std::uint64_t us) { return static_cast<double>(us) / 1000; }
double averageMs(std::uint64_t totalUs, std::uint64_t count) { return count ? ms(totalUs) / static_cast<double>(count) : 0; }

}  // namespace

std::string streamMetricsLine(const StreamMetrics& m) {
    char line[1024];
    std::snprintf(line, sizeof line,
                  "Extend metrics cumulative: queued_frames=%u queue_high_water=%u dropped_access_units=%llu "
                  "stale_callbacks=%llu waiting_idr=%d encoder_inflight=%llu encoder_high_water=%llu video_sends=%llu "
                  "send_ms_avg=%.2f send_ms_max=%.2f active_send_ms=%.2f enqueue_age_ms_avg=%.2f "
                  "enqueue_age_ms_max=%.2f encode_ms_avg=%.2f encode_ms_max=%.2f awaiting_first_idr=%d "
                  "bootstrap_attempts=%u stale_client_frames=%llu deferred_frames=%llu",
                  m.queued, m.queueHighWater, static_cast<ull>(m.dropped), static_cast<ull>(m.stale), m.waitingIDR ? 1 : 0,
                  static_cast<ull>(m.encoderInFlight), static_cast<ull>(m.encoderHighWater),
                  static_cast<ull>(m.videoSends), averageMs(m.sendTotalUs, m.videoSends), ms(m.sendMaximumUs),
                  ms(m.activeSendUs), averageMs(m.enqueueAgeTotalUs, m.dequeued), ms(m.enqueueAgeMaximumUs),
                  averageMs(m.encodeTotalUs, m.encodeCount), ms(m.encodeMaximumUs), m.awaitingFirstIDR ? 1 : 0,
                  m.bootstrapAttempts, static_cast<ull>(m.staleClientFrames), static_cast<ull>(m.deferredFrames));
    return line;
}

std::string encoderReasonsLine(const StreamMetrics& m) {
    char line[768];
    std::snprintf(line, sizeof line,
                  "Extend encoder reasons cumulative: intentional_skips=%llu observed_skips=%llu callback_errors=%llu "
                  "submission_errors=%llu unexpected_outputs=%llu malformed_samples=%llu admission_rejects=%llu "
                  "sequence_gaps=%llu keyframe_requests=%llu forced_submissions=%llu idr_encoded=%llu idr_sent=%llu "
                  "last_encoder_error=%d",
                  static_cast<ull>(m.intentionalSkips), static_cast<ull>(m.observedSkips),
                  static_cast<ull>(m.callbackErrors), static_cast<ull>(m.submissionErrors),
                  static_cast<ull>(m.unexpectedOutputs), static_cast<ull>(m.malformedSamples),
                  static_cast<ull>(m.admissionRejects), static_cast<ull>(m.sequenceGaps),
                  static_cast<ull>(m.keyframeRequests), static_cast<ull>(m.forcedSubmissions),
                  static_cast<ull>(m.idrEncoded), static_cast<ull>(m.idrSent), m.lastEncoderError);
    return line;
}

bool StreamMetricsReporter::due(const StreamMetrics& m) {
    const bool busy = m.queued > 0 || m.activeSendUs > 0 || m.encoderInFlight > 0 || m.waitingIDR || m.awaitingFirstIDR;
    const std::array<std::uint64_t, 10> now = {m.videoSends,       m.dequeued,          m.dropped,
                                               m.stale,            m.deferredFrames,    m.keyframeRequests,
                                               m.idrSent,          m.staleClientFrames, m.waitingIDR ? 1u : 0u,
                                               m.awaitingFirstIDR ? 1u : 0u};
    const bool changed = !reported_ || now != last_;
    if (!busy && !changed) return false;
    reported_ = true;
    last_ = now;
    return true;
}

}  // namespace tandril::extend
