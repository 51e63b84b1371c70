// Showing a file in the file manager over a real session bus of the test's own, with the file manager
// stand-in answering (or failing) ShowItems, and the folder fallback without one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "platform/dbus/DBusConnection.h"
#include "platform/url-opener/FileRevealer.h"
#include "platform/url-opener/UrlOpener.h"
#include "support/dbus/FileManagerStandIn.h"
#include "support/dbus/PrivateBus.h"

namespace tandril {
namespace {

using test::FileManagerStandIn;

class FileRevealerTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        UrlOpener::setShared(&opener);
    }
    void TearDown() override {
        UrlOpener::setShared(nullptr);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    test::PrivateBus bus;
    MemoryUrlOpener opener;
    const std::filesystem::path log = "/home/someone/.local/state/Tandril Logs/Tandril.log";
};

TEST_F(FileRevealerTest, TheFileManagerSelectsTheOneFileEvenWhenItDoesNotExist) {
    FileManagerStandIn manager(bus.address(), false);
    EXPECT_EQ(FileRevealer::reveal(log), FileRevealer::Outcome::shownByFileManager);
    const auto shown = manager.shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], std::vector<std::string>{"file:///home/someone/.local/state/Tandril%20Logs/Tandril.log"});
    EXPECT_EQ(manager.startupIDs(), std::vector<std::string>{""});
    EXPECT_TRUE(opener.opened.empty());
}

TEST_F(FileRevealerTest, WithoutAFileManagerOrWhenItFailsTheFolderOpens) {
    for (const bool present : {false, true}) {
        opener.opened.clear();
        std::optional<FileManagerStandIn> manager;
        if (present) manager.emplace(bus.address(), true);
        EXPECT_EQ(FileRevealer::reveal(log), FileRevealer::Outcome::folderOpened) << present;
        EXPECT_EQ(opener.opened, std::vector<std::string>{"file:///home/someone/.local/state/Tandril%20Logs"}) << present;
    }
    // The desktop refusing the folder too is a failure, not success.
    opener.accepts = false;
    EXPECT_EQ(FileRevealer::reveal(log), FileRevealer::Outcome::failed);
}

}  // namespace
}  // namespace tandril
