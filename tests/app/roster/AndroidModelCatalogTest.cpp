#include <gtest/gtest.h>

#include "app/roster/AndroidModelCatalog.h"

namespace tandril {
namespace {

using Kind = AndroidDeviceKind;

TEST(AndroidModelCatalog, ReportedNamesShowAsUsersExpect) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"SM-F966B", "Galaxy Z Fold7"},
        {"samsung SM-X916B", "Galaxy Tab S9 Ultra"},
        {"sm-f966b", "Galaxy Z Fold7"},
        {"SM-F966U1", "Galaxy Z Fold7"},
        {"SM-S928B", "Samsung phone"},
        {"SM-T870", "Samsung tablet"},
        {"SM-F711B", "Samsung phone"},
        {"  SM-A908N\n", "Galaxy A90 5G"},
        {"Work phone SM-F966B", "Work phone SM-F966B"},
        {"my Pixel", "my Pixel"},
        {"", "Android phone"},
        {" \t\n", "Android phone"},
        {"\u200d\u200e\x01", "Android phone"},
        {"Pix\u200del\x07 8", "Pixel 8"},
    };
    for (const auto& [reported, shown] : cases) EXPECT_EQ(AndroidModelCatalog::displayName(reported), shown) << reported;
}

TEST(AndroidModelCatalog, LongNamesAreCutBeforeTrimming) {
    // 79 letters, then spaces across the cut: the spaces before the cut go with the trimming.
    const std::string name = std::string(78, 'a') + "  " + std::string(120, 'b');
    EXPECT_EQ(AndroidModelCatalog::displayName(name), std::string(78, 'a'));
    const std::string wide = std::string(200, 'x');
    EXPECT_EQ(AndroidModelCatalog::displayName(wide), std::string(80, 'x'));
}

TEST(AndroidModelCatalog, CodesAreFoundAnywhereAndCappedAtFiveCharacters) {
    EXPECT_EQ(AndroidModelCatalog::code("galaxy sm-s928b"), "SM-S928B");
    EXPECT_EQ(AndroidModelCatalog::code("SM-X9101234"), "SM-X91012");
    EXPECT_EQ(AndroidModelCatalog::code("Work phone SM-F966B"), "SM-F966B");
    EXPECT_EQ(AndroidModelCatalog::code("xSM-A90"), std::nullopt);  // three characters after the letter
    EXPECT_EQ(AndroidModelCatalog::code("Pixel 8"), std::nullopt);
}

TEST(AndroidModelCatalog, KindsByCodeAndByName) {
    const std::vector<std::pair<std::string, Kind>> codes{
        {"SM-F966B", Kind::foldable}, {"SM-F711B", Kind::phone}, {"SM-X910", Kind::tablet},
        {"SM-T870", Kind::tablet},    {"SM-P610", Kind::tablet}, {"SM-S928B", Kind::phone},
    };
    for (const auto& [code, kind] : codes) EXPECT_EQ(AndroidModelCatalog::kind(code), kind) << code;
    const std::vector<std::pair<std::string, Kind>> names{
        {"Galaxy Z Fold7", Kind::foldable}, {"Foldable", Kind::foldable}, {"my tab", Kind::tablet},
        {"Galaxy Tablet", Kind::tablet},    {"Lenovo Pad 2", Kind::tablet}, {"Tabby", Kind::phone},
        {"Padlock", Kind::phone},           {"Android phone", Kind::phone}, {"Unfolded", Kind::phone},
    };
    for (const auto& [name, kind] : names) EXPECT_EQ(AndroidModelCatalog::kindNamed(name), kind) << name;
}

}  // namespace
}  // namespace tandril
