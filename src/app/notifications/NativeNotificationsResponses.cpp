#include "app/notifications/NativeNotifications.h"
#include "app/notifications/NotificationWire.h"

namespace tandril {

namespace {

std::optional<std::string> info(const notify::Content& content, const char* key) {
    const auto it = content.userInfo.find(key);
    if (it == content.userInfo.end()) return std::nullopt;
    return it->second;
}

}  // namespace

NativeNotifications::Response::Response(const notify::Response& response)
    : action(response.actionIdentifier),
      id(info(response.request.content, "device")),
      key(info(response.request.content, "key")),
      explicitReply(response.userText),
      requestID(response.request.identifier),
      compatibilityToken(info(response.request.content, "compatibilityNotice")),
      callDevice(info(response.request.content, "callDevice")),
      missedDevice(info(response.request.content, "missedDevice")),
      missedAddress(info(response.request.content, "missedAddress")),
      missedName(info(response.request.content, "missedName")) {
    if (const auto text = info(response.request.content, "revision")) revision = NotificationWire::uuid(*text);
    if (const auto text = info(response.request.content, "subscription")) subscription = NotificationWire::uuid(*text);
}

std::optional<NativeNotifications::CurrentPresentation> NativeNotifications::current(const notify::Content& content) const {
    const auto id = info(content, "device");
    const auto key = info(content, "key");
    const auto revisionText = info(content, "revision");
    const auto subscriptionText = info(content, "subscription");
    if (!id || !key || !revisionText || !subscriptionText) return std::nullopt;
    const auto revision = NotificationWire::uuid(*revisionText);
    const auto subscription = NotificationWire::uuid(*subscriptionText);
    if (!revision || !subscription) return std::nullopt;
    const auto policy = policyOf(*id);
    if (!policy || !policy->isCurrent(*key, *revision, *subscription)) return std::nullopt;
    return CurrentPresentation{*id, *key, *revision, *subscription};
}

void NativeNotifications::willPresent(const notify::Request& request,
                                      std::function<void(notify::PresentationOptions)> completion) {
    environment_.main.async([weak = weak(), request, completion = std::move(completion)] {
        auto self = weak.lock();
        notify::PresentationOptions options;
        const auto& content = request.content;
        const bool passive = content.interruptionLevel == notify::InterruptionLevel::passive;
        if (content.userInfo.contains("callDevice")) {
            options = {true, true, true};
        } else if (content.userInfo.contains("missedDevice")) {
            options = passive ? notify::PresentationOptions{false, true, false} : notify::PresentationOptions{true, true, false};
        } else if (content.userInfo.contains("compatibilityNotice")) {
            if (self && self->currentCompatibilityNotice(request.identifier, info(content, "compatibilityNotice")))
                options = {true, true, false};
        } else if (self && self->current(content)) {
            options = passive ? notify::PresentationOptions{false, true, false} : notify::PresentationOptions{true, true, false};
        }
        completion(options);
    });
}

void NativeNotifications::didReceive(const notify::Response& platformResponse, std::function<void()> completion) {
    Response response(platformResponse);
    // Called on the centre's thread: only the environment, fixed at construction, is read here.
    const auto center = environment_.center;
    if (!center) {
        if (completion) completion();
        return;
    }
    Queue& main = environment_.main;
    center->getSettings([weak = weak(), &main, response, completion](notify::Settings settings) {
        main.async([weak, response, completion, settings] {
            if (auto self = weak.lock()) self->applyAuthorization(settings.authorizationStatus);
            if (auto self = weak.lock()) self->respond(response);
            if (completion) completion();
        });
    });
}

void NativeNotifications::respond(const Response& r) {
    if (r.compatibilityToken) {
        respondToCompatibilityNotice(r);
        return;
    }
    if (r.missedDevice) {
        const auto c = cards.lock();
        if (!r.missedAddress || !c) return;
        if (r.action == callBackAction) c->missedCall(*r.missedDevice, *r.missedAddress, r.missedName, true);
        else if (r.action == messageCallerAction || r.action == notify::defaultActionIdentifier)
            c->missedCall(*r.missedDevice, *r.missedAddress, r.missedName, false);
        return;
    }
    if (r.callDevice) {
        const auto c = cards.lock();
        if (!c) return;
        if (r.action == answerCallAction) c->answerCall(*r.callDevice, true);
        else if (r.action == declineCallAction) c->answerCall(*r.callDevice, false);
        return;
    }
    if (r.action == notify::defaultActionIdentifier) {
        if (!r.id || !devices->contains(*r.id)) return;
        const std::string id = *r.id;
        if (r.key && r.revision && r.subscription) {
            if (const auto policy = policyOf(id); policy != nullptr) {
                if (policy->retirePresentation(*r.key, *r.revision, *r.subscription)) withdraw(id, *r.key);
            }
        }
        const auto note = open(id, r.key);
        const auto c = cards.lock();
        if (note && r.key && c) {
            const auto from = presentedFrom_.find(id + "|" + *r.key);
            const std::string package = from == presentedFrom_.end() ? std::string() : from->second.package;
            const std::string title = from == presentedFrom_.end() ? std::string() : from->second.title;
            c->openNote(id, *r.key, package, title, *note);
        }
        return;
    }
    if (!r.id || !r.key || !r.revision || !r.subscription) return;
    const std::string id = *r.id;
    const auto policy = policyOf(id);
    if (!policy || !policy->isCurrent(*r.key, *r.revision, *r.subscription)) return;

    if (r.action == notify::dismissActionIdentifier) {
        const auto message = policy->action(*r.key, *r.revision, *r.subscription, "dismiss", std::nullopt, now());
        policy->retirePresentation(*r.key, *r.revision, *r.subscription);
        withdraw(id, *r.key);
        if (message) {
            if (const auto sender = senderOf(id); sender) (*sender)(*message);
            expireActionResult(id);
        }
        publish(id);
        return;
    }
    std::string kind;
    std::optional<std::string> text;
    if (r.action == replyAction && r.explicitReply) {
        kind = "reply";
        text = r.explicitReply;
    } else if (r.action == dismissAction) {
        kind = "dismiss";
    } else {
        return;
    }
    const auto message = policy->action(*r.key, *r.revision, *r.subscription, kind, text, now());
    if (!message) {
        setStatus(id, "Notification changed or action expired");
        return;
    }
    withdraw(id, *r.key);
    if (const auto sender = senderOf(id); sender) (*sender)(*message);
    publish(id);
    expireActionResult(id);
}

void NativeNotifications::expireActionResult(const std::string& device) {
    later(31, [device](NativeNotifications& self) { self.expireActions(device); });
}

// ---- alert panel actions

void NativeNotifications::panelAction(const std::string& id, const std::string& key,
                                      const std::optional<std::string>& reply) {
    const auto token = panelTokens_.find(id + "|" + key);
    const auto policy = policyOf(id);
    if (token != panelTokens_.end() && policy != nullptr &&
        policy->isCurrent(key, token->second.revision, token->second.subscription)) {
        const PanelToken held = token->second;
        const std::string kind = reply ? "reply" : "dismiss";
        const auto message = policy->action(key, held.revision, held.subscription, kind, reply, now());
        if (message) {
            withdraw(id, key);
            if (const auto sender = senderOf(id); sender) {
                if (const auto request = NotificationWire::uuid(&message->at("requestId")))
                    panelRequests_[*request] = {id, key, now()};
                (*sender)(*message);
                publish(id);
                expireActionResult(id);
                return;
            }
            publish(id);
            if (const auto c = cards.lock()) c->actionFinished(id, key, "failed");
            return;
        }
    }
    setStatus(id, "Notification changed or action expired");
    if (const auto c = cards.lock()) c->actionFinished(id, key, "stale");
}

void NativeNotifications::panelClear(const std::string& id, const std::string& key) {
    const auto token = panelTokens_.find(id + "|" + key);
    const auto policy = policyOf(id);
    if (token == panelTokens_.end() || !policy) return;
    const PanelToken held = token->second;
    if (!policy->isCurrent(key, held.revision, held.subscription)) return;
    const auto message = policy->action(key, held.revision, held.subscription, "dismiss", std::nullopt, now());
    policy->retirePresentation(key, held.revision, held.subscription);
    withdraw(id, key);
    if (message) {
        if (const auto sender = senderOf(id); sender) {
            (*sender)(*message);
            expireActionResult(id);
        }
    }
    publish(id);
}

std::optional<std::string> NativeNotifications::panelOpen(const std::string& id, const std::string& key) {
    if (const auto token = panelTokens_.find(id + "|" + key); token != panelTokens_.end()) {
        const PanelToken held = token->second;
        if (const auto policy = policyOf(id); policy != nullptr) {
            if (policy->retirePresentation(key, held.revision, held.subscription)) withdraw(id, key);
        }
    }
    return open(id, key);
}

// ---- opening on the phone

std::optional<std::string> NativeNotifications::open(const std::string& id, const std::optional<std::string>& key) {
    if (key) {
        if (const auto from = presentedFrom_.find(id + "|" + *key); from != presentedFrom_.end()) {
            const PresentedFrom entry = from->second;
            const auto c = cards.lock();
            if (messagingApps.contains(entry.package) && c) {
                c->openMessaging(id, entry.title);
                return std::nullopt;
            }
            if (supportsOpen(id) && c) return c->openApp(id, *key, entry.package);
        }
    }
    if (openDevice) openDevice(id);
    return std::nullopt;
}

bool NativeNotifications::requestOpen(const std::string& id, const std::string& key, const std::string& package) {
    const auto policy = policyOf(id);
    if (!policy) return false;
    const auto message = policy->open(key, package, now());
    if (!message) return false;
    const auto sender = senderOf(id);
    if (!sender) return false;
    const double time = now();
    std::erase_if(openRequests_, [&](const auto& item) { return time - item.second.sent > 30; });
    if (const auto request = NotificationWire::uuid(&message->at("requestId")))
        openRequests_[*request] = {id, key, now()};
    (*sender)(*message);
    publish(id);
    return true;
}

bool NativeNotifications::supportsOpen(const std::string& id) const {
    const auto policy = policyOf(id);
    return policy != nullptr && policy->openSupported;
}

bool NativeNotifications::supportsAppWindow(const std::string& id) const {
    const auto policy = policyOf(id);
    return policy != nullptr && policy->appWindowSupported;
}

std::optional<std::string> NativeNotifications::appName(const std::string& id, const std::string& package) const {
    const auto policy = policyOf(id);
    if (!policy) return std::nullopt;
    const auto app = policy->apps.find(package);
    if (app == policy->apps.end()) return std::nullopt;
    return app->second;
}

}  // namespace tandril
