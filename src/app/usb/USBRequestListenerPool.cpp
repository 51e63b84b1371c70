#include "app/usb/USBRequestListenerPool.h"

#include "platform/dispatch/MainQueue.h"

namespace tandril {

using Kind = USBRequestListener::Kind;

std::shared_ptr<USBRequestListenerPool> USBRequestListenerPool::create(Queue* main) {
    return std::make_shared<USBRequestListenerPool>(main ? *main : MainQueue::shared());
}

USBRequestListenerPool::USBRequestListenerPool(Queue& main) : main_(main) {
    makeListener = [&main](const std::string& deviceID) {
        USBRequestListener::Options options;
        options.main = &main;
        return USBRequestListener::listen(deviceID, options);
    };
}

std::set<std::string> USBRequestListenerPool::listeningIDs() const {
    std::set<std::string> ids;
    for (const auto& [id, run] : listeners_) ids.insert(id);
    return ids;
}

Kind USBRequestListenerPool::effectiveKind(const std::string& deviceID) {
    const Kind answer = kind(deviceID);
    if (answer == Kind::listen) baseUnavailable_.erase(deviceID);
    return baseUnavailable_.contains(deviceID) ? Kind::listen : answer;
}

void USBRequestListenerPool::reconcile() {
    std::set<std::string> target;
    if (holds_ == 0) {
        target = wanted();
        for (const auto& id : parked_) target.erase(id);
    }
    for (auto it = listeners_.begin(); it != listeners_.end();) {
        if (target.contains(it->first)) {
            ++it;
            continue;
        }
        auto run = it->second;
        it = listeners_.erase(it);
        run->stop();
    }
    std::vector<std::pair<std::string, Listener>> toSwitch;
    for (const auto& [id, run] : listeners_)
        if (run->kind() != effectiveKind(id)) toSwitch.emplace_back(id, run);
    std::weak_ptr<USBRequestListenerPool> weakPool = weak_from_this();
    for (const auto& [id, run] : toSwitch) {
        listeners_.erase(id);
        switching_[id] = run;
        std::weak_ptr<USBRequestListener> weakRun = run;
        const std::string device = id;
        run->stop([weakPool, weakRun, device] {
            auto pool = weakPool.lock();
            if (!pool) return;
            auto held = weakRun.lock();
            if (held) {
                auto entry = pool->switching_.find(device);
                if (entry != pool->switching_.end() && entry->second == held) pool->switching_.erase(entry);
            }
            pool->reconcile();
        });
    }
    for (const auto& id : target) {
        if (listeners_.contains(id) || switching_.contains(id)) continue;
        if (effectiveKind(id) != Kind::listen) {
            if (auto run = makeBase(id)) {
                std::weak_ptr<USBRequestListener> weakRun = run;
                run->onExit = [weakPool, weakRun, id](int) {
                    auto pool = weakPool.lock();
                    auto held = weakRun.lock();
                    if (!pool || !held) return;
                    auto entry = pool->listeners_.find(id);
                    if (entry == pool->listeners_.end() || entry->second != held) return;
                    pool->listeners_.erase(entry);
                    pool->baseExited(id, held);
                    pool->reconcile();
                };
                try {
                    run->start();
                    listeners_[id] = run;
                    continue;
                } catch (const std::exception&) {
                    run->stop();
                }
            }
            record("base link unavailable");
            baseUnavailable_.insert(id);
        }
        auto run = makeListener(id);
        if (!run) continue;
        std::weak_ptr<USBRequestListener> weakRun = run;
        run->onBaseReady = [weakPool, id] {
            if (auto pool = weakPool.lock()) pool->baseReady(id);
        };
        run->onRequest = [weakPool, id](const USBSessionRequest& request) {
            auto pool = weakPool.lock();
            if (!pool) return;
            pool->backoff_.erase(id);
            pool->onRequest(id, request);
        };
        run->onExit = [weakPool, weakRun, id](int status) {
            auto pool = weakPool.lock();
            auto held = weakRun.lock();
            if (pool && held) pool->listenExited(id, held, status);
        };
        try {
            run->start();
            listeners_[id] = run;
        } catch (const std::exception&) {
            record("listener unavailable");
            parked_.insert(id);
        }
    }
}

void USBRequestListenerPool::listenExited(const std::string& deviceID, const Listener& run, int status) {
    auto entry = listeners_.find(deviceID);
    if (entry == listeners_.end() || entry->second != run) return;
    listeners_.erase(entry);
    if (status == 0) {
        reconcile();
        return;
    }
    parked_.insert(deviceID);
    auto known = backoff_.find(deviceID);
    const double wait = known != backoff_.end() ? known->second : firstRetryDelay;
    backoff_[deviceID] = std::min(wait * 2, status == 3 ? maxUnavailableDelay : 60.0);
    record(status == 3 ? "listener retry unavailable" : "listener retry");
    const Uuid token = Uuid::random();
    retryTokens_[deviceID] = token;
    std::weak_ptr<USBRequestListenerPool> weakPool = weak_from_this();
    retryTimers_[deviceID] = main_.after(wait, [weakPool, deviceID, token] {
        auto pool = weakPool.lock();
        if (!pool) return;
        auto current = pool->retryTokens_.find(deviceID);
        if (current == pool->retryTokens_.end() || current->second != token) return;
        if (pool->parked_.erase(deviceID) == 0) return;
        pool->reconcile();
    });
}

void USBRequestListenerPool::devicesChanged() {
    parked_.clear();
    backoff_.clear();
    retryTokens_.clear();
    baseUnavailable_.clear();
    reconcile();
}

void USBRequestListenerPool::cableReleased(const std::string& deviceID) {
    if (parked_.erase(deviceID) > 0) record("listener re-armed after session");
    baseUnavailable_.erase(deviceID);
    backoff_.erase(deviceID);
    retryTokens_.erase(deviceID);
    reconcile();
}

void USBRequestListenerPool::free(std::optional<std::string> deviceID, std::function<void()> then) {
    std::vector<std::pair<std::string, Listener>> matched;
    for (const auto& [id, run] : listeners_)
        if (!deviceID || *deviceID == id) matched.emplace_back(id, run);
    for (const auto& [id, run] : switching_)
        if (!deviceID || *deviceID == id) matched.emplace_back(id, run);
    ++holds_;
    if (matched.empty()) {
        finishFree(then);
        return;
    }
    auto remaining = std::make_shared<std::size_t>(matched.size());
    std::weak_ptr<USBRequestListenerPool> weakPool = weak_from_this();
    for (const auto& [id, run] : matched) {
        auto entry = listeners_.find(id);
        if (entry != listeners_.end() && entry->second == run) listeners_.erase(entry);
        run->stop([weakPool, remaining, then] {
            if (--*remaining != 0) return;
            if (auto pool = weakPool.lock()) pool->finishFree(then);
            else if (then) then();
        });
    }
}

void USBRequestListenerPool::finishFree(const std::function<void()>& then) {
    --holds_;
    if (then) then();
    reconcile();
}

void USBRequestListenerPool::stopAll() {
    auto runs = std::exchange(listeners_, {});
    for (auto& [id, run] : runs) run->stop();
    auto switching = switching_;
    for (auto& [id, run] : switching) run->stop();
}

}  // namespace tandril
