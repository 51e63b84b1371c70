#include "platform/dnssd/ServiceBrowser.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/thread-watch.h>

#include <atomic>

namespace tandril::dnssd {
namespace {

std::string withoutTrailingDot(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

}  // namespace

// Lives on the responder's poll thread; what it reports is hopped to the caller's queue and
// dropped there once `alive` is cleared.
struct ServiceBrowser::Impl {
    Queue& queue;
    Callbacks handlers;
    std::string type;
    std::string domain;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiServiceBrowser* browser = nullptr;
    bool failed = false;

    Impl(Queue& q, Callbacks h) : queue(q), handlers(std::move(h)) {}

    void reportFailure(long long code, long long stage) {
        if (failed) return;
        failed = true;
        auto flag = alive;
        auto handler = handlers.onFailure;
        if (!handler) return;
        queue.async([flag, handler, code, stage] {
            if (flag->load()) handler(ErrorDictionary{{"errorCode", code}, {"errorStage", stage}});
        });
    }

    void reportFound(const char* name) {
        auto flag = alive;
        auto handler = handlers.onFound;
        if (!handler || !name) return;
        queue.async([flag, handler, found = std::string(name)] {
            if (flag->load()) handler(found);
        });
    }

    static void browseCallback(AvahiServiceBrowser*, AvahiIfIndex, AvahiProtocol, AvahiBrowserEvent event,
                               const char* name, const char*, const char*, AvahiLookupResultFlags, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        if (event == AVAHI_BROWSER_NEW) self->reportFound(name);
        if (event == AVAHI_BROWSER_FAILURE) self->reportFailure(avahi_client_errno(self->client), 2);
    }

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->client = c;
        if (state == AVAHI_CLIENT_S_RUNNING && !self->browser) {
            self->browser = avahi_service_browser_new(c, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, self->type.c_str(),
                                                      self->domain.empty() ? nullptr : self->domain.c_str(),
                                                      static_cast<AvahiLookupFlags>(0), &Impl::browseCallback, self);
            if (!self->browser) self->reportFailure(avahi_client_errno(c), 2);
        } else if (state == AVAHI_CLIENT_CONNECTING) {
            self->reportFailure(AVAHI_ERR_NO_DAEMON, 1);
        } else if (state == AVAHI_CLIENT_FAILURE) {
            self->reportFailure(avahi_client_errno(c), 1);
        }
    }

    void start() {
        poll = avahi_threaded_poll_new();
        if (!poll) {
            reportFailure(AVAHI_ERR_NO_MEMORY, 1);
            return;
        }
        int error = 0;
        // The client callback may run inside avahi_client_new, before the poll thread runs.
        client = avahi_client_new(avahi_threaded_poll_get(poll), AVAHI_CLIENT_NO_FAIL, &Impl::clientCallback, this,
                                  &error);
        if (!client) reportFailure(error, 1);
        if (avahi_threaded_poll_start(poll) < 0) reportFailure(AVAHI_ERR_FAILURE, 1);
    }

    void shutdown() {
        alive->store(false);
        if (poll) avahi_threaded_poll_stop(poll);
        if (browser) {
            avahi_service_browser_free(browser);
            browser = nullptr;
        }
        if (client) {
            avahi_client_free(client);
            client = nullptr;
        }
        if (poll) {
            avahi_threaded_poll_free(poll);
            poll = nullptr;
        }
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

bool ServiceBrowser::isRunning() const { return impl_ && impl_->alive->load(); }

}  // namespace tandril::dnssd
