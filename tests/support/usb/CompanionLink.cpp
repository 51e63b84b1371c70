#include "support/usb/CompanionLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace tandril::usb_agent::device_double {

CompanionLink::CompanionLink(const std::filesystem::path& path) : path_(path.string()) {
    fd_ = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
    ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_.get(), 4);
}

std::unique_ptr<Companion> CompanionLink::accept(int timeoutMs) {
    pollfd entry{fd_.get(), POLLIN, 0};
    if (::poll(&entry, 1, timeoutMs) != 1) return nullptr;
    const int fd = ::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::make_unique<Companion>(fd);
}

MuxChannelStream::MuxChannelStream(Companion& companion, int channel) : companion_(companion), channel_(channel) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
        phone_ = Fd(pair[0]);
        bridge_ = Fd(pair[1]);
    }
    up_ = std::thread([this] {
        std::uint8_t buffer[16 * 1024];
        while (!stopping_) {
            pollfd entry{bridge_.get(), POLLIN, 0};
            if (::poll(&entry, 1, 100) <= 0) continue;
            const ssize_t n = ::read(bridge_.get(), buffer, sizeof buffer);
            if (n <= 0) break;
            if (!companion_.send_data(channel_, ByteView(buffer, static_cast<std::size_t>(n)))) break;
        }
    });
    down_ = std::thread([this] {
        while (!stopping_) {
            MuxFrame frame;
            if (!companion_.read_frame(frame, 100)) {
                // A quiet link times out; a closed one ends the stream.
                pollfd entry{companion_.fd(), POLLIN, 0};
                if (::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR))) break;
                continue;
            }
            if (frame.channel != channel_) continue;
            if (frame.kind != 0) break;
            std::size_t done = 0;
            while (done < frame.payload.size()) {
                const ssize_t n = ::send(bridge_.get(), frame.payload.data() + done, frame.payload.size() - done,
                                         MSG_NOSIGNAL);
                if (n <= 0) return;
                done += static_cast<std::size_t>(n);
            }
        }
        ::shutdown(bridge_.get(), SHUT_RDWR);
    });
}

MuxChannelStream::~MuxChannelStream() {
    stopping_ = true;
    ::shutdown(bridge_.get(), SHUT_RDWR);
    if (up_.joinable()) up_.join();
    if (down_.joinable()) down_.join();
}

}  // namespace tandril::usb_agent::device_double
