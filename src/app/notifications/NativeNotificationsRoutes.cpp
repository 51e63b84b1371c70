#include <filesystem>

#include "app/notifications/NativeNotifications.h"
#include "app/notifications/NotificationWire.h"

namespace tandril {

namespace nm = notification_message;

void NativeNotifications::connect(const std::string& device, const Uuid& channel, std::function<bool()> isCurrent,
                                  Sender send) {
    if (!devices->contains(device)) return;
    if (!isCurrent || !isCurrent()) return;
    auto& routes = stateFor(device).routes;
    if (routes.contains(channel)) return;
    ++routeOrder_;
    Route route;
    route.channel = channel;
    route.order = routeOrder_;
    route.isCurrent = std::move(isCurrent);
    route.send = std::move(send);
    routes.emplace(channel, std::move(route));
    selectRoute(device);
}

NativeNotifications::DeviceState* NativeNotifications::stateOf(const std::string& device) {
    const auto it = deviceStates_.find(device);
    return it == deviceStates_.end() ? nullptr : &it->second;
}

NotificationPolicy* NativeNotifications::policyOf(const std::string& device) {
    auto* state = stateOf(device);
    return state && state->policy ? &*state->policy : nullptr;
}

const NotificationPolicy* NativeNotifications::policyOf(const std::string& device) const {
    const auto it = deviceStates_.find(device);
    return it != deviceStates_.end() && it->second.policy ? &*it->second.policy : nullptr;
}

const NativeNotifications::Sender* NativeNotifications::senderOf(const std::string& device) const {
    const auto it = deviceStates_.find(device);
    return it != deviceStates_.end() && it->second.sender ? &it->second.sender : nullptr;
}

std::vector<std::string> NativeNotifications::subscribedDevices() const {
    std::vector<std::string> ids;
    for (const auto& [id, state] : deviceStates_)
        if (state.policy) ids.push_back(id);
    return ids;
}

void NativeNotifications::forgetDeviceState(const std::string& device) { deviceStates_.erase(device); }

void NativeNotifications::selectRoute(const std::string& device) {
    if (!devices->contains(device)) return;
    auto& routes = stateFor(device).routes;
    std::erase_if(routes, [](const auto& item) { return !item.second.isCurrent(); });

    const Route* candidate = nullptr;
    for (const auto& [channel, route] : routes)
        if (route.supported && (!candidate || route.order > candidate->order)) candidate = &route;

    const auto policy = policyOf(device);
    if (candidate && policy != nullptr && policy->channel == candidate->channel) {
        publish(device);
        return;
    }
    // What the new selection needs, taken before any send: a send may close its channel at once.
    std::optional<Route> chosen;
    if (candidate) chosen = *candidate;
    if (policy != nullptr) {
        const auto old = routes.find(policy->channel);
        if (old != routes.end() && old->second.supported && old->second.isCurrent()) {
            const auto message = policy->subscribe(false, devices->at(device).preferences);
            if (old->second.send) old->second.send(message);
        }
    }
    clear(device);
    stateFor(device).endSubscription();
    if (!chosen || !devices->contains(device)) {
        publish(device);
        return;
    }

    NotificationPolicy fresh(chosen->channel, devices->at(device).preferences);
    (void)fresh.receive(nm::Capabilities{}, now());
    if (chosen->richSupported) (void)fresh.receive(nm::PresentationCapabilities{}, now());
    if (chosen->nativeSupported) (void)fresh.receive(nm::NativeCapabilities{}, now());
    if (chosen->openCapability) (void)fresh.receive(*chosen->openCapability, now());
    const Uuid channel = chosen->channel;
    stateFor(device).policy.emplace(std::move(fresh));

    stateFor(device).sender = [weak = weak(), device, channel](const Message& message) {
        auto self = weak.lock();
        if (!self) return;
        const auto p = self->policyOf(device);
        if (!p || p->channel != channel) return;
        const auto routes = self->stateOf(device);
        if (!routes) return;
        const auto route = routes->routes.find(channel);
        if (route == routes->routes.end() || !route->second.isCurrent()) return;
        if (route->second.send) route->second.send(message);
    };

    if (center_) {
        const Uuid token = Uuid::random();
        stateFor(device).authorizationCheck = token;
        routeAuthorizationCheck(device, token, channel);
    } else {
        resubscribe(device);
    }
    publish(device);
}

void NativeNotifications::routeAuthorizationCheck(const std::string& device, const Uuid& token, const Uuid& channel) {
    Queue& main = environment_.main;
    center_->getSettings([weak = weak(), &main, device, token, channel](notify::Settings settings) {
        main.async([weak, device, token, channel, settings] {
            auto self = weak.lock();
            if (!self) return;
            auto* state = self->stateOf(device);
            if (!state || state->authorizationCheck != token) return;
            const auto policy = self->policyOf(device);
            if (!policy || policy->channel != channel) return;
            const auto routes = self->stateOf(device);
            if (!routes) return;
            const auto route = routes->routes.find(channel);
            if (route == routes->routes.end() || !route->second.isCurrent()) return;
            state->authorizationCheck.reset();
            const bool before = *self->authorized;
            self->applyAuthorization(settings.authorizationStatus);
            if (*self->authorized == before) self->resubscribe(device);
        });
    });
}

void NativeNotifications::disconnect(const std::string& device, const std::optional<Uuid>& channel) {
    if (channel) {
        const auto routes = stateOf(device);
        if (!routes || routes->routes.erase(*channel) == 0) return;
    } else {
        const auto routes = stateOf(device);
        if (routes != nullptr) {
            const auto known = devices->find(device);
            const NotificationPreferences preferences =
                known == devices->end() ? NotificationPreferences{} : known->second.preferences;
            std::vector<std::pair<Sender, Message>> farewells;
            for (const auto& [id, route] : routes->routes) {
                if (!route.supported || !route.isCurrent() || !route.send) continue;
                NotificationPolicy farewell(id, preferences);
                farewells.emplace_back(route.send, farewell.subscribe(false, preferences));
            }
            routes->routes.clear();
            for (const auto& [send, message] : farewells) send(message);
        }
    }
    std::vector<std::string> gone;
    for (const auto& [identifier, notice] : compatibilityNotices_)
        if (notice.key.deviceID == device && (!channel || !notice.isCurrent || !notice.isCurrent()))
            gone.push_back(identifier);
    for (const auto& identifier : gone) withdrawCompatibilityNotice(identifier);
    selectRoute(device);
}

void NativeNotifications::disconnectAll() {
    std::vector<std::string> ids;
    for (const auto& [id, state] : deviceStates_) ids.push_back(id);
    for (const auto& id : ids) disconnect(id, std::nullopt);
}

std::optional<NotificationPreferences> NativeNotifications::storedPreferences(const std::string& device) const {
    if (!environment_.defaults) return std::nullopt;
    const auto data = environment_.defaults->data(prefix + device);
    if (!data) return std::nullopt;
    auto preferences = NotificationPreferences::decode(*data);
    if (!preferences) return std::nullopt;
    if (preferences->blockedApps.size() > 128) return std::nullopt;
    if (preferences->allowedApps.size() > static_cast<std::size_t>(NotificationWire::maximumAllowedApps))
        return std::nullopt;
    for (const auto& p : preferences->blockedApps)
        if (!NotificationWire::package(p)) return std::nullopt;
    for (const auto& p : preferences->allowedApps)
        if (!NotificationWire::package(p)) return std::nullopt;
    return preferences;
}

void NativeNotifications::reconcile(const std::map<std::string, std::string>& names) {
    std::vector<std::string> gone;
    for (const auto& [id, device] : *devices)
        if (!names.contains(id)) gone.push_back(id);
    for (const auto& id : gone) {
        disconnect(id, std::nullopt);
        devices.modify([&](auto& all) { all.erase(id); });
        if (requesting->contains(id)) requesting.modify([&](auto& set) { set.erase(id); });
        forgetDeviceState(id);
    }
    for (const auto& entry : names) {
        const std::string& id = entry.first;
        const std::string& name = entry.second;
        if (!devices->contains(id)) {
            Device device;
            device.id = id;
            device.name = name;
            if (center_) {
                if (auto stored = storedPreferences(id)) device.preferences = std::move(*stored);
            }
            devices.modify([&](auto& all) { all.emplace(id, std::move(device)); });
        }
        if (devices->at(id).name != name) modifyDevice(id, [&](Device& d) { d.name = name; });
        publish(id);
    }
}

void NativeNotifications::forget(const std::string& device) {
    if (center_ && environment_.defaults) environment_.defaults->remove(prefix + device);
    modifyDevice(device, [](Device& d) { d.preferences = NotificationPreferences{}; });
}

// ---- subscribing and clearing

void NativeNotifications::resubscribe(const std::string& device) {
    clear(device);
    const auto policy = policyOf(device);
    if (policy != nullptr) {
        policy->conversationsSupported = supportsConversations && supportsConversations(device);
        policy->codesSupported = supportsCodes && supportsCodes(device);
    }
    const DeviceState* state = stateOf(device);
    bool send = state && !state->authorizationCheck && policy != nullptr && policy->supported &&
                devices->contains(device);
    if (send) {
        const auto routes = stateOf(device);
        const Route* route = nullptr;
        if (routes != nullptr) {
            const auto it = routes->routes.find(policy->channel);
            if (it != routes->routes.end()) route = &it->second;
        }
        send = route && route->isCurrent();
    }
    if (send) {
        const auto message = policy->subscribe(*authorized, devices->at(device).preferences);
        if (const auto sender = senderOf(device); sender)
            (*sender)(message);
    }
    publish(device);
}

void NativeNotifications::clear(const std::string& device) {
    const auto shown = stateOf(device);
    if (!shown) return;
    shown->passiveChecks.clear();
    std::vector<std::string> identifiers;
    for (const auto& [key, identifier] : shown->presented) identifiers.push_back(identifier);
    shown->presented.clear();
    if (center_ && !identifiers.empty()) {
        center_->removeDelivered(identifiers);
        center_->removePending(identifiers);
    }
    for (const auto& identifier : identifiers) {
        presentedContent_.erase(identifier);
        discardFile(identifier);
    }
}

void NativeNotifications::discardFile(const std::string& request) {
    const auto file = iconFiles_.find(request);
    if (file == iconFiles_.end()) return;
    std::error_code ignored;
    std::filesystem::remove(file->second, ignored);
    iconFiles_.erase(file);
}

}  // namespace tandril
