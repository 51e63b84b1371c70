#include <gtest/gtest.h>

#include "app/settings/SettingsRules.h"

namespace tandril {
namespace settings_rules_test {

using P = SettingsPage;
using Scope = PermissionDestination::Scope;

const std::vector<SettingsDevice> devices = {{"p1", "Pixel", AndroidDeviceKind::phone},
                                             {"t1", "Tab", AndroidDeviceKind::tablet}};

TEST(SettingsRulesTest, PaneCodesAndDevicesChooseThePageAndFocus) {
    const PermissionDestination untouched(Scope::devices, "t1");
    struct Row {
        const char* what;
        int pane;
        std::optional<PermissionID> permission;
        std::optional<std::string> device;
        P page;
        PermissionDestination focus;
    };
    const std::vector<Row> rows = {
        {"default", 0, std::nullopt, std::nullopt, P::general(), untouched},
        {"listed device wins", 1, PermissionID::androidCamera, "p1", P::device("p1"), untouched},
        {"unlisted device is ignored", 1, PermissionID::androidCamera, "gone", P::permissions(),
         PermissionDestination(Scope::devices)},
        {"pane 1 without permission", 1, std::nullopt, std::nullopt, P::permissions(), PermissionDestination(Scope::mac)},
        {"pane 1 on this computer", 1, PermissionID::macScreenRecording, std::nullopt, P::permissions(),
         PermissionDestination(Scope::mac, std::nullopt, PermissionID::macScreenRecording)},
        {"pane 2", 2, std::nullopt, std::nullopt, P::permissions(), PermissionDestination(Scope::devices)},
        {"pane 3", 3, std::nullopt, std::nullopt, P::arrangement(), untouched},
        {"pane 4", 4, std::nullopt, std::nullopt, P::softwareUpdate(), untouched},
        {"unknown pane", 9, std::nullopt, std::nullopt, P::general(), untouched},
        {"negative pane", -1, std::nullopt, std::nullopt, P::general(), untouched},
    };
    for (const auto& row : rows) {
        SettingsNavigator navigator;
        PermissionFocus focus;
        navigator.page = P::arrangement();
        focus.destination = untouched;
        SettingsRules::navigate(navigator, focus, devices, row.pane, row.permission, row.device);
        EXPECT_EQ(*navigator.page, row.page) << row.what;
        EXPECT_EQ(*focus.destination, row.focus) << row.what;
        EXPECT_EQ(*navigator.highlight, row.permission) << row.what;
    }
    // A permission of this computer never opens a device's page.
    EXPECT_EQ(SettingsRules::permissionDeviceID(PermissionID::macScreenRecording, "p1"), std::nullopt);
    EXPECT_EQ(SettingsRules::permissionDeviceID(PermissionID::androidCamera, "p1"), "p1");
}

TEST(SettingsRulesTest, ShownPageTitleAndHeight) {
    EXPECT_EQ(SettingsRules::shown(P::device("gone"), devices), P::permissions());
    EXPECT_EQ(SettingsRules::shown(P::device("t1"), devices), P::device("t1"));
    EXPECT_EQ(SettingsRules::title(P::device("t1"), devices), "Tab");
    EXPECT_EQ(SettingsRules::title(P::device("gone"), devices), "Permissions");
    EXPECT_EQ(SettingsRules::title(P::softwareUpdate(), {}), "Software Update");

    for (auto [content, window] : std::vector<std::pair<double, double>>{
             {0, 740}, {-5, 740}, {300, 420}, {366, 420}, {500, 554}, {686, 740}, {900, 740}}) {
        EXPECT_EQ(SettingsRules::height(content), window) << content;
    }
}

TEST(SettingsRulesTest, ArrowsStepThroughTheSidebarOrder) {
    struct Row {
        P from;
        bool up;
        std::optional<P> to;
    };
    for (const auto& row : std::vector<Row>{{P::arrangement(), false, P::device("p1")},
                                            {P::device("p1"), true, P::arrangement()},
                                            {P::device("t1"), false, std::nullopt},
                                            {P::general(), true, std::nullopt},
                                            {P::general(), false, P::softwareUpdate()},
                                            {P::device("gone"), false, std::nullopt}}) {
        EXPECT_EQ(SettingsRules::step(row.from, devices, row.up), row.to);
    }
    EXPECT_EQ(SettingsRules::step(P::arrangement(), {}, false), std::nullopt);
}

TEST(SettingsRulesTest, PermissionsBadgeLabel) {
    EXPECT_EQ(SettingsRules::badgeLabel(0), std::nullopt);
    EXPECT_EQ(SettingsRules::badgeLabel(1), "1 to allow");
    EXPECT_EQ(SettingsRules::badgeLabel(3), "3 to allow");
}

}  // namespace settings_rules_test
}  // namespace tandril
