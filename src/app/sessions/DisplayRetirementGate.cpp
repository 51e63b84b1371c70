#include "app/sessions/DisplayRetirementGate.h"

#include <charconv>

#include "extend/ExtendStatusWords.h"
#include "platform/common/Utf8.h"

namespace tandril {

std::vector<std::string> DisplayLifecycleLineBuffer::append(std::string_view chunk) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < chunk.size()) {
        const auto lf = chunk.find('\n', at);
        const auto end = lf == std::string_view::npos ? chunk.size() : lf;
        const auto piece = chunk.substr(at, end - at);
        if (!oversized_ && !piece.empty()) {
            if (pending_.size() + piece.size() <= maximumLine) pending_.append(piece);
            else oversized_ = true;
        }
        if (lf == std::string_view::npos) break;
        if (!oversized_ && (pending_.starts_with(lifecyclePrefix) || pending_.starts_with(listeningPrefix)) &&
            validUtf8(pending_))
            lines.push_back(pending_);
        pending_.clear();
        oversized_ = false;
        at = lf + 1;
    }
    return lines;
}

void DisplayRetirementGate::fail() {
    phase = Phase::failed;
    deadline.reset();
}

void DisplayRetirementGate::advance(double now) {
    if (deadline && now >= *deadline && phase == Phase::waiting) fail();
}

bool DisplayRetirementGate::admitMediaStart(double now) {
    advance(now);
    if (phase == Phase::active && ready && !mediaAdmitted && !stopRequested && !exitSeen && !outputClosed &&
        !acknowledgement) {
        mediaAdmitted = true;
        return true;
    }
    if (phase != Phase::released) fail();
    return false;
}

void DisplayRetirementGate::begin(double now) {
    if (phase == Phase::failed || phase == Phase::released) return;
    stopRequested = true;
    phase = Phase::waiting;
    if (!deadline) deadline = now + retirementDeadline;
}

bool DisplayRetirementGate::takeStopSignal() {
    if (stopRequested && ready && !stopSignalSent && !exitSeen && phase == Phase::waiting) {
        stopSignalSent = true;
        return true;
    }
    return false;
}

namespace {

// 1 to 10 ASCII digits, no leading zero, within 32 bits.
bool isDisplayNumber(std::string_view text) {
    if (text.empty() || text.size() > 10) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    if (text.size() > 1 && text[0] == '0') return false;
    std::uint64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value <= 0xFFFFFFFFull;
}

}  // namespace

void DisplayRetirementGate::receive(std::string_view line, double now) {
    advance(now);
    if (phase == Phase::failed || phase == Phase::released || outputClosed) return;
    const std::string tag = std::string(extend::status::tag) + " ";
    if (line == tag + std::string(extend::status::lifecycleReady) + token) {
        ready = true;
        settle();
        return;
    }
    const std::string head =
        tag + std::string(extend::status::lifecycleStopped) + token + std::string(extend::status::lifecycleDisplay);
    constexpr std::string_view tail = extend::status::lifecycleRemoved;
    if (ready && line.size() >= head.size() + tail.size() && line.starts_with(head) && line.ends_with(tail)) {
        const auto number = line.substr(head.size(), line.size() - head.size() - tail.size());
        if (isDisplayNumber(number)) {
            acknowledgement = true;
            begin(now);
            settle();
        }
    }
}

void DisplayRetirementGate::settle() {
    if (phase == Phase::failed) return;
    if (ready && acknowledgement && exitSeen) {
        phase = Phase::released;
        deadline.reset();
    }
}

void DisplayRetirementGate::exited(double now) {
    advance(now);
    exitSeen = true;
    begin(now);
    settle();
}

void DisplayRetirementGate::eof(double now) {
    advance(now);
    outputClosed = true;
    if (!acknowledgement) fail();
    settle();
}

void DisplayRetirementGate::removalObservedLater() {
    if (phase == Phase::failed) phase = Phase::released;
}

}  // namespace tandril
