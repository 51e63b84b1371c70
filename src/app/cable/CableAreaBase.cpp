// The base link's rules: what a cabled device's run depends on, which run it gets, the declines
// and notes a run leaves behind, and the pairing invitation the cable can carry.
#include "app/cable/CableArea.h"

#include <algorithm>

#include "app/compatibility/CableFlowFeatures.h"
#include "app/diagnostics/AppDiagnostics.h"
#include "app/sessions/CableLossPolicy.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

using Decline = CableBaseLinkPolicy::Decline;

// What the cable tool accepts as a pairing invitation: ASCII, at most this many bytes.
constexpr std::size_t invitationLimit = 512;

std::string flagText(bool value) { return value ? "true" : "false"; }

// An unset question answers no (or nothing).
bool yes(const std::function<bool()>& question) { return question && question(); }
bool yes(const std::function<bool(const std::string&)>& question, const std::string& about) {
    return question && question(about);
}

}  // namespace

bool CableArea::carriable(const std::string& invitation) {
    if (invitation.size() > invitationLimit) return false;
    for (unsigned char c : invitation)
        if (c > 0x7F) return false;
    return true;
}

bool CableArea::onUSBHost(const std::string& fingerprint) const {
    const auto report = state_.usbHostReports->find(fingerprint);
    return report != state_.usbHostReports->end() && report->second.connected;
}

bool CableArea::sessionRunning(const std::string& id) const {
    const auto cables = needs_.sessions.keys(true);
    return std::find(cables.begin(), cables.end(), id) != cables.end();
}

CableBaseLinkPolicy::Facts CableArea::baseFacts(const USBDeviceCandidate& device) const {
    requireMainQueue(needs_.main);
    const auto allowed = needs_.phones.allowed();
    CableBaseLinkPolicy::Facts facts;
    facts.present = device.present;
    facts.accessory = device.accessory;
    facts.owner = std::nullopt;
    if (const auto owner = needs_.cables.owner(device.id);
        owner && allowed.contains(*owner))
        facts.owner = owner;

    bool speakerExists = false, modelMatches = false, onUSB = false;
    const auto code = needs_.phones.modelCode(device.id, device.model);
    for (const auto& fingerprint : allowed) {
        if (!needs_.phones.speaksBaseLink(fingerprint)) continue;
        speakerExists = true;
        if (code)
            if (const auto peer = needs_.phones.peer(fingerprint))
                modelMatches = modelMatches ||
                               CableFlowFeatures::modelMayMatch(code, peer->displayName,
                                                                CableFlowFeatures::ModelCatalog::standard());
        onUSB = onUSB || onUSBHost(fingerprint);
    }
    facts.unprovenCandidate =
        CableBaseLinkPolicy::triesProof(facts.owner, speakerExists, device.accessory, modelMatches, onUSB);
    if (facts.owner)
        if (const auto peer = needs_.phones.peer(*facts.owner))
            facts.ownerPaused = peer->isPaused();
    facts.ownerSpeaksBase = facts.owner && needs_.phones.speaksBaseLink(*facts.owner);
    facts.macAwake = yes(needs_.macAwake);
    facts.wifiLinked = facts.owner && needs_.channels.wifi(*facts.owner) != nullptr;
    facts.cableBusy = sessionRunning(device.id) || yes(needs_.cameraHolds, device.id) ||
                      needs_.routes.filesCable() == device.id || yes(needs_.filesBusy) ||
                      needs_.cables.status(device.id).stopping;
    facts.declined = state_.baseDeclined.contains(device.id);
    const auto base = state_.bases.find(device.id);
    facts.pairingOffer = CableBaseLinkPolicy::pairingOfferOpen(
        state_.pairingInvitation.has_value(), state_.pairingOffered.contains(device.id),
        base != state_.bases.end() && base->second.pairing);
    facts.ownerLinkOff = linkOff(device.id);
    return facts;
}

bool CableArea::baseWanted(const USBDeviceCandidate& device) const {
    const auto facts = baseFacts(device);
    return CableBaseLinkPolicy::wanted(facts) || CableBaseLinkPolicy::offersPairing(facts);
}

USBRequestListener::Kind CableArea::kind(const USBDeviceCandidate& device) const {
    const auto facts = baseFacts(device);
    if (CableBaseLinkPolicy::offersPairing(facts)) return USBRequestListener::Kind::pairing;
    if (CableBaseLinkPolicy::wanted(facts)) return USBRequestListener::Kind::base;
    return USBRequestListener::Kind::listen;
}

bool CableArea::listenerWanted(const USBDeviceCandidate& device) const {
    requireMainQueue(needs_.main);
    return USBListenerDemand::wanted(device.present, device.accessory,
                                     needs_.cables.mediaCanStart(device.id),
                                     needs_.host.terminating(), yes(needs_.cableCameraExists), yes(needs_.filesBusy),
                                     needs_.cables.status(device.id).stopping);
}

const USBDeviceCandidate* CableArea::device(const std::string& id) const {
    requireMainQueue(needs_.main);
    for (const auto& entry : *state_.devices)
        if (entry.id == id) return &entry;
    return nullptr;
}

void CableArea::baseExited(const std::string& id, const USBRequestListener& listener) {
    requireMainQueue(needs_.main);
    const auto ran = listener.baseRanFor();
    const bool declined = listener.baseDeclined;
    const auto reason = listener.baseDeclineReason;
    const auto after = CableBaseLinkPolicy::afterExit(ran, declined, false);
    const bool listen = after == CableBaseLinkPolicy::AfterExit::listenUntilEvent;
    AppDiagnostics::record(
        "cable-link", "ended ran=" + (ran ? std::to_string(static_cast<long long>(*ran)) + "s" : std::string("never")) +
                          " declined=" + flagText(declined) + " reason=" + (reason ? reason->rawValue() : "none") +
                          " next=" + (listen ? "listenUntilEvent" : "startAgain"));
    if (listen) state_.baseDeclined.insert(id);
    linkNote(id, reason);
}

void CableArea::baseReady(const std::string& id) {
    requireMainQueue(needs_.main);
    AppDiagnostics::record("cable-link", "phone ready");
    linkNote(id, std::nullopt);
    state_.baseDeclined.erase(id);
}

void CableArea::baseEvent(const std::optional<std::string>& usbID, const std::optional<std::string>& peer) {
    requireMainQueue(needs_.main);
    const auto owner = [this](const std::string& id) {
        return needs_.cables.owner(id);
    };
    if (usbID) {
        state_.baseDeclined.erase(*usbID);
    } else if (peer) {
        std::vector<std::string> owned;
        for (const auto& entry : *state_.devices)
            if (owner(entry.id) == peer) owned.push_back(entry.id);
        if (owned.empty()) {
            std::set<std::string> kept;
            for (const auto& id : state_.baseDeclined)
                if (owner(id)) kept.insert(id);
            state_.baseDeclined = std::move(kept);
        } else {
            for (const auto& id : owned) state_.baseDeclined.erase(id);
        }
    } else {
        state_.baseDeclined.clear();
    }
    needs_.actions.reconcileListeners();
}

void CableArea::linkNote(const std::string& id, std::optional<CableBaseLinkPolicy::Decline> reason) {
    requireMainQueue(needs_.main);
    std::optional<Decline> keep;
    if (reason && reason->sentence("Android")) keep = reason;
    const auto current = state_.linkNotes->find(id);
    const std::optional<Decline> now =
        current == state_.linkNotes->end() ? std::nullopt : std::optional<Decline>(current->second);
    if (now == keep) return;
    state_.linkNotes.modify([&](auto& notes) {
        if (keep) notes.insert_or_assign(id, *keep);
        else notes.erase(id);
    });
}

std::optional<CableBaseLinkPolicy::Decline> CableArea::linkNote(const std::set<std::string>& usbIDs) const {
    requireMainQueue(needs_.main);
    for (const auto& id : usbIDs)  // ascending
        if (const auto note = state_.linkNotes->find(id); note != state_.linkNotes->end()) return note->second;
    return std::nullopt;
}

bool CableArea::linkOff(const std::string& id) const {
    requireMainQueue(needs_.main);
    const auto note = state_.linkNotes->find(id);
    return note != state_.linkNotes->end() && note->second == Decline::linkOff;
}

void CableArea::invitationChanged(const std::optional<std::string>& payload) {
    requireMainQueue(needs_.main);
    // An invitation the cable tool cannot carry is never offered over the cable: a run would
    // otherwise be asked for again and again without one.
    std::optional<std::string> usable;
    if (payload && carriable(*payload)) usable = payload;
    else if (payload)
        AppDiagnostics::record("cable-link", "pairing invitation not offered over the cable: over 512 bytes or not ASCII");
    if (usable == state_.pairingInvitation) return;
    state_.pairingInvitation = usable;
    state_.pairingOffered.clear();
    needs_.actions.reconcileListeners();
}

}  // namespace tandril
