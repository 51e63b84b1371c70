#include "mirror/media/MirrorVideoFormat.h"

#include "platform/common/BigEndian.h"

#include <cstdint>
#include <limits>

namespace tandril::mirror {

namespace {

// Bit reader over a NAL unit's payload with emulation-prevention bytes (00 00 03) removed.
class BitReader {
public:
    // Reads at most `limit` bytes of the NAL: a slice header sits in its first few bytes, and the
    // slice data behind it can be large.
    explicit BitReader(ByteView nal, std::size_t limit = SIZE_MAX) {
        int zeros = 0;
        const std::size_t end = nal.size() < limit ? nal.size() : limit;
        for (std::size_t i = 1; i < end; ++i) {  // byte 0 is the NAL header
            const std::uint8_t b = nal[i];
            if (zeros >= 2 && b == 3) {
                zeros = 0;
                continue;
            }
            zeros = b == 0 ? zeros + 1 : 0;
            rbsp_.push_back(b);
        }
    }
    bool failed() const { return failed_; }
    void markFailed() { failed_ = true; }
    std::uint32_t bit() {
        if (position_ >= rbsp_.size() * 8) {
            failed_ = true;
            return 0;
        }
        const std::uint32_t value = (rbsp_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return value;
    }
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    // Unsigned exp-Golomb; values beyond 32 bits mark the reader failed.
    std::uint32_t ue() {
        int zeros = 0;
        while (!failed_ && bit() == 0) {
            if (++zeros > 31) {
                failed_ = true;
                return 0;
            }
        }
        if (failed_) return 0;
        const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + bits(zeros);
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            failed_ = true;
            return 0;
        }
        return static_cast<std::uint32_t>(value);
    }
    std::int32_t se() {
        const std::uint32_t v = ue();
        const auto magnitude = static_cast<std::int64_t>((std::uint64_t{v} + 1) / 2);
        return static_cast<std::int32_t>((v & 1) ? magnitude : -magnitude);
    }

private:
    Bytes rbsp_;
    std::size_t position_ = 0;
    bool failed_ = false;
};

void skipScalingList(BitReader& r, int size) {
    std::int32_t last = 8, next = 8;
    for (int j = 0; j < size && !r.failed(); ++j) {
        if (next != 0) {
            const std::int32_t delta = r.se();
            if (delta < -128 || delta > 127) {
                r.markFailed();
                return;
            }
            next = (last + delta + 256) % 256;
        }
        last = next == 0 ? last : next;
    }
}

}  // namespace

Bytes MirrorVideoFormat::decoderConfiguration() const {
    // Version 1, profile, compatibility, level, 4-byte NAL lengths, one SPS, then one PPS; the
    // reader keeps each set within 16 bits.
    Bytes out{1, profile, compatibility, level, 0xFC | 3, 0xE0 | 1};
    auto appendSet = [&out](const Bytes& set) {
        std::uint8_t length[2];
        storeBigEndian(length, static_cast<std::uint16_t>(set.size()));
        out.insert(out.end(), length, length + 2);
        out.insert(out.end(), set.begin(), set.end());
    };
    appendSet(sps);
    out.push_back(1);
    appendSet(pps);
    return out;
}

std::optional<MirrorSliceHeader> readMirrorSliceHeader(ByteView nal, const MirrorVideoFormat& format) {
    if (nal.size() < 2) return std::nullopt;
    const int type = nal[0] & 0x1F;
    if (type != 1 && type != 5) return std::nullopt;
    BitReader r(nal, 64);
    r.ue();  // first_mb_in_slice
    if (r.ue() > 9) return std::nullopt;  // slice_type
    if (r.ue() > 255) return std::nullopt;  // pic_parameter_set_id
    if (format.separateColourPlane) r.bits(2);
    const std::uint32_t frameNum = r.bits(format.log2MaxFrameNum);
    if (r.failed()) return std::nullopt;
    return MirrorSliceHeader{type == 5, (nal[0] & 0x60) != 0, frameNum};
}

MirrorVideoFormatResult makeMirrorVideoFormat(ByteView sps, ByteView pps) {
    MirrorVideoFormatResult result;
    auto fail = [&](MirrorVideoFormatStatus status) {
        result.status = status;
        result.format.reset();
        return result;
    };
    // The avcC record stores each set's length in 16 bits.
    if (sps.size() < 4 || sps.size() > 0xFFFF || (sps[0] & 0x1F) != 7) return fail(MirrorVideoFormatStatus::invalidSPS);
    if (pps.size() < 2 || pps.size() > 0xFFFF || (pps[0] & 0x1F) != 8) return fail(MirrorVideoFormatStatus::invalidPPS);

    BitReader r(sps);
    const std::uint32_t profile = r.bits(8);
    const std::uint32_t compatibility = r.bits(8);
    const std::uint32_t level = r.bits(8);
    if (r.ue() > 31) return fail(MirrorVideoFormatStatus::invalidSPS);
    std::uint32_t chroma = 1;
    bool separateColourPlane = false;
    if (profile == 100 || profile == 110 || profile == 122 || profile == 244 || profile == 44 || profile == 83 ||
        profile == 86 || profile == 118 || profile == 128 || profile == 138 || profile == 139 || profile == 134 ||
        profile == 135) {
        chroma = r.ue();
        if (chroma > 3) return fail(MirrorVideoFormatStatus::invalidSPS);
        if (chroma == 3) separateColourPlane = r.bit() != 0;
        if (r.ue() > 6 || r.ue() > 6) return fail(MirrorVideoFormatStatus::invalidSPS);  // bit depths
        r.bit();
        if (r.bit()) {  // scaling matrices
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists; ++i) {
                if (r.bit()) skipScalingList(r, i < 6 ? 16 : 64);
            }
        }
    }
    const std::uint32_t log2MaxFrameNumMinus4 = r.ue();
    if (log2MaxFrameNumMinus4 > 12) return fail(MirrorVideoFormatStatus::invalidSPS);
    const std::uint32_t pocType = r.ue();
    if (pocType == 0) {
        if (r.ue() > 12) return fail(MirrorVideoFormatStatus::invalidSPS);
    } else if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        const std::uint32_t cycle = r.ue();
        if (cycle > 255) return fail(MirrorVideoFormatStatus::invalidSPS);
        for (std::uint32_t i = 0; i < cycle && !r.failed(); ++i) r.se();
    } else if (pocType != 2) {
        return fail(MirrorVideoFormatStatus::invalidSPS);
    }
    if (r.ue() > 16) return fail(MirrorVideoFormatStatus::invalidSPS);  // reference frames
    const bool gapsAllowed = r.bit() != 0;
    const std::uint32_t widthMbs = r.ue();
    const std::uint32_t heightUnits = r.ue();
    const std::uint32_t frameMbsOnly = r.bit();
    if (!frameMbsOnly) r.bit();
    r.bit();
    std::uint32_t cropLeft = 0, cropRight = 0, cropTop = 0, cropBottom = 0;
    if (r.bit()) {
        cropLeft = r.ue();
        cropRight = r.ue();
        cropTop = r.ue();
        cropBottom = r.ue();
    }
    if (r.failed()) return fail(MirrorVideoFormatStatus::invalidSPS);
    const std::int64_t mbSide = mirrorMaximumPictureSide / 16;
    if (widthMbs >= mbSide || heightUnits >= mbSide) return fail(MirrorVideoFormatStatus::unsupportedSize);
    const std::int64_t codedWidth = (std::int64_t{widthMbs} + 1) * 16;
    const std::int64_t codedHeight = (std::int64_t{heightUnits} + 1) * 16 * (2 - frameMbsOnly);
    const std::int64_t cropX = chroma == 1 || chroma == 2 ? 2 : 1;
    const std::int64_t cropY = (chroma == 1 ? 2 : 1) * (2 - frameMbsOnly);
    const std::int64_t width = codedWidth - cropX * (std::int64_t{cropLeft} + cropRight);
    const std::int64_t height = codedHeight - cropY * (std::int64_t{cropTop} + cropBottom);
    if (width <= 0 || height <= 0 || codedHeight > mirrorMaximumPictureSide)
        return fail(MirrorVideoFormatStatus::unsupportedSize);

    BitReader p(pps);
    if (p.ue() > 255 || p.ue() > 31 || p.failed()) return fail(MirrorVideoFormatStatus::invalidPPS);

    auto format = std::make_shared<MirrorVideoFormat>();
    format->sps.assign(sps.begin(), sps.end());
    format->pps.assign(pps.begin(), pps.end());
    format->width = static_cast<int>(width);
    format->height = static_cast<int>(height);
    format->profile = static_cast<std::uint8_t>(profile);
    format->compatibility = static_cast<std::uint8_t>(compatibility);
    format->level = static_cast<std::uint8_t>(level);
    format->log2MaxFrameNum = static_cast<int>(log2MaxFrameNumMinus4) + 4;
    format->separateColourPlane = separateColourPlane;
    format->gapsInFrameNumAllowed = gapsAllowed;
    result.format = std::move(format);
    return result;
}

}  // namespace tandril::mirror
