#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "platform/paths/MicRingPlace.h"
#include "mirror/media/mic/MirrorMicFeed.h"
#include "mirror/media/mic/MirrorMicWire.h"

namespace tandril {
namespace {

Bytes frameOf(const std::vector<std::int16_t>& samples, std::uint8_t type = 0x7D, std::uint8_t version = 1,
              std::uint8_t phoneByte = 0) {
    Bytes out(10, phoneByte);
    out[0] = type;
    out[1] = version;
    for (const auto s : samples) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) & 0xFF));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return out;
}

TEST(MirrorMicWire, FramesAreCheckedByLengthTypeAndVersion) {
    struct Case {
        std::size_t length;
        bool accepted;
    };
    for (const Case& c : {Case{10, false}, Case{11, false}, Case{12, true}, Case{13, false}, Case{9610, true},
                          Case{9612, false}}) {
        SCOPED_TRACE(c.length);
        Bytes payload(c.length, 0xAB);
        payload[0] = 0x7D;
        payload[1] = 0x01;
        const auto samples = MirrorMicWire::parseFrame(payload);
        EXPECT_EQ(samples.has_value(), c.accepted);
        if (samples) {
            EXPECT_EQ(samples->size(), (c.length - 10) / 2);
        }
    }
    EXPECT_FALSE(MirrorMicWire::parseFrame(frameOf({1}, 0x7D, 2)));
    EXPECT_FALSE(MirrorMicWire::parseFrame(frameOf({1}, 0x7C, 1)));
    EXPECT_EQ(MirrorMicWire::parseFrame(frameOf({-32768, 32767, 0}, 0x7D, 1, 0xFF)),
              (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0.0f}));
}

struct FeedRig {
    std::string name = "/tandril-feed-" + std::to_string(::getpid());
    double clock = 50;
    std::vector<std::string> lines;
    bool ringFails = false;
    MirrorMicFeed feed{[this]() -> std::variant<MicRingWriter, MicRingWriter::Failure> {
                           if (ringFails) return MicRingWriter::Failure{MicRingWriter::Failure::Kind::create, EACCES};
                           return MicRingWriter::create(name, 1024);
                       },
                       [this] { return clock; }, [this](const std::string& line) { lines.push_back(line); }};
    std::uint64_t session() const {
        const int fd = ::open(paths::micRingPath(name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        void* map = ::mmap(nullptr, 4352, PROT_READ, MAP_SHARED, fd, 0);
        ::close(fd);
        std::uint64_t value = 0;
        std::memcpy(&value, static_cast<const std::uint8_t*>(map) + 24, 8);
        ::munmap(map, 4352);
        return value;
    }
};

TEST(MirrorMicFeed, OpensTheRingOnTheFirstFrameAndReportsEveryFiveSeconds) {
    FeedRig rig;
    EXPECT_FALSE(rig.feed.receive(Bytes{0x7D, 1}));
    EXPECT_EQ(rig.feed.rejected(), 1);
    EXPECT_FALSE(rig.feed.isOpen());
    EXPECT_TRUE(rig.lines.empty());

    EXPECT_TRUE(rig.feed.receive(frameOf(std::vector<std::int16_t>(480, -16384))));
    EXPECT_TRUE(rig.feed.isOpen());
    EXPECT_EQ(rig.lines, std::vector<std::string>{"QVMIRROR mic-active version=1"});
    for (int i = 0; i < 5; ++i) {
        rig.clock += 1;
        EXPECT_TRUE(rig.feed.receive(frameOf(std::vector<std::int16_t>(480, 8192))));
    }
    ASSERT_EQ(rig.lines.size(), 2u);  // the sixth frame, 5 s after opening
    EXPECT_EQ(rig.lines[1], "QVMIC packets=6 frames=2880 peak=0.5000");
    for (int i = 0; i < 5; ++i) {
        rig.clock += 1;
        rig.feed.receive(frameOf({8192}));
    }
    EXPECT_EQ(rig.lines.back(), "QVMIC packets=11 frames=2885 peak=0.2500");

    const auto first = rig.session();
    rig.feed.close();
    EXPECT_EQ(rig.lines.back(), "QVMIC closed");
    EXPECT_EQ(rig.lines[rig.lines.size() - 2], "QVMIC packets=11 frames=2885 peak=0.0000");
    EXPECT_EQ(rig.session(), 0u);  // unlinked
    const auto count = rig.lines.size();
    rig.feed.close();
    EXPECT_EQ(rig.lines.size(), count);

    EXPECT_TRUE(rig.feed.receive(frameOf({1})));
    EXPECT_EQ(rig.lines.back(), "QVMIRROR mic-active version=1");
    EXPECT_NE(rig.session(), first);
    EXPECT_NE(rig.session(), 0u);
}

TEST(MirrorMicFeed, ARingThatCannotOpenFailsEveryFrameAndCountsNothing) {
    FeedRig rig;
    rig.ringFails = true;
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(rig.feed.receive(frameOf({1, 2})));
    EXPECT_EQ(rig.lines, (std::vector<std::string>{"QVMIC ring-unavailable", "QVMIC ring-unavailable"}));
    EXPECT_EQ(rig.feed.packets(), 0);
    EXPECT_EQ(rig.feed.rejected(), 0);
    EXPECT_FALSE(rig.feed.isOpen());
    rig.feed.close();
    EXPECT_EQ(rig.lines.size(), 2u);
}

}  // namespace
}  // namespace tandril
