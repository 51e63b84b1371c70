#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "app/notifications/NativeNotifications.h"
#include "app/notifications/NotificationWire.h"

namespace tandril {

namespace {

std::string categoryFor(const MirroredNotification& entry) {
    if (entry.replyToken && entry.dismissToken) return "bridge.reply.dismiss";
    if (entry.replyToken) return "bridge.reply";
    if (entry.dismissToken) return "bridge.dismiss";
    return "bridge.read";
}

// A new file only we can read, never following a link someone planted.
bool writePrivateFile(const std::filesystem::path& file, const Bytes& data) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < data.size()) {
        const auto wrote = ::write(fd, data.data() + done, data.size() - done);
        if (wrote < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return ::close(fd) == 0;
}

}  // namespace

void NativeNotifications::attach(const Bytes& data, const std::string& extension, notify::Content& content,
                                 const std::string& request) {
    discardFile(request);
    std::filesystem::path folder;
    try {
        folder = environment_.temporaryDirectory ? environment_.temporaryDirectory() : std::filesystem::path();
    } catch (const std::exception&) {
        return;
    }
    if (folder.empty()) return;
    const auto file = folder / ("corvane-source-" + Uuid::random().upper() + "." + extension);
    std::error_code ignored;
    if (!writePrivateFile(file, data)) {
        std::filesystem::remove(file, ignored);
        return;
    }
    auto attachment = notify::makeAttachment("Android notification", file);
    if (!attachment) {
        std::filesystem::remove(file, ignored);
        return;
    }
    content.attachments = {std::move(*attachment)};
    iconFiles_[request] = file;
}

void NativeNotifications::removeRequest(const std::string& identifier) {
    if (!center_) return;
    center_->removeDelivered({identifier});
    center_->removePending({identifier});
}

void NativeNotifications::deliver(const std::string& id, const MirroredNotification& entry, bool passive) {
    emit(std::string("deliver passive=") + (passive ? "1" : "0"));
    const auto policyIt = policyOf(id);
    const auto deviceIt = devices->find(id);
    if (!policyIt || deviceIt == devices->end() || !center_) return;
    NotificationPolicy& policy = *policyIt;
    const Device& device = deviceIt->second;

    if (!passive) {
        const double time = now();
        auto& times = stateFor(id).alertTimes;
        std::erase_if(times, [&](double t) { return !(time - t < 10); });
        if (times.size() >= 5) {
            policy.retirePresentation(entry.key, entry.revision, policy.subscription);
            return;
        }
        times.push_back(time);
    }
    const Uuid subscription = policy.subscription;
    const auto presentation = NotificationPresentation::make(
        entry, namesDevices ? std::optional<std::string>(device.name) : std::nullopt, policy.preferences.previews);
    if (!passive && askFocusAccess) {
        const auto ask = std::move(askFocusAccess);
        askFocusAccess = nullptr;
        ask();
    }
    const Focus focusState = passive ? Focus::unknown : (focus ? focus() : Focus::unknown);
    const auto cardsNow = passive ? nullptr : cards.lock();
    const bool card = cardsNow && cardsNow->showsCards() && NotificationSoundPolicy::showsCard(focusState);

    notify::Content content;
    content.title = presentation.title;
    content.subtitle = presentation.subtitle;
    content.body = presentation.body;
    content.threadIdentifier = prefix + id;
    content.categoryIdentifier = categoryFor(entry);
    content.interruptionLevel = passive || card ? notify::InterruptionLevel::passive : notify::InterruptionLevel::active;
    content.sound = !passive && !card && entry.sound;
    content.recordOnly = card;

    const std::string panelKey = id + "|" + entry.key;
    if (card) {
        panelTokens_[panelKey] = {entry.revision, subscription};
        PresentedNotification shown;
        shown.device = id;
        shown.key = entry.key;
        shown.package = entry.package;
        shown.title = presentation.title;
        shown.subtitle = presentation.subtitle;
        shown.body = presentation.body;
        shown.icon = entry.iconPNG;
        if (!shown.icon) {
            if (const auto icon = device.appIcons.find(entry.package); icon != device.appIcons.end()) shown.icon = icon->second;
        }
        shown.avatar = entry.avatarPNG;
        shown.canReply = entry.replyToken.has_value();
        shown.canDismiss = entry.dismissToken.has_value();
        if (policy.preferences.previews) shown.code = entry.code;
        cardsNow->presented(shown);
        if (playSound && NotificationSoundPolicy::plays(entry.sound, macSoundsAllowed, focusState)) playSound();
    }
    presentedFrom_[panelKey] = {entry.package, presentation.title};
    content.userInfo = {{"device", id}, {"key", entry.key}, {"revision", entry.revision.upper()},
                        {"subscription", subscription.upper()}};
    const std::string request = prefix + id + "." + entry.key + "." + subscription.upper() + "." + entry.revision.upper();
    // The picture the card shows, its app's icon where the notification brought none.
    if (entry.avatarPNG) attach(*entry.avatarPNG, "png", content, request);
    else if (entry.iconPNG) attach(*entry.iconPNG, "png", content, request);
    else if (const auto icon = device.appIcons.find(entry.package); icon != device.appIcons.end())
        attach(icon->second, "png", content, request);
    presentedContent_[request] = content;
    stateFor(id).presented[entry.key] = request;
    if (entry.replyToken || entry.dismissToken)
        later(policy.capabilityLifetime(), [id](NativeNotifications& self) { self.expireActions(id); });

    Queue& main = environment_.main;
    const std::string key = entry.key;
    const Uuid revision = entry.revision;
    center_->add({request, content}, [weak = weak(), &main, id, key, revision, subscription,
                                      request](std::optional<notify::Error> error) {
        main.async([weak, id, key, revision, subscription, request, failed = error.has_value()] {
            auto self = weak.lock();
            if (!self) return;
            const auto p = self->policyOf(id);
            if (!failed && p != nullptr && p->isCurrent(key, revision, subscription)) return;
            self->removeRequest(request);
            if (const auto shown = self->stateOf(id); shown != nullptr) {
                const auto it = shown->presented.find(key);
                if (it != shown->presented.end() && it->second == request) shown->presented.erase(it);
            }
            self->presentedContent_.erase(request);
            self->discardFile(request);
            if (failed) {
                if (p != nullptr) p->retirePresentation(key, revision, subscription);
                self->setStatus(id, "The desktop could not present the notification");
            }
        });
    });
}

void NativeNotifications::withdraw(const std::string& id, const std::string& key) {
    panelTokens_.erase(id + "|" + key);
    if (const auto c = cards.lock()) c->withdrawn(id, key);
    const auto shown = stateOf(id);
    if (!shown) return;
    const auto it = shown->presented.find(key);
    if (it == shown->presented.end()) return;
    const std::string request = it->second;
    shown->presented.erase(it);
    presentedContent_.erase(request);
    removeRequest(request);
    discardFile(request);
}

void NativeNotifications::replacePassive(const std::string& id, const std::string& key) {
    const auto policyIt = policyOf(id);
    if (!policyIt || !center_) return;
    NotificationPolicy& policy = *policyIt;
    const auto entry = policy.entries.find(key);
    if (entry == policy.entries.end()) return;
    const Uuid revision = entry->second.revision;
    std::optional<std::string> shownRequest;
    if (const auto shown = stateOf(id); shown != nullptr) {
        if (const auto it = shown->presented.find(key); it != shown->presented.end()) shownRequest = it->second;
    }
    if (!shownRequest) {
        policy.retirePresentation(key, revision, policy.subscription);
        return;
    }
    if (const auto checks = stateOf(id); checks != nullptr && checks->passiveChecks.contains(key))
        return;
    if (pendingPassiveLookups_ >= NotificationWire::maximumEntries) {
        withdraw(id, key);
        policy.retirePresentation(key, revision, policy.subscription);
        return;
    }
    ++pendingPassiveLookups_;
    const PassiveCheck check{Uuid::random(), policy.channel, policy.subscription, *shownRequest};
    stateFor(id).passiveChecks[key] = check;
    Queue& main = environment_.main;
    center_->getDelivered([weak = weak(), &main, id, key, check](std::vector<notify::Request> delivered) {
        const bool found = std::any_of(delivered.begin(), delivered.end(),
                                       [&](const notify::Request& r) { return r.identifier == check.request; });
        main.async([weak, id, key, check, found] {
            auto self = weak.lock();
            if (!self) return;
            --self->pendingPassiveLookups_;
            auto checks = self->stateOf(id);
            if (!checks) return;
            const auto stored = checks->passiveChecks.find(key);
            if (stored == checks->passiveChecks.end() || stored->second.token != check.token) return;
            checks->passiveChecks.erase(stored);
            const auto p = self->policyOf(id);
            if (!p || p->channel != check.channel ||
                p->subscription != check.subscription)
                return;
            const auto shown = self->stateOf(id);
            if (!shown) return;
            const auto request = shown->presented.find(key);
            if (request == shown->presented.end() || request->second != check.request) return;
            const auto entry = p->entries.find(key);
            if (entry == p->entries.end()) return;
            const MirroredNotification current = entry->second;
            if (!p->isCurrent(key, current.revision, check.subscription)) return;
            self->withdraw(id, key);
            if (found) self->deliver(id, current, true);
            else p->retirePresentation(key, current.revision, check.subscription);
        });
    });
}

void NativeNotifications::attachPicture(const std::string& id, const std::string& key, const Bytes& picture) {
    if (const auto c = cards.lock()) c->pictureArrived(id, key, picture);
    if (!center_) return;
    const auto shown = stateOf(id);
    if (!shown) return;
    const auto request = shown->presented.find(key);
    if (request == shown->presented.end()) return;
    const auto stored = presentedContent_.find(request->second);
    if (stored == presentedContent_.end()) return;
    notify::Content copy = stored->second;
    copy.interruptionLevel = notify::InterruptionLevel::passive;
    copy.sound = false;
    const std::string identifier = request->second;
    attach(picture, "jpg", copy, identifier);
    presentedContent_[identifier] = copy;
    center_->add({identifier, copy}, nullptr);
}

void NativeNotifications::expireActions(const std::string& id) {
    const double time = now();
    std::vector<std::pair<Uuid, std::string>> lapsed;
    for (const auto& [request, entry] : panelRequests_)
        if (entry.id == id && time - entry.sent > 30) lapsed.emplace_back(request, entry.key);
    for (const auto& [request, key] : lapsed) {
        panelRequests_.erase(request);
        if (const auto c = cards.lock()) c->actionFinished(id, key, "timeout");
    }
    if (const auto policy = policyOf(id); policy != nullptr) {
        for (const auto& key : policy->expireActions(time)) withdraw(id, key);
    }
    publish(id);
}

}  // namespace tandril
