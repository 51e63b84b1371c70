#include "app/usb/CableBaseLinkPolicy.h"

namespace tandril {

using Decline = CableBaseLinkPolicy::Decline;

std::optional<Decline> Decline::fromRaw(std::string_view rawValue) {
    if (rawValue == "not-ready") return Decline(notReady);
    if (rawValue == "link-off") return Decline(linkOff);
    if (rawValue == "blocked") return Decline(blocked);
    if (rawValue == "wifi") return Decline(wifi);
    if (rawValue == "pairing-declined") return Decline(pairingDeclined);
    if (rawValue == "usb-mode") return Decline(usbMode);
    return std::nullopt;
}

std::optional<Decline> Decline::parse(std::string_view line) {
    if (line == "QVUSB error accessory-unsupported") return Decline(usbMode);
    constexpr std::string_view prefix = "QVUSB base-declined reason=";
    if (line.substr(0, prefix.size()) == prefix) return fromRaw(line.substr(prefix.size()));
    return std::nullopt;
}

std::string Decline::rawValue() const {
    switch (value_) {
    case notReady: return "not-ready";
    case linkOff: return "link-off";
    case blocked: return "blocked";
    case wifi: return "wifi";
    case pairingDeclined: return "pairing-declined";
    case usbMode: return "usb-mode";
    }
    return {};
}

std::optional<std::string> Decline::sentence(const std::string& phone) const {
    switch (value_) {
    case notReady: return "Starting Tandril on " + phone + "\u2026";
    case linkOff: return phone + " turned off its connection.";
    case blocked: return std::string("Texts and calls can\u2019t come over the cable.");
    case wifi: return std::nullopt;
    case pairingDeclined: return "Pairing was declined on " + phone + ".";
    case usbMode: return phone + "\u2019s USB setting doesn\u2019t let Tandril use the cable.";
    }
    return std::nullopt;
}

std::optional<std::string> Decline::step(const std::string& phone) const {
    switch (value_) {
    case linkOff: return "Tap Connect on " + phone;
    case blocked: return "Open Tandril on " + phone;
    case usbMode: return "Set USB to File transfer on " + phone;
    default: return std::nullopt;
    }
}

bool CableBaseLinkPolicy::wanted(const Facts& facts) {
    if (!facts.present || !facts.macAwake || facts.cableBusy || facts.declined) return false;
    if (!facts.owner) return facts.unprovenCandidate;
    return !facts.ownerPaused && facts.ownerSpeaksBase && (!facts.wifiLinked || !facts.accessory);
}

bool CableBaseLinkPolicy::offersPairing(const Facts& facts) {
    return facts.pairingOffer && facts.present && facts.macAwake && !facts.cableBusy && !facts.ownerPaused &&
           (!facts.owner || facts.ownerLinkOff);
}

bool CableBaseLinkPolicy::pairingOfferOpen(bool invitationOpen, bool offeredToThisCable, bool helperRunsPairing) {
    return invitationOpen && (!offeredToThisCable || helperRunsPairing);
}

bool CableBaseLinkPolicy::triesProof(const std::optional<std::string>& owner, bool speakerExists, bool accessory,
                                     bool modelMatches, bool trustedPhoneOnUSB) {
    return !owner && speakerExists && (accessory || modelMatches || trustedPhoneOnUSB);
}

bool CableBaseLinkPolicy::switchesAccessory(const Facts& facts) { return wanted(facts) && !facts.accessory; }

CableBaseLinkPolicy::AfterExit CableBaseLinkPolicy::afterExit(std::optional<double> ranFor, bool declined,
                                                              bool stoppedByMac) {
    if (stoppedByMac) return AfterExit::startAgain;
    if (!declined && ranFor && *ranFor >= settled) return AfterExit::startAgain;
    return AfterExit::listenUntilEvent;
}

CableBaseLinkPolicy::Admission CableBaseLinkPolicy::admit(Route route, std::optional<Route> holder) {
    if (!holder) return Admission::take;
    if (route == Route::wifi) return *holder == Route::wifi ? Admission::take : Admission::takeReplacing;
    return *holder == Route::cable ? Admission::takeReplacing : Admission::refuse;
}

bool CableBaseLinkPolicy::modeLaneIsFull(bool phoneSpeaksBase, bool wifiLinked) { return phoneSpeaksBase && !wifiLinked; }

bool CableBaseLinkPolicy::connected(std::string_view line) { return line == "QVUSB connected mode=6"; }

bool CableBaseLinkPolicy::declined(std::string_view line) {
    return line == "QVUSB error base-declined" || line == "QVUSB error android-not-answering";
}

bool CableBaseLinkPolicy::ready(std::string_view line) { return line == "QVUSB base-ready"; }

std::vector<std::string> CableBaseLinkPolicy::arguments(const std::string& deviceID,
                                                        const std::vector<std::string>& route) {
    std::vector<std::string> result = {"stream", "--mode", "6", "--port", "0", "--device-id", deviceID,
                                       "--pair-base-stdin"};
    result.insert(result.end(), route.begin(), route.end());
    return result;
}

}  // namespace tandril
