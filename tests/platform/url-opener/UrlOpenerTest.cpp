#include "platform/url-opener/UrlOpener.h"

#include <gtest/gtest.h>

namespace tandril {
namespace {

TEST(UrlOpener, OnlyUrlsWithASchemeAreOpened) {
    struct Case {
        const char* text;
        bool openable;
    };
    for (const Case& c : {Case{"x-apple.systempreferences:com.apple.preference.security?Firewall", true},
                          Case{"https://example.invalid/sign-in?state=1", true}, Case{"", false},
                          Case{"no scheme here", false}, Case{"://missing", false}, Case{"http://bad host/", false}})
        EXPECT_EQ(UrlOpener::isOpenable(c.text), c.openable) << c.text;

    MemoryUrlOpener memory;
    UrlOpener::setShared(&memory);
    EXPECT_TRUE(UrlOpener::shared().open("https://example.invalid/"));
    EXPECT_FALSE(UrlOpener::shared().open("not a url"));
    memory.accepts = false;
    EXPECT_FALSE(UrlOpener::shared().open("x-apple.systempreferences:com.apple.wifi-settings-extension"));
    UrlOpener::setShared(nullptr);
    EXPECT_EQ(memory.opened, (std::vector<std::string>{"https://example.invalid/",
                                                       "x-apple.systempreferences:com.apple.wifi-settings-extension"}));
    EXPECT_NE(&UrlOpener::shared(), static_cast<UrlOpener*>(&memory));
}

}  // namespace
}  // namespace tandril
