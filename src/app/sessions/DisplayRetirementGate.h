#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "extend/ExtendStatusWords.h"

namespace tandril {

// Cuts the extend helper's combined output into lines and keeps the lifecycle and listening
// lines (at most 256 bytes, valid UTF-8); everything else is left to the general splitter.
class DisplayLifecycleLineBuffer {
public:
    // The extend helper's tag, a space and the event (extend/ExtendStatusWords.h).
    static constexpr std::string_view lifecyclePrefix = "QVEXTEND lifecycle-";
    static constexpr std::string_view listeningPrefix = "QVEXTEND listening port=";
    static_assert(lifecyclePrefix.substr(0, extend::status::tag.size()) == extend::status::tag &&
                  extend::status::lifecycleReady.starts_with(lifecyclePrefix.substr(extend::status::tag.size() + 1)) &&
                  extend::status::lifecycleStopped.starts_with(lifecyclePrefix.substr(extend::status::tag.size() + 1)));
    static_assert(listeningPrefix.substr(0, extend::status::tag.size()) == extend::status::tag &&
                  listeningPrefix.substr(extend::status::tag.size() + 1) == extend::status::listening);
    static constexpr std::size_t maximumLine = 256;

    std::vector<std::string> append(std::string_view chunk);

private:
    std::string pending_;
    bool oversized_ = false;
};

// Follows the retirement of an External Display session's virtual display through the helper's
// lifecycle lines, its exit and the end of its output. Main queue only.
struct DisplayRetirementGate {
    enum class Phase { active, waiting, released, failed };
    static constexpr double retirementDeadline = 12;

    std::string token;
    Phase phase = Phase::active;
    bool ready = false;
    bool mediaAdmitted = false;
    bool stopRequested = false;
    bool stopSignalSent = false;
    bool exitSeen = false;
    bool outputClosed = false;
    bool acknowledgement = false;
    std::optional<double> deadline;

    DisplayRetirementGate(std::string token, std::optional<double> deadline)
        : token(std::move(token)), deadline(deadline) {}

    bool admitMediaStart(double now);
    void begin(double now);
    bool takeStopSignal();
    void receive(std::string_view line, double now);
    void exited(double now);
    void eof(double now);
    void removalObservedLater();
    void advance(double now);

private:
    void settle();
    void fail();
};

}  // namespace tandril
