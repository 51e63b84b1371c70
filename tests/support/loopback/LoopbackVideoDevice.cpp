#include "support/loopback/LoopbackVideoDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fuse.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace tandril::test {

namespace {

constexpr std::uint64_t rootNode = FUSE_ROOT_ID, deviceNode = 2;
constexpr std::string_view deviceName = "video0";
constexpr std::uint32_t maxWrite = 256 * 1024;

template <typename T>
T field(const std::vector<std::uint8_t>& request, std::size_t offset) {
    T value{};
    if (offset + sizeof value <= request.size()) std::memcpy(&value, request.data() + offset, sizeof value);
    return value;
}

fuse_attr attributes(std::uint64_t node) {
    fuse_attr attr{};
    attr.ino = node;
    attr.mode = node == rootNode ? S_IFDIR | 0755 : S_IFREG | 0666;
    attr.nlink = node == rootNode ? 2 : 1;
    attr.uid = ::geteuid();
    attr.gid = ::getegid();
    attr.blksize = 4096;
    return attr;
}

}  // namespace

LoopbackVideoDevice::LoopbackVideoDevice() {
    std::filesystem::create_directories(folder());
    std::filesystem::create_directories(module());
    fuse_ = Fd(::open("/dev/fuse", O_RDWR | O_CLOEXEC));
    if (!fuse_.valid()) {
        failure_ = std::string("no /dev/fuse: ") + std::strerror(errno);
        return;
    }
    const std::string options = "fd=" + std::to_string(fuse_.get()) + ",rootmode=40000,user_id=" +
                                std::to_string(::geteuid()) + ",group_id=" + std::to_string(::getegid());
    if (::mount("tandril-loopback", folder().c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        failure_ = std::string("FUSE cannot be mounted here: ") + std::strerror(errno);
        return;
    }
    mounted_ = true;
    stop_ = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    server_ = std::thread([this] { serve(); });
}

LoopbackVideoDevice::~LoopbackVideoDevice() {
    if (mounted_) ::umount2(folder().c_str(), MNT_DETACH);
    if (server_.joinable()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto ignored = ::write(stop_.get(), &one, sizeof one);
        server_.join();
    }
}

void LoopbackVideoDevice::serve() {
    std::vector<std::uint8_t> request(maxWrite + 64 * 1024);
    for (;;) {
        pollfd watch[2] = {{fuse_.get(), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
        if (::poll(watch, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watch[1].revents) return;
        request.resize(maxWrite + 64 * 1024);
        const ssize_t got = ::read(fuse_.get(), request.data(), request.size());
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ENOENT) continue;  // ENOENT: an interrupted request
            return;  // ENODEV: unmounted
        }
        request.resize(static_cast<std::size_t>(got));
        if (request.size() >= sizeof(fuse_in_header)) answer(request);
    }
}

void LoopbackVideoDevice::answer(std::vector<std::uint8_t>& request) {
    const auto header = field<fuse_in_header>(request, 0);
    const std::size_t body = sizeof(fuse_in_header);
    const auto reply = [&](int error, const void* data = nullptr, std::size_t size = 0) {
        fuse_out_header out{};
        out.len = static_cast<std::uint32_t>(sizeof out + (error ? 0 : size));
        out.error = -error;
        out.unique = header.unique;
        std::vector<std::uint8_t> bytes(sizeof out);
        std::memcpy(bytes.data(), &out, sizeof out);
        if (!error && size) bytes.insert(bytes.end(), static_cast<const std::uint8_t*>(data),
                                         static_cast<const std::uint8_t*>(data) + size);
        [[maybe_unused]] auto ignored = ::write(fuse_.get(), bytes.data(), bytes.size());
    };
    const auto replyWith = [&](const auto& value) { reply(0, &value, sizeof value); };
    switch (header.opcode) {
    case FUSE_INIT: {
        const auto in = field<fuse_init_in>(request, body);
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = std::min<std::uint32_t>(in.minor, FUSE_KERNEL_MINOR_VERSION);
        out.max_readahead = in.max_readahead;
        out.flags = (FUSE_BIG_WRITES | FUSE_MAX_PAGES) & in.flags;
        out.max_background = 16;
        out.congestion_threshold = 12;
        out.max_write = maxWrite;
        out.time_gran = 1;
        out.max_pages = maxWrite / 4096;
        return replyWith(out);
    }
    case FUSE_LOOKUP: {
        const std::string_view name(reinterpret_cast<const char*>(request.data() + body));
        if (header.nodeid != rootNode || name != deviceName) return reply(ENOENT);
        fuse_entry_out out{};
        out.nodeid = deviceNode;
        out.attr = attributes(deviceNode);
        return replyWith(out);
    }
    case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = attributes(header.nodeid);
        return replyWith(out);
    }
    case FUSE_OPEN:
    case FUSE_OPENDIR: {
        fuse_open_out out{};
        out.fh = header.nodeid;
        // Each read and write reaches us as the program made it, as on a device.
        if (header.opcode == FUSE_OPEN) out.open_flags = FOPEN_DIRECT_IO;
        return replyWith(out);
    }
    case FUSE_READDIR: {
        const auto in = field<fuse_read_in>(request, body);
        std::vector<std::uint8_t> out;
        const std::pair<std::string_view, std::uint64_t> entries[] = {{".", rootNode}, {"..", rootNode}, {deviceName, deviceNode}};
        for (std::uint64_t i = in.offset; i < std::size(entries); ++i) {
            const auto& [name, node] = entries[i];
            fuse_dirent entry{};
            entry.ino = node;
            entry.off = i + 1;
            entry.namelen = static_cast<std::uint32_t>(name.size());
            entry.type = node == rootNode ? DT_DIR : DT_REG;
            const std::size_t size = FUSE_DIRENT_ALIGN(FUSE_NAME_OFFSET + name.size());
            if (out.size() + size > in.size) break;
            const std::size_t at = out.size();
            out.resize(at + size, 0);
            std::memcpy(out.data() + at, &entry, FUSE_NAME_OFFSET);
            std::memcpy(out.data() + at + FUSE_NAME_OFFSET, name.data(), name.size());
        }
        return reply(0, out.data(), out.size());
    }
    case FUSE_IOCTL: {
        const auto in = field<fuse_ioctl_in>(request, body);
        fuse_ioctl_out result{};
        std::vector<std::uint8_t> out(sizeof result);
        if (in.cmd == static_cast<std::uint32_t>(VIDIOC_QUERYCAP) && in.out_size >= sizeof(v4l2_capability)) {
            v4l2_capability capability{};
            std::strncpy(reinterpret_cast<char*>(capability.driver), "v4l2 loopback", sizeof capability.driver);
            std::strncpy(reinterpret_cast<char*>(capability.card), "Tandril stand-in", sizeof capability.card);
            capability.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT | V4L2_CAP_READWRITE |
                                      V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS;
            capability.device_caps = capability.capabilities & ~V4L2_CAP_DEVICE_CAPS;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&capability);
            out.insert(out.end(), bytes, bytes + sizeof capability);
        } else if (in.cmd == static_cast<std::uint32_t>(VIDIOC_S_FMT) && in.in_size >= sizeof(v4l2_format) &&
                   in.out_size >= sizeof(v4l2_format)) {
            auto format = field<v4l2_format>(request, body + sizeof in);
            if (format.type != V4L2_BUF_TYPE_VIDEO_OUTPUT || format.fmt.pix.pixelformat != V4L2_PIX_FMT_NV12 ||
                format.fmt.pix.sizeimage != format.fmt.pix.width * format.fmt.pix.height * 3 / 2)
                return reply(EINVAL);
            {
                std::lock_guard guard(lock_);
                pending_.clear();
                pending_.reserve(format.fmt.pix.sizeimage);
                newest_.clear();
                frameBytes_ = format.fmt.pix.sizeimage;
            }
            ++formats_;
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(&format);
            out.insert(out.end(), bytes, bytes + sizeof format);
        } else {
            return reply(ENOTTY);
        }
        std::memcpy(out.data(), &result, sizeof result);
        return reply(0, out.data(), out.size());
    }
    case FUSE_WRITE: {
        const auto in = field<fuse_write_in>(request, body);
        const std::size_t at = body + sizeof in;
        if (at + in.size > request.size()) return reply(EINVAL);
        {
            std::lock_guard guard(lock_);
            if (frameBytes_ == 0) return reply(EINVAL);  // no format set: nothing to take
            pending_.insert(pending_.end(), request.begin() + static_cast<std::ptrdiff_t>(at),
                            request.begin() + static_cast<std::ptrdiff_t>(at + in.size));
            if (pending_.size() >= frameBytes_) {
                newest_.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frameBytes_));
                pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(frameBytes_));
                ++frames_;
            }
        }
        fuse_write_out out{};
        out.size = in.size;
        return replyWith(out);
    }
    case FUSE_READ: {
        const auto in = field<fuse_read_in>(request, body);
        std::lock_guard guard(lock_);
        if (newest_.empty()) return reply(EAGAIN);
        const std::size_t from = static_cast<std::size_t>(in.offset % newest_.size());
        const std::size_t size = std::min<std::size_t>(in.size, newest_.size() - from);
        return reply(0, newest_.data() + from, size);
    }
    case FUSE_FLUSH:
    case FUSE_RELEASE:
    case FUSE_RELEASEDIR:
    case FUSE_ACCESS:
    case FUSE_DESTROY:
        return reply(0);
    case FUSE_FORGET:
    case FUSE_BATCH_FORGET:
    case FUSE_INTERRUPT:
        return;  // never answered
    default:
        return reply(ENOSYS);
    }
}

}  // namespace tandril::test
