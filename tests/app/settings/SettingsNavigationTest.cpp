#include <gtest/gtest.h>

#include <vector>

#include "app/settings/SettingsNavigation.h"

namespace tandril {
namespace {

TEST(SettingsNavigationTest, PagesAreEqualOnlyForTheSameCaseAndDeviceID) {
    struct Row {
        SettingsPage a, b;
        bool equal;
    };
    const std::vector<Row> rows = {
        {SettingsPage::general(), SettingsPage::general(), true},
        {SettingsPage::general(), SettingsPage::softwareUpdate(), false},
        {SettingsPage::permissions(), SettingsPage::arrangement(), false},
        {SettingsPage::device("a"), SettingsPage::device("a"), true},
        {SettingsPage::device("a"), SettingsPage::device("b"), false},
        {SettingsPage::device(""), SettingsPage::general(), false},
    };
    for (const auto& row : rows) EXPECT_EQ(row.a == row.b, row.equal);
    EXPECT_EQ(*SettingsPage::device("x").deviceID(), "x");
    EXPECT_EQ(SettingsPage::permissions().deviceID(), nullptr);
}

TEST(SettingsNavigationTest, FreshStateShowsGeneralAndOpensPermissionsOnThisComputer) {
    SettingsNavigator navigator;
    EXPECT_EQ(*navigator.page, SettingsPage::general());
    EXPECT_FALSE(navigator.highlight->has_value());
    PermissionFocus focus;
    EXPECT_EQ(focus.destination->scope, PermissionDestination::Scope::mac);
    EXPECT_FALSE(focus.destination->deviceID.has_value());
    EXPECT_FALSE(focus.destination->permission.has_value());
}

TEST(SettingsNavigationTest, EveryWriteIsHeardWithTheNewValue) {
    SettingsNavigator navigator;
    std::vector<SettingsPage> pages;
    auto watch = navigator.page.observe([&](const SettingsPage& page) { pages.push_back(page); });
    navigator.page = SettingsPage::device("p1");
    navigator.page = SettingsPage::permissions();
    EXPECT_EQ(pages, (std::vector{SettingsPage::device("p1"), SettingsPage::permissions()}));

    PermissionFocus focus;
    int heard = 0;
    auto watchFocus = focus.destination.observe([&](const PermissionDestination&) { ++heard; });
    focus.destination = PermissionDestination(PermissionDestination::Scope::devices, "p1");
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(focus.destination->deviceID, "p1");
}

}  // namespace
}  // namespace tandril
