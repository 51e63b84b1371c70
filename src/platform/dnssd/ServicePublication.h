#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Queue.h"

// DNS-SD service publication over the system's mDNS responder (Avahi).
namespace tandril::dnssd {

struct ServiceDescription {
    std::string name;    // instance name (UTF-8)
    std::string type;    // "_corvane._tcp." (a trailing dot is allowed)
    std::string domain;  // "local." (a trailing dot is allowed)
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // key=value entries, in order
};

// Why a publication failed: "errorCode" holds the responder's error code (negative), and
// "errorStage" where it happened (1 connecting to the responder, 2 registering the service).
using ErrorDictionary = std::map<std::string, long long>;

// One published service. Creating it starts publishing; destroying it (or stop()) withdraws it.
// Every callback runs on `callbacks`, never after stop() or destruction. When the name is taken,
// the responder's alternative name is used and reported through onPublished. When the responder is
// not running, or goes away, the failure is reported and the service is published again (and
// onPublished called again) once the responder is back; each failure after a publication is
// reported anew.
// The responder's next name after a collision ("Name #2" after "Name"); none when it has none.
std::optional<std::string> alternativeServiceName(const std::string& name);

class ServicePublication {
public:
    struct Callbacks {
        std::function<void(const std::string& publishedName)> onPublished;
        std::function<void(const ErrorDictionary&)> onFailure;
    };

    ServicePublication(ServiceDescription service, Queue& callbacks, Callbacks handlers);
    ~ServicePublication();
    ServicePublication(const ServicePublication&) = delete;
    ServicePublication& operator=(const ServicePublication&) = delete;

    void stop();
    const ServiceDescription& service() const { return service_; }

    struct Impl;

private:
    ServiceDescription service_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace tandril::dnssd
