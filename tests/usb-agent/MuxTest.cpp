#include <gtest/gtest.h>

#include <vector>

#include "support/usb/Companion.h"
#include "usb-agent/Mux.h"

using namespace tandril;
using namespace tandril::usb_agent;
using device_double::mux_frame;

namespace {

struct Collected {
    std::vector<std::pair<int, Bytes>> frames;
    int refuse_at = -1;
};

int collect(const qvmux_frame& frame, void* context) {
    auto* collected = static_cast<Collected*>(context);
    if (static_cast<int>(collected->frames.size()) == collected->refuse_at) return 1;
    collected->frames.emplace_back(frame.channel * 10 + frame.kind, Bytes(frame.payload, frame.payload + frame.length));
    return 0;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

}  // namespace

TEST(MuxReceiver, ReassemblesFramesSplitAtEveryByte) {
    Bytes stream = join({mux_frame(1, 0, 0, Bytes{1, 2, 3}), mux_frame(3, 2, 0), mux_frame(1, 0, 1, Bytes(100, 9)),
                         mux_frame(2, 1, 0)});
    for (std::size_t split = 0; split <= stream.size(); ++split) {
        qvmux_receiver receiver;
        qvmux_init(&receiver);
        Collected collected;
        ASSERT_EQ(qvmux_feed(&receiver, stream.data(), split, collect, &collected), 0);
        ASSERT_EQ(qvmux_feed(&receiver, stream.data() + split, stream.size() - split, collect, &collected), 0);
        ASSERT_EQ(collected.frames.size(), 4u) << split;
        EXPECT_EQ(collected.frames[0].second, (Bytes{1, 2, 3}));
        EXPECT_EQ(collected.frames[1].first, 32);
        EXPECT_EQ(collected.frames[2].second, Bytes(100, 9));
        EXPECT_EQ(collected.frames[3].first, 21);
    }
    // A close frame is delivered as soon as its header is in.
    qvmux_receiver receiver;
    qvmux_init(&receiver);
    Collected collected;
    Bytes close = mux_frame(4, 1, 0);
    ASSERT_EQ(qvmux_feed(&receiver, close.data(), 16, collect, &collected), 0);
    EXPECT_EQ(collected.frames.size(), 1u);
}

TEST(MuxReceiver, RefusesEveryHeaderViolation) {
    auto corrupt = [](int byte, std::uint8_t value) {
        Bytes frame = mux_frame(1, 0, 0, Bytes{1});
        frame[static_cast<std::size_t>(byte)] = value;
        return frame;
    };
    const std::vector<Bytes> bad = {
        mux_frame(1, 0, 1, Bytes{1}),           // one ahead
        mux_frame(1, 2, 0),                     // end of input on channel 1
        mux_frame(2, 2, 0),                     // end of input on channel 2
        mux_frame(1, 3, 0),                     // kind 3
        mux_frame(1, 0, 0),                     // empty data frame
        mux_frame(1, 1, 0, Bytes{1}),           // close with a payload
        mux_frame(1, 0, 0, Bytes(16385, 1)),    // too long
        corrupt(7, 1),                          // reserved byte
        corrupt(4, 2),                          // version 2
        corrupt(5, 0),                          // channel 0
        corrupt(5, 6),                          // channel 6
        corrupt(0, 'X'),                        // magic
    };
    for (std::size_t i = 0; i < bad.size(); ++i) {
        qvmux_receiver receiver;
        qvmux_init(&receiver);
        Collected collected;
        EXPECT_EQ(qvmux_feed(&receiver, bad[i].data(), bad[i].size(), collect, &collected), -1) << i;
        EXPECT_TRUE(receiver.failed) << i;
        Bytes valid = mux_frame(1, 0, 0, Bytes{1});
        EXPECT_EQ(qvmux_feed(&receiver, valid.data(), valid.size(), collect, &collected), -1) << i;
        EXPECT_TRUE(collected.frames.empty()) << i;
    }
}

TEST(MuxReceiver, SequenceAndCloseRules) {
    const std::vector<Bytes> streams = {
        join({mux_frame(1, 0, 0, Bytes{1}), mux_frame(1, 0, 0, Bytes{1})}),  // one behind
        join({mux_frame(2, 1, 0), mux_frame(2, 0, 1, Bytes{1})}),            // after its close
    };
    for (const auto& stream : streams) {
        qvmux_receiver receiver;
        qvmux_init(&receiver);
        Collected collected;
        EXPECT_EQ(qvmux_feed(&receiver, stream.data(), stream.size(), collect, &collected), -1);
        EXPECT_EQ(collected.frames.size(), 1u);
    }
    qvmux_receiver receiver;
    qvmux_init(&receiver);
    receiver.expected[0] = 0xFFFFFFFFu;
    Collected collected;
    Bytes frame = mux_frame(1, 0, 0xFFFFFFFFu, Bytes{1});
    EXPECT_EQ(qvmux_feed(&receiver, frame.data(), frame.size(), collect, &collected), -1);

    qvmux_init(&receiver);
    Collected refusing;
    refusing.refuse_at = 0;
    frame = mux_frame(1, 0, 0, Bytes{1});
    EXPECT_EQ(qvmux_feed(&receiver, frame.data(), frame.size(), collect, &refusing), -1);
    EXPECT_TRUE(receiver.failed);
    EXPECT_EQ(qvmux_feed(nullptr, frame.data(), frame.size(), collect, &refusing), -1);
}

TEST(MuxEncoder, BoundsAndLayout) {
    std::vector<std::uint8_t> out(16400);
    Bytes payload(16384, 7);
    EXPECT_EQ(qvmux_encode(out.data(), 16400, 1, 0, 0, payload.data(), 16384), 16400);
    EXPECT_EQ(qvmux_encode(out.data(), 16399, 1, 0, 0, payload.data(), 16384), -1);
    EXPECT_EQ(qvmux_encode(out.data(), 16400, 1, 0, 0xFFFFFFFFu, payload.data(), 1), -1);
    EXPECT_EQ(qvmux_encode(out.data(), 16400, 0, 0, 0, payload.data(), 1), -1);
    EXPECT_EQ(qvmux_encode(out.data(), 16400, 6, 0, 0, payload.data(), 1), -1);
    EXPECT_EQ(qvmux_encode(out.data(), 16400, 2, 2, 0, nullptr, 0), -1);
    EXPECT_EQ(qvmux_encode(out.data(), 16400, 1, 0, 0, nullptr, 0), -1);
    EXPECT_EQ(qvmux_encode(out.data(), 16400, 1, 1, 0, payload.data(), 1), -1);
    EXPECT_EQ(qvmux_encode(out.data(), 16400, 1, 0, 0, nullptr, 1), -1);
    EXPECT_EQ(qvmux_encode(nullptr, 16400, 1, 0, 0, payload.data(), 1), -1);
    ASSERT_EQ(qvmux_encode(out.data(), 16400, 5, 2, 0x01020304u, nullptr, 0), 16);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), mux_frame(5, 2, 0x01020304u));
}
