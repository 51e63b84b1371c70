#include "platform/url-opener/UrlOpener.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QCoreApplication>

#include <fstream>
#include <optional>

#include "platform/dispatch/Clock.h"
#include "support/TempHome.h"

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

// The desktop's opener is run and watched: one that ends in failure (no program for the address) is
// a refusal; one that ends well, or still runs when the watch ends (a program it runs in the
// foreground), opened the address, and is left running.
TEST(DesktopUrlOpener, AnOpenerThatFailsIsARefusalAndOneStillRunningOpenedIt) {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    std::optional<QCoreApplication> app;
    if (!QCoreApplication::instance()) app.emplace(argc, argv);
    const test::TempFolder bin("tandril-opener");
    const std::string path = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", bin.path().c_str(), 1);
    struct Case {
        const char* name;
        const char* script;
        bool opened;
    };
    const Case cases[] = {
        {"no program for the address", "exit 3\n", false},
        // Looking through the desktop's programs takes a moment; a failure well inside the watch
        // is still a refusal.
        {"no program for the address, found out after a second", "/bin/sleep 1\nexit 3\n", false},
        {"opened and ended", "echo \"$1\" > \"$0.asked\"\n", true},
        {"still running", "echo $$ > \"$0.pid\"\nexec /bin/sleep 30\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\n" << c.script;
        ASSERT_EQ(::chmod((bin / "xdg-open").c_str(), 0755), 0);
        DesktopUrlOpener opener;
        std::optional<bool> answer;
        opener.openWatched("file:///tmp/a%20folder", [&](bool opened) { answer = opened; });
        const Seconds until = uptimeNow() + DesktopUrlOpener::watchSeconds + 10;
        while (!answer && uptimeNow() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(answer) << "no answer";
        EXPECT_EQ(*answer, c.opened);
    }
    std::string asked;
    std::getline(std::ifstream(bin / "xdg-open.asked"), asked);
    EXPECT_EQ(asked, "file:///tmp/a%20folder");
    int pid = 0;
    std::ifstream(bin / "xdg-open.pid") >> pid;
    ASSERT_GT(pid, 0);
    EXPECT_EQ(::kill(pid, 0), 0) << "the opener still running was ended";
    ::kill(pid, SIGTERM);
    setenv("PATH", path.c_str(), 1);
}

}  // namespace
}  // namespace tandril
