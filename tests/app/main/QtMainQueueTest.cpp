// The main queue inside Qt's event loop: order, deadlines, other threads, and Qt's own events
// still flowing under a flood of posts.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/dispatch/qt/QtMainQueue.h"

namespace tandril {
namespace {

QCoreApplication& application() {
    static int argc = 1;
    static char name[] = "tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

// Runs Qt's loop until `done` or `seconds` pass.
bool spin(const std::function<bool()>& done, int milliseconds = 10'000) {
    QTimer guard;
    guard.setSingleShot(true);
    guard.start(milliseconds);
    while (!done() && guard.isActive()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    return done();
}

TEST(QtMainQueue, RunsPostsAndDeadlinesInOrderOnTheGuiThread) {
    application();
    QtMainQueue main;
    std::vector<int> ran;
    std::atomic<bool> onGuiThread{true};
    const auto gui = std::this_thread::get_id();
    std::thread other([&] {
        for (int i = 0; i < 3; ++i) {
            main.async([&, i] {
                onGuiThread = onGuiThread && std::this_thread::get_id() == gui && main.isCurrent();
                ran.push_back(i);
            });
        }
    });
    other.join();
    Deadline late = main.after(0.05, [&] { ran.push_back(100); });
    Deadline early = main.after(0.01, [&] { ran.push_back(10); });
    Deadline cancelled = main.after(0.02, [&] { ran.push_back(-1); });
    cancelled.cancel();
    int ticks = 0;
    Deadline repeating = main.every(0.01, [&] { ++ticks; });
    ASSERT_TRUE(spin([&] { return ran.size() == 5 && ticks >= 3; }));
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 10, 100}));
    EXPECT_TRUE(onGuiThread);
    repeating.cancel();
    const int stopped = ticks;
    spin([] { return false; }, 60);
    EXPECT_EQ(ticks, stopped);
}

TEST(QtMainQueue, AFloodOfPostsLetsQtsOwnEventsThrough) {
    application();
    QtMainQueue main;
    int done = 0;
    bool timerFired = false;
    int doneWhenFired = 0;
    QTimer::singleShot(0, [&] {
        timerFired = true;
        doneWhenFired = done;
    });
    constexpr int posts = 20'000;
    for (int i = 0; i < posts; ++i) main.async([&] { ++done; });
    ASSERT_TRUE(spin([&] { return done == posts; }));
    EXPECT_TRUE(timerFired);
    EXPECT_LT(doneWhenFired, posts) << "Qt's timer waited for the whole flood";
}

}  // namespace
}  // namespace tandril
