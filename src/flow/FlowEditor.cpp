#include "flow/FlowEditor.h"

namespace tandril::flow {

namespace {

void putWord(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::uint32_t word(ByteView bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | bytes[at + i];
    return value;
}

FlowEditorStamp stampAt(ByteView bytes, std::size_t at) {
    return {word(bytes, at), word(bytes, at + 4), word(bytes, at + 8)};
}

bool carriesText(const std::string& text, bool allowEmpty) {
    if (text.size() > 1024 || (!allowEmpty && text.empty())) return false;
    return text.find('\0') == std::string::npos;
}

}  // namespace

Bytes FlowEditorStamp::bytes() const {
    Bytes out;
    out.reserve(12);
    putWord(out, epoch);
    putWord(out, owner);
    putWord(out, editor);
    return out;
}

std::optional<FlowEditorCapability> FlowEditorCapability::parse(ByteView bytes) {
    if (bytes.size() != 16 || bytes[0] != 0x85 || bytes[1] != 2) return std::nullopt;
    const FlowEditorStamp stamp = stampAt(bytes, 2);
    const std::uint8_t state = bytes[14];
    const std::uint8_t operations = bytes[15];
    if (stamp.epoch == 0 || state > 2 || (operations != 0 && operations != 7)) return std::nullopt;
    const bool ready = state >= 1;
    if (ready && (stamp.editor == 0 || operations != 7)) return std::nullopt;
    return FlowEditorCapability{stamp, ready, state == 2};
}

std::optional<Bytes> FlowEditorOperation::packet(const FlowEditorStamp& stamp, std::uint32_t sequence) const {
    Bytes out;
    auto head = [&](std::uint8_t code) {
        out.push_back(code);
        const Bytes wire = stamp.bytes();
        out.insert(out.end(), wire.begin(), wire.end());
        putWord(out, sequence);
    };
    auto text = [&](const std::string& body) {
        out.push_back(static_cast<std::uint8_t>(body.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(body.size()));
        out.insert(out.end(), body.begin(), body.end());
    };
    if (const auto* commit = std::get_if<Commit>(&value)) {
        if (!carriesText(commit->text, false)) return std::nullopt;
        head(opcode::editorCommit);
        text(commit->text);
    } else if (const auto* command = std::get_if<Command>(&value)) {
        if (command->modifiers >= 32) return std::nullopt;
        head(opcode::editorCommand);
        out.push_back(static_cast<std::uint8_t>(command->keyCode >> 8));
        out.push_back(static_cast<std::uint8_t>(command->keyCode));
        out.push_back(command->modifiers);
    } else if (const auto* compose = std::get_if<Compose>(&value)) {
        if (!carriesText(compose->text, true)) return std::nullopt;
        head(opcode::editorCompose);
        text(compose->text);
    } else {
        head(opcode::editorTypingIntent);
    }
    return out;
}

void FlowEditorQueue::configure(const std::optional<FlowEditorStamp>& stamp) {
    if (stamp == stamp_) return;
    stamp_ = stamp;
    pending_.clear();
    inFlight_.reset();
    nextSequence_ = 1;
    lastAcknowledged_ = 0;
    typingIntentQueued_ = false;
}

bool FlowEditorQueue::enqueue(const FlowEditorOperation& operation) {
    if (operation.isTypingIntent() && typingIntentQueued_) return stamp_.has_value();
    if (!stamp_) return false;
    if (!operation.packet(*stamp_, nextSequence_)) return false;
    if (operation.isCompose() && !pending_.empty() && pending_.back().isCompose()) {
        pending_.back() = operation;
        return true;
    }
    if (pending_.size() >= maxPending) return false;
    if (operation.isTypingIntent()) typingIntentQueued_ = true;
    pending_.push_back(operation);
    return true;
}

std::optional<Bytes> FlowEditorQueue::take(double now) {
    if (!stamp_ || inFlight_ || pending_.empty() || nextSequence_ == 0) return std::nullopt;
    FlowEditorOperation operation = std::move(pending_.front());
    pending_.pop_front();
    auto packet = operation.packet(*stamp_, nextSequence_);
    inFlight_ = InFlight{nextSequence_, now, std::move(operation)};
    ++nextSequence_;  // after the last sequence comes 0, and nothing more goes out under this stamp
    return packet;
}

std::optional<bool> FlowEditorQueue::acknowledge(ByteView bytes) {
    if (bytes.size() != 18 || bytes[0] != 0x86 || bytes[17] > 2) return false;
    if (!stamp_ || stampAt(bytes, 1) != *stamp_) return std::nullopt;
    const std::uint32_t sequence = word(bytes, 13);
    if (sequence == 0) return false;
    if (sequence <= lastAcknowledged_) return std::nullopt;
    if (!inFlight_ || inFlight_->sequence != sequence) return false;
    if (bytes[17] != 1) return false;
    inFlight_.reset();
    lastAcknowledged_ = sequence;
    return true;
}

bool FlowEditorQueue::refusesInFlight(ByteView bytes) const {
    return bytes.size() == 18 && bytes[0] == 0x86 && bytes[17] == 0 && stamp_ && stampAt(bytes, 1) == *stamp_ &&
           inFlight_ && word(bytes, 13) == inFlight_->sequence;
}

bool FlowEditorQueue::expired(double now) const {
    return inFlight_ && now - inFlight_->sent >= ackTimeout;
}

std::optional<std::string> FlowEditorQueue::abandonInFlight() {
    if (!inFlight_) return std::nullopt;
    InFlight dropped = std::move(*inFlight_);
    inFlight_.reset();
    lastAcknowledged_ = dropped.sequence;
    if (const auto* commit = std::get_if<FlowEditorOperation::Commit>(&dropped.operation.value)) return commit->text;
    return std::nullopt;
}

std::string FlowEditorQueue::recoveryText() const {
    std::string result;
    if (inFlight_) {
        if (const auto* commit = std::get_if<FlowEditorOperation::Commit>(&inFlight_->operation.value))
            result = "Submission unconfirmed:\n" + commit->text;
    }
    std::string notSent;
    for (const auto& operation : pending_)
        if (const auto* commit = std::get_if<FlowEditorOperation::Commit>(&operation.value)) notSent += commit->text;
    if (!notSent.empty()) {
        if (!result.empty()) result += "\n\n";
        result += "Not sent:\n" + notSent;
    }
    return result;
}

FlowTypingSuspend::Decision FlowTypingSuspend::tick(double now, std::optional<double> lostSince, bool pointerOwned) {
    if (!lostSince) {
        if (!suspendedAt_) return Decision::none;
        suspendedAt_.reset();
        return Decision::resume;
    }
    if (suspendedAt_) return now - *suspendedAt_ >= maxSuspend ? Decision::reclaim : Decision::none;
    if (now - *lostSince < lostAfter) return Decision::none;
    if (!pointerOwned) return Decision::reclaim;
    suspendedAt_ = now;
    return Decision::suspend;
}

}  // namespace tandril::flow
