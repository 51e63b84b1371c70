#include <gtest/gtest.h>

#include <string>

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

TEST(UsbAttachMonitor, KernelMonitorOpensAndCancelsPromptly) {
    ManualClock clock;
    MainQueue main(clock);
    auto monitor = openKernelUsbAttachMonitor(main, [] {});
    if (!monitor) TANDRIL_NEEDS_FACILITY("no uevent socket in this environment");
    monitor->cancel();
    monitor->cancel();
}

}  // namespace
}  // namespace tandril::udev
