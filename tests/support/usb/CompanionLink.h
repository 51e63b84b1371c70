#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/common/Fd.h"
#include "support/usb/Companion.h"

namespace tandril::usb_agent::device_double {

// The companion's end of the cable tool test build's accessory link: a Unix socket the test build
// connects to, one connection per tool run.
class CompanionLink {
public:
    explicit CompanionLink(const std::filesystem::path& path);
    const std::string& path() const { return path_; }
    // The next run's link, or none within the time.
    std::unique_ptr<Companion> accept(int timeoutMs = 10000);

private:
    std::string path_;
    Fd fd_;
};

// Carries mux channels of a companion as plain streams: what is written to a channel's
// `phoneSide` leaves as data frames on that channel, and the channel's data frames arrive on it. A
// close frame of a channel ends that channel's stream; the link ending ends them all. One thread
// reads the link and hands each frame to its channel, one carries what the phone sides write; both
// joined by the destructor. The companion must not be read or written by anyone else meanwhile.
class MuxChannelStream {
public:
    MuxChannelStream(Companion& companion, int channel) : MuxChannelStream(companion, std::vector<int>{channel}) {}
    MuxChannelStream(Companion& companion, std::vector<int> channels);
    ~MuxChannelStream();
    MuxChannelStream(const MuxChannelStream&) = delete;
    MuxChannelStream& operator=(const MuxChannelStream&) = delete;

    // The first channel's phone side, or the given channel's.
    Fd& phoneSide() { return lanes_.front().phone; }
    Fd& phoneSide(int channel);

private:
    struct Lane {
        int channel = 0;
        Fd phone;
        Fd bridge;
        bool open = true;  // the down thread's own: the channel's data still arrives
    };
    Companion& companion_;
    std::vector<Lane> lanes_;
    std::atomic<bool> stopping_{false};
    std::thread up_;
    std::thread down_;
};

}  // namespace tandril::usb_agent::device_double
