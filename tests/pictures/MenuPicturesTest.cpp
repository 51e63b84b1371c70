// The device menu, the view a person opens most: empty, with two phones, one of them chosen, and
// a phone's display settings.
#include "Pictures.h"

#include "app/views/DeviceMenu.h"
#include "app/views/DeviceMenuList.h"
#include "support/TempHome.h"
#include "support/widgets/FakeMenuSource.h"

#include <QAbstractButton>
#include <QApplication>
#include <QRegularExpression>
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

    // On a screen too short for the whole page (the scale-2 screen here) each feature keeps its
    // height, and the last one's button, reached by Tab, is scrolled into view.
    for (QWidget* feature : menu.findChildren<QWidget*>(QRegularExpression("^capability:")))
        EXPECT_GE(feature->height(), feature->minimumSizeHint().height()) << feature->objectName().toStdString();
    QWidget* last = menu.findChild<QWidget*>("capability:Notifications");
    ASSERT_TRUE(last);
    auto* button = last->findChild<QAbstractButton*>();
    ASSERT_TRUE(button);
    menu.activateWindow();
    QApplication::setActiveWindow(&menu);
    for (int i = 0; i < 40 && QApplication::focusWidget() != button; ++i)
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &menu, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), button) << "Tab never reached the last feature's button";
    settle();
    const auto inView = [](QWidget* widget) {
        QWidget* viewport = widget->parentWidget();
        while (viewport && viewport->objectName() != "qt_scrollarea_viewport") viewport = viewport->parentWidget();
        return viewport && viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint()), widget->size()));
    };
    EXPECT_TRUE(inView(button)) << "the button stands out of the page's view";
    // A redraw, as when the model changes, leaves the page where it was scrolled.
    menu.refresh();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    settle();
    last = menu.findChild<QWidget*>("capability:Notifications");
    ASSERT_TRUE(last);
    EXPECT_TRUE(inView(last->findChild<QAbstractButton*>())) << "the redraw scrolled the page back";
}

// The display settings of a phone that reported its modes: the Back button and the page's title
// above the resolution and refresh rate it offers.
TEST(MenuPictures, ThePhonesDisplaySettings) {
    ensureApp();
    test::TempHome home{"tandril-pictures-menu"};
    auto source = std::make_shared<test::FakeMenuSource>();
    source->rows = {row("L1", "Phone 10", true)};
    source->physical = {phone("local:1", "Phone 10", "L1", std::nullopt)};
    source->editors.insert_or_assign("L1", test::twoModesOffered());
    DeviceMenu menu(source, DeviceMenuActions{});
    menu.show();
    settle();
    DeviceMenuList* list = menu.deviceRows();
    ASSERT_TRUE(list);
    QTest::mouseClick(list, Qt::LeftButton, Qt::NoModifier, list->rowRect(0).center());
    settle();
    auto* open = menu.findChild<QAbstractButton*>("displaySettings");
    ASSERT_TRUE(open);
    open->click();
    settle();
    ASSERT_EQ(menu.state().page(), "display");
    EXPECT_TRUE(matchesReference(picture(menu), "device-menu-display-settings"));
}

}  // namespace tandril::pictures::menu
