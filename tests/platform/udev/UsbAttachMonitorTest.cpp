#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "platform/common/Fd.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/udev/UsbAttachMonitor.h"
#include "support/Facility.h"
#include "support/Wait.h"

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

// The ids of this process's threads.
std::set<pid_t> threadsOfThisProcess() {
    std::set<pid_t> ids;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ids.insert(std::stoi(task.path().filename()));
    return ids;
}


// The monitor reads on a thread of its own, which cancel() wakes and ends at once, however long
// the kernel stays silent; a second cancel() has nothing left to do.
TEST(UsbAttachMonitor, KernelMonitorOpensAndCancelsPromptly) {
    ManualClock clock;
    MainQueue main(clock);
    // A sanitizer's runtime starts a thread of its own with the first thread a program makes: let
    // it start before counting.
    std::thread([] {}).join();
    const std::size_t before = threadsOfThisProcess().size();
    auto monitor = openKernelUsbAttachMonitor(main, [] {});
    if (!monitor) TANDRIL_NEEDS_FACILITY("no uevent socket in this environment");
    EXPECT_EQ(threadsOfThisProcess().size(), before + 1) << "no reader thread";
    for (int i = 0; i < 2; ++i) {
        const auto began = std::chrono::steady_clock::now();
        monitor->cancel();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_LT(took, 0.25) << "cancel " << i + 1 << " took " << took << " s";
        EXPECT_EQ(threadsOfThisProcess().size(), before) << "the reader outlived cancel " << i + 1;
    }
    EXPECT_EQ(main.drain(), 0u);
}

// A uevent socket bound to the kernel's group, and its port.
Fd ueventSocket(std::uint32_t& port) {
    Fd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT));
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;
    socklen_t length = sizeof address;
    if (!socket || ::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return Fd();
    port = address.nl_pid;
    return socket;
}

// The bytes waiting in this thread's network namespace's uevent sockets, but for those of `ports`.
std::size_t ueventBytesWaiting(const std::vector<std::uint32_t>& ports) {
    std::ifstream table("/proc/thread-self/net/netlink");
    std::string line;
    std::getline(table, line);
    std::size_t waiting = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string sk;
        int protocol = -1;
        std::uint32_t port = 0;
        std::string groups;
        std::size_t rmem = 0;
        if (!(fields >> sk >> protocol >> port >> groups >> rmem)) continue;
        if (protocol == NETLINK_KOBJECT_UEVENT && std::find(ports.begin(), ports.end(), port) == ports.end()) waiting += rmem;
    }
    return waiting;
}

// Anyone with the right may send to the kernel's uevent group; the monitor counts only the kernel's
// own notices. A network namespace of the test's own keeps the forged notice from every other listener.
TEST(UsbAttachMonitor, KernelMonitorIgnoresANoticeAProcessSent) {
    ManualClock clock;
    MainQueue main(clock);
    std::atomic<int> events{0};
    std::string whyNot;
    bool delivered = false, read = false;
    std::unique_ptr<UsbAttachMonitor> monitor;
    std::thread([&] {
        if (::unshare(CLONE_NEWNET) != 0) {
            whyNot = std::string("no network namespace of the test's own: ") + std::strerror(errno);
            return;
        }
        const auto before = threadsOfThisProcess();
        monitor = openKernelUsbAttachMonitor(main, [&] { ++events; });
        std::vector<pid_t> started;
        for (const pid_t id : threadsOfThisProcess())
            if (!before.contains(id)) started.push_back(id);
        std::uint32_t witnessPort = 0, senderPort = 0;
        Fd witness = ueventSocket(witnessPort);
        Fd sender = ueventSocket(senderPort);
        if (!monitor || started.size() != 1 || !witness || !sender) {
            whyNot = "no uevent socket in this environment";
            return;
        }
        const Bytes notice = uevent({"add@/devices/pci0000:00/usb1/1-2", "ACTION=add", "SUBSYSTEM=usb", "DEVTYPE=usb_device"});
        sockaddr_nl group{};
        group.nl_family = AF_NETLINK;
        group.nl_groups = 1;
        if (::sendto(sender.get(), notice.data(), notice.size(), 0, reinterpret_cast<const sockaddr*>(&group), sizeof group) !=
            static_cast<ssize_t>(notice.size())) {
            whyNot = std::string("sending to the uevent group: ") + std::strerror(errno);
            return;
        }
        // The kernel's own notices of devices of no namespace (another test's loop disk, say) come
        // here too: the witness reads until it has the forged one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        Bytes got(8192);
        while (!delivered && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{witness.get(), POLLIN, 0};
            if (::poll(&ready, 1, 100) != 1) continue;
            const ssize_t n = ::recv(witness.get(), got.data(), got.size(), 0);
            delivered = n == ssize_t(notice.size()) && std::equal(notice.begin(), notice.end(), got.begin());
        }
        // The monitor has read it and done with it once nothing waits in its socket and its reader
        // sleeps in poll() again.
        read = test::waitUntil(
            [&] { return ueventBytesWaiting({witnessPort, senderPort}) == 0 && test::threadSleepsInPoll(started.front()); }, 10);
    }).join();
    // What the monitor posted runs before the monitor is cancelled, which would drop it.
    main.drain();
    if (monitor) monitor->cancel();
    if (!whyNot.empty()) TANDRIL_NEEDS_FACILITY(whyNot);
    ASSERT_TRUE(delivered) << "the forged notice reached no listener";
    ASSERT_TRUE(read) << "the monitor never read it";
    EXPECT_EQ(events, 0) << "a process's notice counted as the kernel's";
}

}  // namespace
}  // namespace tandril::udev
