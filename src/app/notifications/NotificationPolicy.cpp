#include "app/notifications/NotificationPolicy.h"

#include <algorithm>

#include "app/notifications/NotificationWire.h"

namespace tandril {

namespace nm = notification_message;
namespace ne = notification_effect;

namespace {
constexpr const char* syncing = "Syncing current notifications\u2026";
}

double NotificationPolicy::capabilityLifetime() const {
    return nativeSupported ? NotificationWire::nativeCapabilityLifetime : NotificationWire::capabilityLifetime;
}

nlohmann::json NotificationPolicy::subscribe(bool isAuthorized, const NotificationPreferences& newPreferences) {
    authorized = isAuthorized;
    preferences = newPreferences;
    subscription = Uuid::random();
    reset();
    if (!preferences.enabled) state = "Off";
    else state = authorized ? syncing : "Mac notification access required";

    // std::set iterates in ascending byte order, as the wire wants.
    nlohmann::json message = {
        {"type", "notification-subscribe"},
        {"v", 1},
        {"subscription", subscription.upper()},
        {"enabled", preferences.enabled && authorized},
        {"previews", preferences.previews},
        {"blockedApps", nlohmann::json(preferences.blockedApps)},
    };
    if (richSupported) message["richPresentation"] = true;
    if (nativeSupported) message["native"] = true;
    if (preferences.onlyChosen) message["allowedApps"] = nlohmann::json(preferences.allowedApps);
    if (conversationsSupported) message["conversations"] = preferences.conversations;
    if (codesSupported && preferences.previews) message["codes"] = true;
    return message;
}

void NotificationPolicy::reset() {
    entries.clear();
    delivered.clear();
    revisions.clear();
    pending.clear();
    pictures.clear();
    ready = false;
    baseline = false;
    sourceReady = false;
}

std::vector<NotificationEffect> NotificationPolicy::receive(const NotificationMessage& message, double now) {
    if (message.is<nm::Capabilities>()) {
        supported = true;
        return {};
    }
    if (message.is<nm::PresentationCapabilities>()) {
        richSupported = true;
        return {};
    }
    if (message.is<nm::NativeCapabilities>()) {
        nativeSupported = true;
        return {};
    }
    if (const auto* m = message.as<nm::OpenCapabilities>()) {
        openSupported = true;
        appWindowSupported = m->appWindow;
        return {};
    }
    if (message.is<nm::Apps>() || message.is<nm::Choose>()) return {};

    const auto named = message.subscription();
    if (!named || *named != subscription || !authorized || !preferences.enabled || !supported) return {};

    if (const auto* m = message.as<nm::State>()) {
        if (m->state == "ready") {
            sourceReady = true;
            state = ready ? "Ready" : syncing;
            return {};
        }
        reset();
        if (m->state == "permission-required") state = "Needs notification access on Android";
        else if (m->state == "disabled") state = "Forwarding is off on Android";
        else state = "Notifications are unavailable on Android";
        return {ne::Clear{}};
    }
    if (message.is<nm::Reset>()) {
        const bool wasSourceReady = sourceReady;
        reset();
        sourceReady = wasSourceReady;
        baseline = true;
        state = syncing;
        return {ne::Clear{}};
    }
    if (message.is<nm::Ready>()) {
        if (baseline && sourceReady) {
            baseline = false;
            ready = true;
            state = "Ready";
        }
        return {};
    }
    if (const auto* m = message.as<nm::Upsert>()) return upsert(m->notification, now);
    if (const auto* m = message.as<nm::Remove>()) {
        const auto it = entries.find(m->key);
        if (it == entries.end() || it->second.revision != m->revision) return {};
        entries.erase(it);
        delivered.erase(m->key);
        pictures.erase(m->key);
        return {ne::Withdraw{m->key}};
    }
    if (const auto* m = message.as<nm::Picture>()) return picture(*m);
    if (const auto* m = message.as<nm::Result>()) {
        const auto it = pending.find(m->request);
        if (it == pending.end()) return {};
        const double sent = it->second;
        pending.erase(it);
        if (now - sent <= requestWindow) {
            static const std::map<std::string, std::string> sentences = {
                {"opened", "Opened on Android"},
                {"sent", "Reply accepted by Android app"},
                {"dismissed", "Dismissed on Android"},
                {"stale", "Notification changed; action was not sent"},
                {"denied", "Android did not allow this action"},
                {"failed", "Android could not complete this action"},
            };
            const auto sentence = sentences.find(m->result);
            state = sentence == sentences.end() ? "Ready" : sentence->second;
        }
        return {};
    }
    return {};
}

std::vector<NotificationEffect> NotificationPolicy::upsert(const MirroredNotification& n, double now) {
    if (!sourceReady) return {};
    if (!ready && !baseline) return {};
    if (baseline && !n.snapshot) return {};
    if (!preferences.previews) {
        if (!n.title.empty() || !n.body.empty() || !n.sender.empty() || !n.conversation.empty() || n.replyToken ||
            n.dismissToken)
            return {ne::Renew{}};
    }
    if (!preferences.allows(n.package) && !conversationsActive()) return {};
    if (revisions.contains(n.revision)) return {};
    const auto limit = static_cast<std::size_t>(NotificationWire::maximumEntries);
    // Labels of apps with no current notification make room for a new app; only a phone whose
    // current notifications really span more apps than the limit breaks the terms. They are freed
    // only once the upsert is accepted: a renewal leaves everything as it was.
    const auto unused = [&](const auto& app) {
        return std::none_of(entries.begin(), entries.end(),
                            [&](const auto& entry) { return entry.second.package == app.first; });
    };
    const bool newApp = !apps.contains(n.package);
    const bool freeLabels = newApp && apps.size() >= limit;
    const std::size_t labelsKept =
        freeLabels ? apps.size() - static_cast<std::size_t>(std::count_if(apps.begin(), apps.end(), unused)) : apps.size();
    if (revisions.size() >= maximumRevisions || (!entries.contains(n.key) && entries.size() >= limit) ||
        (newApp && labelsKept >= limit))
        return {ne::Renew{}};
    if (freeLabels) std::erase_if(apps, unused);

    revisions.insert(n.revision);
    apps[n.package] = n.app;
    const bool held = entries.contains(n.key);
    entries.insert_or_assign(n.key, n);

    if (held && n.snapshot) {
        if (ready && delivered.contains(n.key)) return {ne::ReplacePassive{n}};
        return {};
    }
    if (!ready || n.snapshot) return {};
    std::erase_if(alerts, [&](double t) { return now - t >= alertWindow; });
    if (alerts.size() >= maximumAlerts) return {};
    alerts.push_back(now);
    delivered.insert(n.key);
    return {ne::Deliver{n}};
}

std::vector<NotificationEffect> NotificationPolicy::picture(const nm::Picture& p) {
    if (!nativeSupported) return {};
    const auto entry = entries.find(p.key);
    if (entry == entries.end() || entry->second.revision != p.revision || entry->second.pictureTotal != p.total ||
        !delivered.contains(p.key))
        return {};
    PictureAssembly assembly;
    if (const auto it = pictures.find(p.key); it != pictures.end() && it->second.revision == p.revision)
        assembly = std::move(it->second);
    else
        assembly = PictureAssembly{p.revision, p.total, {}};
    if (assembly.pieces.contains(p.index)) {
        pictures.erase(p.key);
        return {};
    }
    assembly.pieces.emplace(p.index, p.piece);
    if (static_cast<std::int64_t>(assembly.pieces.size()) < assembly.total) {
        pictures.insert_or_assign(p.key, std::move(assembly));
        return {};
    }
    pictures.erase(p.key);
    Bytes joined;
    for (const auto& [index, piece] : assembly.pieces) joined.insert(joined.end(), piece.begin(), piece.end());
    auto checked = NotificationWire::picture(joined);
    if (!checked) return {};
    return {ne::Picture{p.key, std::move(*checked)}};
}

// ---- actions and open requests

bool NotificationPolicy::isCurrent(const std::string& key, const Uuid& revision, const Uuid& named) const {
    if (!authorized || !preferences.enabled || !ready || named != subscription) return false;
    const auto it = entries.find(key);
    return it != entries.end() && it->second.revision == revision && delivered.contains(key);
}

bool NotificationPolicy::retirePresentation(const std::string& key, const Uuid& revision, const Uuid& named) {
    if (!isCurrent(key, revision, named)) return false;
    delivered.erase(key);
    auto& entry = entries.at(key);
    entry.replyToken.reset();
    entry.dismissToken.reset();
    return true;
}

void NotificationPolicy::dropStalePending(double now) {
    std::erase_if(pending, [&](const auto& item) { return now - item.second > requestWindow; });
}

std::optional<nlohmann::json> NotificationPolicy::action(const std::string& key, const Uuid& revision,
                                                         const Uuid& named, const std::string& kind,
                                                         const std::optional<std::string>& explicitReply, double now) {
    dropStalePending(now);
    if (pending.size() >= maximumPending) return std::nullopt;
    if (!isCurrent(key, revision, named)) return std::nullopt;
    auto& entry = entries.at(key);
    const double age = now - entry.receivedAt;
    if (!(age >= 0 && age < capabilityLifetime())) return std::nullopt;
    Uuid token;
    if (kind == "reply") {
        if (!preferences.previews || !explicitReply) return std::nullopt;
        const nlohmann::json text = *explicitReply;
        if (!NotificationWire::string(&text, maximumReplyBytes, false)) return std::nullopt;
        if (!entry.replyToken) return std::nullopt;
        token = *entry.replyToken;
    } else if (kind == "dismiss") {
        if (explicitReply || !entry.dismissToken) return std::nullopt;
        token = *entry.dismissToken;
    } else {
        return std::nullopt;
    }
    entry.replyToken.reset();
    entry.dismissToken.reset();
    delivered.erase(key);
    const Uuid request = Uuid::random();
    pending[request] = now;
    state = kind == "reply" ? "Sending reply\u2026" : "Dismissing on Android\u2026";
    nlohmann::json message = {
        {"type", "notification-action"}, {"v", 1}, {"subscription", named.upper()}, {"requestId", request.upper()},
        {"key", key}, {"revision", revision.upper()}, {"action", kind}, {"token", token.upper()},
    };
    if (kind == "reply") message["text"] = *explicitReply;
    return message;
}

std::optional<nlohmann::json> NotificationPolicy::open(const std::optional<std::string>& key,
                                                       const std::string& package, double now) {
    dropStalePending(now);
    if (!openSupported || !authorized || !preferences.enabled) return std::nullopt;
    if (pending.size() >= maximumPending) return std::nullopt;
    const Uuid request = Uuid::random();
    std::optional<std::string> named;
    if (key && entries.contains(*key)) named = key;
    auto message = NotificationWire::open(subscription, request, named, package);
    if (!message) return std::nullopt;
    pending[request] = now;
    return message;
}

std::vector<std::string> NotificationPolicy::expireActions(double now) {
    std::vector<std::string> lapsed;
    const double lifetime = capabilityLifetime();
    for (auto& [key, entry] : entries) {
        if (now - entry.receivedAt < lifetime) continue;
        if (entry.replyToken || entry.dismissToken) {
            lapsed.push_back(key);
            delivered.erase(key);
        }
        entry.replyToken.reset();
        entry.dismissToken.reset();
    }
    const auto before = pending.size();
    dropStalePending(now);
    if (pending.size() != before) state = "No action result received; it will not be retried";
    return lapsed;
}

}  // namespace tandril
