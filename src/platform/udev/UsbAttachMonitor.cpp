#include "platform/udev/UsbAttachMonitor.h"

#include <linux/netlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "platform/common/Fd.h"

namespace tandril::udev {

namespace {

// Guards the callback against running after cancel(): the queue may still hold posted work.
struct Gate {
    std::mutex lock;
    bool open = true;
    std::function<void()> onEvent;
    void fire() {
        std::function<void()> callback;
        {
            std::lock_guard guard(lock);
            if (!open) return;
            callback = onEvent;
        }
        if (callback) callback();
    }
    void close() {
        std::lock_guard guard(lock);
        open = false;
        onEvent = nullptr;
    }
};

class KernelMonitor final : public UsbAttachMonitor {
public:
    KernelMonitor(Queue& queue, Fd socket, Fd wake, std::function<void()> onEvent)
        : queue_(queue), socket_(std::move(socket)), wake_(std::move(wake)), gate_(std::make_shared<Gate>()) {
        gate_->onEvent = std::move(onEvent);
        reader_ = std::thread([this] { read(); });
    }
    ~KernelMonitor() override { cancel(); }

    void cancel() override {
        gate_->close();
        if (reader_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto ignored = ::write(wake_.get(), &one, sizeof one);
            reader_.join();
        }
    }

private:
    void read() {
        std::vector<std::uint8_t> buffer(8192);
        while (true) {
            pollfd fds[2] = {{socket_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
            int ready = ::poll(fds, 2, -1);
            if (ready < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents != 0) return;
            if (fds[0].revents & (POLLERR | POLLNVAL)) return;
            if (!(fds[0].revents & POLLIN)) continue;
            while (true) {
                sockaddr_nl sender{};
                iovec io{buffer.data(), buffer.size()};
                msghdr message{};
                message.msg_name = &sender;
                message.msg_namelen = sizeof sender;
                message.msg_iov = &io;
                message.msg_iovlen = 1;
                const ssize_t got = ::recvmsg(socket_.get(), &message, MSG_DONTWAIT);
                if (got < 0) {
                    if (errno == EINTR) continue;
                    // ENOBUFS: the kernel dropped notices; one event makes the owner look again.
                    if (errno == ENOBUFS) post();
                    break;
                }
                // Anyone may send to the group's port; only the kernel's own notices count.
                if (sender.nl_pid != 0 || (message.msg_flags & MSG_TRUNC)) continue;
                if (isUsbDeviceEvent(ByteView(buffer.data(), static_cast<std::size_t>(got)))) post();
            }
        }
    }

    void post() {
        auto gate = gate_;
        queue_.async([gate] { gate->fire(); });
    }

    Queue& queue_;
    Fd socket_;
    Fd wake_;
    std::shared_ptr<Gate> gate_;
    std::thread reader_;
};

}  // namespace

bool isUsbDeviceEvent(ByteView message) {
    bool action = false, subsystem = false, devtype = false;
    std::string_view text(reinterpret_cast<const char*>(message.data()), message.size());
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\0', at);
        if (end == std::string_view::npos) end = text.size();
        auto entry = text.substr(at, end - at);
        if (entry == "ACTION=add" || entry == "ACTION=remove") action = true;
        else if (entry == "SUBSYSTEM=usb") subsystem = true;
        else if (entry == "DEVTYPE=usb_device") devtype = true;
        at = end + 1;
    }
    return action && subsystem && devtype;
}

std::unique_ptr<UsbAttachMonitor> openKernelUsbAttachMonitor(Queue& queue, std::function<void()> onEvent) {
    Fd socket(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (!socket) return nullptr;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = 1;  // the kernel's own broadcast, not udev's re-broadcast
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return nullptr;
    Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) return nullptr;
    return std::make_unique<KernelMonitor>(queue, std::move(socket), std::move(wake), std::move(onEvent));
}

UsbAttachMonitorFactory kernelUsbAttachMonitors() {
    return [](Queue& queue, std::function<void()> onEvent) { return openKernelUsbAttachMonitor(queue, std::move(onEvent)); };
}

struct MemoryUsbAttachSource::Entry {
    Queue* queue;
    std::shared_ptr<Gate> gate;
};

namespace {

class MemoryMonitor final : public UsbAttachMonitor {
public:
    explicit MemoryMonitor(std::shared_ptr<MemoryUsbAttachSource::Entry> entry) : entry_(std::move(entry)) {}
    ~MemoryMonitor() override { cancel(); }
    void cancel() override { entry_->gate->close(); }

private:
    std::shared_ptr<MemoryUsbAttachSource::Entry> entry_;
};

}  // namespace

UsbAttachMonitorFactory MemoryUsbAttachSource::factory() {
    return [this](Queue& queue, std::function<void()> onEvent) -> std::unique_ptr<UsbAttachMonitor> {
        std::lock_guard guard(*lock_);
        if (failing_) return nullptr;
        auto entry = std::make_shared<Entry>(Entry{&queue, std::make_shared<Gate>()});
        entry->gate->onEvent = std::move(onEvent);
        entries_.push_back(entry);
        ++opened_;
        return std::make_unique<MemoryMonitor>(entry);
    };
}

void MemoryUsbAttachSource::inject() {
    std::lock_guard guard(*lock_);
    for (auto& weak : entries_) {
        if (auto entry = weak.lock()) {
            auto gate = entry->gate;
            entry->queue->async([gate] { gate->fire(); });
        }
    }
}

void MemoryUsbAttachSource::setFailing(bool failing) {
    std::lock_guard guard(*lock_);
    failing_ = failing;
}

std::size_t MemoryUsbAttachSource::openMonitors() {
    std::lock_guard guard(*lock_);
    std::size_t count = 0;
    for (auto& weak : entries_) {
        auto entry = weak.lock();
        if (!entry) continue;
        std::lock_guard gateGuard(entry->gate->lock);
        if (entry->gate->open) ++count;
    }
    return count;
}

std::size_t MemoryUsbAttachSource::opened() {
    std::lock_guard guard(*lock_);
    return opened_;
}

}  // namespace tandril::udev
