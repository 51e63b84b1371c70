// Link state behind the offline sentences, the goodbye to the phones, and the quit sequence.
#include "app/model/BridgeModel.h"

#include "app/files/FilesSession.h"

#include <fstream>

#include "app/files/FilesSession.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/messages/MessagesModel.h"
#include "app/notifications/NativeNotifications.h"
#include "pairing/LocalPairingController.h"
#include "trusted-store/DeviceIdentity.h"
#include "platform/common/Bytes.h"
#include "platform/crypto/Crypto.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

void BridgeModel::showLinkCause(const std::string& fingerprint, double offlineSince) {
    if (channels_.current.count(fingerprint)) return;
    const auto& rows = status_.devices.get();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const DeviceRow& r) { return r.id == fingerprint; });
    if (row == rows.end()) return;
    const std::string phone = row->displayName();
    bool paused = false;
    if (const auto& pairing = local_.pairing.get()) {
        for (const auto& peer : pairing->peers.get()) {
            if (peer.fingerprint == fingerprint) {
                paused = peer.isPaused();
                break;
            }
        }
    }
    MacLinkCause cause = MacLinkCause::cause(SessionCause::linkNotAnswering);
    if (!link_.probeFailed.count(fingerprint)) {
        std::optional<LinkClosing> goodbye;
        if (const auto found = link_.phoneGoodbyes.find(fingerprint); found != link_.phoneGoodbyes.end())
            goodbye = found->second;
        cause = MacLinkDiagnosis::cause(paused, goodbye, wallNow() - offlineSince);
    }
    link_.causes.modify([&](auto& causes) { causes.insert_or_assign(fingerprint, cause); });
    const std::string message = MacLinkDiagnosis::message(cause, phone);
    update(fingerprint, [&](DeviceRow& r) { r.message = message; });
    link_.offlineRecheck.erase(fingerprint);
    if (!cause.isWaiting()) return;
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    link_.offlineRecheck[fingerprint] = environment_.main.after(MacLinkDiagnosis::waitBound, [weak, fingerprint, offlineSince] {
        auto self = weak.lock();
        if (!self || self->lifecycle_.hostSleeping || self->lifecycle_.terminating) return;
        // The running deadline's own handle goes with the entry; it is not cancelled mid-run.
        auto entry = self->link_.offlineRecheck.extract(fingerprint);
        self->showLinkCause(fingerprint, offlineSince);
    });
}

void BridgeModel::probeLink(const std::string& route, std::function<void(bool)> completion) {
    Queue& main = environment_.main;
    const auto held = channels_.current.find(route);
    if (held == channels_.current.end()) {
        main.async([completion = std::move(completion)] { completion(false); });
        return;
    }
    const ChannelPtr channel = held->second;
    if (link_.proof.fresh(route, channel->id(), environment_.control.now())) {
        main.async([completion = std::move(completion)] { completion(true); });
        return;
    }
    auto& waiting = link_.probes[route];
    waiting.push_back(std::move(completion));
    if (waiting.size() > 1) return;  // a probe already runs for this route
    std::weak_ptr<BridgeModel> weak = weak_from_this();
    channel->probe([weak, route, channel, &main](bool alive) {
        main.async([weak, route, channel, alive] {
            if (auto self = weak.lock()) self->linkProbeAnswered(route, channel, alive);
        });
    });
}

void BridgeModel::linkProbeAnswered(const std::string& route, const ChannelPtr& channel, bool alive) {
    const auto held = channels_.current.find(route);
    const bool ok = alive && held != channels_.current.end() && held->second->id() == channel->id();
    if (ok) link_.proof.proved(route, channel->id(), environment_.control.now());
    else record("link", "hand-over probe found the link dead");
    auto waiting = link_.probes.extract(route);
    if (waiting.empty()) return;
    for (auto& completion : waiting.mapped()) completion(ok);
}

void BridgeModel::sayGoodbye(LinkClosing reason, const std::optional<std::vector<std::string>>& to) {
    std::vector<ChannelPtr> targets;
    for (const auto& [fingerprint, channel] : channels_.current) {
        if (to && std::find(to->begin(), to->end(), fingerprint) == to->end()) continue;
        if (!link_.capableChannels.count(channel->id()) || channel->writeSnapshot().stopped) continue;
        targets.push_back(channel);
    }
    if (targets.empty()) return;
    record("link", "goodbye " + std::string(LinkClosingWire::rawValue(reason)) + " to " +
                       std::to_string(targets.size()) + " phone(s)");
    ControlChannel::closeAll(targets, LinkClosingWire::message(reason), 0.3);
}

void BridgeModel::quit() {
    if (lifecycle_.terminating) return;
    // A stamp from the future (a clock set back) is not an update restart.
    const double stamp = defaults().doubleValue("quitForUpdateAt").value_or(0);
    const double since = wallNow() - stamp;
    const bool updating = stamp > 0 && since >= 0 && since < 120;
    sayGoodbye(updating ? LinkClosing::macUpdating : LinkClosing::macQuit);
    lifecycle_.terminating = true;
    cancelFiles(usbFilesKey);
    shutdownCable();
    shutdownLocal();
    if (local_.baseLink) local_.baseLink->stop();
}

void BridgeModel::cancelFiles(const std::string& key) {
    if (const auto held = files_.sessions.find(key); held != files_.sessions.end()) {
        const auto session = held->second;
        session->cancel();
    }
}

void BridgeModel::stopCamera(const std::string&, std::uint8_t) {
    // No phone camera session can run in this build.
}

}  // namespace tandril
