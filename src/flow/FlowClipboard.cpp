#include "flow/FlowClipboard.h"

#include "platform/common/BigEndian.h"
#include "platform/common/Utf8.h"

namespace tandril::flow::FlowClipboard {

std::optional<std::vector<Bytes>> chunks(std::uint8_t opcode, std::string_view text) {
    if (text.empty() || text.find('\0') != std::string_view::npos) return std::nullopt;
    const std::size_t count = (text.size() + chunkBytes - 1) / chunkBytes;
    if (count > maxChunks) return std::nullopt;
    std::vector<Bytes> packets;
    for (std::size_t i = 0; i < count; ++i) {
        const auto slice = text.substr(i * chunkBytes, chunkBytes);
        Bytes packet(5);
        packet[0] = opcode;
        storeBigEndian(packet.data() + 1, static_cast<std::uint16_t>(i));
        storeBigEndian(packet.data() + 3, static_cast<std::uint16_t>(count));
        packet.insert(packet.end(), slice.begin(), slice.end());
        packets.push_back(std::move(packet));
    }
    return packets;
}

void Assembler::reset() {
    parts_.clear();
    received_ = 0;
    expected_ = 0;
}

Assembler::Result Assembler::accept(ByteView packet, std::uint8_t type) {
    if (packet.size() < 6 || packet.size() > 5 + chunkBytes || packet[0] != type) return {Outcome::refused, {}};
    const std::size_t index = loadBigEndian<std::uint16_t>(packet.data() + 1);
    const std::size_t count = loadBigEndian<std::uint16_t>(packet.data() + 3);
    if (count < 1 || count > maxChunks || index >= count) return {Outcome::refused, {}};
    if (index < count - 1 && packet.size() != 5 + chunkBytes) return {Outcome::refused, {}};
    if (index == 0) {
        reset();
        expected_ = count;
    }
    if (count != expected_ || index != received_) {
        reset();  // out of order: the whole text is lost
        return {};
    }
    parts_.insert(parts_.end(), packet.begin() + 5, packet.end());
    if (++received_ < expected_) return {};
    std::string text(parts_.begin(), parts_.end());
    reset();
    if (text.empty() || text.find('\0') != std::string::npos || !validUtf8(text)) return {};
    return {Outcome::complete, std::move(text)};
}

}  // namespace tandril::flow::FlowClipboard
