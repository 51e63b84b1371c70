#include <gtest/gtest.h>

#include "webcam/CameraTimestampMapper.h"
#include "webcam/CameraWireError.h"

namespace tandril {
namespace {

MediaTime seconds(double s) { return MediaTime::fromSeconds(s); }

std::string failure(CameraTimestampMapper& mapper, std::uint64_t pts, MediaTime now) {
    try {
        mapper.map(pts, now);
    } catch (const CameraWireError& error) {
        return error.what();
    }
    return "mapped";
}

TEST(CameraTimestampMapper, AnchorsAtTheFirstFrameAndFollowsThePhoneClock) {
    CameraTimestampMapper mapper;
    EXPECT_DOUBLE_EQ(mapper.map(5'000'000, seconds(100)).seconds(), 100.0);
    EXPECT_DOUBLE_EQ(mapper.map(5'033'333, seconds(100.05)).seconds(), 100.033333);
    EXPECT_EQ(failure(mapper, 5'033'333, seconds(100.1)), "camera timestamp ordering");
    EXPECT_EQ(failure(mapper, 5'000'000, seconds(100.1)), "camera timestamp ordering");
}

TEST(CameraTimestampMapper, DriftBeyondTwoSecondsIsRefusedWithoutMovingTheLastTime) {
    CameraTimestampMapper mapper;
    mapper.map(0, seconds(10));
    // Mapped time 11 s: exactly 2.0 s before now passes; the next frame 2.1 s behind fails.
    EXPECT_DOUBLE_EQ(mapper.map(1'000'000, seconds(13)).seconds(), 11.0);
    EXPECT_EQ(failure(mapper, 1'100'000, seconds(13.2)), "camera timestamp drift");
    EXPECT_EQ(failure(mapper, 1'200'000, seconds(8.0)), "camera timestamp drift");  // runs ahead too
    // The refused frames left the last mapped time at 1 s: 1.05 s is still in order.
    EXPECT_DOUBLE_EQ(mapper.map(1'050'000, seconds(12)).seconds(), 11.05);
}

TEST(CameraTimestampMapper, InvalidInputsNeverAnchor) {
    CameraTimestampMapper mapper;
    EXPECT_EQ(failure(mapper, std::uint64_t(1) << 63, seconds(1)), "camera timestamp ordering");
    EXPECT_EQ(failure(mapper, 10, MediaTime{}), "camera timestamp ordering");
    EXPECT_EQ(failure(mapper, 10, seconds(-1)), "camera timestamp ordering");
    // Not anchored yet: this first good frame maps to its own now.
    EXPECT_DOUBLE_EQ(mapper.map(7, seconds(3)).seconds(), 3.0);
}

}  // namespace
}  // namespace tandril
