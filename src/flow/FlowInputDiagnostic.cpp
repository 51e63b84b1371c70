#include "flow/FlowInputDiagnostic.h"

#include <array>

namespace tandril::flow {

namespace {
using State = FlowInputDiagnostic::State;
constexpr std::array<std::string_view, 30> names{
    "tapReady", "tapCreationFailed", "tapDisabled", "capabilityInvalid", "capabilityStaleEpoch",
    "capabilityUnavailable", "capabilityStaleOwner", "capabilityReady", "recoveryPanelBlocked", "ackSubmitted",
    "ackRejected", "ackStale", "ackTimedOut", "focusTimedOut", "keyBlockedNoEditor", "keyBlockedNoFocus",
    "reclaimed", "disconnected", "operationQueued", "escapeBack", "keyScroll", "intentQueued", "composeQueued",
    "commitQueued", "commandQueued", "ackStaleContext", "imeMarked", "imeInserted", "imeUnmarked", "imeCommand",
};
}  // namespace

std::string_view rawValue(State state) { return names[static_cast<std::size_t>(state)]; }

std::optional<State> flowInputStateFromRaw(std::string_view raw) {
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == raw) return static_cast<State>(i);
    return std::nullopt;
}

std::string FlowInputDiagnostic::channel() const {
    const auto* s = std::get_if<State>(&value);
    if (!s) return "focus";
    switch (*s) {
    case State::intentQueued:
    case State::composeQueued:
    case State::commitQueued:
    case State::commandQueued:
    case State::imeMarked:
    case State::imeInserted:
    case State::imeUnmarked:
    case State::imeCommand:
        return "operation";
    case State::ackSubmitted:
    case State::ackRejected:
    case State::ackStale:
    case State::ackStaleContext:
    case State::ackTimedOut:
        return "ack";
    default:
        return std::string(rawValue(*s));
    }
}

std::string FlowInputDiagnostic::record() const {
    if (const auto* s = std::get_if<State>(&value)) return "QVFLOW input state=" + std::string(rawValue(*s));
    const auto& f = std::get<Focus>(value);
    auto flag = [](bool on) { return on ? "1" : "0"; };
    return std::string("QVFLOW input focus lease=") + flag(f.lease) + " active=" + flag(f.active) +
           " key=" + flag(f.key) + " responder=" + flag(f.responder);
}

std::optional<std::string> FlowInputDiagnosticBudget::take(const FlowInputDiagnostic& diagnostic) {
    if (remaining_ <= 0) return std::nullopt;
    std::string line = diagnostic.record();
    auto& last = last_[diagnostic.channel()];
    if (last == line) return std::nullopt;
    last = line;
    --remaining_;
    return line;
}

}  // namespace tandril::flow
