#include <gtest/gtest.h>

#include "app/permissions/PermissionDevices.h"

namespace tandril {
namespace permission_devices_test {

using P = PermissionID;
using S = PermissionState;
using R = MacSetup::RosterDevice;

TEST(PermissionDevices, ListsDevicesWithAnIdentityAndNamesTheirRoute) {
    const std::vector<R> roster{
        {"Both", AndroidDeviceKind::phone, std::string("L1"), std::string("A1"), {"u1"}, {"L1", "A1"}, "L1"},
        {"Unplugged cable", AndroidDeviceKind::phone, std::nullopt, std::nullopt, {}, {}, "usb:u2"},
        {"Cable only", AndroidDeviceKind::tablet, std::nullopt, std::nullopt, {"u3"}, {}, "usb:u3"},
        {"Account", AndroidDeviceKind::foldable, std::nullopt, std::string("A4"), {}, {"A4"}, "A4"},
        {"No row", AndroidDeviceKind::phone, std::string("L5"), std::nullopt, {}, {"L5"}, "L5"},
    };
    const auto devices = PermissionDevices::list(roster);
    ASSERT_EQ(devices.size(), 4u);
    EXPECT_EQ(devices[0], (PermissionDevice{"L1", "Both", std::string("L1"), std::string("u1"), AndroidDeviceKind::phone}));
    EXPECT_EQ(devices[1].id, "usb:u3");
    EXPECT_FALSE(devices[1].networkID);
    EXPECT_EQ(devices[2].networkID, "A4");

    const std::vector<MacSetup::Row> rows{{"A4", true, false, false}, {"L5", false, false, false}, {"L1", false}};
    EXPECT_EQ(PermissionDevices::status(devices[0], rows), "Connected by USB");
    EXPECT_EQ(PermissionDevices::status(devices[2], rows), "Connected over Wi‑Fi");
    EXPECT_EQ(PermissionDevices::status(devices[3], rows), "Offline · Paired");  // row not available
    EXPECT_EQ(PermissionDevices::status(devices[3], {}), "Offline · Paired");     // no row at all
}

TEST(PermissionDevices, CountsOnlyEssentialNeededPermissions) {
    const PermissionDevice reporting{"L1", "Phone", std::string("L1"), std::nullopt};
    const PermissionDevice silent{"L2", "Quiet", std::string("L2"), std::nullopt};
    const auto states = [](const std::optional<std::string>& networkID, const std::optional<std::string>&) {
        PermissionStates map{{P::macLocalNetwork, S::needed}};
        if (networkID == "L1")
            for (const auto id : {P::androidInput, P::androidAllFiles, P::androidPostNotifications, P::androidCamera})
                map[id] = S::needed;
        return map;
    };
    EXPECT_EQ(PermissionDevices::outstanding(reporting, states), 3);
    EXPECT_EQ(PermissionDevices::outstanding(silent, states), 0);  // this computer's states are not counted per device

    EXPECT_EQ(PermissionDevices::outstanding({{P::macLocalNetwork, S::needed}}, {}, states), 1);
    EXPECT_EQ(PermissionDevices::outstanding({{P::macLocalNetwork, S::allowed}}, {}, states), 0);
    EXPECT_EQ(PermissionDevices::outstanding({{P::macLocalNetwork, S::needed}}, {reporting, silent}, states), 4);
}

}  // namespace permission_devices_test
}  // namespace tandril
