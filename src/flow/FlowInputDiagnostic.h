#pragma once
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

// The keyboard path's diagnostic lines and the budget that decides which of them are written: a
// line equal to the last one of its channel is dropped, and after a fixed number nothing is.
namespace tandril::flow {

struct FlowInputDiagnostic {
    enum class State {
        tapReady, tapCreationFailed, tapDisabled, capabilityInvalid, capabilityStaleEpoch, capabilityUnavailable,
        capabilityStaleOwner, capabilityReady, recoveryPanelBlocked, ackSubmitted, ackRejected, ackStale,
        ackTimedOut, focusTimedOut, keyBlockedNoEditor, keyBlockedNoFocus, reclaimed, disconnected,
        operationQueued, escapeBack, keyScroll, intentQueued, composeQueued, commitQueued, commandQueued,
        ackStaleContext, imeMarked, imeInserted, imeUnmarked, imeCommand,
    };
    struct Focus {
        bool lease = false;
        bool active = false;
        bool key = false;
        bool responder = false;
        bool operator==(const Focus&) const = default;
    };
    std::variant<State, Focus> value;
    bool operator==(const FlowInputDiagnostic&) const = default;

    static FlowInputDiagnostic state(State s) { return {s}; }
    static FlowInputDiagnostic focus(bool lease, bool active, bool key, bool responder) {
        return {Focus{lease, active, key, responder}};
    }

    std::string channel() const;
    std::string record() const;
};

std::string_view rawValue(FlowInputDiagnostic::State state);
std::optional<FlowInputDiagnostic::State> flowInputStateFromRaw(std::string_view raw);

class FlowInputDiagnosticBudget {
public:
    explicit FlowInputDiagnosticBudget(int limit = 256) : remaining_(limit > 0 ? limit : 0) {}
    // The line to write, or none for a repeat or once the budget is spent.
    std::optional<std::string> take(const FlowInputDiagnostic& diagnostic);

private:
    std::map<std::string, std::string> last_;
    int remaining_;
};

}  // namespace tandril::flow
