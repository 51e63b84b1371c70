#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/common/Bytes.h"
#include "platform/dispatch/Queue.h"

namespace tandril::udev {

// Notice that a USB device (not an interface) arrived or left. The notice carries no details: its
// owner asks the cable tool what is attached. onEvent runs on the queue the monitor was opened
// with; after cancel() returns it never runs again.
class UsbAttachMonitor {
public:
    virtual ~UsbAttachMonitor() = default;
    virtual void cancel() = 0;
};

// Opens a monitor; null when the system offers no attach notices (the caller then re-checks on a
// timer only).
using UsbAttachMonitorFactory =
    std::function<std::unique_ptr<UsbAttachMonitor>(Queue& queue, std::function<void()> onEvent)>;

// The kernel's uevent broadcast (a netlink socket), read on a thread of the monitor's own. Only
// messages sent by the kernel itself count.
std::unique_ptr<UsbAttachMonitor> openKernelUsbAttachMonitor(Queue& queue, std::function<void()> onEvent);
UsbAttachMonitorFactory kernelUsbAttachMonitors();

// True for a kernel uevent that adds or removes a whole USB device: "ACTION=add" or "remove",
// "SUBSYSTEM=usb", "DEVTYPE=usb_device".
bool isUsbDeviceEvent(ByteView message);

// A stand-in for tests on machines where no device can be plugged: events are injected by hand,
// and opening can be made to fail.
class MemoryUsbAttachSource {
public:
    UsbAttachMonitorFactory factory();
    // Posts one event to every open monitor.
    void inject();
    void setFailing(bool failing);
    std::size_t openMonitors();
    std::size_t opened();

    struct Entry;

private:
    std::shared_ptr<std::mutex> lock_ = std::make_shared<std::mutex>();
    std::vector<std::weak_ptr<Entry>> entries_;
    bool failing_ = false;
    std::size_t opened_ = 0;
};

}  // namespace tandril::udev
