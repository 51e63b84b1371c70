#include "platform/dnssd/ServiceBrowser.h"

#include <avahi-client/lookup.h>
#include <avahi-common/error.h>

#include "platform/dnssd/ResponderClient.h"

namespace tandril::dnssd {

// Lives on the responder's poll thread; what it reports is hopped to the caller's queue.
struct ServiceBrowser::Impl {
    ResponderClient responder;
    Callbacks handlers;
    std::string type;
    std::string domain;
    AvahiServiceBrowser* browser = nullptr;

    Impl(Queue& q, Callbacks h) : responder(q, h.onFailure), handlers(std::move(h)) {}

    void reportFound(const char* name) {
        auto handler = handlers.onFound;
        if (!handler || !name) return;
        responder.post([handler, found = std::string(name)] { handler(found); });
    }

    static void browseCallback(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                               const char* name, const char*, const char*, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (event == AVAHI_BROWSER_NEW) self->reportFound(name);
        if (event == AVAHI_BROWSER_FAILURE) self->responder.reportFailure(avahi_client_errno(self->responder.client), 2);
    }

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->responder.client = c;
        if (state == AVAHI_CLIENT_S_RUNNING && !self->browser) {
            self->browser = avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, self->type.c_str(),
                                                      self->domain.empty() ? nullptr : self->domain.c_str(),
                                                      static_cast<AvahiLookupFlags>(0), &Impl::browseCallback, self);
            if (!self->browser) self->responder.reportFailure(avahi_client_errno(c), 2);
        } else if (state == AVAHI_CLIENT_CONNECTING) {
            self->responder.reportFailure(AVAHI_ERR_NO_DAEMON, 1);
        } else if (state == AVAHI_CLIENT_FAILURE) {
            self->responder.reportFailure(avahi_client_errno(c), 1);
        }
    }

    void start() {
        responder.start([this] {
            int error = 0;
            responder.client = avahi_client_new(responder.api(), AVAHI_CLIENT_NO_FAIL, &Impl::clientCallback, this,
                                                &error);
            if (!responder.client) responder.reportFailure(error, 1);
        });
    }

    void shutdown() {
        responder.shutdown([this] {
            if (browser) {
                avahi_service_browser_free(browser);
                browser = nullptr;
            }
        });
    }
};

ServiceBrowser::ServiceBrowser(std::string type, std::string domain, Queue& callbacks, Callbacks handlers)
    : impl_(std::make_shared<Impl>(callbacks, std::move(handlers))) {
    impl_->type = withoutTrailingDot(std::move(type));
    impl_->domain = withoutTrailingDot(std::move(domain));
    impl_->start();
}

ServiceBrowser::~ServiceBrowser() { stop(); }

void ServiceBrowser::stop() {
    if (impl_) impl_->shutdown();
}

bool ServiceBrowser::isRunning() const { return impl_ && impl_->responder.running(); }

}  // namespace tandril::dnssd
