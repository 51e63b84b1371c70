#include <gtest/gtest.h>

#include <deque>

#include "support/media/PhoneCameraStream.h"
#include "app/camera/receive/CameraReceiveAdapter.h"
#include "webcam/CameraContract.h"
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
    // An output that lends memory of its own: frames are made there, and `submit` sees none.
    bool lends = false;
    bool refuseMade = false;  // refuses a frame once it is made, as a failed check of it does
    int takeBack = -1;        // the frame made in place while the output takes its memory back
    int madeInPlace = 0;
    int takenBack = 0;
    std::vector<std::uint8_t> memory = std::vector<std::uint8_t>(CameraContract::frameBytes, 0);
    void submit(const CameraSample& sample, const CameraSessionID& from) override {
        EXPECT_EQ(from, session);
        if (refuse) throw CameraWireError("stale CMIO producer session");
        EXPECT_TRUE(sample.pixels);
        ++submitted;
    }
    bool submitInPlace(const CameraSessionID& from, const std::function<CameraSample(std::uint8_t*)>& render) override {
        EXPECT_EQ(from, session);
        if (!lends) return false;
        if (refuse) throw CameraWireError("stale CMIO producer session");
        const CameraSample sample = render(memory.data());
        EXPECT_FALSE(sample.pixels);
        EXPECT_EQ(sample.dataSize, CameraContract::frameBytes);
        if (refuseMade) throw CameraContract::failure(11, "Invalid or stale camera timestamp");
        if (madeInPlace + takenBack == takeBack) {
            ++takenBack;
            return false;
        }
        ++madeInPlace;
        return true;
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

// The failure `packets` steps of `h` end with, as its number; -1 when none.
int failureOf(Harness& h, int packets) {
    try {
        for (int i = 0; i < packets; ++i) h.next();
    } catch (const CameraReceiverError& error) {
        return static_cast<int>(error.failure());
    }
    return -1;
}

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

// An output that lends its memory gets each frame made there, and a frame of the decoder's own
// only while it has none free; the failures of each side keep their kind.
TEST(CameraReceiveAdapter, MakesFramesInTheOutputsOwnMemoryWhereItLendsSome) {
    const auto stream = encode(1280, 720, 3, [](int, int, int y) {
        return y < 360 ? media::Rgb{255, 255, 255} : media::Rgb{0, 0, 0};
    });
    {
        auto script = streamScript(stream, 3);
        script.front() = CameraHello{0, false};
        Harness h(std::move(script));
        h.output->lends = true;
        h.next();
        h.next();
        h.next();
        EXPECT_EQ(h.output->madeInPlace, 1);
        EXPECT_EQ(h.output->submitted, 0);
        EXPECT_GT(h.output->memory[std::size_t(100) * 1280 + 640], 200);  // the upper half, bright
        EXPECT_LT(h.output->memory[std::size_t(600) * 1280 + 640], 40);
        h.output->lends = false;  // every lent buffer is out: the decoder's own frame goes to submit
        h.next();
        h.output->lends = true;
        h.next();
        EXPECT_EQ(h.output->madeInPlace, 2);
        EXPECT_EQ(h.output->submitted, 1);
    }
    {
        Harness refused(streamScript(stream, 1));
        refused.output->lends = refused.output->refuse = true;
        EXPECT_EQ(failureOf(refused, 3), static_cast<int>(CameraReceiverFailure::output));
        EXPECT_EQ(refused.lines.back(), "output rejected: invalid(\"stale CMIO producer session\")");
    }
    {
        Harness unchecked(streamScript(stream, 1));
        unchecked.output->lends = unchecked.output->refuseMade = true;
        EXPECT_EQ(failureOf(unchecked, 3), static_cast<int>(CameraReceiverFailure::output));
        EXPECT_EQ(unchecked.output->closed, 1);
    }
    {
        // A camera app leaves while the second frame is made in its memory: that frame is lost,
        // the session goes on, and the third is made in place again.
        Harness leaving(streamScript(stream, 3));
        leaving.output->lends = true;
        leaving.output->takeBack = 1;
        EXPECT_EQ(failureOf(leaving, 5), -1);
        EXPECT_EQ(leaving.output->takenBack, 1);
        EXPECT_EQ(leaving.output->madeInPlace, 2);
        EXPECT_EQ(leaving.output->submitted, 0);
        EXPECT_EQ(leaving.output->closed, 0);
    }
    {
        Harness drifting(streamScript(stream, 2));
        drifting.output->lends = true;
        EXPECT_EQ(failureOf(drifting, 3), -1);
        drifting.seconds += 3;  // the phone's next frame is now 3 s late: the decoder's timing refuses it
        EXPECT_EQ(failureOf(drifting, 1), static_cast<int>(CameraReceiverFailure::decoder));
        EXPECT_TRUE(drifting.lines.back().starts_with("decode failed: invalid(\"camera timestamp drift\")"));
        EXPECT_EQ(drifting.output->madeInPlace, 1);
    }
}

}  // namespace
}  // namespace tandril
