#include "extend/helper/VideoPacket.h"

#include "extend/helper/H264ParameterSets.h"
#include "platform/common/BigEndian.h"

namespace tandril::extend {
namespace {

void appendNal(Bytes& out, ByteView nal) {
    static constexpr std::uint8_t startCode[] = {0, 0, 0, 1};
    out.insert(out.end(), startCode, startCode + 4);
    out.insert(out.end(), nal.begin(), nal.end());
}

}  // namespace

Bytes videoPacket(std::uint64_t timeUs, const H264Encoder::AccessUnit& unit, const H264Encoder& encoder) {
    Bytes packet(10);
    packet[0] = 0x02;
    storeBigEndian<std::uint64_t>(packet.data() + 1, timeUs);
    packet[9] = unit.keyframe ? 1 : 0;
    if (unit.keyframe) {
        std::uint8_t sps[H264ParameterSets::maximumSps * 2];
        const std::size_t rewritten = H264ParameterSets::lowLatency(encoder.sps(), sps, sizeof sps, 2);
        appendNal(packet, rewritten ? ByteView(sps, rewritten) : ByteView(encoder.sps()));
        appendNal(packet, encoder.pps());
    }
    packet.insert(packet.end(), unit.annexB.begin(), unit.annexB.end());
    return packet;
}

}  // namespace tandril::extend
