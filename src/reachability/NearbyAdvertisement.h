#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dispatch/MainQueue.h"
#include "platform/dispatch/Queue.h"
#include "platform/dnssd/ServicePublication.h"

namespace tandril {

// Publishes one control listener as "_corvane._tcp." in "local.", so a phone on the same network
// finds its address and port. Main queue only.
class NearbyAdvertisement {
public:
    static constexpr const char* domain = "local.";
    static constexpr const char* type = "_corvane._tcp.";

    explicit NearbyAdvertisement(Queue& main = MainQueue::shared());
    ~NearbyAdvertisement();
    NearbyAdvertisement(const NearbyAdvertisement&) = delete;
    NearbyAdvertisement& operator=(const NearbyAdvertisement&) = delete;

    std::function<void(const dnssd::ErrorDictionary&)> onFailure;
    // Told the name actually published (the responder may have renamed it after a collision).
    std::function<void(const std::string& name)> onPublished;

    static std::string instanceName(const std::string& nonce);
    // Withdraws any earlier publication and publishes anew with a fresh name and "sid".
    void start(std::uint16_t port);
    void stop();
    void didNotPublish(const dnssd::ErrorDictionary& error);

    // The description of the current publication, if any.
    std::optional<dnssd::ServiceDescription> service() const;

private:
    Queue& main_;
    std::unique_ptr<dnssd::ServicePublication> service_;
};

}  // namespace tandril
