// The notification settings rules: the app-choice summary, what may be blocked, the app list's rows
// and order, the setup page's devices, and the icon decoding with its refusals.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

#include "app/notification-settings/NotificationSettingsRules.h"
#include "app/notification-settings/NotificationTexts.h"

namespace tandril::notification_settings {
namespace {

std::set<std::string> packages(int n) {
    std::set<std::string> out;
    for (int i = 0; i < n; ++i) out.insert("com.app.a" + std::to_string(i));
    return out;
}

TEST(NotificationSettingsRules, AppSummary) {
    const struct {
        bool onlyChosen, conversations;
        int allowed, blocked;
        const char* summary;
    } cases[] = {
        {true, true, 0, 3, "Messages and calls \u00b7 Choose more apps\u2026"},
        {true, true, 1, 0, "Messages and calls + 1 app"},
        {true, true, 3, 0, "Messages and calls + 3 apps"},
        {true, false, 0, 2, "Choose apps\u2026"},
        {true, false, 1, 0, "1 app allowed"},
        {true, false, 2, 5, "2 apps allowed"},
        {false, true, 4, 0, "All apps allowed"},
        {false, false, 0, 4, "All apps except 4"},
        {false, true, 7, 1, "All apps except 1"},
    };
    for (const auto& c : cases) {
        NotificationPreferences p;
        p.onlyChosen = c.onlyChosen;
        p.conversations = c.conversations;
        p.allowedApps = packages(c.allowed);
        p.blockedApps = packages(c.blocked);
        EXPECT_EQ(appSummary(p), c.summary) << c.onlyChosen << c.conversations << c.allowed << c.blocked;
    }
}

TEST(NotificationSettingsRules, NotesAndHint) {
    NotificationPreferences p;
    p.onlyChosen = false;
    EXPECT_EQ(appChoiceNote(p), "Every app may notify this Mac; turn off the ones you don\u2019t want.");
    p.onlyChosen = true;
    p.conversations = false;
    EXPECT_EQ(appChoiceNote(p).rfind("Nothing reaches this Mac", 0), 0u);
    EXPECT_EQ(previewsNote(true), notification_texts::previewsOn);
    EXPECT_EQ(previewsNote(false), notification_texts::previewsOff);
    EXPECT_TRUE(needsAndroidAccess("Needs notification access on Android"));
    EXPECT_FALSE(needsAndroidAccess("Ready"));
    EXPECT_FALSE(needsAndroidAccess("needs notification access"));
}

TEST(NotificationSettingsRules, CanBlock) {
    NotificationPreferences p;
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {"com.example.app", true}, {"", false}, {"com.example app", false}, {"com-example", false},
        {"com.\u00e9xample", false}, {std::string(256, 'a'), false}, {" com.example.app", false},
    };
    for (const auto& c : cases) EXPECT_EQ(canBlock(c.text, p), c.ok) << c.text;
    p.blockedApps = packages(128);
    EXPECT_FALSE(canBlock("com.example.app", p));
}

std::vector<std::string> labels(const std::vector<InstalledApp>& apps) {
    std::vector<std::string> out;
    for (const auto& a : apps) out.push_back(a.label);
    return out;
}

TEST(NotificationSettingsRules, AppListSourcesAndOrder) {
    Device d;
    d.installed = {{"com.b", "beta 10"}, {"com.a", "Beta 2"}, {"com.b", "later label"}, {"com.c", "alpha"}};
    d.apps = {{"com.a", "presenter label"}, {"com.d", "Delta"}};
    d.preferences.onlyChosen = false;
    d.preferences.blockedApps = {"com.c", "org.gone"};
    // Unblocked first by numeric, case-insensitive label; then the blocked ones.
    EXPECT_EQ(labels(appListRows(d, "")), (std::vector<std::string>{"Beta 2", "beta 10", "Delta", "alpha", "org.gone"}));
    d.preferences.onlyChosen = true;
    d.preferences.allowedApps = {"com.d"};
    EXPECT_EQ(labels(appListRows(d, ""))[0], "Delta");
}

TEST(NotificationSettingsRules, AppListSearch) {
    Device d;
    d.installed = {{"com.chat.app", "Chat"}, {"org.maps", "Maps"}};
    const struct {
        const char* search;
        std::vector<std::string> shown;
    } cases[] = {
        {"   ", {"Chat", "Maps"}}, {" \tMAPS  ", {"Maps"}}, {"CHAT.app", {"Chat"}}, {"zzz", {}}, {"\nMaps", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(labels(appListRows(d, QString::fromUtf8(c.search))), c.shown) << c.search;
    EXPECT_EQ(emptyListText(d), "No apps match.");
    d.installed.clear();
    EXPECT_EQ(emptyListText(d).rfind("Connect this Android", 0), 0u);
}

TEST(NotificationSettingsRules, SetupDevices) {
    std::map<std::string, Device> devices;
    for (auto [id, name] : {std::pair{"a", "Phone 10"}, {"b", "phone 2"}, {"c", "Android"}}) {
        devices[id].id = id;
        devices[id].name = name;
    }
    std::vector<std::string> names;
    for (const auto& d : setupDevices(devices, std::nullopt)) names.push_back(d.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Android", "phone 2", "Phone 10"}));
    EXPECT_EQ(setupDevices(devices, "b").size(), 1u);
    EXPECT_TRUE(setupDevices(devices, "unknown").empty());
}

Bytes encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return Bytes(bytes.begin(), bytes.end());
}

TEST(NotificationSettingsRules, IconsDecodeOnlyWithinLimits) {
    QImage small(8, 8, QImage::Format_ARGB32);
    small.fill(Qt::red);
    EXPECT_FALSE(appIcon(encoded(small, "PNG")).isNull());
    EXPECT_FALSE(appIcon(encoded(small, "JPEG")).isNull());
    EXPECT_TRUE(appIcon(encoded(small, "BMP")).isNull());
    EXPECT_TRUE(appIcon(Bytes{'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}).isNull());
    EXPECT_TRUE(appIcon({}).isNull());
    // A bomb: a small file that claims a huge picture.
    QImage wide(8000, 8000, QImage::Format_Mono);
    wide.fill(0);
    const Bytes bomb = encoded(wide, "PNG");
    ASSERT_LT(bomb.size(), 200000u);
    EXPECT_TRUE(appIcon(bomb).isNull());
    auto cut = encoded(small, "PNG");
    cut.resize(cut.size() / 2);
    EXPECT_TRUE(appIcon(cut).isNull());
}

TEST(NotificationSettingsRules, TileLetter) {
    EXPECT_EQ(tileLetter("maps"), "M");
    EXPECT_EQ(tileLetter(""), "");
    EXPECT_EQ(tileLetter("\xc3\xa9t\xc3\xa9"), QString::fromUtf8("\xc3\x89"));
}

}  // namespace
}  // namespace tandril::notification_settings
