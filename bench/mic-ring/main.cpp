// Samples per second through MirrorMicFeed::receive for 480-sample frames (parse, conversion to
// float, ring write with its release stores), beside memcpy of the same float samples into the
// same ring mapping in the same run.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mirror/media/mic/MirrorMicFeed.h"
#include "mirror/media/mic/MirrorMicWire.h"

using namespace tandril;
using Steady = std::chrono::steady_clock;

namespace {

constexpr int samplesPerFrame = 480;
constexpr int rounds = 5;
constexpr int framesPerRound = 40000;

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
    const int fd = ::shm_open(name.c_str(), O_RDWR, 0);
    const std::size_t length = micRing::bytes(MicRingWriter::defaultCapacity);
    auto* mapping = static_cast<std::uint8_t*>(::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    if (mapping == MAP_FAILED) return 1;
    float* slots = reinterpret_cast<float*>(mapping + MicRingWriter::headerBytes);
    const auto floats = *MirrorMicWire::parseFrame(frame);

    double bestFeed = 0, bestCopy = 0;
    for (int round = 0; round < rounds; ++round) {
        auto start = Steady::now();
        for (int i = 0; i < framesPerRound; ++i) feed.receive(frame);
        bestFeed = std::max(bestFeed, framesPerRound * samplesPerFrame / seconds(Steady::now() - start));

        std::size_t offset = 0;
        start = Steady::now();
        for (int i = 0; i < framesPerRound; ++i) {
            const std::size_t first = std::min<std::size_t>(samplesPerFrame, MicRingWriter::defaultCapacity - offset);
            std::memcpy(slots + offset, floats.data(), first * sizeof(float));
            if (first < samplesPerFrame) std::memcpy(slots, floats.data() + first, (samplesPerFrame - first) * sizeof(float));
            offset = (offset + samplesPerFrame) & (MicRingWriter::defaultCapacity - 1);
            asm volatile("" ::: "memory");
        }
        bestCopy = std::max(bestCopy, framesPerRound * samplesPerFrame / seconds(Steady::now() - start));
    }
    ::munmap(mapping, length);
    feed.close();
    std::printf("feed: %.0f samples/s, memcpy: %.0f samples/s\n", bestFeed, bestCopy);
    std::printf("mic-ring: ours=%.0f limit=%.0f ratio=%.3f\n", bestFeed, bestCopy, bestFeed / bestCopy);
    return 0;
}
