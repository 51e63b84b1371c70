// The devices' control channels: which is current, admission against the one a device holds, the
// link probes, the goodbyes and the offline sentence.
#include "app/link/ControlChannels.h"

#include <algorithm>
#include <cmath>

#include "app/diagnostics/AppDiagnostics.h"
#include "app/usb/CableBaseLinkPolicy.h"
#include "control-link/ControlChannel.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

std::shared_ptr<ControlChannels> ControlChannels::create(Services services) {
    return std::make_shared<ControlChannels>(std::move(services));
}

ControlChannels::ControlChannels(Services services) : services_(std::move(services)) {}

ChannelDirectory::ChannelPtr ControlChannels::current(const std::string& fingerprint) const {
    requireMainQueue(services_.main);
    const auto found = state_.current.find(fingerprint);
    return found == state_.current.end() ? nullptr : found->second;
}

ChannelDirectory::ChannelPtr ControlChannels::wifi(const std::string& fingerprint) const {
    requireMainQueue(services_.main);
    const auto held = state_.current.find(fingerprint);
    if (held == state_.current.end() || state_.cableLinks.count(held->second->id())) return nullptr;
    return held->second;
}

std::set<std::string> ControlChannels::connected() const {
    requireMainQueue(services_.main);
    std::set<std::string> fingerprints;
    for (const auto& [fingerprint, channel] : state_.current) fingerprints.insert(fingerprint);
    return fingerprints;
}

std::optional<Uuid> ControlChannels::epochOf(const std::string& channelID) const {
    requireMainQueue(services_.main);
    const auto epoch = state_.epochs.find(channelID);
    if (epoch == state_.epochs.end()) return std::nullopt;
    return epoch->second;
}

std::set<std::string> ControlChannels::identityLinkCapable() const {
    requireMainQueue(services_.main);
    return state_.identityLinkCapable;
}

void ControlChannels::announceIdentityLinks(const std::string& channelID) {
    requireMainQueue(services_.main);
    state_.identityLinkCapable.insert(channelID);
}

bool ControlChannels::send(const std::string& fingerprint, const nlohmann::json& message) {
    requireMainQueue(services_.main);
    const auto channel = current(fingerprint);
    if (!channel || channel->writeSnapshot().stopped) return false;
    channel->send(message);
    return true;
}

bool ControlChannels::isHeld(const ChannelPtr& channel) const {
    requireMainQueue(services_.main);
    const auto held = state_.current.find(channel->fingerprint());
    return held != state_.current.end() && held->second->id() == channel->id();
}

bool ControlChannels::isCurrent(const ChannelPtr& channel, const Uuid& epoch) const {
    requireMainQueue(services_.main);
    return services_.epochCurrent(epoch) && isHeld(channel);
}

std::function<bool()> ControlChannels::stillCurrent(const ChannelPtr& channel, const Uuid& epoch) {
    requireMainQueue(services_.main);
    std::weak_ptr<ControlChannels> weak = weak_from_this();
    std::weak_ptr<ControlChannel> weakChannel = channel;
    return [weak, weakChannel, epoch] {
        auto self = weak.lock();
        auto held = weakChannel.lock();
        if (!self || !held || !self->services_.epochCurrent(epoch)) return false;
        const auto found = self->state_.current.find(held->fingerprint());
        return found != self->state_.current.end() && found->second->id() == held->id() &&
               !held->writeSnapshot().stopped;
    };
}

std::function<void(const nlohmann::json&)> ControlChannels::sender(const ChannelPtr& channel, const Uuid& epoch) {
    requireMainQueue(services_.main);
    std::weak_ptr<ControlChannel> weakChannel = channel;
    return [current = stillCurrent(channel, epoch), weakChannel](const nlohmann::json& message) {
        if (!current()) return;
        if (auto held = weakChannel.lock()) held->send(message);
    };
}

void ControlChannels::linkUp(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    link_.since[fingerprint] = services_.wallNow();
    link_.phoneGoodbyes.erase(fingerprint);
    link_.probeFailed.erase(fingerprint);
    if (link_.causes->count(fingerprint)) link_.causes.modify([&](auto& causes) { causes.erase(fingerprint); });
    link_.offlineRecheck.erase(fingerprint);  // the handle's end cancels the re-check
}

bool ControlChannels::admit(const ChannelPtr& channel) {
    requireMainQueue(services_.main);
    const bool isCable = state_.cableLinks.count(channel->id()) > 0;
    std::optional<CableBaseLinkPolicy::Route> holder;
    const auto held = state_.current.find(channel->fingerprint());
    if (held != state_.current.end() && held->second->id() != channel->id()) {
        holder = state_.cableLinks.count(held->second->id()) ? CableBaseLinkPolicy::Route::cable
                                                             : CableBaseLinkPolicy::Route::wifi;
    }
    const auto admission = CableBaseLinkPolicy::admit(
        isCable ? CableBaseLinkPolicy::Route::cable : CableBaseLinkPolicy::Route::wifi, holder);
    if (admission == CableBaseLinkPolicy::Admission::refuse) {
        state_.cableLinks.erase(channel->id());
        channel->close();
        return false;
    }
    if (admission == CableBaseLinkPolicy::Admission::takeReplacing && held != state_.current.end()) {
        state_.cableLinks.erase(held->second->id());
        held->second->close();
    }
    return true;
}

std::optional<std::string> ControlChannels::cableOf(const std::string& channelID) const {
    requireMainQueue(services_.main);
    const auto link = state_.cableLinks.find(channelID);
    if (link == state_.cableLinks.end()) return std::nullopt;
    return link->second;
}

bool ControlChannels::cableLinked(const std::string& fingerprint) const {
    requireMainQueue(services_.main);
    const auto held = state_.current.find(fingerprint);
    return held != state_.current.end() && state_.cableLinks.count(held->second->id());
}

void ControlChannels::take(const ChannelPtr& channel, const Uuid& epoch) {
    requireMainQueue(services_.main);
    state_.current[channel->fingerprint()] = channel;
    state_.epochs[channel->id()] = epoch;
}

std::optional<long long> ControlChannels::linkDown(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    const auto since = link_.since.find(fingerprint);
    if (since == link_.since.end()) return std::nullopt;
    const double seconds = std::trunc(services_.wallNow() - since->second);
    link_.since.erase(since);
    return static_cast<long long>(seconds < 0 ? 0 : seconds);
}

ChannelDirectory::ChannelPtr ControlChannels::release(const std::string& fingerprint) {
    requireMainQueue(services_.main);
    const auto held = state_.current.find(fingerprint);
    if (held == state_.current.end()) return nullptr;
    const ChannelPtr channel = held->second;
    state_.current.erase(held);
    const std::string id = channel->id();
    state_.cableLinks.erase(id);
    state_.epochs.erase(id);
    state_.outcomeClocks.erase(id);
    state_.unroutedNoted.erase(id);
    state_.identityLinkCapable.erase(id);
    state_.resumeCapable.erase(id);
    link_.capableChannels.erase(id);
    return channel;
}

void ControlChannels::showLinkCause(const std::string& fingerprint, double offlineSince) {
    requireMainQueue(services_.main);
    if (state_.current.count(fingerprint)) return;
    const auto phone = services_.deviceName(fingerprint);
    if (!phone) return;
    const bool paused = services_.paused(fingerprint);
    MacLinkCause cause = MacLinkCause::cause(SessionCause::linkNotAnswering);
    if (!link_.probeFailed.count(fingerprint)) {
        std::optional<LinkClosing> goodbye;
        if (const auto found = link_.phoneGoodbyes.find(fingerprint); found != link_.phoneGoodbyes.end())
            goodbye = found->second;
        cause = MacLinkDiagnosis::cause(paused, goodbye, services_.wallNow() - offlineSince);
    }
    link_.causes.modify([&](auto& causes) { causes.insert_or_assign(fingerprint, cause); });
    services_.showMessage(fingerprint, MacLinkDiagnosis::message(cause, *phone));
    link_.offlineRecheck.erase(fingerprint);
    if (!cause.isWaiting()) return;
    std::weak_ptr<ControlChannels> weak = weak_from_this();
    link_.offlineRecheck[fingerprint] = services_.main.after(MacLinkDiagnosis::waitBound, [weak, fingerprint, offlineSince] {
        auto self = weak.lock();
        if (!self || self->services_.rechecksHeld()) return;
        // The running deadline's own handle goes with the entry; it is not cancelled mid-run.
        auto entry = self->link_.offlineRecheck.extract(fingerprint);
        self->showLinkCause(fingerprint, offlineSince);
    });
}

void ControlChannels::probe(const std::string& route, std::function<void(bool)> completion) {
    requireMainQueue(services_.main);
    Queue& main = services_.main;
    const auto held = state_.current.find(route);
    if (held == state_.current.end()) {
        main.async([completion = std::move(completion)] { completion(false); });
        return;
    }
    const ChannelPtr channel = held->second;
    if (link_.proof.fresh(route, channel->id(), services_.linkClock())) {
        main.async([completion = std::move(completion)] { completion(true); });
        return;
    }
    auto& waiting = link_.probes[route];
    waiting.push_back(std::move(completion));
    if (waiting.size() > 1) return;  // a probe already runs for this route
    std::weak_ptr<ControlChannels> weak = weak_from_this();
    channel->probe([weak, route, channel, &main](bool alive) {
        main.async([weak, route, channel, alive] {
            if (auto self = weak.lock()) self->probeAnswered(route, channel, alive);
        });
    });
}

void ControlChannels::probeAnswered(const std::string& route, const ChannelPtr& channel, bool alive) {
    const auto held = state_.current.find(route);
    const bool ok = alive && held != state_.current.end() && held->second->id() == channel->id();
    if (ok) link_.proof.proved(route, channel->id(), services_.linkClock());
    else AppDiagnostics::record("link", "hand-over probe found the link dead");
    auto waiting = link_.probes.extract(route);
    if (waiting.empty()) return;
    for (auto& completion : waiting.mapped()) completion(ok);
}

void ControlChannels::sayGoodbye(LinkClosing reason, const std::optional<std::vector<std::string>>& to) {
    requireMainQueue(services_.main);
    std::vector<ChannelPtr> targets;
    for (const auto& [fingerprint, channel] : state_.current) {
        if (to && std::find(to->begin(), to->end(), fingerprint) == to->end()) continue;
        if (!link_.capableChannels.count(channel->id()) || channel->writeSnapshot().stopped) continue;
        targets.push_back(channel);
    }
    if (targets.empty()) return;
    AppDiagnostics::record("link", "goodbye " + std::string(LinkClosingWire::rawValue(reason)) + " to " +
                                       std::to_string(targets.size()) + " phone(s)");
    ControlChannel::closeAll(targets, LinkClosingWire::message(reason), 0.3);
}

void ControlChannels::phoneGoodbye(const std::string& fingerprint, LinkClosing reason) {
    requireMainQueue(services_.main);
    link_.phoneGoodbyes[fingerprint] = reason;
}

void ControlChannels::goodbyeCapable(const std::string& channelID) {
    requireMainQueue(services_.main);
    link_.capableChannels.insert(channelID);
}

bool ControlChannels::noteUnrouted(const std::string& channelID, const std::string& type) {
    requireMainQueue(services_.main);
    auto& noted = state_.unroutedNoted[channelID];
    return noted.size() < maximumUnroutedNotes && noted.insert(type).second;
}

}  // namespace tandril
