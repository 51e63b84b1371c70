// Showing a file in the file manager over a real session bus of the test's own, with the file manager
// stand-in answering, failing or slow to answer ShowItems, and the folder fallback without one. The
// GUI thread never waits for the answer.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <QCoreApplication>

#include <optional>

#include "platform/dispatch/Clock.h"
#include "platform/url-opener/FileRevealer.h"
#include "platform/url-opener/UrlOpener.h"
#include "support/dbus/FileManagerStandIn.h"
#include "support/dbus/PrivateBus.h"
#include "support/widgets/GuiStallMeter.h"

namespace tandril {
namespace {

using test::FileManagerStandIn;
using Outcome = FileRevealer::Outcome;

class FileRevealerTest : public ::testing::Test {
protected:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) app.emplace(argc, argv);
        setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        UrlOpener::setShared(&opener);
    }
    void TearDown() override {
        UrlOpener::setShared(nullptr);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    // The outcome of one reveal, asked from the event loop; the longest the GUI thread stalled
    // meanwhile in `stall` (its own stall) and `wall` (with the time the machine gave others).
    std::optional<Outcome> reveal(double* stall = nullptr, double seconds = 20, double* wall = nullptr) {
        std::optional<Outcome> outcome;
        const test::GuiStallMeter meter;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [&] { FileRevealer::reveal(log, [&](Outcome o) { outcome = o; }); },
            Qt::QueuedConnection);
        const Seconds until = uptimeNow() + seconds;
        while (!outcome && uptimeNow() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (stall) *stall = meter.longest();
        if (wall) *wall = meter.longestOnTheWall();
        return outcome;
    }
    std::optional<QCoreApplication> app;
    test::PrivateBus bus;
    MemoryUrlOpener opener;
    const std::filesystem::path log = "/home/someone/.local/state/Tandril Logs/Tandril.log";
};

TEST_F(FileRevealerTest, TheFileManagerSelectsTheOneFileEvenWhenItDoesNotExist) {
    FileManagerStandIn manager(bus.address(), false);
    EXPECT_EQ(reveal(), Outcome::shownByFileManager);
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
        EXPECT_EQ(reveal(), Outcome::folderOpened) << present;
        EXPECT_EQ(opener.opened, std::vector<std::string>{"file:///home/someone/.local/state/Tandril%20Logs"}) << present;
    }
    // The desktop refusing the folder too is a failure, not success.
    opener.accepts = false;
    EXPECT_EQ(reveal(), Outcome::failed);
}

// A file manager that answers only after 30 s: the GUI thread goes on meanwhile, and the answer's
// time-out decides for the folder.
TEST_F(FileRevealerTest, ASlowFileManagerNeverStallsTheGuiThreadAndItsTimeOutOpensTheFolder) {
    FileManagerStandIn manager(bus.address(), false);
    manager.answerAfter(30);
    // The first reveal also opens the bus connection; the second uses the same one.
    for (int round = 0; round < 2; ++round) {
        opener.opened.clear();
        double stall = 1, wall = 1;
        const Seconds began = uptimeNow();
        EXPECT_EQ(reveal(&stall, 20, &wall), Outcome::folderOpened) << round;
        const Seconds took = uptimeNow() - began;
        std::printf("reveal with a file manager answering after 30 s: outcome after %.2f s, longest GUI stall %.1f ms "
                    "(%.1f ms on the wall)\n",
                    took, stall * 1000, wall * 1000);
        EXPECT_LT(stall, test::unnoticedStall()) << round;
        EXPECT_NEAR(took, FileRevealer::answerSeconds, 1.5) << round;
        EXPECT_EQ(opener.opened.size(), 1u) << round;
    }
    manager.answerAfter(0);  // the calls that waited are taken now
    std::vector<std::string> callers;
    const Seconds until = uptimeNow() + 10;
    while ((callers = manager.callers()).size() < 2 && uptimeNow() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(callers.size(), 2u);
    EXPECT_EQ(callers[0], callers[1]) << "a new bus connection for each reveal";
}

}  // namespace
}  // namespace tandril
