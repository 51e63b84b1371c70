#include <gtest/gtest.h>

#include "app/notifications/NotificationRecords.h"

namespace tandril {
namespace {

std::optional<NotificationPreferences> decode(const std::string& text) {
    return NotificationPreferences::decode(asBytes(text));
}

TEST(NotificationPreferences, StoredForms) {
    const auto legacy = decode(R"({"enabled":true,"previews":false,"blockedApps":[]})");
    ASSERT_TRUE(legacy);
    EXPECT_TRUE(legacy->enabled);
    EXPECT_FALSE(legacy->onlyChosen);
    EXPECT_TRUE(legacy->conversations);
    EXPECT_TRUE(legacy->allows("any.app"));
    EXPECT_TRUE(legacy->allows(""));

    struct Case { const char* text; bool ok; };
    const Case cases[] = {
        {R"({"enabled":true,"previews":false})", false},
        {R"({"enabled":true,"previews":"no","blockedApps":[]})", false},
        {R"({"enabled":null,"previews":false,"blockedApps":[]})", false},
        {R"({"enabled":true,"previews":false,"blockedApps":[1]})", false},
        {R"({"enabled":true,"previews":false,"blockedApps":[],"onlyChosen":1})", false},
        {R"({"enabled":true,"previews":false,"blockedApps":[],"allowedApps":"a"})", false},
        {R"({"enabled":true,"previews":false,"blockedApps":[],"conversations":0})", false},
        {R"({"enabled":true,"previews":false,"blockedApps":[],"other":5})", true},
        {R"([true])", false},
        {R"(not json)", false},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.text).has_value(), c.ok) << c.text;

    const auto nulls = decode(R"({"enabled":false,"previews":true,"blockedApps":["a","a"],"onlyChosen":null,"conversations":null})");
    ASSERT_TRUE(nulls);
    EXPECT_FALSE(nulls->onlyChosen);
    EXPECT_TRUE(nulls->conversations);
    EXPECT_EQ(nulls->blockedApps.size(), 1u);
}

TEST(NotificationPreferences, RoundTripAndRules) {
    const NotificationPreferences fresh;
    const auto text = asString(fresh.encoded());
    for (const char* key : {"enabled", "previews", "blockedApps", "onlyChosen", "allowedApps", "conversations"})
        EXPECT_NE(text.find(std::string("\"") + key + "\""), std::string::npos) << key;
    EXPECT_EQ(NotificationPreferences::decode(fresh.encoded()), fresh);
    EXPECT_FALSE(fresh.allows("com.a"));
    EXPECT_FALSE(fresh.allows(""));

    NotificationPreferences p;
    p.blockedApps = {"com.a"};
    p.allowedApps = {"com.a"};
    p.onlyChosen = true;
    EXPECT_TRUE(p.allows("com.a"));
    EXPECT_FALSE(p.allows("com.A"));
    p.onlyChosen = false;
    EXPECT_FALSE(p.allows("com.a"));
    EXPECT_TRUE(p.allows("com.A"));
}

TEST(NotificationSoundPolicy, CardsAndSounds) {
    using F = NotificationSoundPolicy::Focus;
    EXPECT_TRUE(NotificationSoundPolicy::showsCard(F::off));
    EXPECT_FALSE(NotificationSoundPolicy::showsCard(F::on));
    EXPECT_TRUE(NotificationSoundPolicy::showsCard(F::unknown));
    struct Case { bool phone, mac; F focus; bool sound; };
    const Case cases[] = {
        {true, true, F::off, true}, {true, true, F::on, false}, {true, true, F::unknown, false},
        {true, false, F::off, false}, {false, true, F::off, false},
    };
    for (const auto& c : cases) EXPECT_EQ(NotificationSoundPolicy::plays(c.phone, c.mac, c.focus), c.sound);
}

TEST(NotificationPresentation, Texts) {
    MirroredNotification n;
    n.app = "Chat";
    n.title = "Title";
    n.body = "Body";
    const std::string dot = " \u00B7 ";
    EXPECT_EQ(NotificationPresentation::make(n, std::string("Pixel"), false),
              (NotificationPresentation{"New notification", "Chat" + dot + "Pixel", ""}));
    EXPECT_EQ(NotificationPresentation::make(n, std::nullopt, true), (NotificationPresentation{"Title", "Chat", "Body"}));
    n.sender = "Ann";
    EXPECT_EQ(NotificationPresentation::make(n, std::nullopt, true).title, "Ann");
    n.conversation = "Team";
    EXPECT_EQ(NotificationPresentation::make(n, std::nullopt, true).title, "Ann" + dot + "Team");
    n.sender.clear();
    n.title.clear();
    EXPECT_EQ(NotificationPresentation::make(n, std::nullopt, true).title, "New notification");
    n.app.clear();
    EXPECT_EQ(NotificationPresentation::make(n, std::string("Pixel"), true).subtitle, "Android app" + dot + "Pixel");
    EXPECT_EQ(NotificationPresentation::make(n, std::string(""), true).subtitle, "Android app");
    EXPECT_EQ(NotificationPresentation::attribution("Chat", std::string("\xE2\x80\x8E\n")), "Chat" + dot);

    MirroredNotification a = n, b = n;
    b.receivedAt = a.receivedAt + 1;
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace tandril
