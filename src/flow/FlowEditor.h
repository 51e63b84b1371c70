#pragma once
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "platform/common/Bytes.h"

// The device's native text editor as this helper types into it: which editor an operation belongs
// to, the device's announcement of it, the operations and their packets, the queue that keeps one
// operation in flight until the device answers, and the decision to suspend or give up typing when
// the desktop's focus has left the typing panel.
namespace tandril::flow {

namespace opcode {
inline constexpr std::uint8_t editorCommit = 0x0C;
inline constexpr std::uint8_t editorCommand = 0x0D;
inline constexpr std::uint8_t editorTypingIntent = 0x0E;
inline constexpr std::uint8_t editorCompose = 0x0F;
}  // namespace opcode

struct FlowEditorStamp {
    std::uint32_t epoch = 0;
    std::uint32_t owner = 0;
    std::uint32_t editor = 0;
    bool operator==(const FlowEditorStamp&) const = default;
    // Epoch, owner, editor: 4 bytes each, most significant first.
    Bytes bytes() const;
};

// The device's announcement of its editor (packet 0x85).
struct FlowEditorCapability {
    FlowEditorStamp stamp;
    bool ready = false;
    bool sensitive = false;
    // The whole packet; none when it breaks any rule of its layout.
    static std::optional<FlowEditorCapability> parse(ByteView bytes);
};

struct FlowEditorOperation {
    struct Commit {
        std::string text;
        bool operator==(const Commit&) const = default;
    };
    struct Command {
        std::uint16_t keyCode = 0;
        std::uint8_t modifiers = 0;
        bool operator==(const Command&) const = default;
    };
    struct Compose {
        std::string text;
        bool operator==(const Compose&) const = default;
    };
    struct TypingIntent {
        bool operator==(const TypingIntent&) const = default;
    };
    std::variant<Commit, Command, Compose, TypingIntent> value;
    bool operator==(const FlowEditorOperation&) const = default;

    static FlowEditorOperation commit(std::string text) { return {Commit{std::move(text)}}; }
    static FlowEditorOperation command(std::uint16_t keyCode, std::uint8_t modifiers) {
        return {Command{keyCode, modifiers}};
    }
    static FlowEditorOperation compose(std::string text) { return {Compose{std::move(text)}}; }
    static FlowEditorOperation typingIntent() { return {TypingIntent{}}; }

    bool isCommit() const { return std::holds_alternative<Commit>(value); }
    bool isCompose() const { return std::holds_alternative<Compose>(value); }
    bool isTypingIntent() const { return std::holds_alternative<TypingIntent>(value); }

    // The packet to the device; none when the payload breaks its limits (a commit of 1 to 1024
    // bytes, a composition of up to 1024, neither with a NUL; a modifier mask below 32).
    std::optional<Bytes> packet(const FlowEditorStamp& stamp, std::uint32_t sequence) const;
};

// One operation in flight at a time, answered by packet 0x86; consecutive compositions collapse
// into the newest while they wait.
class FlowEditorQueue {
public:
    static constexpr std::size_t maxPending = 32;
    static constexpr double ackTimeout = 2;

    struct InFlight {
        std::uint32_t sequence = 0;
        double sent = 0;
        FlowEditorOperation operation;
    };

    void configure(const std::optional<FlowEditorStamp>& stamp);
    bool enqueue(const FlowEditorOperation& operation);
    std::optional<Bytes> take(double now);
    // True accepted, false refused (or malformed), none foreign or stale.
    std::optional<bool> acknowledge(ByteView bytes);
    bool expired(double now) const;
    bool refusesInFlight(ByteView bytes) const;
    // Drops the operation in flight as if answered; its text when it was a commit.
    std::optional<std::string> abandonInFlight();
    std::string recoveryText() const;

    const std::optional<FlowEditorStamp>& stamp() const { return stamp_; }
    std::uint32_t nextSequence() const { return nextSequence_; }
    std::uint32_t lastAcknowledged() const { return lastAcknowledged_; }
    bool typingIntentQueued() const { return typingIntentQueued_; }
    const std::deque<FlowEditorOperation>& pending() const { return pending_; }
    const std::optional<InFlight>& inFlight() const { return inFlight_; }

private:
    std::optional<FlowEditorStamp> stamp_;
    std::uint32_t nextSequence_ = 1;
    std::uint32_t lastAcknowledged_ = 0;
    bool typingIntentQueued_ = false;
    std::deque<FlowEditorOperation> pending_;
    std::optional<InFlight> inFlight_;
};

// Whether typing waits for the desktop's focus to come back to the typing panel, or gives up.
class FlowTypingSuspend {
public:
    static constexpr double lostAfter = 2;
    static constexpr double maxSuspend = 600;
    enum class Decision { none, suspend, resume, reclaim };

    // lostSince: since when the panel owns the focus without having it; none while it has it.
    Decision tick(double now, std::optional<double> lostSince, bool pointerOwned);
    void clear() { suspendedAt_.reset(); }
    bool suspended() const { return suspendedAt_.has_value(); }

private:
    std::optional<double> suspendedAt_;
};

}  // namespace tandril::flow
