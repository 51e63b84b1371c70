#include "extend/helper/H264ParameterSets.h"

#include <algorithm>
#include <array>

namespace tandril::extend {
namespace {

constexpr std::size_t rbspCapacity = 512;
constexpr std::size_t rewriteCapacity = 528;

struct BitReader {
    const std::uint8_t* data;
    std::size_t bits;
    std::size_t position = 0;
    bool failed = false;

    std::uint32_t bit() {
        if (position >= bits) {
            failed = true;
            return 0;
        }
        const std::uint32_t b = (data[position / 8] >> (7 - position % 8)) & 1;
        ++position;
        return b;
    }
    std::uint32_t read(int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = v << 1 | bit();
        return v;
    }
    std::uint32_t ue() {
        int zeros = 0;
        while (!failed && bit() == 0) {
            if (++zeros > 31) {
                failed = true;
                return 0;
            }
        }
        if (failed) return 0;
        const std::uint64_t value = (std::uint64_t{1} << zeros) - 1 + read(zeros);
        if (value > 0xFFFFFFFFu) {
            failed = true;
            return 0;
        }
        return static_cast<std::uint32_t>(value);
    }
    void skipSE() { (void)ue(); }
    void skipScalingList(int size) {
        int last = 8, next = 8;
        for (int j = 0; j < size && !failed; ++j) {
            if (next != 0) {
                // delta_scale is se(v): map the code number to its signed value.
                const std::uint32_t code = ue();
                const std::int64_t delta = code % 2 ? (std::int64_t{code} + 1) / 2 : -(std::int64_t{code} / 2);
                next = static_cast<int>(((last + delta) % 256 + 256) % 256);
            }
            last = next == 0 ? last : next;
        }
    }
    void skipHrd() {
        const std::uint32_t count = ue() + 1;
        if (failed || count > 32) {
            failed = true;
            return;
        }
        read(4), read(4);
        for (std::uint32_t i = 0; i < count && !failed; ++i) ue(), ue(), bit();
        read(5), read(5), read(5), read(5);
    }
};

struct BitWriter {
    std::uint8_t* data;
    std::size_t capacity;
    std::size_t position = 0;
    bool failed = false;

    void bit(std::uint32_t b) {
        if (position >= capacity) {
            failed = true;
            return;
        }
        if (b) data[position / 8] |= static_cast<std::uint8_t>(0x80 >> (position % 8));
        ++position;
    }
    void bits(std::uint32_t v, int n) {
        for (int i = n - 1; i >= 0; --i) bit((v >> i) & 1);
    }
    void ue(std::uint32_t v) {
        const std::uint64_t c = std::uint64_t{v} + 1;
        int n = 0;
        while ((c >> (n + 1)) != 0) ++n;
        for (int i = 0; i < n; ++i) bit(0);
        for (int i = n; i >= 0; --i) bit(static_cast<std::uint32_t>((c >> i) & 1));
    }
    void copy(BitReader& from, std::size_t count) {
        for (std::size_t i = 0; i < count && !from.failed; ++i) bit(from.bit());
    }
};

bool highProfile(std::uint32_t profile) {
    switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
        return true;
    default:
        return false;
    }
}

struct Parsed {
    bool ok = false;
    std::size_t beforeRefFrames = 0, afterRefFrames = 0, beforeVUIFlag = 0, beforeRestrictionFlag = 0;
    bool hasVUI = false, hasBitstreamRestriction = false;
    std::uint32_t maxNumRefFrames = 0, maxNumReorderFrames = 0, maxDecFrameBuffering = 0;
    std::uint32_t mvOverBoundaries = 0, maxBytesPerPicDenom = 0, maxBitsPerMbDenom = 0, log2MvHorizontal = 0,
                  log2MvVertical = 0;
};

Parsed parse(const std::uint8_t* rbsp, std::size_t length) {
    Parsed p;
    BitReader r{rbsp, length * 8};
    const std::uint32_t profile = r.read(8);
    if (profile != 66 && profile != 77 && profile != 88 && !highProfile(profile)) return p;
    r.read(8), r.read(8), r.ue();
    if (highProfile(profile)) {
        const std::uint32_t chroma = r.ue();
        if (chroma == 3) r.bit();
        r.ue(), r.ue(), r.bit();
        if (r.bit()) {
            const int lists = chroma == 3 ? 12 : 8;
            for (int i = 0; i < lists && !r.failed; ++i)
                if (r.bit()) r.skipScalingList(i < 6 ? 16 : 64);
        }
    }
    r.ue();
    const std::uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.bit(), r.skipSE(), r.skipSE();
        const std::uint32_t cycle = r.ue();
        if (cycle > 255) return p;
        for (std::uint32_t i = 0; i < cycle && !r.failed; ++i) r.skipSE();
    } else if (pocType != 2) {
        return p;
    }
    p.beforeRefFrames = r.position;
    p.maxNumRefFrames = r.ue();
    p.afterRefFrames = r.position;
    r.bit(), r.ue(), r.ue();
    if (!r.bit()) r.bit();
    r.bit();
    if (r.bit()) r.ue(), r.ue(), r.ue(), r.ue();
    p.beforeVUIFlag = r.position;
    p.hasVUI = r.bit();
    if (!r.failed && p.hasVUI) {
        if (r.bit() && r.read(8) == 255) r.read(16), r.read(16);
        if (r.bit()) r.bit();
        if (r.bit()) {
            r.read(3), r.bit();
            if (r.bit()) r.read(24);
        }
        if (r.bit()) r.ue(), r.ue();
        if (r.bit()) r.read(32), r.read(32), r.bit();
        const bool nal = r.bit();
        if (nal) r.skipHrd();
        const bool vcl = r.bit();
        if (vcl) r.skipHrd();
        if (nal || vcl) r.bit();
        r.bit();
        p.beforeRestrictionFlag = r.position;
        p.hasBitstreamRestriction = r.bit();
        if (p.hasBitstreamRestriction) {
            p.mvOverBoundaries = r.bit();
            p.maxBytesPerPicDenom = r.ue();
            p.maxBitsPerMbDenom = r.ue();
            p.log2MvHorizontal = r.ue();
            p.log2MvVertical = r.ue();
            p.maxNumReorderFrames = r.ue();
            p.maxDecFrameBuffering = r.ue();
        }
    }
    p.ok = !r.failed;
    return p;
}

bool acceptable(ByteView sps) {
    return sps.size() >= H264ParameterSets::minimumSps && sps.size() <= H264ParameterSets::maximumSps &&
           (sps[0] & 0x1F) == 7;
}

}  // namespace

std::size_t H264ParameterSets::unescape(ByteView in, std::uint8_t* out) {
    std::size_t n = 0;
    int zeros = 0;
    for (std::uint8_t b : in) {
        if (zeros >= 2 && b == 0x03) {
            zeros = 0;
            continue;
        }
        out[n++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return n;
}

std::size_t H264ParameterSets::escape(ByteView in, std::uint8_t* out, std::size_t capacity) {
    std::size_t n = 0;
    int zeros = 0;
    for (std::uint8_t b : in) {
        if (zeros >= 2 && b <= 3) {
            if (n >= capacity) return 0;
            out[n++] = 0x03;
            zeros = 0;
        }
        if (n >= capacity) return 0;
        out[n++] = b;
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return n;
}

SpsInspection H264ParameterSets::inspect(ByteView sps) {
    if (!acceptable(sps)) return {};
    std::array<std::uint8_t, rbspCapacity> rbsp{};
    const std::size_t length = unescape(sps.subspan(1), rbsp.data());
    const Parsed p = parse(rbsp.data(), length);
    if (!p.ok) return {};
    return {true, p.hasVUI, p.hasBitstreamRestriction, p.maxNumRefFrames, p.maxNumReorderFrames, p.maxDecFrameBuffering};
}

bool H264ParameterSets::isLowLatency(ByteView sps) {
    const auto i = inspect(sps);
    return i.ok && i.hasBitstreamRestriction && i.maxNumReorderFrames == 0 && i.maxNumRefFrames <= i.maxDecFrameBuffering &&
           i.maxDecFrameBuffering <= std::max<std::uint32_t>(1, i.maxNumRefFrames) && i.maxDecFrameBuffering < 3;
}

std::size_t H264ParameterSets::lowLatency(ByteView sps, std::uint8_t* out, std::size_t capacity, std::uint32_t references) {
    if (!out || !acceptable(sps)) return 0;
    std::array<std::uint8_t, rbspCapacity> rbsp{};
    const std::size_t length = unescape(sps.subspan(1), rbsp.data());
    const Parsed p = parse(rbsp.data(), length);
    if (!p.ok) return 0;
    if (std::none_of(rbsp.begin(), rbsp.begin() + static_cast<std::ptrdiff_t>(length), [](std::uint8_t b) { return b != 0; }))
        return 0;  // no stop bit anywhere

    const std::uint32_t refs = references ? references : p.maxNumRefFrames;
    const std::uint32_t buffering = std::max<std::uint32_t>(1, refs);
    std::array<std::uint8_t, rewriteCapacity> rewritten{};
    BitWriter w{rewritten.data(), rewriteCapacity * 8};
    BitReader r{rbsp.data(), length * 8};
    w.copy(r, p.beforeRefFrames);
    w.ue(refs);
    r.position = p.afterRefFrames;
    const std::size_t keepUntil = p.hasVUI ? p.beforeRestrictionFlag : p.beforeVUIFlag;
    w.copy(r, keepUntil - p.afterRefFrames);
    if (!p.hasVUI) {
        w.bit(1);
        w.bits(0, 8);
    }
    w.bit(1);  // bitstream_restriction_flag
    if (p.hasVUI && p.hasBitstreamRestriction) {
        w.bit(p.mvOverBoundaries);
        w.ue(p.maxBytesPerPicDenom);
        w.ue(p.maxBitsPerMbDenom);
        w.ue(p.log2MvHorizontal);
        w.ue(p.log2MvVertical);
    } else {
        w.bit(1);
        w.ue(2);
        w.ue(1);
        w.ue(16);
        w.ue(16);
    }
    w.ue(0);          // max_num_reorder_frames
    w.ue(buffering);  // max_dec_frame_buffering
    w.bit(1);         // rbsp_stop_one_bit
    while (w.position % 8 != 0) w.bit(0);
    if (w.failed || r.failed || capacity < 2) return 0;
    out[0] = sps[0];
    const std::size_t escaped = escape(ByteView(rewritten.data(), w.position / 8), out + 1, capacity - 1);
    return escaped == 0 ? 0 : escaped + 1;
}

}  // namespace tandril::extend
