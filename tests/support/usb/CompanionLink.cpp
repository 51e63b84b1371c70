#include "support/usb/CompanionLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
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

MuxChannelStream::MuxChannelStream(Companion& companion, std::vector<int> channels) : companion_(companion) {
    for (const int channel : channels) {
        Lane lane;
        lane.channel = channel;
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0) {
            lane.phone = Fd(pair[0]);
            lane.bridge = Fd(pair[1]);
        }
        lanes_.push_back(std::move(lane));
    }
    up_ = std::thread([this] {
        std::vector<pollfd> entries;
        for (const auto& lane : lanes_) entries.push_back({lane.bridge.get(), POLLIN, 0});
        std::size_t live = entries.size();
        std::uint8_t buffer[16 * 1024];
        while (!stopping_ && live > 0) {
            if (::poll(entries.data(), entries.size(), 100) <= 0) continue;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].fd < 0 || entries[i].revents == 0) continue;
                const ssize_t n = ::read(entries[i].fd, buffer, sizeof buffer);
                // A phone side that ended, or a channel the link no longer carries, stops being read.
                if (n <= 0 || !companion_.send_data(lanes_[i].channel, ByteView(buffer, static_cast<std::size_t>(n)))) {
                    entries[i].fd = -1;
                    --live;
                }
            }
        }
    });
    down_ = std::thread([this] {
        auto endAll = [this] {
            for (auto& lane : lanes_) ::shutdown(lane.bridge.get(), SHUT_RDWR);
        };
        while (!stopping_) {
            MuxFrame frame;
            if (!companion_.read_frame(frame, 100)) {
                // A quiet link times out; a closed one ends every stream.
                pollfd entry{companion_.fd(), POLLIN, 0};
                if (::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLHUP | POLLERR))) break;
                continue;
            }
            const auto lane = std::find_if(lanes_.begin(), lanes_.end(),
                                           [&](const Lane& each) { return each.channel == frame.channel; });
            if (lane == lanes_.end() || !lane->open) continue;
            if (frame.kind != 0) {
                lane->open = false;
                ::shutdown(lane->bridge.get(), SHUT_RDWR);
                // Once every channel has closed, the link is left to its other readers.
                if (std::none_of(lanes_.begin(), lanes_.end(), [](const Lane& each) { return each.open; })) break;
                continue;
            }
            std::size_t done = 0;
            while (done < frame.payload.size()) {
                const ssize_t n = ::send(lane->bridge.get(), frame.payload.data() + done, frame.payload.size() - done,
                                         MSG_NOSIGNAL);
                if (n <= 0) {
                    lane->open = false;
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
        }
        endAll();
    });
}

Fd& MuxChannelStream::phoneSide(int channel) {
    for (auto& lane : lanes_)
        if (lane.channel == channel) return lane.phone;
    return lanes_.front().phone;
}

MuxChannelStream::~MuxChannelStream() {
    stopping_ = true;
    for (auto& lane : lanes_) ::shutdown(lane.bridge.get(), SHUT_RDWR);
    if (up_.joinable()) up_.join();
    if (down_.joinable()) down_.join();
}

}  // namespace tandril::usb_agent::device_double
