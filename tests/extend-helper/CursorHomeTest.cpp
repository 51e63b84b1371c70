// The cursor home the extend helpers share: its text, and the bus vouching for its sender.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "extend/helper/CursorHome.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/process/ChildProcess.h"
#include "support/Wait.h"
#include "support/dbus/PrivateBus.h"

namespace tandril::extend {
namespace {

// Run as a child of the test with the bus's address, this program is another extend helper: it
// sends a home in its own name and stays on the bus a moment, then ends before any test runs.
const bool asSender = [] {
    const char* address = std::getenv("TANDRIL_TEST_CURSOR_HOME_BUS");
    if (!address) return false;
    auto bus = dbus::Connection::open(std::string(address));
    bus->emitSignal(CursorHomeBroadcast::path, CursorHomeBroadcast::interface, CursorHomeBroadcast::member,
                    {dbus::Value::string(cursorHomeText(::getpid(), {true, 30, 40, 5, {0, 0, 1920, 1080}}))});
    ::sleep(2);
    bus.reset();
    std::_Exit(0);
    return true;
}();

TEST(CursorHome, TextReadBackAndRefused) {
    const CursorHome home{true, 20.5, 700, 77, {0, 0, 1920, 1080}};
    const std::string text = cursorHomeText(4321, home);
    EXPECT_EQ(text, "4321 20.5 700.0 77 0.0 0.0 1920.0 1080.0 1");
    EXPECT_EQ(parseCursorHome(text), (std::pair{4321, home}));
    for (const char* bad : {"", "4321 20.5 700.0 77 0.0 0.0 1920.0 1080.0", "4321 20.5 700.0 77 0.0 0.0 1920.0 1080.0 1 9",
                            "4321  20.5 700.0 77 0.0 0.0 1920.0 1080.0 1", "4321 20.5 700.0 -77 0.0 0.0 1920.0 1080.0 1",
                            "0 20.5 700.0 77 0.0 0.0 1920.0 1080.0 1", "4321 x 700.0 77 0.0 0.0 1920.0 1080.0 1"})
        EXPECT_FALSE(parseCursorHome(bad)) << bad;
}

TEST(CursorHomeBroadcast, OnlyAHomeFromTheProcessItNamesCounts) {
    test::PrivateBus bus;
    std::mutex lock;
    std::vector<CursorHome> received;
    CursorHomeBroadcast homes(dbus::Connection::open(bus.address()), [&](const CursorHome& home) {
        std::lock_guard guard(lock);
        received.push_back(home);
    });
    auto count = [&] {
        std::lock_guard guard(lock);
        return received.size();
    };
    // This process's own, and one in another process's name sent from here, are dropped.
    auto other = dbus::Connection::open(bus.address());
    other->emitSignal(CursorHomeBroadcast::path, CursorHomeBroadcast::interface, CursorHomeBroadcast::member,
                      {dbus::Value::string(cursorHomeText(::getpid(), {true, 1, 1, 1, {}}))});
    other->emitSignal(CursorHomeBroadcast::path, CursorHomeBroadcast::interface, CursorHomeBroadcast::member,
                      {dbus::Value::string(cursorHomeText(1, {true, 2, 2, 1, {}}))});
    // Another process sending in its own name counts.
    process::SpawnOptions options;
    options.executable = "/proc/self/exe";
    options.environment.set["TANDRIL_TEST_CURSOR_HOME_BUS"] = bus.address();
    options.input = process::StandardInput::null;
    auto sender = process::ChildProcess::spawn(options);
    ASSERT_TRUE(test::waitUntil([&] { return count() == 1; }, 20));
    const auto status = sender->wait(uptimeNow() + 20);
    EXPECT_TRUE(status && status->success());
    std::lock_guard guard(lock);
    EXPECT_EQ(received, (std::vector<CursorHome>{{true, 30, 40, 5, {0, 0, 1920, 1080}}}));
}

}  // namespace
}  // namespace tandril::extend
