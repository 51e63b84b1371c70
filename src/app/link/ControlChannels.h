#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/link/ChannelDirectory.h"
#include "app/link/LinkGoodbyes.h"
#include "app/sessions/CableLossPolicy.h"
#include "control-link/LinkClosing.h"
#include "platform/crypto/Uuid.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"
#include "reachability/MacLinkDiagnosis.h"

namespace tandril {

// The devices' control channels: the current one of each device (over Wi-Fi or a cable's base
// link) and what each announced, which channel a new one may replace, whether a channel is still
// current, the link probes, the goodbyes, and the sentence that says why a device is offline.
// It is the channel directory the other areas are given. Main queue only.
class ControlChannels final : public ChannelDirectory,
                              public LinkGoodbyes,
                              public std::enable_shared_from_this<ControlChannels> {
public:
    // What is kept per channel.
    struct State {
        std::map<std::string, ChannelPtr> current;          // by device fingerprint
        std::map<std::string, Uuid> epochs;                 // channel id -> epoch
        std::map<std::string, std::string> cableLinks;      // channel id -> cable device id
        std::set<std::string> identityLinkCapable;          // channel ids
        std::set<std::string> resumeCapable;                // channel ids
        std::map<std::string, std::int64_t> outcomeClocks;  // channel id -> Mac minus phone clock (ms)
        // Message types already noted as having no owner yet, per channel id: one log line each,
        // so a phone repeating them cannot fill the diagnostic log.
        std::map<std::string, std::set<std::string>> unroutedNoted;
    };
    // Per-device link state behind the link cause sentences and the goodbyes.
    struct LinkState {
        std::map<std::string, double> since;  // seconds since 1970
        std::set<std::string> capableChannels;
        std::map<std::string, LinkClosing> phoneGoodbyes;
        std::set<std::string> probeFailed;
        std::map<std::string, Deadline> offlineRecheck;
        Published<std::map<std::string, MacLinkCause>> causes;
        LinkProof proof;
        std::map<std::string, std::vector<std::function<void(bool)>>> probes;  // route -> waiting callers
    };

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        std::function<double()> wallNow = {};       // seconds since 1970
        std::function<Seconds()> linkClock = {};    // the control links' clock, for link proofs
        std::function<bool(const Uuid& epoch)> epochCurrent = {};
        // What the offline sentence needs: the device's shown name (none without a row), whether
        // its pairing is paused, where the sentence goes, and whether re-checks are held (the Mac
        // sleeps or quits).
        std::function<std::optional<std::string>(const std::string& fingerprint)> deviceName = {};
        std::function<bool(const std::string& fingerprint)> paused = {};
        std::function<void(const std::string& fingerprint, const std::string& message)> showMessage = {};
        std::function<bool()> rechecksHeld = {};
    };

    static constexpr std::size_t maximumUnroutedNotes = 64;

    static std::shared_ptr<ControlChannels> create(Services services);
    explicit ControlChannels(Services services);
    ControlChannels(const ControlChannels&) = delete;
    ControlChannels& operator=(const ControlChannels&) = delete;

    // The state as the model's other code still reads it.
    State& state() { return state_; }
    LinkState& link() { return link_; }

    // The channel directory.
    ChannelPtr current(const std::string& fingerprint) const override;
    ChannelPtr wifi(const std::string& fingerprint) const override;
    std::optional<std::string> cableOf(const std::string& channelID) const override;
    std::set<std::string> connected() const override;
    std::optional<Uuid> epochOf(const std::string& channelID) const override;
    std::set<std::string> identityLinkCapable() const override;
    void announceIdentityLinks(const std::string& channelID) override;
    bool send(const std::string& fingerprint, const nlohmann::json& message) override;

    // Whether `channel` is its device's current channel under a current epoch.
    bool isCurrent(const ChannelPtr& channel, const Uuid& epoch) const;
    // The still-current test and the sender handed to the features for one admitted channel.
    std::function<bool()> stillCurrent(const ChannelPtr& channel, const Uuid& epoch);
    std::function<void(const nlohmann::json&)> sender(const ChannelPtr& channel, const Uuid& epoch);

    // The device's link came up: its offline state goes.
    void linkUp(const std::string& fingerprint);
    // A new channel against the one its device holds, by the cable base link's rule (a base link
    // does not replace Wi-Fi; the one it may replace is closed). False when the new channel is
    // refused (and closed).
    bool admit(const ChannelPtr& channel);
    // Whether `channel` is its device's current channel.
    bool isHeld(const ChannelPtr& channel) const;
    // Whether the device's current channel is a cable's base link.
    bool cableLinked(const std::string& fingerprint) const override;
    // `channel` becomes its device's current one, admitted under `epoch`.
    void take(const ChannelPtr& channel, const Uuid& epoch);
    // The link of the device went down; how long it was up, in whole seconds, when known.
    std::optional<long long> linkDown(const std::string& fingerprint);
    // Drops the device's current channel and what it announced; the channel, for the caller to
    // close once the features have let go of it.
    ChannelPtr release(const std::string& fingerprint);

    // Shows why the device is offline and, while the cause is a wait, looks again once it ends.
    void showLinkCause(const std::string& fingerprint, double offlineSince);
    // Whether the route's control link still answers: one probe per route serves every caller
    // that asks while it runs, and a fresh proof on the same channel spares the next probe. The
    // answer always comes on a later turn of the main queue.
    void probe(const std::string& route, std::function<void(bool)> completion);
    // Goodbye to every capable, writing channel (or only those of `to`).
    void sayGoodbye(LinkClosing reason, const std::optional<std::vector<std::string>>& to = std::nullopt);
    void goodbyeAll(LinkClosing reason) override { sayGoodbye(reason); }
    void goodbye(LinkClosing reason, const std::string& fingerprint) override {
        sayGoodbye(reason, std::vector<std::string>{fingerprint});
    }
    void phoneGoodbye(const std::string& fingerprint, LinkClosing reason);
    void goodbyeCapable(const std::string& channelID);
    // Whether a message type without an owner is to be noted for this channel (once per type,
    // a bounded number per channel).
    bool noteUnrouted(const std::string& channelID, const std::string& type);

private:
    void probeAnswered(const std::string& route, const ChannelPtr& channel, bool alive);

    Services services_;
    State state_;
    LinkState link_;
};

}  // namespace tandril
