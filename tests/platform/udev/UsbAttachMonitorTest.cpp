#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "platform/dispatch/MainQueue.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/Facility.h"

namespace tandril::udev {
namespace {

Bytes uevent(std::initializer_list<std::string> fields) {
    Bytes out;
    for (const auto& field : fields) {
        out.insert(out.end(), field.begin(), field.end());
        out.push_back(0);
    }
    return out;
}

TEST(UsbAttachMonitor, CountsOnlyWholeUsbDevicesArrivingOrLeaving) {
    const std::string header = "add@/devices/pci0000:00/usb1/1-2";
    EXPECT_TRUE(isUsbDeviceEvent(uevent({header, "ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_device"})));
    EXPECT_TRUE(isUsbDeviceEvent(uevent({"remove@/x", "ACTION=remove", "DEVTYPE=usb_device", "SUBSYSTEM=usb"})));
    EXPECT_FALSE(isUsbDeviceEvent(uevent({header, "ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_interface"})));
    EXPECT_FALSE(isUsbDeviceEvent(uevent({header, "ACTION=bind", "SUBSYSTEM=usb", "DEVTYPE=usb_device"})));
    EXPECT_FALSE(isUsbDeviceEvent(uevent({header, "ACTION=add", "SUBSYSTEM=block", "DEVTYPE=usb_device"})));
    // Fields must be whole: a longer value that merely starts alike does not count.
    EXPECT_FALSE(isUsbDeviceEvent(uevent({header, "ACTION=add", "SUBSYSTEM=usbmisc", "DEVTYPE=usb_device"})));
    EXPECT_FALSE(isUsbDeviceEvent({}));
}

TEST(UsbAttachMonitor, MemoryTwinPostsToOpenMonitorsOnly) {
    ManualClock clock;
    MainQueue main(clock);
    MemoryUsbAttachSource source;
    int events = 0;
    auto monitor = source.factory()(main, [&] { ++events; });
    ASSERT_TRUE(monitor);
    source.inject();
    main.drain();
    EXPECT_EQ(events, 1);
    source.inject();
    monitor->cancel();  // already queued work is dropped too
    main.drain();
    EXPECT_EQ(events, 1);
    EXPECT_EQ(source.openMonitors(), 0u);
    source.setFailing(true);
    EXPECT_FALSE(source.factory()(main, [] {}));
}

std::size_t threadsOfThisProcess() {
    const std::filesystem::directory_iterator tasks("/proc/self/task");
    return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// The monitor reads on a thread of its own, which cancel() wakes and ends at once, however long
// the kernel stays silent; a second cancel() has nothing left to do.
TEST(UsbAttachMonitor, KernelMonitorOpensAndCancelsPromptly) {
    ManualClock clock;
    MainQueue main(clock);
    // A sanitizer's runtime starts a thread of its own with the first thread a program makes: let
    // it start before counting.
    std::thread([] {}).join();
    const std::size_t before = threadsOfThisProcess();
    auto monitor = openKernelUsbAttachMonitor(main, [] {});
    if (!monitor) TANDRIL_NEEDS_FACILITY("no uevent socket in this environment");
    EXPECT_EQ(threadsOfThisProcess(), before + 1) << "no reader thread";
    for (int i = 0; i < 2; ++i) {
        const auto began = std::chrono::steady_clock::now();
        monitor->cancel();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_LT(took, 0.25) << "cancel " << i + 1 << " took " << took << " s";
        EXPECT_EQ(threadsOfThisProcess(), before) << "the reader outlived cancel " << i + 1;
    }
    EXPECT_EQ(main.drain(), 0u);
}

}  // namespace
}  // namespace tandril::udev
