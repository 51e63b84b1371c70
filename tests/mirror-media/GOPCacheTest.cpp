#include <gtest/gtest.h>

#include "mirror/media/MirrorGOPCache.h"

using namespace tandril;
using namespace tandril::mirror;

TEST(GOPCache, KeepsOneBoundedGroupStartingAtItsKeyframe) {
    MirrorGOPCache<int> cache(3, 10);
    auto frames = [&] { return cache.frames(); };
    cache.append(0, 1, false);
    EXPECT_TRUE(frames().empty()) << "a dependent frame never starts a group";
    cache.append(1, 3, true);
    cache.append(2, 3, false);
    cache.append(3, 4, false);
    EXPECT_EQ(frames(), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(cache.bytes(), 10);
    cache.append(4, 1, false);
    EXPECT_TRUE(frames().empty()) << "over the frame bound the whole group goes";
    cache.append(5, 1, false);
    EXPECT_TRUE(frames().empty());
    cache.append(6, 11, true);
    EXPECT_TRUE(frames().empty()) << "a keyframe over the byte bound";
    cache.append(7, 8, true);
    cache.append(8, 3, false);
    EXPECT_TRUE(frames().empty()) << "10 - 3 < 8";
    EXPECT_EQ(cache.bytes(), 0);
    cache.append(9, 1, true);
    EXPECT_EQ(frames(), (std::vector<int>{9}));
    cache.reset();
    EXPECT_TRUE(frames().empty());
}

TEST(GOPCache, ZeroOrNegativeSizeEmptiesTheGroup) {
    for (std::int64_t bad : {0, -5}) {
        MirrorGOPCache<int> cache(3, 10);
        cache.append(1, 2, true);
        cache.append(2, bad, false);
        EXPECT_TRUE(cache.frames().empty()) << bad;
        EXPECT_EQ(cache.bytes(), 0);
    }
}
