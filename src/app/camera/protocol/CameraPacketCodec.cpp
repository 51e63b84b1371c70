#include "CameraPacketCodec.h"

#include <algorithm>
#include <array>
#include <limits>
#include <type_traits>

#include "platform/common/BigEndian.h"

namespace tandril {
namespace {

constexpr std::array<std::uint8_t, 6> magic{'Q', 'V', 'C', 'A', 'M', '1'};
constexpr std::size_t headerBytes = 32;
constexpr std::size_t parameterSetMaximum = 4096;
constexpr std::size_t nalCountMaximum = 64;
constexpr std::size_t nalMaximum = 2'000'000;
constexpr std::uint64_t ptsMaximum = std::numeric_limits<std::int64_t>::max();

[[noreturn]] void refuse(const char* reason) { throw CameraWireError(reason); }

template <std::unsigned_integral T>
void put(Bytes& out, T value) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    storeBigEndian(out.data() + at, value);
}

void putBytes(Bytes& out, ByteView bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

bool forbiddenBitClear(std::uint8_t first) { return (first & 0x80) == 0; }
std::uint8_t nalType(std::uint8_t first) { return first & 0x1F; }

// Reads one packet front to back; every read past the end is "truncated packet".
class Reader {
public:
    explicit Reader(ByteView data) : data_(data) {}

    ByteView bytes(std::size_t count) {
        if (count > data_.size() - offset_) refuse("truncated packet");
        const ByteView out = data_.subspan(offset_, count);
        offset_ += count;
        return out;
    }
    template <std::unsigned_integral T>
    T number() {
        return loadBigEndian<T>(bytes(sizeof(T)).data());
    }
    std::uint8_t u8() { return number<std::uint8_t>(); }

    // A parameter set: a 16-bit length of 1 to 4096, then the set, whose first byte names its type.
    Bytes parameterSet(std::uint8_t type) {
        const auto length = number<std::uint16_t>();
        if (length < 1 || length > parameterSetMaximum) refuse("parameter set length");
        const ByteView set = bytes(length);
        if (!forbiddenBitClear(set[0]) || nalType(set[0]) != type) refuse("parameter set type");
        return Bytes(set.begin(), set.end());
    }

    bool atEnd() const { return offset_ == data_.size(); }

private:
    ByteView data_;
    std::size_t offset_ = 0;
};

CameraOrientation readOrientation(Reader& reader) {
    CameraOrientation orientation;
    orientation.rotation = reader.number<std::uint16_t>();
    const std::uint8_t mirrored = reader.u8();
    if (std::find(CameraOrientation::rotations.begin(), CameraOrientation::rotations.end(), orientation.rotation) ==
            CameraOrientation::rotations.end() ||
        mirrored > 1)
        refuse("orientation");
    orientation.mirrored = mirrored == 1;
    return orientation;
}

std::uint16_t readTerminalReason(Reader& reader) {
    const auto reason = reader.number<std::uint16_t>();
    if (reason < 1 || reason > 5) refuse("terminal reason");
    return reason;
}

CameraPacketBody readBody(std::uint8_t type, Reader& reader) {
    switch (type) {
    case 1: {
        // Every field is read before any is judged, so a short hello is "truncated packet".
        const std::uint8_t format = reader.u8();
        const auto width = reader.number<std::uint16_t>();
        const auto height = reader.number<std::uint16_t>();
        const std::uint8_t rate = reader.u8();
        const auto rotation = reader.number<std::uint16_t>();
        const std::uint8_t mirrored = reader.u8();
        if (format != 1 || width != 1280 || height != 720 || rate != 30 || mirrored > 1 ||
            std::find(CameraOrientation::rotations.begin(), CameraOrientation::rotations.end(), rotation) ==
                CameraOrientation::rotations.end())
            refuse("hello format");
        return CameraHello{rotation, mirrored == 1};
    }
    case 2: {
        CameraConfig config;
        config.sps = reader.parameterSet(7);
        config.pps = reader.parameterSet(8);
        return config;
    }
    case 3: {
        CameraAccessUnit unit;
        unit.ptsUs = reader.number<std::uint64_t>();
        const std::uint8_t idr = reader.u8();
        const auto count = reader.number<std::uint16_t>();
        if (unit.ptsUs > ptsMaximum || idr > 1 || count < 1 || count > nalCountMaximum) refuse("AU header");
        unit.idr = idr == 1;
        bool hasIdrSlice = false, hasOtherSlice = false;
        unit.nals.reserve(count);
        for (std::uint16_t i = 0; i < count; ++i) {
            const auto length = reader.number<std::uint32_t>();
            if (length < 1 || length > nalMaximum) refuse("NAL length");
            const ByteView nal = reader.bytes(length);
            const std::uint8_t kind = nalType(nal[0]);
            if (!forbiddenBitClear(nal[0]) || (kind != 1 && kind != 5 && kind != 6 && kind != 9)) refuse("AU NAL type");
            hasIdrSlice |= kind == 5;
            hasOtherSlice |= kind == 1;
            unit.nals.emplace_back(nal.begin(), nal.end());
        }
        if (hasIdrSlice == hasOtherSlice || hasIdrSlice != unit.idr) refuse("IDR declaration");
        return unit;
    }
    case 4:
        return CameraEnd{readTerminalReason(reader)};
    case 5:
        return CameraErrorReport{readTerminalReason(reader)};
    case 6:
        return readOrientation(reader);
    default:
        refuse("packet type");
    }
}

void putBody(Bytes& out, const CameraPacketBody& body) {
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, CameraHello>) {
                put<std::uint8_t>(out, 1);
                put<std::uint16_t>(out, 1280);
                put<std::uint16_t>(out, 720);
                put<std::uint8_t>(out, 30);
                put<std::uint16_t>(out, value.rotation);
                put<std::uint8_t>(out, value.mirrored ? 1 : 0);
            } else if constexpr (std::is_same_v<T, CameraConfig>) {
                if (value.sps.size() > parameterSetMaximum || value.pps.size() > parameterSetMaximum)
                    refuse("parameter set bounds");
                put(out, static_cast<std::uint16_t>(value.sps.size()));
                putBytes(out, value.sps);
                put(out, static_cast<std::uint16_t>(value.pps.size()));
                putBytes(out, value.pps);
            } else if constexpr (std::is_same_v<T, CameraAccessUnit>) {
                if (value.nals.size() > nalCountMaximum) refuse("NAL count");
                put<std::uint64_t>(out, value.ptsUs);
                put<std::uint8_t>(out, value.idr ? 1 : 0);
                put(out, static_cast<std::uint16_t>(value.nals.size()));
                for (const auto& nal : value.nals) {
                    if (nal.size() > nalMaximum || out.size() + nal.size() + 4 > cameraPacketMaximumBytes)
                        refuse("NAL bounds");
                    put(out, static_cast<std::uint32_t>(nal.size()));
                    putBytes(out, nal);
                }
            } else if constexpr (std::is_same_v<T, CameraEnd>) {
                put<std::uint16_t>(out, value.reason);
            } else if constexpr (std::is_same_v<T, CameraErrorReport>) {
                put<std::uint16_t>(out, value.code);
            } else {
                static_assert(std::is_same_v<T, CameraOrientation>);
                put<std::uint16_t>(out, value.rotation);
                put<std::uint8_t>(out, value.mirrored ? 1 : 0);
            }
        },
        body);
}

}  // namespace

CameraSessionID cameraSessionID(ByteView bytes, std::uint32_t generation) {
    CameraSessionID id;
    if (bytes.size() != id.bytes.size() || generation == 0 ||
        std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; }))
        refuse("session identity");
    std::copy(bytes.begin(), bytes.end(), id.bytes.begin());
    id.generation = generation;
    return id;
}

Bytes encodeCameraPacket(const CameraPacket& packet) {
    Bytes out;
    out.reserve(headerBytes + 64);
    putBytes(out, magic);
    // The body's place in the variant is its type byte less one.
    put(out, static_cast<std::uint8_t>(packet.body.index() + 1));
    put<std::uint8_t>(out, 0);
    put<std::uint32_t>(out, packet.session.generation);
    putBytes(out, packet.session.bytes);
    // The wire carries 32 bits; a larger ordinal cannot be written as itself.
    if (packet.ordinal > std::numeric_limits<std::uint32_t>::max()) refuse("stale session or ordinal");
    put(out, static_cast<std::uint32_t>(packet.ordinal));
    putBody(out, packet.body);
    (void)decodeCameraPacket(out);
    return out;
}

CameraPacket decodeCameraPacket(ByteView bytes) {
    if (bytes.size() < headerBytes || bytes.size() > cameraPacketMaximumBytes) refuse("packet bounds");
    if (!std::equal(magic.begin(), magic.end(), bytes.begin())) refuse("magic");
    Reader reader(bytes.subspan(magic.size()));
    const std::uint8_t type = reader.u8();
    if (reader.u8() != 0) refuse("flags");
    const auto generation = reader.number<std::uint32_t>();
    const ByteView sessionBytes = reader.bytes(16);
    CameraPacket packet;
    packet.session = cameraSessionID(sessionBytes, generation);
    packet.ordinal = reader.number<std::uint32_t>();
    packet.body = readBody(type, reader);
    if (!reader.atEnd()) refuse("trailing data");
    return packet;
}

CameraPacket CameraPacketSequence::accept(ByteView bytes) {
    try {
        return admit(bytes);
    } catch (...) {
        phase_ = Phase::ended;
        throw;
    }
}

CameraPacket CameraPacketSequence::admit(ByteView bytes) {
    CameraPacket packet = decodeCameraPacket(bytes);
    if (phase_ == Phase::ended || !(packet.session == session_) || packet.ordinal != ordinal_)
        refuse("stale session or ordinal");
    std::visit(
        [&](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, CameraHello>) {
                if (phase_ != Phase::awaitingHello) refuse("HELLO ordering");
                phase_ = Phase::helloAccepted;
            } else if constexpr (std::is_same_v<T, CameraConfig>) {
                if (phase_ != Phase::helloAccepted) refuse("CONFIG ordering");
                phase_ = Phase::configured;
            } else if constexpr (std::is_same_v<T, CameraAccessUnit>) {
                const bool placed = phase_ == Phase::streaming || (phase_ == Phase::configured && value.idr);
                if (!placed || (lastPts_ && value.ptsUs <= *lastPts_)) refuse("AU ordering or PTS");
                lastPts_ = value.ptsUs;
                phase_ = Phase::streaming;
            } else if constexpr (std::is_same_v<T, CameraOrientation>) {
                if (phase_ != Phase::configured && phase_ != Phase::streaming) refuse("ORIENTATION ordering");
            } else {
                if (phase_ == Phase::awaitingHello) refuse("terminal before HELLO");
                phase_ = Phase::ended;
            }
        },
        packet.body);
    ++ordinal_;
    return packet;
}

}  // namespace tandril
