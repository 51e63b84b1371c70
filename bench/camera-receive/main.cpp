// Per-frame time from a phone's 1280×720 H.264 access unit to a frame queued on the virtual
// camera's sink (decode, conversion to the camera's NV12, timestamp, frame check, copy into the
// sink stream's buffer), beside libavcodec decoding the same stream alone in the same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "app/camera/receive/CameraDiscovery.h"
#include "app/camera/receive/CameraSinkWriter.h"
#include "app/camera/receive/CameraVideoDecoder.h"
#include "platform/process/ChildProcess.h"
#include "platform/media/AnnexB.h"
#include "mirror/media/H264PlaneDecoder.h"
#include "support/camera/DefaultSink.h"
#include "support/media/PhoneCameraStream.h"
#include "support/pipewire/CameraProgram.h"
#include "support/pipewire/PipeWireSession.h"
#include "webcam/CameraProducerAuthorization.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int frames = 120;

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

PhoneStream phoneStream() {
    // Moving detail, so the decoder has real work.
    return encode(1280, 720, frames, [](int frame, int x, int y) {
        return media::Rgb{std::uint8_t((x + frame * 4) & 0xFF), std::uint8_t((y * 2 + frame) & 0xFF),
                          std::uint8_t(((x ^ y) + frame) & 0xFF)};
    });
}

double rawDecode(const PhoneStream& stream) {
    auto decoder = mirror::H264PlaneDecoder::open(*mirror::makeMirrorVideoFormat(stream.sps, stream.pps).format);
    std::vector<double> times;
    for (std::size_t i = 0; i < stream.units.size(); ++i) {
        const Bytes unit = avccUnit(stream.units[i]);
        const auto t0 = Steady::now();
        const auto result = decoder->decode(unit, static_cast<std::int64_t>(i));
        const auto t1 = Steady::now();
        if (result.picture) times.push_back(ms(t1 - t0));
    }
    return median(times);
}

}  // namespace

int main() {
    const PhoneStream stream = phoneStream();
    test::PipeWireSession pipewire;
    test::CameraProgram program(*CameraProducerAuthorization::executablePath(::getpid()));
    auto extension = pipewire.spawn(program.program().string(), {}, true);
    std::shared_ptr<pipewire::PipeWireConnection> connection = pipewire::PipeWireConnection::connect("camera bench");
    const auto sink = test::awaitDefaultSink(*connection);
    if (!sink) {
        std::fprintf(stderr, "the camera program did not publish its device\n");
        return 1;
    }
    const CameraSessionID session{{1}, 1};
    CameraSinkWriter writer(connection, *sink, session, std::nullopt);

    double ours = 1e9, limit = 1e9;
    for (int round = 0; round < 3; ++round) {
        limit = std::min(limit, rawDecode(stream));
        CameraVideoDecoder decoder({0, false});
        decoder.configure(stream.sps, stream.pps);
        std::vector<double> times;
        const std::uint64_t base = 1'000'000 + std::uint64_t(round) * 10'000'000;
        for (std::size_t i = 0; i < stream.units.size(); ++i) {
            const auto t0 = Steady::now();
            const auto frame = decoder.decode(base + i * 33'333, stream.units[i]);
            if (frame) writer.submit(*frame, session);
            const auto t1 = Steady::now();
            times.push_back(ms(t1 - t0));
            // The phone's pace, so the camera program takes each frame back before the next one.
            ::usleep(static_cast<useconds_t>(std::max(0.0, 33.333 - ms(t1 - t0)) * 1000));
        }
        ours = std::min(ours, median(times));
    }
    std::printf("frames skipped at the sink: %d\n", writer.droppedFrames());
    std::printf("camera-receive-720p: ours=%.3f ms limit=%.3f ms ratio=%.3f\n", ours, limit, limit / ours);
    return 0;
}
