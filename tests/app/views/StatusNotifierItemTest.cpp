// The status item's start on a real session bus of the test's own: a tray that watches takes the
// item; a bus that says nothing at all never holds the GUI thread, and counts as no tray.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/views/StatusNotifierItem.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/Clock.h"
#include "support/Wait.h"
#include "support/TempHome.h"
#include "support/dbus/PrivateBus.h"
#include "support/dbus/StatusNotifierHost.h"
#include "support/widgets/GuiStallMeter.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

// The answer of one start made on the GUI thread, and the GUI thread's longest stall until it came.
struct Started {
    std::unique_ptr<StatusNotifierItem> item;
    std::optional<bool> watched;
    double stall = 0;      // the thread's own
    double wallStall = 0;  // with the time other programs had the processors
    Seconds took = 0;
};
Started startOnTheGuiThread(double seconds = 2) {
    Started started;
    std::atomic<int> answer{-1};
    const test::GuiStallMeter meter;
    const Seconds began = uptimeNow();
    QMetaObject::invokeMethod(QCoreApplication::instance(), [&] {
        started.item = StatusNotifierItem::start({"dev.tandril.test", "Tandril", "dev.tandril.test-symbolic", "/nonexistent"},
                                                 [](int, int) {}, [&](bool watched) { answer = watched ? 1 : 0; }, seconds);
    }, Qt::QueuedConnection);
    while (answer < 0 && uptimeNow() < began + 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    started.took = uptimeNow() - began;
    started.stall = meter.longest();
    started.wallStall = meter.longestOnTheWall();
    if (answer >= 0) started.watched = answer == 1;
    return started;
}

// A session bus of the test's own with a tray on it.
struct StatusItemOnATray : ::testing::Test {
    StatusItemOnATray() {
        test::ensureOffscreenApp();
        env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    }
    test::PrivateBus bus;
    test::ScopedEnvironment env;
    test::StatusNotifierHost tray{bus.address()};
};

TEST_F(StatusItemOnATray, ATrayThatWatchesTakesTheItem) {
    const auto started = startOnTheGuiThread();
    EXPECT_EQ(started.watched, true);
    ASSERT_TRUE(tray.awaitItems(1, 10));
    const auto title = tray.property(tray.items().front(), "Title");
    ASSERT_TRUE(title.ok() && !title.values.empty() && title.values.front().inner() &&
                title.values.front().inner()->asString());
    EXPECT_EQ(*title.values.front().inner()->asString(), "Tandril");
    const auto icon = tray.property(tray.items().front(), "IconName");
    ASSERT_TRUE(icon.ok() && !icon.values.empty() && icon.values.front().inner() && icon.values.front().inner()->asString());
    EXPECT_EQ(*icon.values.front().inner()->asString(), "dev.tandril.test-symbolic");
}

// The tray going after it took the item is no news to the app, and a tray that comes back takes the
// item again: the one answer stays the only one.
TEST(StatusNotifierItem, ATrayThatGoesAndComesBackLeavesTheOneAnswer) {
    test::ensureOffscreenApp();
    test::PrivateBus bus;
    test::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", bus.address());
    std::mutex lock;
    std::vector<bool> answers;
    const auto heard = [&] {
        std::lock_guard hold(lock);
        return answers;
    };
    auto tray = std::make_unique<test::StatusNotifierHost>(bus.address());
    auto item = StatusNotifierItem::start({"dev.tandril.test", "Tandril", "dev.tandril.test-symbolic", "/nonexistent"}, [](int, int) {},
                                          [&](bool watched) {
                                              std::lock_guard hold(lock);
                                              answers.push_back(watched);
                                          });
    ASSERT_TRUE(tray->awaitItems(1, 10));
    ASSERT_TRUE(test::waitUntil([&] { return !heard().empty(); }, 10));
    tray.reset();
    // The bus tells the item of the tray's going before it tells of the next one's coming.
    test::StatusNotifierHost again(bus.address());
    ASSERT_TRUE(again.awaitItems(1, 10));
    item.reset();
    EXPECT_EQ(heard(), std::vector<bool>{true});
}

// The tray is told of just what changed: a new tooltip alone is NewToolTip alone, a new title alone
// NewTitle alone, and the same look again tells it nothing. Each step ends with a new icon alone,
// so what the tray heard of the step is what came before that mark.
TEST_F(StatusItemOnATray, TheTrayIsToldOfWhatChangedAndNothingElse) {
    const auto started = startOnTheGuiThread();
    ASSERT_EQ(started.watched, true);
    ASSERT_TRUE(tray.awaitItems(1, 10));
    const auto item = tray.items().front();
    std::mutex lock;
    std::vector<std::string> told;
    auto listener = dbus::Connection::open(bus.address());
    ASSERT_TRUE(listener);
    const auto heard = listener->subscribe({item.service, StatusNotifierItem::objectPath, "org.kde.StatusNotifierItem", ""},
                                           [&](const dbus::Incoming& signal) {
                                               std::lock_guard hold(lock);
                                               told.push_back(signal.member);
                                           });
    struct Step {
        const char* name;
        bool newIcon;
        std::string title, tip;
        std::vector<std::string> told;
    };
    const std::vector<Step> steps = {
        {"a new tooltip alone", false, "Tandril", "Phone microphone on", {"NewToolTip"}},
        {"a new title alone", false, "Tandril, Phone microphone on", "Phone microphone on", {"NewTitle"}},
        {"the same look again", false, "Tandril, Phone microphone on", "Phone microphone on", {}},
        {"all three anew", true, "Tandril", "Tandril", {"NewIcon", "NewTitle", "NewToolTip"}},
    };
    std::string icon = "dev.tandril.test-symbolic";
    int icons = 0;
    const auto anotherIcon = [&] { return icon = "dev.tandril.test-" + std::to_string(++icons); };
    std::size_t from = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        started.item->show(step.newIcon ? anotherIcon() : icon, step.title, step.tip);
        started.item->show(anotherIcon(), step.title, step.tip);  // the step's end
        auto expected = step.told;
        expected.push_back("NewIcon");
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard hold(lock);
            return told.size() >= from + expected.size();
        }, 10));
        std::lock_guard hold(lock);
        EXPECT_EQ(std::vector<std::string>(told.begin() + static_cast<std::ptrdiff_t>(from), told.end()), expected);
        from = told.size();
    }
}

// A bus that takes the connection and then says nothing: the GUI thread goes on, and after the
// deadline there is no tray. With no bus at all, the answer comes at once.
TEST(StatusNotifierItem, ABusThatSaysNothingNeverHoldsTheGuiThread) {
    test::ensureOffscreenApp();
    const test::TempFolder folder("tandril-silent-bus", test::TempPlace::sockets);
    const auto socketPath = (folder.path() / "bus").string();
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    test::ScopedEnvironment env;
    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
    auto silent = startOnTheGuiThread(2);
    std::printf("a silent session bus at start: no tray after %.2f s, longest GUI stall %.1f ms (%.1f ms on the wall)\n",
                silent.took, silent.stall * 1000, silent.wallStall * 1000);
    EXPECT_EQ(silent.watched, false);
    EXPECT_LT(silent.stall, test::unnoticedStall());
    EXPECT_NEAR(silent.took, 2, 0.5);
    silent.item.reset();
    ::close(listener);

    env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (folder.path() / "none").string());
    const auto absent = startOnTheGuiThread(2);
    EXPECT_EQ(absent.watched, false);
    EXPECT_LT(absent.took, 1);
}

}  // namespace
}  // namespace tandril
