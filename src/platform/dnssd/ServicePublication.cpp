#include "platform/dnssd/ServicePublication.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <atomic>
#include <mutex>

namespace tandril::dnssd {
namespace {

std::string withoutTrailingDot(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

constexpr long long stageClient = 1;
constexpr long long stageService = 2;

}  // namespace

// Lives on the responder's poll thread; everything it reports is hopped to the caller's queue and
// dropped there once `alive` is cleared.
struct ServicePublication::Impl {
    Queue& queue;
    ServicePublication::Callbacks handlers;
    std::string type;
    std::string domain;
    std::uint16_t port;
    std::vector<std::pair<std::string, std::string>> txt;
    std::string name;
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    AvahiEntryGroup* group = nullptr;
    bool failed = false;

    Impl(Queue& q, ServicePublication::Callbacks h) : queue(q), handlers(std::move(h)) {}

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

    void reportPublished() {
        auto flag = alive;
        auto handler = handlers.onPublished;
        if (!handler) return;
        queue.async([flag, handler, published = name] {
            if (flag->load()) handler(published);
        });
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
                renameAfterCollision();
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

    void renameAfterCollision() {
        char* alternative = avahi_alternative_service_name(name.c_str());
        if (alternative) {
            name = alternative;
            avahi_free(alternative);
        }
    }

    static void groupCallback(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
        auto* self = static_cast<Impl*>(userdata);
        self->group = g;
        switch (state) {
        case AVAHI_ENTRY_GROUP_ESTABLISHED:
            self->reportPublished();
            break;
        case AVAHI_ENTRY_GROUP_COLLISION:
            self->renameAfterCollision();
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
        self->client = c;
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self->addServices(c);
            break;
        case AVAHI_CLIENT_S_COLLISION:
        case AVAHI_CLIENT_S_REGISTERING:
            if (self->group) avahi_entry_group_reset(self->group);
            break;
        case AVAHI_CLIENT_FAILURE:
            self->reportFailure(avahi_client_errno(c), stageClient);
            break;
        default:
            break;
        }
    }

    void start() {
        poll = avahi_threaded_poll_new();
        if (!poll) {
            reportFailure(AVAHI_ERR_NO_MEMORY, stageClient);
            return;
        }
        int error = 0;
        // The client callback may run inside avahi_client_new, before the lock is usable; the
        // poll thread is not running yet, so nothing races with it.
        client = avahi_client_new(avahi_threaded_poll_get(poll), static_cast<AvahiClientFlags>(0), &Impl::clientCallback, this,
                                  &error);
        if (!client) {
            reportFailure(error, stageClient);
            return;
        }
        if (avahi_threaded_poll_start(poll) < 0) reportFailure(AVAHI_ERR_FAILURE, stageClient);
    }

    void shutdown() {
        alive->store(false);
        if (poll) avahi_threaded_poll_stop(poll);
        if (group) {
            avahi_entry_group_free(group);
            group = nullptr;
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
