#include "reachability/NearbyAdvertisement.h"

#include "platform/crypto/Crypto.h"

namespace tandril {

NearbyAdvertisement::NearbyAdvertisement(Queue& main) : main_(main) {}

NearbyAdvertisement::~NearbyAdvertisement() { stop(); }

std::string NearbyAdvertisement::instanceName(const std::string& nonce) { return "Tandril \u00B7 " + nonce.substr(0, 12); }

void NearbyAdvertisement::start(std::uint16_t port) {
    stop();
    dnssd::ServiceDescription description;
    description.name = instanceName(crypto::uuidString());
    description.type = type;
    description.domain = domain;
    description.port = port;
    description.txt = {{"v", "1"}, {"sid", crypto::uuidString()}};
    dnssd::ServicePublication::Callbacks callbacks;
    callbacks.onFailure = [this](const dnssd::ErrorDictionary& error) { didNotPublish(error); };
    callbacks.onPublished = [this](const std::string& name) {
        if (onPublished) onPublished(name);
    };
    // The publication's callbacks stop with it, so `this` is never reached after stop().
    service_ = std::make_unique<dnssd::ServicePublication>(std::move(description), main_, std::move(callbacks));
}

void NearbyAdvertisement::stop() { service_.reset(); }

void NearbyAdvertisement::didNotPublish(const dnssd::ErrorDictionary& error) {
    if (onFailure) onFailure(error);
}

std::optional<dnssd::ServiceDescription> NearbyAdvertisement::service() const {
    if (!service_) return std::nullopt;
    return service_->service();
}

}  // namespace tandril
