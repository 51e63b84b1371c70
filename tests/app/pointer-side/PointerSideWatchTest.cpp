// The pointer watch over a real X server and a private session bus: a Duzu helper's claim notice
// and this computer's left and right presses reach the callbacks on the main queue, nothing else
// does, and nothing reaches them once the hook is gone.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "platform/common/X11Open.h"
#include "app/pointer-side/PointerSideWatch.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/input/XTestInjector.h"
#include "support/Facility.h"
#include "support/XServer.h"
#include "support/dbus/PrivateBus.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace tandril {
namespace {

// The pointer held by another program, as a Duzu helper holds it while the pointer is on the
// device: the master pointer grabbed to an input-only window of its own.
class HeldPointer {
public:
    explicit HeldPointer(const std::string& display) : display_(tandril::x11::open(display.c_str(), XOpenDisplay)) {
        int major = 2, minor = 2, count = 0;
        if (!display_ || XIQueryVersion(display_, &major, &minor) != Success) return;
        if (XIDeviceInfo* devices = XIQueryDevice(display_, XIAllMasterDevices, &count)) {
            for (int i = 0; i < count && pointer_ == 0; ++i)
                if (devices[i].use == XIMasterPointer) pointer_ = devices[i].deviceid;
            XIFreeDeviceInfo(devices);
        }
    }
    ~HeldPointer() {
        if (display_) XCloseDisplay(display_);
    }
    bool grab() {
        if (!display_ || pointer_ == 0) return false;
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        window_ = XCreateWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, InputOnly, CopyFromParent,
                                CWOverrideRedirect, &attributes);
        XMapRaised(display_, window_);
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_ButtonPress);
        XIEventMask mask{pointer_, static_cast<int>(sizeof bits), bits};
        const int result = XIGrabDevice(display_, mask.deviceid, window_, CurrentTime, None, XIGrabModeAsync,
                                        XIGrabModeAsync, False, &mask);
        XSync(display_, False);
        return result == GrabSuccess;
    }
    // A press of the real mouse, done with once the server has handed it out.
    void click(unsigned button) {
        XTestFakeButtonEvent(display_, button, True, CurrentTime);
        XTestFakeButtonEvent(display_, button, False, CurrentTime);
        XSync(display_, False);
    }
    void release() {
        XIUngrabDevice(display_, pointer_, CurrentTime);
        XSync(display_, False);
    }

private:
    ::Display* display_;
    int pointer_ = 0;
    Window window_ = 0;
};

// The main queue, counting the work handed to it from other threads so a test knows a press or a
// notice is on its way before it runs anything.
class CountingQueue final : public Queue {
public:
    const std::string& label() const override { return main.label(); }
    Clock& clock() const override { return main.clock(); }
    void async(std::function<void()> work) override {
        main.async(std::move(work));
        std::lock_guard lock(mutex);
        ++posted;
        changed.notify_all();
    }
    Deadline after(Seconds delay, std::function<void()> work, Seconds leeway) override {
        return main.after(delay, std::move(work), leeway);
    }
    Deadline every(Seconds interval, std::function<void()> work, Seconds leeway) override {
        return main.every(interval, std::move(work), leeway);
    }
    bool isCurrent() const override { return main.isCurrent(); }

    bool awaitPosted(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return posted >= count; });
    }

    MainQueue main;
    std::mutex mutex;
    std::condition_variable changed;
    int posted = 0;
};

class PointerSideWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string whyNot;
        server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
        if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
        mouse = input::XTestInjector::open(server->display());
        ASSERT_TRUE(mouse);
        appBus = dbus::Connection::open(bus.address());
        helperBus = dbus::Connection::open(bus.address());
        ASSERT_TRUE(appBus->connected() && helperBus->connected());
    }

    PointerSideWatch::Hook makeHook(std::optional<std::string> display) {
        return PointerSideWatch::hook(queue, {appBus, std::move(display), true});
    }
    // Installs the hook's watchers with callbacks that count, and checks they run on the main queue.
    void install(PointerSideWatch::Hook& hook) {
        hook([this] { onMain(claims); }, [this] { onMain(clicks); });
    }
    void onMain(int& count) {
        EXPECT_TRUE(queue.main.isCurrent());
        ++count;
    }
    // Exactly what a Duzu helper sends when it takes the pointer: its process id, on the helpers' path.
    void helperClaims() {
        helperBus->emitSignal("/dev/tandril/pellion/flow", "dev.tandril.pellion.flow", "claim",
                              {dbus::Value::string("4242")});
    }
    void click(unsigned button) {
        ASSERT_TRUE(mouse->button(button, true));
        ASSERT_TRUE(mouse->button(button, false));
    }
    bool runUntil(const int& count, int value) {
        return queue.main.runUntil([&] { return count >= value; }, 10);
    }

    test::PrivateBus bus;
    std::unique_ptr<test::XServer> server;
    std::unique_ptr<input::XTestInjector> mouse;
    std::shared_ptr<dbus::Connection> appBus, helperBus;
    CountingQueue queue;
    int claims = 0, clicks = 0;
};

TEST_F(PointerSideWatchTest, TheHelpersClaimAndOnlyLeftAndRightPressesReachTheCallbacksOnce) {
    auto hook = makeHook(server->display());
    install(hook);
    // A second admitted session installs nothing more: these never run, and nothing counts twice.
    int lateClaims = 0, lateClicks = 0;
    hook([&] { ++lateClaims; }, [&] { ++lateClicks; });

    helperClaims();
    ASSERT_TRUE(runUntil(claims, 1));
    // A right press counts on its own.
    click(3);
    ASSERT_TRUE(runUntil(clicks, 1));

    // A press while a helper holds the pointer goes to the device.
    HeldPointer helper(server->display());
    ASSERT_TRUE(helper.grab());
    helper.click(1);
    helper.release();
    // That press, motion, the middle button and the wheel reach the watch before the left press
    // does, in order: when the left press has counted, they have been passed over.
    ASSERT_TRUE(mouse->movePointer(100, 100));
    ASSERT_TRUE(mouse->movePointer(300, 200));
    click(2);
    click(4);
    click(1);
    ASSERT_TRUE(runUntil(clicks, 2));
    click(3);
    ASSERT_TRUE(runUntil(clicks, 3));
    helperClaims();
    ASSERT_TRUE(runUntil(claims, 2));
    queue.main.drain();

    EXPECT_EQ(clicks, 3);
    EXPECT_EQ(claims, 2);
    EXPECT_EQ(lateClaims + lateClicks, 0);
}

TEST_F(PointerSideWatchTest, NothingRunsOnceTheHookIsGoneNotEvenWhatWasOnItsWay) {
    auto hook = makeHook(server->display());
    install(hook);
    click(1);
    helperClaims();
    ASSERT_TRUE(queue.awaitPosted(2));  // both handed to the main queue, neither run yet
    hook = nullptr;
    queue.main.drain();
    EXPECT_EQ(clicks + claims, 0);
}

// Without an X server (a Wayland desktop without Xwayland) presses go unseen; the claim still counts.
TEST_F(PointerSideWatchTest, WithoutAnXServerTheClaimStillCounts) {
    auto hook = makeHook(":9999");
    install(hook);
    helperClaims();
    ASSERT_TRUE(runUntil(claims, 1));
}

}  // namespace
}  // namespace tandril
