#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "platform/common/Bytes.h"

// The device's packets that the dispatcher owns: its screen profile, the focus of its text fields
// and who holds its keyboard.
namespace tandril::flow {

namespace opcode {
inline constexpr std::uint8_t features = 0x08;
inline constexpr std::uint8_t focusAnswer = 0x09;
inline constexpr std::uint8_t hello = 0x80;
inline constexpr std::uint8_t returnEdge = 0x81;
inline constexpr std::uint8_t profile = 0x83;
inline constexpr std::uint8_t focus = 0x84;
inline constexpr std::uint8_t editorCapability = 0x85;
inline constexpr std::uint8_t editorAck = 0x86;
inline constexpr std::uint8_t clipboardOrStop = 0x87;
inline constexpr std::uint8_t exit = 0x88;
}  // namespace opcode

// The device's display profile.
struct FlowProfile {
    std::string displayUUID;
    std::string screen;
    int width = 0;
    int height = 0;
    int zoom = 0;
    int orientation = 0;
    bool operator==(const FlowProfile&) const = default;

    // The JSON body of a profile packet (without the opcode); none when anything is wrong, and
    // then `why`, when given, says what (a short phrase for the refusal line).
    static std::optional<FlowProfile> parse(ByteView body, std::string* why = nullptr);
    // The form the placement resolver takes.
    std::map<std::string, std::variant<std::string, int>> dictionary() const;
};

struct FlowFocusPacket {
    std::uint32_t epoch = 0;
    std::uint32_t generation = 0;
    bool request = false;
    // The whole packet, opcode included.
    static std::optional<FlowFocusPacket> parse(ByteView bytes);
};

// Who owns the device's keyboard within one lease epoch: none nobody, 0 the pointer session, any
// other value the device field of that focus generation.
struct FlowKeyboardLease {
    std::uint32_t epoch = 1;
    std::optional<std::uint32_t> generation;
    std::uint32_t latestGeneration = 0;

    explicit FlowKeyboardLease(std::uint32_t epoch = 1) : epoch(epoch == 0 ? 1 : epoch) {}
    // A random epoch from 1 to 2^32 - 1.
    static FlowKeyboardLease fresh();
    void reset();
    void pointer() { generation = 0; }
    bool focus(const FlowFocusPacket& packet, bool ready);
};

}  // namespace tandril::flow
