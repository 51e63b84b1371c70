#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/facts/CableFacts.h"
#include "app/camera/lane/UsbCameraLane.h"
#include "app/mic/PhoneMicLinkStatus.h"
#include "app/mic/PhoneMicReceiver.h"
#include "app/mic/PhoneMicWire.h"
#include "app/facts/HostState.h"
#include "platform/common/Bytes.h"
#include "platform/dispatch/Queue.h"
#include "platform/observable/Published.h"

namespace tandril {

// One running microphone link as the area drives it: the Wi-Fi form on the media sockets or the
// cable form on the microphone lane. Callbacks may come on any thread; the area moves them to
// the main queue. `PhoneMicReceiver` is the real one.
class PhoneMicLink {
public:
    using End = PhoneMicReceiver::End;
    using Callbacks = PhoneMicReceiver::Callbacks;
    using OnStatus = std::function<void(const PhoneMicCable::Status&)>;
    virtual ~PhoneMicLink() = default;
    virtual void start(Callbacks callbacks) = 0;
    // The link keeps the lane while it runs.
    virtual void startLane(std::shared_ptr<UsbCameraLane> lane, Callbacks callbacks, OnStatus onStatus) = 0;
    // Any thread, any number of times.
    virtual void cancel() = 0;
};

// The phone microphone side of the app: every phone's microphone report and link phase, the one
// phone whose microphone feeds the virtual microphone, the demand from recording apps with its
// 3-second hold, refusals, holds and blocks, the "mic-" messages, and the cable's microphone
// lanes with their one-shot queries. Main queue only.
class PhoneMicArea : public std::enable_shared_from_this<PhoneMicArea> {
public:
    // A control channel as the area sees it: an identity it hands back to `send`, never opens.
    using ChannelPtr = std::shared_ptr<void>;
    // One request record on a lane; the completion may come on any thread. The area joins the
    // thread it returns (an empty one for an exchange that runs elsewhere).
    using Ask = std::function<std::thread(std::shared_ptr<UsbCameraLane> lane, Bytes record,
                                          std::function<void(std::optional<PhoneMicCable::Status>)> completion)>;

    // What the area asks of the rest of the app.
    struct Services {
        Queue& main;
        // The phone behind a cable (its proven owner), and whether the app is quitting: demand no
        // longer acts then.
        CableFacts& cables;
        HostState& host;
        // One "mic" line of the diagnostic log.
        std::function<void(const std::string&)> log = {};
        // The device's control channel on any route, and its Wi-Fi one (not the cable base link's).
        std::function<ChannelPtr(const std::string& device)> channel = {};
        std::function<ChannelPtr(const std::string& device)> wifiChannel = {};
        std::function<void(const ChannelPtr&, const nlohmann::json&)> send = {};
        // Whether anything records from the virtual microphone, and whether it is installed.
        std::function<bool()> listening = {};
        std::function<bool()> installed = {};
        // A fresh link; by default a `PhoneMicReceiver` feeding the default ring.
        std::function<std::shared_ptr<PhoneMicLink>()> makeLink = {};
        // One request record on a lane and its answer; by default `PhoneMicCable::ask`.
        Ask ask = {};
        // Seconds of uptime; by default the main queue's clock.
        std::function<double()> uptime = {};
    };

    struct Link {
        std::string device;
        std::string requestID;
        std::shared_ptr<PhoneMicLink> receiver;
    };

    static std::shared_ptr<PhoneMicArea> create(Services services);
    ~PhoneMicArea();
    PhoneMicArea(const PhoneMicArea&) = delete;
    PhoneMicArea& operator=(const PhoneMicArea&) = delete;

    // ---- What the device menu and the status panel read ----
    Published<std::map<std::string, PhoneMicLinkStatus>>& linkStatus() { return linkStatus_; }
    Published<std::map<std::string, PhoneMicWire::Peer>>& peers() { return peers_; }
    // `installed()` as last seen at a demand evaluation, which each graph change runs: the menu
    // follows the node's loss and return through it.
    Published<bool>& installedSeen() { return installedSeen_; }
    const std::optional<Link>& link() const { return link_; }
    // Heard when a link starts or ends.
    Signal<>& linkChanges() { return linkChanges_; }
    bool reachable(const std::optional<std::string>& device) const;
    std::optional<PhoneMicWire::Peer> peer(const std::optional<std::string>& device) const;
    bool wifiLive(const std::optional<std::string>& device) const;
    bool installed() const;
    std::optional<double> hold(const std::string& device) const;
    std::optional<PhoneMicWire::Reason> blocked(const std::string& device) const;
    std::optional<std::string> preferred() const { return preferred_; }
    // The open microphone lane that reaches the phone, if any.
    std::shared_ptr<UsbCameraLane> cableLane(const std::string& device) const;

    // ---- Operations ----
    // Every control message whose type begins with "mic-", with the channel it came on.
    void receive(const ChannelPtr& channel, const std::string& device, const std::string& type,
                 const nlohmann::json& value);
    // The device menu's switch, for any route.
    void setPhoneMicrophone(const std::string& device, bool on);
    // The phone's control connection is gone.
    void linkLost(const std::string& device);
    // Re-evaluates the demand.
    void demandChanged();
    // At quit: the running receiver is cancelled.
    void cancelAll();

    // ---- The cable's microphone lanes ----
    // Replaces the cable's lane with a fresh one added to the route; false when it cannot be made.
    bool openLane(const std::string& usbID, USBMuxControlRoute& route);
    // The cable session of that device is finishing.
    void laneEnded(const std::string& usbID);

private:
    explicit PhoneMicArea(Services services);

    struct Lane {
        std::shared_ptr<UsbCameraLane> lane;
        bool queried = false;
    };

    double now() const;
    void log(const std::string& line) const;
    bool usable(const std::string& device, double now) const;
    std::optional<std::string> wanted(double now) const;
    void setStatus(const std::string& device, PhoneMicLinkStatus::Phase phase);
    void takeReport(const std::string& device, const PhoneMicWire::Peer& peer);
    struct Starting {
        std::string requestID;
        std::shared_ptr<PhoneMicLink> receiver;
        PhoneMicLink::Callbacks callbacks;
    };
    // A new receiver becomes the current link to `device`, starting, with `line` logged. Its
    // callbacks come with the rule both routes share: the first frame makes the link live while it
    // is still the current one and still starting.
    Starting beginLink(const std::string& device, const std::string& line);
    void startLink(const std::string& device);
    void startCableLink(const std::string& device, const std::shared_ptr<UsbCameraLane>& lane);
    void stopLink(bool notify = true);
    void receiverEnded(const std::string& device, const std::string& requestID,
                       const std::shared_ptr<PhoneMicLink>& receiver, const PhoneMicLink::End& end);
    void laneReady(const std::string& usbID, const std::shared_ptr<UsbCameraLane>& lane);
    void askLane(const std::string& usbID, const std::shared_ptr<UsbCameraLane>& lane, Bytes record);
    void cablePeer(const std::string& device, const PhoneMicCable::Status& status);
    // Runs `work` on the main queue while the area exists.
    std::function<void(std::function<void(PhoneMicArea&)>)> hop();

    Services services_;
    Published<std::map<std::string, PhoneMicLinkStatus>> linkStatus_;
    Published<std::map<std::string, PhoneMicWire::Peer>> peers_;
    Published<bool> installedSeen_{false};
    std::optional<Link> link_;
    Signal<> linkChanges_;
    std::shared_ptr<PhoneMicLink> retiring_;
    PhoneMicDemand demand_;
    std::map<std::string, PhoneMicWire::Reason> blocked_;
    std::map<std::string, double> hold_;
    std::optional<std::string> preferred_;
    Deadline recheck_;
    std::map<std::string, Lane> lanes_;
    std::map<std::string, std::string> cableRoutes_;
    std::map<std::uint64_t, std::thread> asks_;
    std::uint64_t nextAsk_ = 0;
};

// The real link: a `PhoneMicReceiver` with the default deadlines.
std::shared_ptr<PhoneMicLink> makePhoneMicReceiverLink(PhoneMicReceiver::MakeFeed makeFeed);

}  // namespace tandril
