#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"

namespace tandril::test {

// Hostile peers ahead of the phone on a lane's listener: `silent` connections that never send a
// byte and `slow` ones that send a lane hello's first bytes (its magic, version and `mode`) one
// byte a second, for at most `timeLimit` seconds.
//
//   Strangers crowd(port, {.silent = 50, .slow = 50, .mode = 5});
//   ... connect the phone double, time it ...
//
// Every connection is begun (non-blocking) before the constructor returns and given up to a second
// to be taken by the kernel; the destructor ends the writer and closes them all.
class Strangers {
public:
    struct Crowd {
        int silent = 50;
        int slow = 50;
        std::uint8_t mode = 0;
        Seconds timeLimit = 30;
    };
    Strangers(std::uint16_t port, Crowd crowd, const std::string& ipv4 = "127.0.0.1");
    ~Strangers();
    Strangers(const Strangers&) = delete;
    Strangers& operator=(const Strangers&) = delete;

    // Connections the kernel has completed by the end of the constructor.
    int connected() const { return connected_; }

private:
    void drip(Seconds until);

    std::vector<net::Fd> silent_;
    std::vector<net::Fd> slow_;
    std::vector<std::uint8_t> hello_;
    int connected_ = 0;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::thread writer_;
};

}  // namespace tandril::test
