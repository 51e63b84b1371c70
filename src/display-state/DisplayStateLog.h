#pragma once
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "display-state/PublicationEvidence.h"
#include "platform/display/DisplaySystem.h"

namespace tandril::displaystate {

// The "QVDISPLAYSTATE" lines of a process and its publication evidence recorder: at most 32 state
// lines, each a fresh snapshot (compared with the baseline when one is given), and each stage also
// appended to the installed recorder. One per process (`shared()`); tests make their own.
class DisplayStateLog {
public:
    // Receives each complete line without its newline; the default writes it to standard error and
    // flushes.
    using Writer = std::function<void(std::string_view line)>;
    explicit DisplayStateLog(Writer writer = nullptr);

    static DisplayStateLog& shared();

    void log(display::DisplaySystem& system, std::string_view phase, const nlohmann::json* baseline);
    // Installs a recorder for the path in `environmentValue` (CORVANE_DISPLAY_PUBLICATION_EVIDENCE);
    // false, silently, when it is absent, empty or relative.
    bool recordPublicationPlan(const nlohmann::json& plan, const char* environmentValue);
    bool recordPublicationPlan(const nlohmann::json& plan) {
        return recordPublicationPlan(plan, std::getenv("CORVANE_DISPLAY_PUBLICATION_EVIDENCE"));
    }

    static void writeStandardError(std::string_view line);

private:
    std::mutex lock_;
    unsigned counter_ = 0;
    std::unique_ptr<PublicationEvidence> recorder_;
    Writer writer_;
};

}  // namespace tandril::displaystate
