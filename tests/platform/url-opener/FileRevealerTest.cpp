// Showing a file in the file manager over a real session bus of the test's own, with a file manager
// stand-in that owns the name and answers (or fails) ShowItems, and the folder fallback without one.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <mutex>

#include "platform/dbus/DBusConnection.h"
#include "platform/url-opener/FileRevealer.h"
#include "platform/url-opener/UrlOpener.h"
#include "support/dbus/PrivateBus.h"

namespace tandril {
namespace {

struct FileManagerStandIn {
    std::shared_ptr<dbus::Connection> connection;
    dbus::Handle object;
    std::mutex lock;
    std::vector<std::vector<std::string>> shown;
    std::vector<std::string> startupIDs;

    FileManagerStandIn(const std::string& address, bool fails) : connection(dbus::Connection::open(address)) {
        dbus::Interface manager{"org.freedesktop.FileManager1", {}, {}};
        manager.methods["ShowItems"] = {"ass", "", [this, fails](const dbus::Incoming& call) {
                                            std::lock_guard guard(lock);
                                            shown.push_back(call.arguments.at(0).asStrings().value_or(std::vector<std::string>{}));
                                            startupIDs.push_back(*call.arguments.at(1).asString());
                                            if (fails) return dbus::Reply::failure("org.freedesktop.DBus.Error.Failed", "no");
                                            return dbus::Reply{};
                                        }};
        object = connection->exportObject("/org/freedesktop/FileManager1", {manager});
        EXPECT_TRUE(connection->requestNameAndWait("org.freedesktop.FileManager1"));
    }
};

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
    std::lock_guard guard(manager.lock);
    ASSERT_EQ(manager.shown.size(), 1u);
    EXPECT_EQ(manager.shown[0], std::vector<std::string>{"file:///home/someone/.local/state/Tandril%20Logs/Tandril.log"});
    EXPECT_EQ(manager.startupIDs[0], "");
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
