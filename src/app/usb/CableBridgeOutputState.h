#pragma once
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/log/Log.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// The cable transport's logger: "<developer prefix>.corvane", category "usb".
const Logger& cableLog();

// "QVUSB diagnostic route-rejected ..." read field by field; only parsed, logged and dropped.
struct CableRouteDiagnostic {
    std::string reason;
    std::int64_t used = 0, buffered = 0, endpointResult = 0, elapsedMs = 0, stopping = 0, mode = 0, magic = 0,
                 secureFrameShape = 0;
    static std::optional<CableRouteDiagnostic> parse(std::string_view line);
    std::string logMessage() const;
};

// "QVUSB diagnostic bootstrap-rejected ..." read field by field.
struct CableBootstrapDiagnostic {
    std::string reason;
    std::int64_t discarded = 0, elapsedMs = 0, phase = 0, mode = 0, endpointResult = 0;
    static std::optional<CableBootstrapDiagnostic> parse(std::string_view line);
    std::string logMessage() const;
    static bool isReason(std::string_view reason);
};

// The status-line state of one stream run: the strongest failure seen, the tunnel milestone, and
// the run's life (exit, drain, cancel, time-out), yielding the final text and cause once. Shared by
// the output reader, the exit watch, the main queue and the helper watchdog; every operation holds
// the one lock.
class CableBridgeOutputState {
public:
    static constexpr double drainInterval = 0.5;
    // However long the reader was kept from running, what the exited tool left in the pipe is still
    // read; only a pipe that something else keeps writing into is given up after this long.
    static constexpr double drainLimit = 5.0;

    CableBridgeOutputState(int generation, const void* process) : generation_(generation), process_(process) {}

    void record(std::string_view line);
    static SessionCause causeForHelperLine(std::string_view line);
    // The sentence and priority of a failure line, if it is one.
    struct Failure {
        std::string sentence;
        int priority;
    };
    static std::optional<Failure> failure(std::string_view line);

    void attachWake(int fd);
    void detachWake();
    // The pipe the reader reads, while it reads it: bytes still in it hold the end of the run back.
    void attachOutput(int fd);
    void detachOutput();
    // Around each read and the delivery of what it brought; false once the run is finished.
    bool beginRead();
    void endRead();
    void exited(double at);
    void readerFinished();
    void timeout();
    void bootstrapFailure();
    void cancel();
    bool acceptsEvents();
    int pollTimeoutMs(double now);
    bool shouldStopReading(double now);
    std::optional<std::string> complete(int generation, const void* process, double now);
    SessionCause completedCause();

private:
    void signalWakeLocked();
    bool outputLeftLocked() const;

    std::mutex lock_;
    const int generation_;
    const void* const process_;
    std::optional<double> exitedAt_;
    bool drained_ = false;
    bool finished_ = false;
    int wakeFD_ = -1;
    int outputFD_ = -1;
    bool reading_ = false;
    std::optional<std::string> failure_;
    int failurePriority_ = 0;
    bool timedOut_ = false;
    bool bootstrapFailed_ = false;
    bool loggedRouteDiagnostic_ = false;
    bool tunnelConnected_ = false;
    SessionCause failureCause_ = SessionCause::cableFailed;
    SessionCause completedCause_ = SessionCause::cableFailed;
};

}  // namespace tandril
