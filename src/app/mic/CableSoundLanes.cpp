#include "app/mic/CableSoundLanes.h"

#include "app/sessions/DeviceSession.h"
#include "app/sessions/DeviceSessionCable.h"
#include "platform/dispatch/MainQueueCheck.h"

namespace tandril {

namespace {

std::string shortID(const std::string& device) { return device.substr(0, 8); }

// Where the relay takes the lane's connection.
class LaneSource final : public CableSoundLaneSource {
public:
    explicit LaneSource(std::shared_ptr<UsbCameraLane> lane) : lane_(std::move(lane)) {}
    int take(double until) override {
        auto socket = lane_->take(until);
        return socket ? socket->release() : -1;
    }

private:
    std::shared_ptr<UsbCameraLane> lane_;
};

// The session's sound lane: the relay started toward the helper's port, its end passed on.
class TransportLane final : public SessionSoundLane, public std::enable_shared_from_this<TransportLane> {
public:
    static std::shared_ptr<TransportLane> create(std::shared_ptr<CableSoundTransport> transport) {
        auto lane = std::shared_ptr<TransportLane>(new TransportLane(std::move(transport)));
        std::weak_ptr<TransportLane> weak = lane;
        lane->transport_->onEnded = [weak](CompanionEnd::Reason reason, std::optional<std::string> text) {
            if (auto self = weak.lock(); self && self->onEnded) self->onEnded(reason, std::move(text));
        };
        return lane;
    }
    void start(int port, const std::array<std::uint8_t, 32>& secret) override {
        transport_->start(port, ByteView(secret.data(), secret.size()));
    }
    void stop() override { transport_->stop(); }

private:
    explicit TransportLane(std::shared_ptr<CableSoundTransport> transport) : transport_(std::move(transport)) {}
    std::shared_ptr<CableSoundTransport> transport_;
};

}  // namespace

std::shared_ptr<CableSoundLanes> CableSoundLanes::create(Services services) {
    return std::shared_ptr<CableSoundLanes>(new CableSoundLanes(std::move(services)));
}

CableSoundLanes::CableSoundLanes(Services services) : services_(std::move(services)) {}

CableSoundLanes::~CableSoundLanes() {
    for (auto& [device, lane] : lanes_) lane->close();
}

void CableSoundLanes::log(const std::string& line) const {
    if (services_.log) services_.log(line);
}

std::shared_ptr<UsbCameraLane> CableSoundLanes::lane(const std::string& device) const {
    const auto found = lanes_.find(device);
    return found == lanes_.end() ? nullptr : found->second;
}

std::shared_ptr<ModeSession> CableSoundLanes::session(const std::string& device) const {
    const auto found = sessions_.find(device);
    return found == sessions_.end() ? nullptr : found->second;
}

bool CableSoundLanes::open(const std::string& device, USBMuxControlRoute& route) {
    requireMainQueue(services_.main);
    if (auto old = lanes_.extract(device)) old.mapped()->close();
    std::shared_ptr<UsbCameraLane> lane;
    try {
        lane = std::make_shared<UsbCameraLane>();
    } catch (const CameraSocketError&) {
        return false;
    }
    if (!lane->routeSound(route)) {
        lane->close();
        return false;
    }
    lanes_[device] = lane;
    std::weak_ptr<CableSoundLanes> weak = weak_from_this();
    std::weak_ptr<UsbCameraLane> weakLane = lane;
    Queue* main = &services_.main;
    lane->setOnReady([weak, weakLane, device, main] {
        main->async([weak, weakLane, device] {
            auto self = weak.lock();
            auto held = weakLane.lock();
            if (self && held) self->laneReady(device, held, 0);
        });
    });
    return true;
}

void CableSoundLanes::laneReady(const std::string& device, const std::shared_ptr<UsbCameraLane>& lane, int waits) {
    requireMainQueue(services_.main);
    if (this->lane(device) != lane) return;  // a newer lane replaced it
    const auto host = services_.host ? services_.host(device) : std::nullopt;
    if (!host || host->mode != BridgeMode::flow || host->ending) return;
    if (sessions_.count(device)) return;
    if (const auto asked = asked_.find(device); asked != asked_.end() && asked->second == host->id) return;
    if (host->authenticated) {
        waits_.erase(device);
        start(device, lane, host->id);
        return;
    }
    if (waits >= maximumWaits) return;  // until the lane reports ready again
    std::weak_ptr<CableSoundLanes> weak = weak_from_this();
    std::weak_ptr<UsbCameraLane> weakLane = lane;
    waits_[device] = services_.main.after(waitStep, [weak, weakLane, device, waits] {
        auto self = weak.lock();
        auto held = weakLane.lock();
        if (self && held) self->laneReady(device, held, waits + 1);
    });
}

void CableSoundLanes::start(const std::string& device, const std::shared_ptr<UsbCameraLane>& lane, const std::string& flow) {
    asked_[device] = flow;
    if (services_.notice) services_.notice(device, std::nullopt);
    auto transport = CableSoundTransport::create(std::make_shared<LaneSource>(lane), &services_.main);
    auto session = services_.makeSession(TransportLane::create(transport), services_.label ? services_.label(device) : "");
    std::weak_ptr<CableSoundLanes> weak = weak_from_this();
    std::weak_ptr<ModeSession> weakSession = session;
    transport->onWaiting = [weak, weakSession, device](std::optional<std::string> words) {
        auto self = weak.lock();
        auto held = weakSession.lock();
        if (!self || !held || self->session(device) != held || !self->services_.notice) return;
        if (words && !words->empty()) self->services_.notice(device, *words);
        else self->services_.notice(device, std::nullopt);
    };
    session->onExit = [weak, weakSession, device, flow, transport] {
        auto self = weak.lock();
        auto held = weakSession.lock();
        if (self && held) self->exited(device, held, flow, transport);
    };
    try {
        session->start();
    } catch (const std::exception& error) {
        session->end(sessionCauseForStartError(error));
        log("cable sound lane unavailable device=" + shortID(device));
        return;
    }
    sessions_[device] = session;
    log("cable sound lane started device=" + shortID(device));
}

void CableSoundLanes::exited(const std::string& device, const std::shared_ptr<ModeSession>& session,
                             const std::string& flow, const std::shared_ptr<CableSoundTransport>& transport) {
    const bool current = this->session(device) == session;
    if (current) sessions_.erase(device);
    const bool retiring = retiring_.erase(session.get()) > 0;
    if (retiring) retireTimers_.erase(session.get());
    if (!current && !retiring) return;
    const auto host = services_.host ? services_.host(device) : std::nullopt;
    const bool hostRunning = host && host->id == flow && !host->ending;
    const auto reason = current ? session->endReason() : CompanionEnd::Reason::requested;
    log(CompanionEnd::record(CompanionEnd::Kind::flowSoundCable, reason, hostRunning) + " device=" + shortID(device));
    if (!current) return;
    if (CompanionEnd::reopensSound(reason, hostRunning, session->authenticated())) {
        asked_.erase(device);
        log("cable sound lane reopens device=" + shortID(device) + " after=" + std::string(CompanionEnd::rawValue(reason)));
        if (auto lane = this->lane(device); lane && lane->isReady()) laneReady(device, lane, 0);
        return;
    }
    if (!services_.notice) return;
    services_.notice(device, CompanionEnd::flowSoundNotice(reason, hostRunning, transport->refusal));
}

void CableSoundLanes::stop(const std::string& device) {
    requireMainQueue(services_.main);
    asked_.erase(device);
    waits_.erase(device);
    auto held = sessions_.extract(device);
    if (!held) return;
    auto session = held.mapped();
    const ModeSession* identity = session.get();
    retiring_[identity] = session;
    std::weak_ptr<CableSoundLanes> weak = weak_from_this();
    retireTimers_[identity] = services_.main.after(retireAfter, [weak, identity] {
        auto self = weak.lock();
        if (!self) return;
        self->retiring_.erase(identity);
        auto timer = self->retireTimers_.extract(identity);  // its own handle goes with the entry
    });
    session->requestStop();
}

void CableSoundLanes::laneEnded(const std::string& device) {
    requireMainQueue(services_.main);
    waits_.erase(device);
    if (auto lane = lanes_.extract(device)) lane.mapped()->close();
}

}  // namespace tandril
