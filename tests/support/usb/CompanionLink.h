#pragma once
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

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

// Carries one mux channel of a companion as a plain stream: what is written to `phoneSide()`
// leaves as data frames on the channel, and the channel's data frames arrive on it. A close frame
// of the channel, or the link ending, ends the stream. Two threads, joined by the destructor; the
// companion must not be read by anyone else meanwhile.
class MuxChannelStream {
public:
    MuxChannelStream(Companion& companion, int channel);
    ~MuxChannelStream();
    MuxChannelStream(const MuxChannelStream&) = delete;
    MuxChannelStream& operator=(const MuxChannelStream&) = delete;

    Fd& phoneSide() { return phone_; }

private:
    Companion& companion_;
    const int channel_;
    Fd phone_;
    Fd bridge_;
    std::atomic<bool> stopping_{false};
    std::thread up_;
    std::thread down_;
};

}  // namespace tandril::usb_agent::device_double
