#include "platform/dnssd/ResponderClient.h"

#include <avahi-common/error.h>

namespace tandril::dnssd {

namespace {
constexpr long long clientStage = 1;
}  // namespace

std::string withoutTrailingDot(std::string text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

ResponderClient::ResponderClient(Queue& queue, std::function<void(const ErrorDictionary&)> onFailure)
    : queue_(queue), onFailure_(std::move(onFailure)) {}

void ResponderClient::start(const std::function<void()>& connect) {
    poll = avahi_threaded_poll_new();
    if (!poll) {
        reportFailure(AVAHI_ERR_NO_MEMORY, clientStage);
        return;
    }
    connect();
    if (avahi_threaded_poll_start(poll) < 0) reportFailure(AVAHI_ERR_FAILURE, clientStage);
}

void ResponderClient::shutdown(const std::function<void()>& freeOwn) {
    alive_->store(false);
    if (poll) avahi_threaded_poll_stop(poll);
    freeOwn();
    if (client) {
        avahi_client_free(client);
        client = nullptr;
    }
    if (poll) {
        avahi_threaded_poll_free(poll);
        poll = nullptr;
    }
}

void ResponderClient::post(std::function<void()> report) {
    queue_.async([flag = alive_, report = std::move(report)] {
        if (flag->load()) report();
    });
}

void ResponderClient::reportFailure(long long code, long long stage) {
    if (failed_) return;
    failed_ = true;
    if (!onFailure_) return;
    post([handler = onFailure_, code, stage] { handler(ErrorDictionary{{"errorCode", code}, {"errorStage", stage}}); });
}

}  // namespace tandril::dnssd
