#include "trusted-store/DeviceRouteGrouping.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

using G = DeviceRouteGroup;
const std::string A = std::string(64, 'a'), L1 = std::string(64, '1'), L2 = std::string(64, '2');

TEST(DeviceRouteGrouping, MakeJoinsVerifiedRoutesInFixedOrder) {
    EXPECT_TRUE(DeviceRouteGrouping::make({}, {}, {}, {}, {}).empty());
    EXPECT_EQ(DeviceRouteGrouping::make({A}, {L1}, {{L1, A}}, {"U"}, {{"U", L1}}),
              (std::vector<G>{{"local:" + L1, A, L1, {"U"}}}));

    // Two locals on one account: none is linked.
    EXPECT_EQ(DeviceRouteGrouping::make({A}, {L1, L2}, {{L1, A}, {L2, A}}, {"U2"}, {{"U2", L2}}),
              (std::vector<G>{{"account:" + A, A, std::nullopt, {}}, {"local:" + L1, std::nullopt, L1, {}},
                              {"local:" + L2, std::nullopt, L2, {"U2"}}}));
    // A link to an unknown account, or from an unknown local, is ignored.
    EXPECT_EQ(DeviceRouteGrouping::make({}, {L1}, {{L1, A}}, {}, {}), (std::vector<G>{{"local:" + L1, std::nullopt, L1, {}}}));
    EXPECT_EQ(DeviceRouteGrouping::make({A}, {}, {{L1, A}}, {}, {}), (std::vector<G>{{"account:" + A, A, std::nullopt, {}}}));
    // Cables: authenticated to an unknown local shows as USB; an absent cable is nowhere; ids ascend.
    EXPECT_EQ(DeviceRouteGrouping::make({}, {}, {}, {"U"}, {{"U", L1}, {"V", L1}}), (std::vector<G>{{"usb:U", std::nullopt, std::nullopt, {"U"}}}));
    const auto groups = DeviceRouteGrouping::make({}, {L1}, {}, {"U2", "U1", "U3"}, {{"U2", L1}, {"U1", L1}});
    EXPECT_EQ(groups, (std::vector<G>{{"local:" + L1, std::nullopt, L1, {"U1", "U2"}}, {"usb:U3", std::nullopt, std::nullopt, {"U3"}}}));
    EXPECT_TRUE(DeviceRouteGrouping::holds(groups));
    EXPECT_FALSE(DeviceRouteGrouping::holds({{"usb:U", std::nullopt, std::nullopt, {"U"}}, {"local:x", std::nullopt, L1, {"U"}}}));
}

TEST(DeviceRouteGrouping, ShownAndIdentified) {
    const G local{"local:" + L1, std::nullopt, L1, {"U1"}};
    const G usb2{"usb:U2", std::nullopt, std::nullopt, {"U2"}};
    const G usb3{"usb:U3", std::nullopt, std::nullopt, {"U3"}};
    EXPECT_EQ(DeviceRouteGrouping::shown({local, usb2, usb3}, {"U1", "U2"}), (std::vector<G>{local, usb3}));
    const G mixed{"usb:x", std::nullopt, std::nullopt, {"U1", "U2"}};
    EXPECT_EQ(DeviceRouteGrouping::shown({mixed}, {"U1"}).size(), 1u);

    const auto onlyUsb = DeviceRouteGrouping::identified({usb3, usb2});
    EXPECT_EQ(onlyUsb.groups, (std::vector<G>{usb3, usb2}));
    EXPECT_TRUE(onlyUsb.pending.empty());
    const auto withLocal = DeviceRouteGrouping::identified({local, usb3, usb2});
    EXPECT_EQ(withLocal.groups, std::vector<G>{local});
    EXPECT_EQ(withLocal.pending, (std::vector<std::string>{"U2", "U3"}));

    EXPECT_EQ(DeviceRouteGrouping::cableRowName(""), " \u00B7 checking cable");
    EXPECT_EQ(DeviceRouteGrouping::cableRowName("").size(), 18u);
    EXPECT_EQ(DeviceRouteGrouping::cableHold, 5.0);
}

}  // namespace
}  // namespace tandril
