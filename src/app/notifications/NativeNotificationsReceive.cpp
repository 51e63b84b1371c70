#include "app/notifications/NativeNotifications.h"
#include "app/notifications/NotificationWire.h"
#include "platform/log/Log.h"

namespace tandril {

namespace nm = notification_message;
namespace ne = notification_effect;

void NativeNotifications::receive(ByteView data, const std::string& id, const Uuid& channel) {
    const auto routes = stateOf(id);
    if (!routes) return;
    const auto found = routes->routes.find(channel);
    if (found == routes->routes.end()) return;
    if (!found->second.isCurrent()) return;
    const double time = now();
    std::string refused;
    const auto decoded = NotificationWire::decode(data, time, &refused);
    if (!decoded) {
        Logger("dev.tandril.app", "notifications").notice("refused from " + logEscaped(id) + ": " + refused);
        return;
    }
    const NotificationMessage& message = *decoded;

    if (message.is<nm::Capabilities>()) {
        if (!found->second.supported) {
            found->second.supported = true;
            selectRoute(id);
        }
        return;
    }
    if (const auto* apps = message.as<nm::Apps>()) {
        auto& previous = stateFor(id).appsRequest;
        if (previous != apps->request) {
            previous = apps->request;
            modifyDevice(id, [](Device& d) { d.installed.clear(); });
        }
        const auto known = devices->find(id);
        const std::size_t count = (known == devices->end() ? 0 : known->second.installed.size()) + apps->apps.size();
        modifyDevice(id, [&](Device& d) {
            if (count <= static_cast<std::size_t>(NotificationWire::maximumAllowedApps))
                d.installed.insert(d.installed.end(), apps->apps.begin(), apps->apps.end());
            d.installedComplete = apps->complete;
        });
        return;
    }
    const auto policyOnChannel = [&]() -> NotificationPolicy* {
        const auto p = policyOf(id);
        return p != nullptr && p->channel == channel ? &(*p) : nullptr;
    };
    if (message.is<nm::PresentationCapabilities>() || message.is<nm::NativeCapabilities>()) {
        bool& flag = message.is<nm::PresentationCapabilities>() ? found->second.richSupported
                                                                : found->second.nativeSupported;
        if (flag) return;
        flag = true;
        if (auto* policy = policyOnChannel()) {
            (void)policy->receive(message, time);
            resubscribe(id);
        }
        return;
    }
    if (message.is<nm::OpenCapabilities>()) {
        if (found->second.openCapability) return;
        found->second.openCapability = message;
        if (auto* policy = policyOnChannel()) (void)policy->receive(message, time);
        return;
    }

    NotificationPolicy* policy = policyOnChannel();
    if (!policy) return;
    if (const auto* choose = message.as<nm::Choose>()) {
        if (policy->subscription != choose->subscription || !devices->contains(id)) return;
        modifyDevice(id, [&](Device& d) {
            d.preferences.onlyChosen = choose->onlyChosen;
            if (choose->onlyChosen) d.preferences.allowedApps = choose->allowed;
            else
                for (const auto& p : choose->allowed) d.preferences.blockedApps.erase(p);
            d.preferences.conversations = choose->conversations;
        });
        save(id);
        resubscribe(id);
        return;
    }

    const auto effects = policy->receive(message, time);
    if (const auto* result = message.as<nm::Result>()) {
        if (const auto open = openRequests_.find(result->request); open != openRequests_.end()) {
            const PendingRequest entry = open->second;
            openRequests_.erase(open);
            if (const auto c = cards.lock(); c && entry.id == id) c->openFinished(id, entry.key, result->result);
        }
        if (const auto panel = panelRequests_.find(result->request); panel != panelRequests_.end() && panel->second.id == id) {
            const PendingRequest entry = panel->second;
            panelRequests_.erase(panel);
            if (const auto c = cards.lock()) c->actionFinished(id, entry.key, result->result);
        }
    }
    if (const auto* upsert = message.as<nm::Upsert>()) {
        const auto p = policyOf(id);
        const bool conversations = p != nullptr && p->conversationsSupported;
        emit("upsert snapshot=" + std::string(upsert->notification.snapshot ? "1" : "0") +
             " effects=" + std::to_string(effects.size()) + " conversations=" + (conversations ? "1" : "0"));
    }
    for (const auto& effect : effects) {
        if (const auto* e = std::get_if<ne::Withdraw>(&effect)) withdraw(id, e->key);
        else if (const auto* e = std::get_if<ne::Deliver>(&effect)) deliver(id, e->notification, false);
        else if (const auto* e = std::get_if<ne::ReplacePassive>(&effect)) replacePassive(id, e->notification.key);
        else if (const auto* e = std::get_if<ne::Picture>(&effect)) attachPicture(id, e->key, e->bytes);
        else if (std::holds_alternative<ne::Clear>(effect)) clear(id);
        else if (std::holds_alternative<ne::Renew>(effect)) {
            bool stop = false;
            applyRenewal(id, channel, time, stop);
            if (stop) return;
        }
    }
    publish(id);
}

void NativeNotifications::applyRenewal(const std::string& id, const Uuid& channel, double time, bool& stop) {
    auto& times = stateFor(id).renewals;
    std::erase_if(times, [&](double t) { return !(time - t < 10); });
    if (times.size() >= 2) {
        disconnect(id, channel);
        setStatus(id, "Notification stream needs to reconnect");
        stop = true;
        return;
    }
    times.push_back(time);
    resubscribe(id);
}

}  // namespace tandril
