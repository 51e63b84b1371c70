#include "app/notifications/PresenterFixture.h"
#include "platform/focus/DoNotDisturbWatch.h"
#include "support/DoNotDisturb.h"
#include "support/Facility.h"
#include "support/Wait.h"

namespace tandril::presenter_test {
namespace {

// GNOME's do-not-disturb, read from the desktop's own settings (a keyfile in the test's HOME),
// decides a card's sound: off, the card shows and the app plays the sound the phone asked for; on,
// no card, and the desktop's banner carries the sound.
TEST_F(PresenterTest, GnomesDoNotDisturbIsTheFocusTheCardsSoundObeys) {
    test::ScopedEnvironment environment;
    environment.set("GSETTINGS_BACKEND", "keyfile");
    if (!test::doNotDisturbSchemaInstalled()) TANDRIL_NEEDS_FACILITY("GNOME's desktop schemas (gsettings-desktop-schemas)");
    ASSERT_TRUE(test::setDoNotDisturb(false));
    const auto desktop = focus::DoNotDisturbWatch::make();
    presenter = std::make_shared<NativeNotifications>(NativeNotifications::Environment{
        main, center, desktop, defaults, [] { return paths::temporaryDirectory(); }});
    PhoneRoute link;
    online(link);
    const auto& cards = withCards(true).presentedCards;
    auto first = posted(1);
    first.sound = true;
    send(link, phone::upsert(link.subscription(), first));
    EXPECT_EQ(cards.size(), 1u);
    EXPECT_EQ(center->alertSounds(), 1);

    ASSERT_TRUE(test::setDoNotDisturb(true));
    ASSERT_TRUE(test::waitUntil([&] { return desktop->isFocused() == true; }, 20));
    auto second = posted(2);
    second.sound = true;
    send(link, phone::upsert(link.subscription(), second));
    EXPECT_EQ(cards.size(), 1u);
    EXPECT_EQ(center->alertSounds(), 1);
    const auto banner = center->deliveredRequest(requestFor(link, second));
    ASSERT_TRUE(banner);
    EXPECT_TRUE(banner->content.sound);
}

}  // namespace
}  // namespace tandril::presenter_test
