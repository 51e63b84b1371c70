#include <gtest/gtest.h>

#include <deque>

#include "support/media/PhoneCameraStream.h"
#include "app/camera/receive/CameraReceiveAdapter.h"
#include "webcam/CameraWireError.h"

namespace tandril {
namespace {

const CameraSessionID session{{9, 9}, 3};

// The media session's packets in arrival order, already read; the packet reader itself belongs to
// the camera protocol. Like it, a disconnected order refuses every later packet as stale.
class ScriptedOrder final : public CameraPacketOrder {
public:
    explicit ScriptedOrder(std::deque<CameraPacketBody> script) : script_(std::move(script)) {}
    CameraPacket accept(ByteView) override {
        if (ended_ || script_.empty()) throw CameraWireError("stale session or ordinal");
        CameraPacket packet{session, ordinal_++, std::move(script_.front())};
        script_.pop_front();
        return packet;
    }
    void disconnect() override { ended_ = true; }

private:
    std::deque<CameraPacketBody> script_;
    std::uint64_t ordinal_ = 0;
    bool ended_ = false;
};

struct RecordingOutput final : CameraFrameOutput {
    int submitted = 0;
    int closed = 0;
    bool refuse = false;
    void submit(const CameraSample&, const CameraSessionID& from) override {
        EXPECT_EQ(from, session);
        if (refuse) throw CameraWireError("stale CMIO producer session");
        ++submitted;
    }
    void close() override { ++closed; }
};

struct Harness {
    std::vector<std::string> lines;
    std::shared_ptr<RecordingOutput> output = std::make_shared<RecordingOutput>();
    double seconds = 50;
    std::unique_ptr<CameraReceiveAdapter> adapter;

    explicit Harness(std::deque<CameraPacketBody> script) {
        CameraReceiverLog::record() = [this](const std::string& line) { lines.push_back(line); };
        adapter = std::make_unique<CameraReceiveAdapter>(CameraPacket::mode, session, output,
                                                         std::make_unique<ScriptedOrder>(std::move(script)),
                                                         [this] { return MediaTime::fromSeconds(seconds); });
    }
    ~Harness() { CameraReceiverLog::record() = nullptr; }
    CameraPacketBody next() {
        seconds += 0.0333;
        return adapter->acceptAuthenticatedPlaintext(Bytes{0});
    }
};

std::deque<CameraPacketBody> streamScript(const PhoneStream& stream, std::size_t units) {
    std::deque<CameraPacketBody> script{CameraHello{90, false}, CameraConfig{stream.sps, stream.pps}};
    for (std::size_t i = 0; i < units; ++i)
        script.push_back(CameraAccessUnit{1'000'000 + i * 33'300, i == 0, stream.units[i]});
    return script;
}

TEST(CameraReceiveAdapter, OnlyTheCameraModeMakesAnAdapter) {
    try {
        CameraReceiveAdapter adapter(4, session, std::make_shared<RecordingOutput>(),
                                     std::make_unique<ScriptedOrder>(std::deque<CameraPacketBody>{}));
        ADD_FAILURE() << "made";
    } catch (const CameraWireError& error) {
        EXPECT_STREQ(error.what(), "camera transport mode");
    }
}

TEST(CameraReceiveAdapter, DecodesTheStreamIntoTheOutputUntilItEnds) {
    const auto stream = encode(1280, 720, 3, media::solidCycle());
    auto script = streamScript(stream, 3);
    script.insert(script.begin() + 3, CameraOrientation{180, true});
    script.push_back(CameraEnd{1});
    Harness h(std::move(script));
    EXPECT_TRUE(std::holds_alternative<CameraHello>(h.next()));
    EXPECT_EQ(h.lines, std::vector<std::string>{"hello rotation=90 mirrored=false"});
    EXPECT_EQ(h.output->submitted, 0);
    h.next();  // config
    h.next();  // first access unit
    EXPECT_TRUE(std::holds_alternative<CameraOrientation>(h.next()));
    EXPECT_EQ(h.lines.back(), "orientation rotation=180 mirrored=true");
    h.next();
    h.next();
    EXPECT_EQ(h.output->submitted, 3);
    EXPECT_TRUE(std::holds_alternative<CameraEnd>(h.next()));
    EXPECT_EQ(h.output->closed, 1);
    try {
        h.next();
        ADD_FAILURE() << "accepted after the end";
    } catch (const CameraWireError& error) {
        EXPECT_STREQ(error.what(), "stale session or ordinal");
    }
    EXPECT_EQ(h.output->closed, 2);
}

TEST(CameraReceiveAdapter, TellsDecoderFailuresFromOutputFailures) {
    const auto stream = encode(1280, 720, 2, media::solidCycle());
    const auto failureOf = [](Harness& h, int packets) {
        try {
            for (int i = 0; i < packets; ++i) h.next();
        } catch (const CameraReceiverError& error) {
            return static_cast<int>(error.failure());
        }
        return -1;
    };
    {
        Harness refused(streamScript(stream, 1));
        refused.output->refuse = true;
        EXPECT_EQ(failureOf(refused, 3), static_cast<int>(CameraReceiverFailure::output));
        EXPECT_EQ(refused.lines.back(), "output rejected: invalid(\"stale CMIO producer session\")");
    }
    {
        auto script = streamScript(stream, 0);
        script.push_back(CameraAccessUnit{1, true, {Bytes{0x09, 0x10}, Bytes{0x06, 0x05}, Bytes{0x65, 0x00}}});
        Harness broken(std::move(script));
        EXPECT_EQ(failureOf(broken, 3), static_cast<int>(CameraReceiverFailure::decoder));
        EXPECT_TRUE(broken.lines.back().starts_with("decode failed: invalid(\"H264 decode failed (submit "));
        EXPECT_TRUE(broken.lines.back().ends_with(" nals=[9, 6, 5]")) << broken.lines.back();
        EXPECT_EQ(broken.output->closed, 1);
    }
    {
        Harness drifting(streamScript(stream, 2));
        EXPECT_EQ(failureOf(drifting, 3), -1);
        drifting.seconds += 3;  // the phone's next frame is now 3 s late
        EXPECT_EQ(failureOf(drifting, 1), static_cast<int>(CameraReceiverFailure::decoder));
        EXPECT_TRUE(drifting.lines.back().starts_with("decode failed: invalid(\"camera timestamp drift\")"));
    }
    {
        const auto hd = encode(1920, 1080, 1, media::solidCycle());
        Harness wrongSize({CameraHello{0, false}, CameraConfig{hd.sps, hd.pps}});
        EXPECT_EQ(failureOf(wrongSize, 2), static_cast<int>(CameraReceiverFailure::decoder));
        EXPECT_EQ(wrongSize.lines.back(), "decoder configure failed: invalid(\"H264 dimensions 1920x1080\")");
    }
}

}  // namespace
}  // namespace tandril
