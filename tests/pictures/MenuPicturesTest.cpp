// The device menu, the view a person opens most: empty, and with two phones, one of them chosen.
#include "Pictures.h"

#include "app/views/DeviceMenu.h"
#include "app/views/DeviceMenuList.h"
#include "support/TempHome.h"
#include "support/widgets/FakeMenuSource.h"

#include <QTest>

namespace tandril::pictures::menu {

using test::phone;
using test::row;

TEST(MenuPictures, TheDeviceMenuEmptyAndWithTwoPhones) {
    ensureApp();
    test::TempHome home{"tandril-pictures-menu"};
    auto source = std::make_shared<test::FakeMenuSource>();
    {
        DeviceMenu menu(source, DeviceMenuActions{});
        EXPECT_TRUE(matchesReference(picture(menu), "device-menu-empty"));
    }
    source->rows = {row("L1", "Phone 10", true), row("L2", "Phone 9", true)};
    source->physical = {phone("local:1", "Phone 10", "L1", std::nullopt), phone("local:2", "Phone 9", "L2", std::nullopt)};
    DeviceMenu menu(source, DeviceMenuActions{});
    menu.show();
    settle();
    // The second row chosen as the pointer chooses it: pressed and released over the row.
    DeviceMenuList* list = menu.deviceRows();
    ASSERT_TRUE(list);
    ASSERT_EQ(list->count(), 2);
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, list->rowRect(1).center());
    EXPECT_TRUE(matchesReference(picture(menu), "device-menu-two-phones"));
}

}  // namespace tandril::pictures::menu
