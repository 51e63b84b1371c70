#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <avahi-client/client.h>
#include <avahi-common/thread-watch.h>

#include "platform/dispatch/Queue.h"
#include "platform/dnssd/ServicePublication.h"

// Private to platform/dnssd: what a browse and a publication share.
namespace tandril::dnssd {

// "_corvane._tcp." and "local." as the responder takes them, without the trailing dot.
std::string withoutTrailingDot(std::string text);

// The responder's poll thread and the client on it. What the owner reports is hopped to the
// caller's queue and dropped there once `shutdown` has begun.
class ResponderClient {
public:
    ResponderClient(Queue& queue, std::function<void(const ErrorDictionary&)> onFailure);

    // Makes the poll, lets `connect` make the client on it (its callback may run inside
    // avahi_client_new; the poll thread is not running yet, so nothing races with it), then
    // starts the thread. A poll that cannot be made or started is reported at the client stage.
    void start(const std::function<void()>& connect);
    // Stops the thread, so nothing of the owner's runs on it any more; `freeOwn` frees what the
    // owner made on the client and poll (its browser or entry group, its timers) before they go.
    void shutdown(const std::function<void()>& freeOwn);

    // Runs `report` on the caller's queue unless shut down by then.
    void post(std::function<void()> report);
    // Reported once until `clearFailure`, so a responder that stays away is not reported over and over.
    void reportFailure(long long code, long long stage);
    void clearFailure() { failed_ = false; }

    bool running() const { return alive_->load(); }
    const AvahiPoll* api() const { return avahi_threaded_poll_get(poll); }

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;

private:
    Queue& queue_;
    std::function<void(const ErrorDictionary&)> onFailure_;
    std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
    bool failed_ = false;
};

}  // namespace tandril::dnssd
