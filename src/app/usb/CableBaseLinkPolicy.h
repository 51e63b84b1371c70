#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tandril {

// When the cable base link runs, which route may hold a device's link, and what a decline means.
struct CableBaseLinkPolicy {
    struct Facts {
        bool present = true;
        bool accessory = true;
        std::optional<std::string> owner = std::string("owner");
        bool unprovenCandidate = false;
        bool ownerPaused = false;
        bool ownerSpeaksBase = true;
        bool macAwake = true;
        bool wifiLinked = false;
        bool cableBusy = false;
        bool declined = false;
        bool pairingOffer = false;
        bool ownerLinkOff = false;
        bool operator==(const Facts&) const = default;
    };

    enum class AfterExit { startAgain, listenUntilEvent };
    enum class Route { wifi, cable };
    enum class Admission { take, takeReplacing, refuse };

    class Decline {
    public:
        enum Case { notReady, linkOff, blocked, wifi, pairingDeclined, usbMode };
        constexpr Decline(Case value) : value_(value) {}
        static std::optional<Decline> fromRaw(std::string_view rawValue);
        static std::optional<Decline> parse(std::string_view line);
        std::string rawValue() const;
        std::optional<std::string> sentence(const std::string& phone) const;
        std::optional<std::string> step(const std::string& phone) const;
        bool working() const { return value_ == notReady; }
        Case value() const { return value_; }
        bool operator==(const Decline&) const = default;

    private:
        Case value_;
    };

    static constexpr double settled = 20.0;

    static bool wanted(const Facts& facts);
    static bool offersPairing(const Facts& facts);
    static bool pairingOfferOpen(bool invitationOpen, bool offeredToThisCable, bool helperRunsPairing);
    static bool triesProof(const std::optional<std::string>& owner, bool speakerExists, bool accessory,
                           bool modelMatches, bool trustedPhoneOnUSB);
    static bool switchesAccessory(const Facts& facts);
    static AfterExit afterExit(std::optional<double> ranFor, bool declined, bool stoppedByMac);
    static Admission admit(Route route, std::optional<Route> holder);
    static bool modeLaneIsFull(bool phoneSpeaksBase, bool wifiLinked);
    static bool connected(std::string_view line);
    static bool declined(std::string_view line);
    static bool ready(std::string_view line);
    static std::vector<std::string> arguments(const std::string& deviceID, const std::vector<std::string>& route);
};

}  // namespace tandril
