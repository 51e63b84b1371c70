#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"

// Clipboard text between this computer and the device, as numbered chunks of at most 1000 bytes.
namespace tandril::flow::FlowClipboard {

inline constexpr std::uint8_t toAndroid = 0x10;
inline constexpr std::uint8_t toMac = 0x87;
inline constexpr std::size_t chunkBytes = 1000;
inline constexpr std::size_t maxChunks = 64;

// The chunk packets of a text in order; none for an empty text, one holding NUL, or one over
// 64 000 bytes.
std::optional<std::vector<Bytes>> chunks(std::uint8_t opcode, std::string_view text);

// Reassembles the device's texts, one at a time.
class Assembler {
public:
    enum class Outcome { refused, accepted, complete };
    struct Result {
        Outcome outcome = Outcome::accepted;
        std::string text;  // with complete
    };
    Result accept(ByteView packet, std::uint8_t type);

private:
    void reset();
    Bytes parts_;
    std::size_t received_ = 0;
    std::size_t expected_ = 0;
};

}  // namespace tandril::flow::FlowClipboard
