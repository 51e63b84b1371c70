#include "app/mic/PhoneMicArea.h"

#include "platform/crypto/Uuid.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

using Simple = PhoneMicLinkStatus::Simple;
using Refused = PhoneMicLinkStatus::Refused;
using Reason = PhoneMicWire::Reason;

class ReceiverLink final : public PhoneMicLink {
public:
    explicit ReceiverLink(PhoneMicReceiver::MakeFeed makeFeed) : receiver_(std::move(makeFeed)) {}
    ~ReceiverLink() override {
        receiver_.cancel();
    }
    void start(Callbacks callbacks) override { receiver_.start(std::move(callbacks)); }
    void startLane(std::shared_ptr<UsbCameraLane> lane, Callbacks callbacks, OnStatus onStatus) override {
        lane_ = std::move(lane);
        receiver_.startLane(*lane_, std::move(callbacks), std::move(onStatus));
    }
    void cancel() override { receiver_.cancel(); }

private:
    // Declared first so the receiver, which joins its worker, goes before the lane it reads.
    std::shared_ptr<UsbCameraLane> lane_;
    PhoneMicReceiver receiver_;
};

std::string endName(const PhoneMicLink::End& end) {
    if (const auto* refused = std::get_if<PhoneMicReceiver::Refused>(&end))
        return "refused(" + std::string(PhoneMicWire::wire(refused->reason)) + ")";
    switch (std::get<PhoneMicReceiver::Simple>(end)) {
        case PhoneMicReceiver::Simple::stopped: return "stopped";
        case PhoneMicReceiver::Simple::timeout: return "timeout";
        case PhoneMicReceiver::Simple::invalid: return "invalid";
        case PhoneMicReceiver::Simple::transport: return "transport";
        case PhoneMicReceiver::Simple::ring: return "ring";
    }
    return "stopped";
}

bool isPhase(const std::map<std::string, PhoneMicLinkStatus>& statuses, const std::string& device, Simple phase) {
    const auto found = statuses.find(device);
    return found != statuses.end() && found->second.phase == PhoneMicLinkStatus::Phase(phase);
}

}  // namespace

std::shared_ptr<PhoneMicLink> makePhoneMicReceiverLink(PhoneMicReceiver::MakeFeed makeFeed) {
    return std::make_shared<ReceiverLink>(std::move(makeFeed));
}

std::shared_ptr<PhoneMicArea> PhoneMicArea::create(Services services) {
    return std::shared_ptr<PhoneMicArea>(new PhoneMicArea(std::move(services)));
}

PhoneMicArea::PhoneMicArea(Services services) : services_(std::move(services)) {
    if (!services_.makeLink) {
        // Feed lines come on the link's worker; they are logged on the main queue.
        Queue* main = &services_.main;
        auto log = services_.log;
        services_.makeLink = [main, log] {
            return makePhoneMicReceiverLink([main, log] {
                return std::make_unique<MirrorMicFeed>(MirrorMicFeed::MakeWriter{}, std::function<double()>{},
                                                       [main, log](const std::string& line) {
                                                           if (log) main->async([log, line] { log(line); });
                                                       });
            });
        };
    }
    if (!services_.ask) services_.ask = PhoneMicCable::ask;
}

PhoneMicArea::~PhoneMicArea() {
    recheck_.cancel();
    for (auto& [usbID, lane] : lanes_) lane.lane->close();
    for (auto& [id, thread] : asks_)
        if (thread.joinable()) thread.join();
}

double PhoneMicArea::now() const { return services_.uptime ? services_.uptime() : services_.main.clock().now(); }

void PhoneMicArea::log(const std::string& line) const {
    if (services_.log) services_.log(line);
}

std::function<void(std::function<void(PhoneMicArea&)>)> PhoneMicArea::hop() {
    std::weak_ptr<PhoneMicArea> weak = weak_from_this();
    Queue* main = &services_.main;
    return [weak, main](std::function<void(PhoneMicArea&)> work) {
        main->async([weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
        });
    };
}

// ---- Queries ----

std::shared_ptr<UsbCameraLane> PhoneMicArea::cableLane(const std::string& device) const {
    const auto route = cableRoutes_.find(device);
    if (route == cableRoutes_.end()) return nullptr;
    const auto lane = lanes_.find(route->second);
    return lane == lanes_.end() ? nullptr : lane->second.lane;
}

bool PhoneMicArea::reachable(const std::optional<std::string>& device) const {
    requireMainQueue(services_.main);
    if (!device) return false;
    return (services_.wifiChannel && services_.wifiChannel(*device)) || cableLane(*device) != nullptr;
}

std::optional<PhoneMicWire::Peer> PhoneMicArea::peer(const std::optional<std::string>& device) const {
    requireMainQueue(services_.main);
    if (!device) return std::nullopt;
    const auto found = peers_->find(*device);
    return found == peers_->end() ? std::nullopt : std::optional(found->second);
}

bool PhoneMicArea::wifiLive(const std::optional<std::string>& device) const {
    requireMainQueue(services_.main);
    if (!device || !link_ || link_->device != *device) return false;
    return isPhase(*linkStatus_, *device, Simple::live) || isPhase(*linkStatus_, *device, Simple::silenced);
}

bool PhoneMicArea::installed() const {
    requireMainQueue(services_.main);
    return services_.installed && services_.installed();
}

std::optional<double> PhoneMicArea::hold(const std::string& device) const {
    const auto found = hold_.find(device);
    return found == hold_.end() ? std::nullopt : std::optional(found->second);
}

std::optional<PhoneMicWire::Reason> PhoneMicArea::blocked(const std::string& device) const {
    const auto found = blocked_.find(device);
    return found == blocked_.end() ? std::nullopt : std::optional(found->second);
}

// ---- Choosing the phone ----

bool PhoneMicArea::usable(const std::string& device, double at) const {
    const auto report = peers_->find(device);
    if (report == peers_->end() || !reachable(device)) return false;
    if (!report->second.switchOn || report->second.permission != PhoneMicWire::Permission::granted) return false;
    if (blocked_.count(device)) return false;
    const auto held = hold_.find(device);
    return held == hold_.end() || held->second <= at;
}

std::optional<std::string> PhoneMicArea::wanted(double at) const {
    if (preferred_ && usable(*preferred_, at)) return preferred_;
    for (const auto& [device, report] : *peers_)  // a std::map: ascending device ids
        if (usable(device, at)) return device;
    return std::nullopt;
}

void PhoneMicArea::setStatus(const std::string& device, PhoneMicLinkStatus::Phase phase) {
    linkStatus_.modify([&](auto& statuses) { statuses[device] = PhoneMicLinkStatus(std::move(phase)); });
}

// ---- Demand ----

void PhoneMicArea::demandChanged() {
    requireMainQueue(services_.main);
    if (const bool seen = installed(); seen != *installedSeen_) installedSeen_.set(seen);
    recheck_.cancel();
    if (services_.host.terminating()) return;
    if (retiring_) return;  // its end evaluates again
    const double at = now();
    const bool listening = services_.listening && services_.listening();
    const std::optional<std::string> running = link_ ? std::optional(link_->device) : std::nullopt;
    PhoneMicDemand::Decision decision = demand_.decide(listening, wanted(at), running, at);
    if (std::holds_alternative<PhoneMicDemand::Keep>(decision) && !link_ && listening) {
        std::optional<double> earliest;
        for (const auto& [device, until] : hold_)
            if (until > at && (!earliest || until < *earliest)) earliest = until;
        if (earliest) decision = PhoneMicDemand::Recheck{*earliest - at + 0.1};
    }
    if (const auto* start = std::get_if<PhoneMicDemand::Start>(&decision)) {
        if (link_) stopLink();
        else startLink(start->device);
    } else if (const auto* recheck = std::get_if<PhoneMicDemand::Recheck>(&decision)) {
        std::weak_ptr<PhoneMicArea> weak = weak_from_this();
        recheck_ = services_.main.after(recheck->after, [weak] {
            if (auto self = weak.lock()) self->demandChanged();
        });
    } else if (std::holds_alternative<PhoneMicDemand::Stop>(decision)) {
        stopLink();
    }
}

// ---- Links ----

PhoneMicArea::Starting PhoneMicArea::beginLink(const std::string& device, const std::string& line) {
    Starting start{Uuid::random().upper(), services_.makeLink(), {}};
    link_ = Link{device, start.requestID, start.receiver};
    linkChanges_.emit();
    setStatus(device, Simple::starting);
    log(line);
    const auto post = hop();
    start.callbacks.onFirstFrame = [post, device, requestID = start.requestID] {
        post([device, requestID](PhoneMicArea& self) {
            if (self.link_ && self.link_->requestID == requestID && isPhase(*self.linkStatus_, device, Simple::starting))
                self.setStatus(device, Simple::live);
        });
    };
    return start;
}

void PhoneMicArea::startLink(const std::string& device) {
    const ChannelPtr channel = services_.wifiChannel ? services_.wifiChannel(device) : nullptr;
    if (!channel) {
        if (auto lane = cableLane(device)) startCableLink(device, lane);
        return;
    }
    Starting start = beginLink(device, "wifi microphone start");
    const std::string requestID = start.requestID;
    auto receiver = start.receiver;
    PhoneMicLink::Callbacks callbacks = std::move(start.callbacks);

    const auto post = hop();
    std::weak_ptr<void> weakChannel = channel;
    std::weak_ptr<PhoneMicLink> weakReceiver = receiver;
    std::weak_ptr<PhoneMicArea> weak = weak_from_this();
    Queue* main = &services_.main;
    callbacks.publish = [weak, main, weakChannel, weakReceiver, device, requestID](std::uint16_t port, ByteView secret) {
        Bytes held(secret.begin(), secret.end());
        main->async([weak, weakChannel, weakReceiver, device, requestID, port, held = std::move(held)] {
            auto self = weak.lock();
            auto chosen = weakChannel.lock();
            const bool current = self && chosen && self->link_ && self->link_->requestID == requestID &&
                                 self->services_.channel && self->services_.channel(device) == chosen;
            if (current) {
                self->services_.send(chosen, PhoneMicWire::startMessage(requestID, port, held));
            } else if (auto receiver = weakReceiver.lock()) {
                receiver->cancel();  // the phone is not told
            }
        });
    };
    callbacks.onEnd = [post, weakReceiver, device, requestID](PhoneMicLink::End end) {
        post([weakReceiver, device, requestID, end](PhoneMicArea& self) {
            self.receiverEnded(device, requestID, weakReceiver.lock(), end);
        });
    };
    receiver->start(std::move(callbacks));
}

void PhoneMicArea::startCableLink(const std::string& device, const std::shared_ptr<UsbCameraLane>& lane) {
    Starting start = beginLink(device, "cable microphone start");
    const std::string requestID = start.requestID;
    auto receiver = start.receiver;
    PhoneMicLink::Callbacks callbacks = std::move(start.callbacks);

    const auto post = hop();
    std::weak_ptr<PhoneMicLink> weakReceiver = receiver;
    callbacks.onEnd = [post, weakReceiver, device, requestID](PhoneMicLink::End end) {
        post([weakReceiver, device, requestID, end](PhoneMicArea& self) {
            const auto* refused = std::get_if<PhoneMicReceiver::Refused>(&end);
            if (refused && self.link_ && self.link_->requestID == requestID) self.setStatus(device, Refused{refused->reason});
            self.receiverEnded(device, requestID, weakReceiver.lock(), end);
            if (refused) {
                const bool shortHold = refused->reason == Reason::busy || refused->reason == Reason::failed;
                self.hold_[device] = self.now() + (shortHold ? 10 : 30);
                self.demandChanged();
            }
        });
    };
    auto onStatus = [post, device, requestID](const PhoneMicCable::Status& status) {
        post([device, requestID, status](PhoneMicArea& self) {
            if (self.link_ && self.link_->requestID == requestID)
                self.peers_.modify([&](auto& peers) { peers[device] = status.peer; });
        });
    };
    receiver->startLane(lane, std::move(callbacks), std::move(onStatus));
}

void PhoneMicArea::stopLink(bool notify) {
    if (!link_) return;
    Link stopped = std::move(*link_);
    link_.reset();
    linkChanges_.emit();
    if (notify && services_.channel) {
        if (auto channel = services_.channel(stopped.device)) services_.send(channel, PhoneMicWire::stopMessage(stopped.requestID));
    }
    retiring_ = stopped.receiver;
    stopped.receiver->cancel();
    const auto& statuses = *linkStatus_;
    if (isPhase(statuses, stopped.device, Simple::live) || isPhase(statuses, stopped.device, Simple::starting) ||
        isPhase(statuses, stopped.device, Simple::silenced))
        setStatus(stopped.device, Simple::idle);
    log("wifi microphone stop");
}

void PhoneMicArea::receiverEnded(const std::string& device, const std::string& requestID,
                                 const std::shared_ptr<PhoneMicLink>& receiver, const PhoneMicLink::End& end) {
    // A receiver that is gone cannot be the retiring one: only its holder lets it go.
    if (receiver && retiring_ == receiver) retiring_.reset();
    if (link_ && link_->requestID == requestID) {
        link_.reset();
        linkChanges_.emit();
        log("wifi microphone ended " + endName(end));
        if (end == PhoneMicLink::End(PhoneMicReceiver::Simple::stopped)) {
            // Only a receiver cancelled before the phone was asked ends the current link this
            // way: nothing runs, so the phone no longer shows as starting.
            if (isPhase(*linkStatus_, device, Simple::starting)) setStatus(device, Simple::idle);
        } else {
            const auto found = linkStatus_->find(device);
            const bool refused =
                found != linkStatus_->end() && std::holds_alternative<Refused>(found->second.phase);
            if (!refused) setStatus(device, Simple::failed);
            hold_[device] = now() + 5;
            if (services_.channel) {
                if (auto channel = services_.channel(device)) services_.send(channel, PhoneMicWire::stopMessage(requestID));
            }
        }
    }
    demandChanged();
}

void PhoneMicArea::cancelAll() {
    requireMainQueue(services_.main);
    recheck_.cancel();
    if (link_) link_->receiver->cancel();
    if (retiring_) retiring_->cancel();
}

// ---- Messages from the phone ----

void PhoneMicArea::takeReport(const std::string& device, const PhoneMicWire::Peer& report) {
    const auto known = peers_->find(device);
    if (known == peers_->end() || known->second != report) {
        blocked_.erase(device);
        hold_.erase(device);
        if (!link_ || link_->device != device) setStatus(device, Simple::idle);
    }
    peers_.modify([&](auto& peers) { peers[device] = report; });
    if (report.switchOn && !preferred_) preferred_ = device;
    demandChanged();
}

void PhoneMicArea::receive(const ChannelPtr& channel, const std::string& device, const std::string& type,
                           const nlohmann::json& value) {
    requireMainQueue(services_.main);
    if (type == PhoneMicWire::capabilities) {
        const auto report = PhoneMicWire::parsePeer(value);
        if (!report) return;
        if (!peers_->count(device) && channel && services_.send) services_.send(channel, PhoneMicWire::macCapabilities());
        takeReport(device, *report);
        return;
    }
    if (type != PhoneMicWire::state) return;
    const auto state = PhoneMicWire::parseState(value);
    if (!state || !link_ || link_->device != device || link_->requestID != state->requestID) return;
    if (state->state == "live") {
        setStatus(device, Simple::live);
    } else if (state->state == "silenced") {
        setStatus(device, Simple::silenced);
    } else if (state->state == "refused") {
        const Reason reason = state->reason.value_or(Reason::failed);
        log("wifi microphone refused " + std::string(PhoneMicWire::wire(reason)));
        stopLink(false);
        setStatus(device, Refused{reason});
        if (reason == Reason::busy || reason == Reason::failed) hold_[device] = now() + 10;
        else blocked_[device] = reason;
    } else if (state->state == "stopped") {
        stopLink(false);
        setStatus(device, Simple::idle);
    }
    demandChanged();
}

// ---- The user's switch and the loss of a phone ----

void PhoneMicArea::setPhoneMicrophone(const std::string& device, bool on) {
    requireMainQueue(services_.main);
    const auto known = peers_->find(device);
    if (known == peers_->end()) return;
    PhoneMicWire::Peer report = known->second;
    const ChannelPtr channel = services_.channel ? services_.channel(device) : nullptr;
    if (channel) {
        services_.send(channel, PhoneMicWire::switchMessage(on));
    } else {
        const auto route = cableRoutes_.find(device);
        if (route == cableRoutes_.end()) return;
        const auto lane = lanes_.find(route->second);
        if (lane == lanes_.end()) return;
        askLane(route->second, lane->second.lane, PhoneMicCable::switchRequest(on));
    }
    blocked_.erase(device);
    hold_.erase(device);
    if (on) {
        preferred_ = device;
        if (report.permission == PhoneMicWire::Permission::granted) {
            setStatus(device, Simple::idle);
            report.switchOn = true;
        } else {
            // The phone asks for its permission and then reports again.
            setStatus(device, Refused{Reason::needsPermission});
        }
    } else {
        setStatus(device, Simple::idle);
        if (link_ && link_->device == device) stopLink();
        report.switchOn = false;
    }
    peers_.modify([&](auto& peers) { peers[device] = report; });
    log(std::string("wifi microphone switch ") + (on ? "on" : "off"));
    demandChanged();
}

void PhoneMicArea::linkLost(const std::string& device) {
    requireMainQueue(services_.main);
    if (peers_->count(device)) peers_.modify([&](auto& peers) { peers.erase(device); });
    blocked_.erase(device);
    hold_.erase(device);
    if (linkStatus_->count(device)) linkStatus_.modify([&](auto& statuses) { statuses.erase(device); });
    if (link_ && link_->device == device) stopLink(false);
    demandChanged();
}

// ---- Cable lanes ----

bool PhoneMicArea::openLane(const std::string& usbID, USBMuxControlRoute& route) {
    requireMainQueue(services_.main);
    if (auto old = lanes_.extract(usbID)) old.mapped().lane->close();
    std::shared_ptr<UsbCameraLane> lane;
    try {
        lane = std::make_shared<UsbCameraLane>();
    } catch (const CameraSocketError&) {
        return false;
    }
    if (!lane->routeMic(route)) {
        lane->close();
        return false;
    }
    lanes_[usbID] = Lane{lane, false};
    const auto post = hop();
    std::weak_ptr<UsbCameraLane> weakLane = lane;
    lane->setOnReady([post, weakLane, usbID] {
        post([weakLane, usbID](PhoneMicArea& self) {
            if (auto held = weakLane.lock()) self.laneReady(usbID, held);
        });
    });
    return true;
}

void PhoneMicArea::laneReady(const std::string& usbID, const std::shared_ptr<UsbCameraLane>& lane) {
    const auto entry = lanes_.find(usbID);
    if (entry == lanes_.end() || entry->second.lane != lane) return;
    if (auto device = services_.cables.owner(usbID)) cableRoutes_[*device] = usbID;
    if (entry->second.queried) {
        demandChanged();
        return;
    }
    entry->second.queried = true;
    askLane(usbID, lane, PhoneMicCable::query());
}

void PhoneMicArea::askLane(const std::string& usbID, const std::shared_ptr<UsbCameraLane>& lane, Bytes record) {
    const std::uint64_t ask = nextAsk_++;
    const auto post = hop();
    std::weak_ptr<UsbCameraLane> weakLane = lane;
    std::thread thread = services_.ask(lane, std::move(record),
                                       [post, weakLane, usbID, ask](std::optional<PhoneMicCable::Status> status) {
        post([weakLane, usbID, ask, status](PhoneMicArea& self) {
            if (auto done = self.asks_.extract(ask); done && done.mapped().joinable()) done.mapped().join();
            const auto entry = self.lanes_.find(usbID);
            const auto held = weakLane.lock();
            if (!status || !held || entry == self.lanes_.end() || entry->second.lane != held) return;
            const auto device = self.services_.cables.owner(usbID);
            if (!device) return;  // a cable of no known phone delivers nothing
            self.cableRoutes_[*device] = usbID;
            self.cablePeer(*device, *status);
        });
    });
    if (thread.joinable()) asks_.emplace(ask, std::move(thread));
}

void PhoneMicArea::cablePeer(const std::string& device, const PhoneMicCable::Status& status) { takeReport(device, status.peer); }

void PhoneMicArea::laneEnded(const std::string& usbID) {
    requireMainQueue(services_.main);
    auto lane = lanes_.extract(usbID);
    if (!lane) return;
    lane.mapped().lane->close();
    const auto routes = cableRoutes_;
    for (const auto& [device, u] : routes) {
        if (u != usbID) continue;
        cableRoutes_.erase(device);
        if (!services_.channel || !services_.channel(device)) linkLost(device);
    }
}

}  // namespace tandril
