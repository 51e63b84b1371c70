// The route groups' inputs and the physical devices built from the groups.
#include <gtest/gtest.h>

#include "app/roster/PhysicalDevices.h"
#include "app/roster/RouteGroups.h"

namespace tandril {
namespace physical_devices_test {

using Clock = std::chrono::system_clock;
using G = DeviceRouteGroup;

const std::string L = std::string(64, 'a');
const std::string L2 = std::string(64, 'b');
const std::string A = std::string(64, 'c');

TEST(RouteGroups, LiveCablesCountOnlyForTheirCurrentSession) {
    const Uuid generation = Uuid::random();
    const Uuid older = Uuid::random();
    RouteGroups::Inputs inputs;
    inputs.rows = {{L, true}, {L2, true}, {A, false}};
    inputs.candidateUSBIDs = {"U", "V", "W"};
    inputs.rememberedUSBToLocal = {{"U", L}, {"V", L}};
    inputs.liveCables = {
        {"U", L2, generation, generation, true},  // live and current: wins over the remembered L
        {"V", L2, generation, older, true},       // left over from an earlier session: remembered L stays
        {"W", L2, generation, std::nullopt, true},
        {"X", L2, generation, generation, false},  // the binding does not confirm it
    };
    EXPECT_EQ(RouteGroups::authenticatedCables(inputs.liveCables), (std::map<std::string, std::string>{{"U", L2}}));
    EXPECT_EQ(RouteGroups::make(inputs),
              (std::vector<G>{{"account:" + A, A, std::nullopt, {}},
                              {"local:" + L, std::nullopt, L, {"V"}},
                              {"local:" + L2, std::nullopt, L2, {"U"}},
                              {"usb:W", std::nullopt, std::nullopt, {"W"}}}));

    // A device known both ways stands in both sets; a verified link joins them.
    RouteGroups::Inputs both;
    both.rows = {{L, true}, {A, false}};
    both.verifiedLocalLinks = {{L, A}};
    EXPECT_EQ(RouteGroups::make(both), (std::vector<G>{{"local:" + L, A, L, {}}}));
    EXPECT_TRUE(RouteGroups::make({}).empty());
}

struct Roster {
    PhysicalDevices::Inputs inputs;
    Clock::time_point now = Clock::now();

    Roster() {
        inputs.usbModelCode = [](const std::string& id) -> std::optional<std::string> {
            if (id == "K") return std::string("SM-X916B");
            return std::nullopt;
        };
        inputs.usbDisplayName = [](const std::string& id) {
            return id == "K" ? std::string("Galaxy Tab S9 Ultra") : std::string("Android phone");
        };
    }
    std::vector<PhysicalDevice> devices() const { return PhysicalDevices::make(inputs, now); }
};

TEST(PhysicalDevices, CableOnlyDevicesAreNamedFromTheirCable) {
    Roster roster;
    roster.inputs.cables = {{"K", true}, {"Q", true}};
    roster.inputs.routeGroups = {{"usb:K", std::nullopt, std::nullopt, {"K"}}, {"usb:Q", std::nullopt, std::nullopt, {"Q"}}};
    const auto devices = roster.devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, "Galaxy Tab S9 Ultra \u00b7 checking cable");
    EXPECT_EQ(devices[0].kind, AndroidDeviceKind::tablet);
    EXPECT_TRUE(devices[0].networkIDs().empty());
    EXPECT_EQ(devices[0].settingsID(), "usb:K");
    EXPECT_EQ(devices[1].name, "Android phone \u00b7 checking cable");
    EXPECT_EQ(devices[1].kind, AndroidDeviceKind::phone);
    EXPECT_FALSE(devices[0].awaitingCableProof);  // no group has a network identity: nothing is pending
}

TEST(PhysicalDevices, RowsNameDevicesAndPluggedCablesComeFirst) {
    Roster roster;
    roster.inputs.cables = {{"U1", false}, {"U2", false}, {"U3", true}};
    roster.inputs.routeGroups = {{"local:" + L, A, L, {"U1", "U2", "U3"}}, {"account:x", "x", std::nullopt, {}}};
    roster.inputs.rows = {{A, "SM-F966B", "Galaxy Z Fold7", false}, {L, "Work tab", "Work tab", true}};
    const auto devices = roster.devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], (PhysicalDevice{"local:" + L, "Work tab", AndroidDeviceKind::tablet, L, A,
                                          {"U3", "U1", "U2"}, {"U3"}, false}));
    EXPECT_EQ(devices[0].settingsID(), L);
    EXPECT_EQ(devices[0].networkIDs(), (std::set<std::string>{L, A}));
    // No row and no cable: no model code, the generic name and its kind.
    EXPECT_EQ(devices[1].name, "Android phone");
    EXPECT_EQ(devices[1].kind, AndroidDeviceKind::phone);
    EXPECT_EQ(devices[1].settingsID(), "x");
}

TEST(PhysicalDevices, HeldCablesAndCableProof) {
    Roster roster;
    roster.inputs.cables = {{"P", true}};
    roster.inputs.routeGroups = {{"local:" + L, std::nullopt, L, {}},
                                 {"account:" + A, A, std::nullopt, {}},
                                 {"usb:P", std::nullopt, std::nullopt, {"P"}}};
    roster.inputs.rows = {{L, "Pixel", "Pixel", true}, {A, "Pixel", "Pixel", false}};
    roster.inputs.usbHostReports = {{L, {true, roster.now}}, {A, {true, roster.now}}};
    roster.inputs.holdUntil = {{"P", roster.now + std::chrono::seconds(3)}};
    auto devices = roster.devices();
    ASSERT_EQ(devices.size(), 2u);  // the held cable is neither listed nor pending
    EXPECT_FALSE(devices[0].awaitingCableProof);

    roster.inputs.holdUntil = {{"P", roster.now}};  // the hold has passed
    devices = roster.devices();
    ASSERT_EQ(devices.size(), 2u);  // the cable is pending behind the identified devices
    EXPECT_TRUE(devices[0].awaitingCableProof);
    EXPECT_FALSE(devices[1].awaitingCableProof);  // known only by its account identity

    roster.inputs.usbHostReports[L].connected = false;
    EXPECT_FALSE(roster.devices()[0].awaitingCableProof);
}

}  // namespace physical_devices_test
}  // namespace tandril
