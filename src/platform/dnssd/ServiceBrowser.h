#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Queue.h"
#include "platform/dnssd/ServicePublication.h"

// DNS-SD browsing over the system's mDNS responder (Avahi).
namespace tandril::dnssd {

// One browse for a service type. Creating it starts browsing on every interface and protocol;
// destroying it (or stop()) ends it. Every callback runs on `callbacks`, never after stop() or
// destruction. A responder that is not running is reported through onFailure once.
class ServiceBrowser {
public:
    struct Callbacks {
        std::function<void(const std::string& instanceName)> onFound;
        std::function<void(const ErrorDictionary&)> onFailure;
    };

    // `type` like "_corvane._tcp" (a trailing dot is allowed); an empty domain is the default one.
    ServiceBrowser(std::string type, std::string domain, Queue& callbacks, Callbacks handlers);
    ~ServiceBrowser();
    ServiceBrowser(const ServiceBrowser&) = delete;
    ServiceBrowser& operator=(const ServiceBrowser&) = delete;

    void stop();
    bool isRunning() const;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tandril::dnssd
