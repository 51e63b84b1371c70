#include "platform/dnssd/ServicePublication.h"

#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/timeval.h>

#include <algorithm>

#include "platform/dnssd/ResponderClient.h"

namespace tandril::dnssd {
namespace {

constexpr long long stageClient = 1;
constexpr long long stageService = 2;

}  // namespace

std::optional<std::string> alternativeServiceName(const std::string& name) {
    char* alternative = avahi_alternative_service_name(name.c_str());
    if (!alternative) return std::nullopt;
    std::string next = alternative;
    avahi_free(alternative);
    if (next == name) return std::nullopt;
    return next;
}

// Lives on the responder's poll thread; everything it reports is hopped to the caller's queue.
//
// The client runs in no-fail mode: while the responder is away (not started yet, or restarting)
// it waits for it, and once it is back the service is published again. When the client itself is
// lost (the bus went away) a new one is made after a growing pause.
struct ServicePublication::Impl {
    static constexpr int maximumRenames = 100;
    static constexpr unsigned firstRetryMs = 250;
    static constexpr unsigned lastRetryMs = 30000;

    ResponderClient responder;
    ServicePublication::Callbacks handlers;
    std::string type;
    std::string domain;
    std::uint16_t port;
    std::vector<std::pair<std::string, std::string>> txt;
    std::string name;

    AvahiEntryGroup* group = nullptr;
    AvahiTimeout* retry = nullptr;
    unsigned retryMs = firstRetryMs;
    int renames = 0;

    Impl(Queue& q, ServicePublication::Callbacks h) : responder(q, h.onFailure), handlers(std::move(h)) {}

    const AvahiPoll* api() const { return responder.api(); }
    void reportFailure(long long code, long long stage) { responder.reportFailure(code, stage); }

    // A failure is reported once until the service is published again, so every later failure is.
    void reportPublished() {
        responder.clearFailure();
        renames = 0;
        auto handler = handlers.onPublished;
        if (!handler) return;
        responder.post([handler, published = name] { handler(published); });
    }

    void connect() {
        int error = 0;
        responder.client = avahi_client_new(api(), AVAHI_CLIENT_NO_FAIL, &Impl::clientCallback, this, &error);
        if (!responder.client) {
            group = nullptr;
            reportFailure(error, stageClient);
            scheduleReconnect();
        }
    }

    void scheduleReconnect() {
        timeval when;
        avahi_elapse_time(&when, retryMs, 0);
        retryMs = std::min(retryMs * 2, lastRetryMs);
        if (retry) {
            api()->timeout_update(retry, &when);
        } else {
            retry = api()->timeout_new(api(), &when, &Impl::reconnect, this);
        }
    }

    // Outside the client's own callback, so freeing it is safe.
    static void reconnect(AvahiTimeout*, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->api()->timeout_update(self->retry, nullptr);
        if (self->responder.client) avahi_client_free(self->responder.client);  // frees its entry group too
        self->responder.client = nullptr;
        self->group = nullptr;
        self->connect();
    }

    // False when no new name comes back (or too many were tried): publishing stops with a failure
    // rather than trying the same name for ever.
    bool rename() {
        const auto next = alternativeServiceName(name);
        if (!next || ++renames > maximumRenames) {
            reportFailure(AVAHI_ERR_COLLISION, stageService);
            return false;
        }
        name = *next;
        return true;
    }

    void addServices(AvahiClient* c) {
        if (!group) {
            group = avahi_entry_group_new(c, &Impl::groupCallback, this);
            if (!group) {
                reportFailure(avahi_client_errno(c), stageService);
                return;
            }
        }
        if (!avahi_entry_group_is_empty(group)) return;
        for (;;) {
            AvahiStringList* list = nullptr;
            for (auto it = txt.rbegin(); it != txt.rend(); ++it) {
                list = avahi_string_list_add_pair(list, it->first.c_str(), it->second.c_str());
            }
            const int added = avahi_entry_group_add_service_strlst(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                                   static_cast<AvahiPublishFlags>(0), name.c_str(),
                                                                   type.c_str(), domain.c_str(), nullptr, port, list);
            avahi_string_list_free(list);
            if (added == AVAHI_ERR_COLLISION) {
                if (!rename()) return;
                continue;
            }
            if (added < 0) {
                reportFailure(added, stageService);
                return;
            }
            break;
        }
        if (const int committed = avahi_entry_group_commit(group); committed < 0) reportFailure(committed, stageService);
    }

    static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->group = g;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->reportPublished();
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            if (!self->rename()) break;
            avahi_entry_group_reset(g);
            self->addServices(avahi_entry_group_get_client(g));
            break;
        case AVAHI_ENTRY_GROUP_FAILURE:
            self->reportFailure(avahi_client_errno(avahi_entry_group_get_client(g)), stageService);
            break;
        default:
            break;
        }
    }

    static void clientCallback(AvahiClient* c, AvahiClientState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->responder.client = c;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->retryMs = firstRetryMs;
            self->addServices(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (self->group) avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_CONNECTING:
            // No responder (yet): reported, and published once one appears. Its entry groups died with it.
            self->group = nullptr;
            self->reportFailure(AVAHI_ERR_NO_DAEMON, stageClient);
            break;
        case AVAHI_CLIENT_FAILURE:
            self->reportFailure(avahi_client_errno(c), stageClient);
            self->scheduleReconnect();
            break;
        default:
            break;
        }
    }

    void start() {
        responder.start([this] { connect(); });
    }

    void shutdown() {
        responder.shutdown([this] {
            if (group) {
                avahi_entry_group_free(group);
                group = nullptr;
            }
            if (retry) {
                api()->timeout_free(retry);
                retry = nullptr;
            }
        });
    }
};

ServicePublication::ServicePublication(ServiceDescription service, Queue& callbacks, Callbacks handlers)
    : service_(std::move(service)), impl_(std::make_shared<Impl>(callbacks, std::move(handlers))) {
    impl_->name = service_.name;
    impl_->type = withoutTrailingDot(service_.type);
    impl_->domain = withoutTrailingDot(service_.domain);
    impl_->port = service_.port;
    impl_->txt = service_.txt;
    impl_->start();
}

ServicePublication::~ServicePublication() { stop(); }

void ServicePublication::stop() {
    if (impl_) impl_->shutdown();
}

}  // namespace tandril::dnssd
