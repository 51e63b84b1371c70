// Samples per second through MirrorMicFeed::receive for 480-sample frames (parse, conversion to
// float, ring write with its release stores), beside the work the ring cannot avoid on the same
// frames in the same run: each frame's 16-bit samples converted to float straight into the same
// ring mapping, with one release store of the write position a frame.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mirror/media/mic/MirrorMicFeed.h"
#include "mirror/media/mic/MirrorMicWire.h"
#include "platform/paths/MicRingPlace.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int samplesPerFrame = 480;
constexpr int rounds = 5;
constexpr int framesPerRound = 40000;

// The write position the limit publishes after each frame, as the ring's writer does.
std::atomic<std::uint64_t> ringWritten{0};

void convert(float* out, const std::uint8_t* pcm, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k)
        out[k] = static_cast<float>(static_cast<std::int16_t>(pcm[2 * k] | pcm[2 * k + 1] << 8)) / 32768.0f;
}

double seconds(Steady::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main() {
    const std::string name = "/tandril-bench-mic-" + std::to_string(::getpid());
    Bytes frame{MirrorMicWire::frame, 1};
    frame.resize(10, 0);
    for (int i = 0; i < samplesPerFrame; ++i) {
        const auto value = static_cast<std::uint16_t>(static_cast<std::int16_t>((i * 97) % 65536 - 32768));
        frame.push_back(static_cast<std::uint8_t>(value & 0xFF));
        frame.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    MirrorMicFeed feed([&] { return MicRingWriter::create(name); }, {}, [](const std::string&) {});
    if (!feed.receive(frame)) {
        std::fprintf(stderr, "mic-ring: no ring\n");
        return 1;
    }
    // Where the writer made the ring: a private file of this user's, not a shared-memory name.
    const int fd = ::open(paths::micRingPath(name).c_str(), O_RDWR | O_CLOEXEC);
    const std::size_t length = micRing::bytes(MicRingWriter::defaultCapacity);
    void* mapped = fd < 0 ? MAP_FAILED : ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        std::fprintf(stderr, "mic-ring: the ring could not be mapped: %s\n", std::strerror(errno));
        return 1;
    }
    ::close(fd);
    auto* mapping = static_cast<std::uint8_t*>(mapped);
    float* slots = reinterpret_cast<float*>(mapping + MicRingWriter::headerBytes);

    double bestFeed = 0, bestCopy = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Steady::now();
        for (int i = 0; i < framesPerRound; ++i) feed.receive(frame);
        bestFeed = std::max(bestFeed, framesPerRound * samplesPerFrame / seconds(Steady::now() - start));

        std::size_t offset = 0;
        std::uint64_t total = 0;
        start = Steady::now();
        for (int i = 0; i < framesPerRound; ++i) {
            const std::uint8_t* pcm = frame.data() + 10;
            // Up to the ring's end, then from its start.
            const std::size_t first = std::min<std::size_t>(samplesPerFrame, MicRingWriter::defaultCapacity - offset);
            convert(slots + offset, pcm, first);
            if (first < samplesPerFrame) convert(slots, pcm + 2 * first, samplesPerFrame - first);
            offset = (offset + samplesPerFrame) & (MicRingWriter::defaultCapacity - 1);
            total += samplesPerFrame;
            ringWritten.store(total, std::memory_order_release);
        }
        bestCopy = std::max(bestCopy, framesPerRound * samplesPerFrame / seconds(Steady::now() - start));
    }
    ::munmap(mapping, length);
    feed.close();
    std::printf("feed: %.0f samples/s; converting and writing the same samples: %.0f samples/s\n", bestFeed, bestCopy);
    std::printf("mic-ring: ours=%.0f limit=%.0f ratio=%.3f\n", bestFeed, bestCopy, bestFeed / bestCopy);
    return 0;
}
