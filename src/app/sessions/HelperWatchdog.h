#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/Queue.h"
#include "platform/process/ChildProcess.h"
#include "session-causes/SessionCause.h"

namespace tandril {

// Kills a helper that has gone silent: once it has printed its first alive line, `timeout`
// seconds without another one make the watchdog send SIGKILL (through a pidfd taken when watching
// starts, never by pid), remember it (fired) and call onHung on its own queue. Shared by its owner and its timer's handler.
class HelperWatchdog : public std::enable_shared_from_this<HelperWatchdog> {
public:
    using ClockFunction = std::function<double()>;

    // Defaults: 10 s, a new serial queue of its own, the awake uptime clock.
    static std::shared_ptr<HelperWatchdog> create(double timeout = 10.0, std::shared_ptr<Queue> queue = nullptr,
                                                  ClockFunction clock = nullptr);
    ~HelperWatchdog();
    HelperWatchdog(const HelperWatchdog&) = delete;
    HelperWatchdog& operator=(const HelperWatchdog&) = delete;

    // Starts the periodic check for a positive pid; at most once, never after cancel().
    void watch(int pid);
    // One output line without its line end; true (after recording the time) for the alive line.
    bool receive(std::string_view line, std::string_view prefix);
    // Stops watching for good.
    void cancel();
    bool fired() const;

    // Settable at any time; runs on the watchdog's queue.
    void setOnHung(std::function<void()> onHung);

    // How the device session names a helper's end: killed by its watchdog, or dead of an uncaught
    // signal while the session was not stopping; none for an ordinary exit.
    static std::optional<SessionCause> exitCause(bool fired, bool killedBySignal, bool stopping);

    // The check interval and its leeway for a timeout: min(1, timeout/4) and a tenth of it, in ms.
    static double interval(double timeout);
    static double leeway(double timeout);

private:
    HelperWatchdog(double timeout, std::shared_ptr<Queue> queue, ClockFunction clock);
    void check();

    const double timeout_;
    const std::shared_ptr<Queue> queue_;
    const ClockFunction clock_;
    mutable std::mutex lock_;
    std::optional<double> lastAlive_;
    int pid_ = 0;
    // The watched process itself, so a recycled pid is never signalled.
    std::optional<process::ProcessReference> process_;
    std::optional<Deadline> timer_;
    bool hasFired_ = false;
    bool cancelled_ = false;
    std::mutex hungLock_;
    std::function<void()> onHung_;
};

}  // namespace tandril
