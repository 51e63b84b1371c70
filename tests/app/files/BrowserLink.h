#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "control-link/ControlChannel.h"
#include "platform/dispatch/MainQueue.h"
#include "support/files/BrowserPhone.h"
#include "support/link/DeviceControlChannel.h"

namespace tandril::test {

// One control channel between the desktop and a browser phone over a socketpair: the phone answers
// on its own thread, and a reader hands every reply to `deliver` on the main queue, as the model's
// dispatcher does. Any main queue serves: a test's own, or a Qt program's.
class BrowserLink {
public:
    using Deliver = std::function<void(const nlohmann::json&, const std::shared_ptr<ControlChannel>&)>;

    BrowserLink(Queue& main, BrowserPhone& phone, Deliver deliver) {
        static const Bytes secret(32, 0x37);
        auto [mac, device] = net::socketPair();
        channel = ControlChannel::create(mac.release(), std::string(64, 'b'), secret);
        device_.emplace(std::move(device), secret);
        phoneThread_ = std::thread([this, &phone] {
            while (!stop_) {
                auto request = device_->receive(0.2);
                if (!request) continue;
                if (auto reply = phone.answer(*request)) device_->send(*reply);
            }
        });
        reader_ = std::thread([&main, ch = channel, deliver = std::move(deliver)] {
            try {
                for (;;) {
                    nlohmann::json message = ch->receive();
                    main.async([deliver, message, ch] { deliver(message, ch); });
                }
            } catch (...) {
            }
        });
    }
    ~BrowserLink() { close(); }
    BrowserLink(const BrowserLink&) = delete;
    BrowserLink& operator=(const BrowserLink&) = delete;

    // Ends the channel on both sides and waits for both threads.
    void close() {
        if (closed_) return;
        closed_ = true;
        stop_ = true;
        channel->close();
        device_->stopReading();
        if (reader_.joinable()) reader_.join();
        if (phoneThread_.joinable()) phoneThread_.join();
        channel->finish();
    }

    std::shared_ptr<ControlChannel> channel;
    DeviceControlChannel& device() { return *device_; }

private:
    std::optional<DeviceControlChannel> device_;
    std::atomic<bool> stop_{false};
    bool closed_ = false;
    std::thread phoneThread_;
    std::thread reader_;
};

}  // namespace tandril::test
