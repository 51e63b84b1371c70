#include "extend/helper/ExtendStreamer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>

#include "extend/helper/DisplayLiveness.h"
#include "extend/helper/DisplayModeNegotiation.h"
#include "extend/helper/InputPayload.h"
#include "platform/common/BigEndian.h"
#include "platform/common/Utf8.h"
#include "platform/log/Log.h"
#include "platform/log/RepeatedLine.h"
#include "platform/net/TcpPeerOwner.h"

namespace tandril::extend {
namespace {

std::uint64_t nowUs() { return static_cast<std::uint64_t>(uptimeNow() * 1e6); }
void raise(std::atomic<std::uint64_t>& maximum, std::uint64_t value) {
    std::uint64_t seen = maximum.load();
    while (value > seen && !maximum.compare_exchange_weak(seen, value)) {
    }
}

constexpr Seconds handshakeTimeout = 3;
// Proven peers waiting for their display request at once, and how often they are looked at.
constexpr std::size_t provenWaiting = 8;
constexpr Seconds provenLook = 0.02;
constexpr Seconds sendTimeout = 1;
// How long a bootstrap's key frame has to come through the capture, the encoder and the send
// queue before the wait counts as one attempt: a few frame periods.
constexpr Seconds bootstrapWait = 0.25;
constexpr std::uint32_t frameOverhead = 27;
constexpr std::uint32_t admissionLengthMax = 4096 + frameOverhead;
constexpr std::uint32_t readerLengthMax = 1025 + frameOverhead;
constexpr std::size_t refusalLimit = 512;
constexpr std::uint8_t endOfStream = 0x03;
constexpr std::uint8_t heartbeatPacket = 0x04;
constexpr std::uint8_t refusedPacket = 0x7F;
constexpr std::uint8_t refreshBarrierPacket = 0x05;
const char* const incompatible = "Stop External Display on the Mac before changing device, resolution, or zoom.";

// The device is told why in the refusal's packet: the sentence whole, or the general one when too long.
Bytes refusalPacket(const std::string& sentence) {
    Bytes packet{refusedPacket};
    const std::string text = sentence.size() > refusalLimit ? "Display setup failed." : sentence;
    packet.insert(packet.end(), text.begin(), text.end());
    return packet;
}

const Logger& streamLog() {
    static const Logger logger("dev.halcyra.extend", "stream");
    return logger;
}

// One whole frame (length prefix included) within `maxLength`, opened; none on any failure.
std::optional<Bytes> readFrame(int fd, ExtendSecureBridge& bridge, std::uint32_t maxLength, Seconds deadline,
                               bool* badLength = nullptr, bool* unopened = nullptr) {
    std::array<std::uint8_t, 4> prefix{};
    if (net::readExact(fd, prefix, deadline) != net::IoStatus::ok) return std::nullopt;
    const auto length = loadBigEndian<std::uint32_t>(prefix.data());
    if (length < frameOverhead + 1 || length > maxLength) {
        if (badLength) *badLength = true;
        return std::nullopt;
    }
    Bytes frame(4 + length);
    std::copy(prefix.begin(), prefix.end(), frame.begin());
    if (net::readExact(fd, MutableByteView(frame).subspan(4), deadline) != net::IoStatus::ok) return std::nullopt;
    auto opened = bridge.open(frame);
    if (!opened && unopened) *unopened = true;
    return opened;
}

// The device's small packets (a touch is a few dozen bytes) go out under Nagle's rule on its side,
// each held until the last one is acknowledged; a delayed acknowledgement here would hold a touch
// until the next video packet carried it, a frame period later. Linux leaves quick-ack mode on its
// own, so the reader asks again after every frame, which also acknowledges what it read at once.
void acknowledgeAtOnce(int fd) {
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

}  // namespace

std::optional<ExtendRoutePolicy> extendRoutePolicy(const char* value) {
    if (!value || std::strcmp(value, "auto") == 0) return ExtendRoutePolicy::automatic;
    if (std::strcmp(value, "wifi") == 0) return ExtendRoutePolicy::wifi;
    if (std::strcmp(value, "cable") == 0) return ExtendRoutePolicy::cable;
    return std::nullopt;
}

bool extendRouteAllows(ExtendRoutePolicy policy, std::optional<bool> loopback) {
    if (!loopback) return false;
    switch (policy) {
    case ExtendRoutePolicy::automatic: return true;
    case ExtendRoutePolicy::cable: return *loopback;
    case ExtendRoutePolicy::wifi: return !*loopback;
    }
    return false;
}

std::string extendRefusalLine(const std::string& error) {
    std::string line;
    for (char c : error) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? ' ' : c;
    const auto first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "Display setup failed.";
    line = line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
    if (line.size() > refusalLimit) return "Display setup failed.";
    return line;
}

ExtendStreamer::ExtendStreamer(Queue& main, crypto::SecretBytes secret, StatusLine status)
    : main_(main), secret_(std::move(secret)), status_(std::move(status)) {}

ExtendStreamer::~ExtendStreamer() {
    // A finish under way uses every member until it has posted its completion.
    if (finisher_.joinable()) finisher_.join();
    beginQuiesce();
    if (acceptThread_.joinable()) acceptThread_.join();
    sendQueue_.sync([this] { dropConnection(); });
    std::vector<std::thread> readers;
    {
        std::lock_guard guard(readersLock_);
        readers.swap(readers_);
    }
    for (auto& reader : readers) reader.join();
}

bool ExtendStreamer::startOnPort(std::uint16_t port) {
    const auto policy = extendRoutePolicy(std::getenv("CORVANE_ROUTE_POLICY"));
    if (!policy) {
        streamLog().error("Invalid Extend route policy; expected auto, wifi, or cable; refusing listener");
        return false;
    }
    if (secret_.size() != 32) {
        streamLog().error("Extend pairing secret unavailable; refusing listener");
        return false;
    }
    try {
        listener_ = net::listenTcp(*policy == ExtendRoutePolicy::cable ? net::BindAddress::loopback : net::BindAddress::anyIPv4,
                                   port, LaneAdmission::listenBacklog);
        port_ = net::localPort(listener_);
        LaneAdmissionRules rules;
        // The address the app's control link saw the phone prove itself from: its first link here
        // is no stranger's.
        rules.linked = provenAddressFromEnvironment();
        rules.screen = [policy = *policy](const net::Fd& socket) {
            std::optional<bool> loopback;
            if (auto peer = net::peerAddress(socket)) loopback = peer->first.rfind("127.", 0) == 0;
            // Under the cable policy the peer is this user's cable helper; another user of the computer
            // can reach a loopback port too.
            if (extendRouteAllows(policy, loopback) && (policy != ExtendRoutePolicy::cable || net::tcpPeerIsThisUser(socket)))
                return true;
            // A connect-and-reset flood must not fill the log: counted, said at most once a minute.
            static RepeatedLine refused("Extend candidate rejected by route policy before authentication");
            if (const auto line = refused.count(uptimeNow())) streamLog().notice(*line);
            return false;
        };
        rules.refused = [](LaneRefusal why, ByteView, const net::Fd&) {
            // A peer that only gave way in a full room never failed to authenticate; one that did
            // may be any stranger, as often as it connects: counted, said at most once a minute.
            if (why == LaneRefusal::screened || why == LaneRefusal::displaced) return;
            static RepeatedLine rejected("Extend candidate authentication rejected");
            if (const auto line = rejected.count(uptimeNow())) streamLog().notice(*line);
        };
        laneAdmission_ = std::make_unique<LaneAdmission>(listener_.get(), PairingSecret(secret_.view()), CorvaneMode::extend,
                                                     std::move(rules));
    } catch (const std::exception&) {
        laneAdmission_.reset();
        listener_ = net::Fd();
        return false;
    }
    if (port_ == 0) {
        laneAdmission_.reset();
        listener_ = net::Fd();
        return false;
    }
    status_("listening port=" + std::to_string(port_));
    status_("listening");
    adaptiveRoute_ = *policy == ExtendRoutePolicy::wifi;
    acceptThread_ = std::thread([this, p = *policy] { acceptLoop(p); });
    heartbeat_ = sendQueue_.every(1.0, [this] {
        if (client_ && !finishing_) sendPacket(Bytes{heartbeatPacket});
    }, 0.1);
    streamLog().info("Extend secure H.264 listening on TCP " + std::to_string(port_));
    return true;
}

// Strangers are dealt with by the admission, all at once; a peer that proved the secret waits
// beside it for its display request, without holding the admission up, and only one whose request
// came (or whose time for it ran out) is served, one at a time.
void ExtendStreamer::acceptLoop(ExtendRoutePolicy) {
    struct Proven {
        net::Fd socket;
        std::shared_ptr<ExtendSecureBridge> bridge;
        bool loopback = false;
        Seconds deadline = 0;
    };
    std::deque<Proven> proven;
    while (!finishing_) {
        const Seconds now = uptimeNow();
        for (auto it = proven.begin(); it != proven.end() && !finishing_;) {
            pollfd ready{it->socket.get(), POLLIN, 0};
            const bool spoke = ::poll(&ready, 1, 0) > 0;
            if (!spoke && now < it->deadline) {
                ++it;
                continue;
            }
            Proven next = std::move(*it);
            it = proven.erase(it);
            admit(std::move(next.socket), std::move(next.bridge), next.loopback, next.deadline);
        }
        if (finishing_) return;
        // While a proven peer waits, the admission is left every moment to look at it again.
        Seconds until = -1;
        for (const auto& p : proven) until = until < 0 ? p.deadline : std::min(until, p.deadline);
        if (until >= 0) until = std::min(until, now + provenLook);
        std::optional<LaneAdmission::Admitted> admitted;
        try {
            admitted = laneAdmission_->admit(until);
        } catch (const std::exception&) {
            if (!finishing_) requestRetirement();
            return;
        }
        if (finishing_) return;
        if (!admitted) {
            if (until < 0) return;  // stopped
            continue;
        }
        bool loopback = false;
        if (auto peer = net::peerAddress(admitted->socket)) loopback = peer->first.rfind("127.", 0) == 0;
        std::shared_ptr<ExtendSecureBridge> bridge;
        try {
            bridge = std::make_shared<ExtendSecureBridge>(admitted->handshake);
        } catch (const std::exception&) {
            streamLog().notice("Extend candidate authentication rejected");
            continue;
        }
        // Only peers that proved the secret come here; the oldest of too many gives way.
        if (proven.size() >= provenWaiting) proven.pop_front();
        proven.push_back({std::move(admitted->socket), std::move(bridge), loopback, uptimeNow() + handshakeTimeout});
    }
}

void ExtendStreamer::admit(net::Fd socket, std::shared_ptr<ExtendSecureBridge> bridge, bool loopback, Seconds deadline) {
    if (!loopback) {
        net::setNoDelay(socket, true);
        const int buffer = 524288;
        ::setsockopt(socket.get(), SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    std::optional<std::string> error;
    std::optional<DisplayRequest> request;
    {
        const auto first = readFrame(socket.get(), *bridge, admissionLengthMax, deadline);
        std::string parseError;
        request = DisplayRequest::parsePacket(first ? ByteView(*first) : ByteView(), &parseError);
        if (!request) error = parseError;
    }
    if (request) {
        // The user's choice in the app counts only for a new display, never for a device
        // reconnecting into one that runs.
        std::optional<std::string> selection;
        if (!request_)
            if (const char* chosen = std::getenv("PELLION_DISPLAY_SELECTION")) selection = chosen;
        if (selection && !validUtf8(*selection)) {
            error = "Invalid display selection.";
            request.reset();
        } else {
            const int fd = socket.get();
            auto exchange = [fd, &bridge](const Bytes& packet) -> std::optional<Bytes> {
                auto frame = bridge->seal(packet);
                if (!frame || net::writeAll(fd, *frame, uptimeNow() + handshakeTimeout) != net::IoStatus::ok) return std::nullopt;
                return readFrame(fd, *bridge, admissionLengthMax, uptimeNow() + handshakeTimeout);
            };
            std::string negotiationError;
            request = DisplayModeNegotiation::negotiate(request, selection, loopback, exchange, status_, negotiationError);
            if (!request) error = negotiationError.empty() ? "Display mode negotiation failed." : negotiationError;
        }
    }
    if (request && request_ && !request_->isCompatible(*request)) error = incompatible;
    if (request && !error && request_ && (request->width() != width_ || request->height() != height_)) {
        std::optional<DisplayGeometry> target;
        for (const auto& g : request_->geometries())
            if (g.width == request->width() && g.height == request->height()) {
                target = g;
                break;
            }
        if (target && changeGeometry) {
            error = changeGeometry(*target, [](int, int) {});  // the configuration goes out at installation
            if (!error) width_ = target->width, height_ = target->height;
        } else {
            error = incompatible;
        }
    }
    if (finishing_) return;
    if (request && !error && !request_) {
        error = configureDisplay ? configureDisplay(*request) : std::optional<std::string>("Display setup unavailable.");
        if (!error) {
            request_ = *request;
            width_ = request->width(), height_ = request->height();
        }
    }
    if (error) {
        if (auto frame = bridge->seal(refusalPacket(*error))) (void)net::writeAll(socket, *frame, uptimeNow() + sendTimeout);
        status_("display-mode-error " + extendRefusalLine(*error));
        streamLog().notice("Extend request rejected: " + logEscaped(*error));
        socket = net::Fd();
        if (retirementRequested) {
            requestRetirement();
            finishing_ = true;  // the accept loop ends with this refusal
        }
        return;
    }
    sendQueue_.async([this, s = std::make_shared<net::Fd>(std::move(socket)), bridge, r = *request, loopback]() mutable {
        install(std::move(*s), bridge, std::move(r), loopback);
    });
}

void ExtendStreamer::install(net::Fd socket, std::shared_ptr<ExtendSecureBridge> bridge, DisplayRequest request, bool loopback) {
    if (finishing_) return;
    if (client_) {
        if (retirementRequested) {
            requestRetirement();
            return;
        }
        dropConnection();
        status_("disconnected");
    }
    Connection connection{std::make_shared<net::Fd>(std::move(socket)), std::move(bridge), ++generation_};
    client_ = connection;
    status_(loopback ? "authenticated route=cable" : "authenticated route=wifi");
    streamLog().info("Android authenticated to Extend stream");
    sendPacket(request.configurationPacket(static_cast<std::uint32_t>(request.width()),
                                           static_cast<std::uint32_t>(request.height()), inputEnabled));
    if (!client_ || client_->generation != connection.generation) return;
    {
        std::lock_guard admission(admissionLock_);
        gate_.begin(connection.generation, 0);
    }
    if (keyframeNeeded) keyframeNeeded();
    scheduleBootstrap(connection.generation);
    std::lock_guard guard(readersLock_);
    readers_.emplace_back([this, connection, request] { readLoop(connection, request); });
}

void ExtendStreamer::readLoop(Connection connection, DisplayRequest request) {
    const int fd = connection.socket->get();
    auto socket = connection.socket;
    auto monitor = std::make_unique<DisplayLivenessMonitor>(false, systemClock(), [this, socket] {
        status_("peer-lost reason=timeout");
        net::shutdownBoth(*socket);
    }, 5.0, 0.5);
    acknowledgeAtOnce(fd);
    while (!finishing_) {
        monitor->handled();
        bool badLength = false, unopened = false;
        const auto packet = readFrame(fd, *connection.bridge, readerLengthMax, -1, &badLength, &unopened);
        acknowledgeAtOnce(fd);
        if (!packet) {
            if (badLength) streamLog().notice("invalid Extend secure input frame length");
            if (unopened) streamLog().notice("Extend input authentication failed");
            break;
        }
        if (finishing_) break;
        monitor->received(packet->at(0));
        const std::uint8_t type = packet->at(0);
        if (type == DisplayLivenessMonitor::pongType) {
            if (displayPongValid(*packet)) continue;
            streamLog().notice("invalid Extend liveness pong");
            break;
        }
        if (type == 0x1B) {
            if (auto goodbye = parseDisplayGoodbye(*packet)) status_(goodbye->statusLine());
            else streamLog().notice("invalid Extend goodbye");
            break;
        }
        if (type == DisplayRequest::surfaceRefreshType) {
            const std::uint32_t serial = request.surfaceRefreshSerial(*packet);
            if (serial == 0) break;
            scheduleRefresh(connection.generation, serial);
            continue;
        }
        if (type == DisplayRequest::geometryUpdateType) {
            auto geometry = request.geometryUpdate(*packet);
            if (!geometry || !changeGeometry) {
                streamLog().notice("invalid Extend geometry update");
                break;
            }
            const auto generation = connection.generation;
            auto failure = changeGeometry(*geometry, [this, request, generation](int width, int height) {
                width_ = width;
                height_ = height;
                sendQueue_.sync([&] {
                    if (!client_ || client_->generation != generation) return;
                    // The pictures after it are of the new size: the next one the device gets is an IDR.
                    {
                        std::lock_guard admission(admissionLock_);
                        admission_.requireIDR();
                    }
                    if (keyframeNeeded) keyframeNeeded();
                    sendPacket(request.configurationPacket(static_cast<std::uint32_t>(width),
                                                           static_cast<std::uint32_t>(height), inputEnabled));
                    char line[64];
                    std::snprintf(line, sizeof line, "Extend geometry configuration sent %dx%d", width, height);
                    streamLog().info(line);
                });
            });
            if (failure) {
                streamLog().notice("Extend geometry change failed: " + logEscaped(*failure));
                break;
            }
            continue;
        }
        if (handleInput ? !handleInput(*packet) : !InputPayload::parse(*packet)) {
            streamLog().notice("invalid Extend input payload");
            break;
        }
    }
    monitor->stop();
    monitor.reset();
    sendQueue_.async([this, generation = connection.generation, id = std::this_thread::get_id()] {
        readerExit(generation);
        reapReader(id);
    });
}

void ExtendStreamer::reapReader(std::thread::id id) {
    std::thread ended;
    {
        std::lock_guard guard(readersLock_);
        const auto found = std::find_if(readers_.begin(), readers_.end(), [id](const std::thread& t) { return t.get_id() == id; });
        if (found == readers_.end()) return;  // a finish took it to join
        ended = std::move(*found);
        readers_.erase(found);
    }
    ended.join();  // its last act was posting this
}

void ExtendStreamer::readerExit(std::uint64_t generation) {
    if (generation != generation_ || !client_) return;
    if (inputEnded) inputEnded();
    if (retirementRequested) {
        // Said before the retirement is asked for: its owner may end the helper once it hears it.
        status_("disconnected");
        requestRetirement();
        net::shutdownBoth(*client_->socket);  // stays installed until finish
    } else {
        dropConnection();
        status_("disconnected");
    }
}

void ExtendStreamer::sendPacket(ByteView plaintext) {
    if (!client_) return;
    auto frame = client_->bridge->seal(plaintext);
    if (frame && net::writeAll(*client_->socket, *frame, uptimeNow() + sendTimeout) == net::IoStatus::ok) return;
    if (retirementRequested) {
        status_("disconnected");  // before the retirement, as when the reader ends
        requestRetirement();
        net::shutdownBoth(*client_->socket);
    } else {
        dropConnection();
        status_("disconnected");
    }
}

bool ExtendStreamer::sendVideo(std::uint64_t sequence, bool idr, Bytes packet) {
    if (finishing_) return false;
    std::uint64_t current = 0;
    bool admitted = false;
    {
        std::lock_guard guard(admissionLock_);
        current = gate_.generation;
        admitted = admission_.offer(sequence, idr);
        if (!admitted) ++admissionRejects_;
    }
    if (!admitted) {
        scheduleDroppedFrameRecovery();
        scheduleBootstrap(current);
        return false;
    }
    sendQueue_.async([this, sequence, idr, p = std::move(packet), queuedUs = nowUs()] {
        const std::uint64_t age = nowUs() - queuedUs;
        ++dequeued_;
        enqueueAgeTotalUs_ += age;
        raise(enqueueAgeMaximumUs_, age);
        bool send = false;
        if (client_) {
            std::lock_guard guard(admissionLock_);
            send = gate_.canSend(client_->generation, sequence, idr);
        }
        if (send) {
            const auto generation = client_->generation;
            std::uint32_t barrier = 0;
            {
                std::lock_guard guard(admissionLock_);
                barrier = gate_.refreshBarrier(generation, sequence, idr);
            }
            if (barrier != 0) {
                Bytes packet{refreshBarrierPacket, 0, 0, 0, 0};
                storeBigEndian<std::uint32_t>(packet.data() + 1, barrier);
                sendPacket(packet);
            }
            if (client_ && client_->generation == generation) {
                const std::uint64_t began = nowUs();
                sendStartedUs_ = began;
                sendPacket(p);
                const std::uint64_t took = nowUs() - began;
                sendStartedUs_ = 0;
                ++windowSends_;
                windowSendUs_ += took;
                windowBytes_ += p.size();
                ++sends_;
                sendTotalUs_ += took;
                raise(sendMaximumUs_, took);
            }
            std::lock_guard guard(admissionLock_);
            if (client_ && client_->generation == generation && gate_.didSend(generation, sequence, idr) && idr) ++idrSent_;
        } else {
            ++staleClientFrames_;
            if (client_ && !idr && keyframeNeeded) keyframeNeeded();  // a connection still waiting for its first IDR
        }
        {
            std::lock_guard guard(admissionLock_);
            admission_.complete();
        }
        scheduleDroppedFrameRecovery();
    });
    scheduleBootstrap(current);
    return true;
}

void ExtendStreamer::dropEncoded(std::uint64_t sequence) { encoderLost(sequence, false); }
void ExtendStreamer::skipEncoderInput(std::uint64_t sequence) { encoderLost(sequence, true); }

void ExtendStreamer::encoderLost(std::uint64_t sequence, bool skipped) {
    if (finishing_) return;
    std::uint64_t current = 0;
    bool waiting = false;
    {
        std::lock_guard guard(admissionLock_);
        current = gate_.generation;
        // A result no connection can take leaves the accounting alone.
        if (!gate_.eligible(current, sequence)) {
            ++staleClientFrames_;
            return;
        }
        if (skipped) admission_.skip(sequence);
        else admission_.drop(sequence);
        waiting = admission_.waitingForIDR;
    }
    if (waiting)
        sendQueue_.async([this] {
            if (!finishing_ && keyframeNeeded) keyframeNeeded();
        });
    scheduleDroppedFrameRecovery();
    scheduleBootstrap(current);
}

void ExtendStreamer::scheduleDroppedFrameRecovery() {
    if (finishing_) return;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(admissionLock_);
        if (recoveryCheckScheduled_ || admission_.queued != 0 || !admission_.waitingForIDR || !gate_.active ||
            gate_.waitingForIDR)
            return;
        recoveryCheckScheduled_ = true;
        generation = gate_.generation;
    }
    sendQueue_.async([this, generation] {
        if (finishing_) return;
        bool recovering = false;
        {
            std::lock_guard guard(admissionLock_);
            recoveryCheckScheduled_ = false;
            // Results come numbered in order, so the next one is the last seen plus one.
            if (admission_.lastSequence != std::numeric_limits<std::uint64_t>::max())
                recovering = gate_.recoverDroppedFrame(admission_, generation, admission_.lastSequence + 1);
        }
        if (!recovering) return;
        if (keyframeNeeded) keyframeNeeded();
        scheduleBootstrap(generation);
    });
}

void ExtendStreamer::scheduleBootstrap(std::uint64_t generation) {
    if (finishing_) return;
    std::uint64_t epoch = 0;
    {
        std::lock_guard guard(admissionLock_);
        if (!gate_.requestBootstrap(generation)) return;
        epoch = gate_.bootstrapEpoch;
    }
    // Behind the sends already queued: one of them may be the IDR the connection waits for.
    sendQueue_.async([this, generation, epoch] {
        if (finishing_) return;
        bool started = false;
        {
            std::lock_guard guard(admissionLock_);
            started = gate_.startBootstrap(generation, epoch, static_cast<bool>(keyframeNeeded));
        }
        if (!started) {
            serviceRefresh(generation);
            return;
        }
        keyframeNeeded();
        bootstrapTimer_ = sendQueue_.after(bootstrapWait, [this, generation, epoch] {
            if (finishing_) return;
            {
                std::lock_guard guard(admissionLock_);
                gate_.finishBootstrap(generation, epoch);
            }
            serviceRefresh(generation);
            scheduleDroppedFrameRecovery();
            scheduleBootstrap(generation);
        });
    });
}

// A surface refresh is answered by an IDR, announced by the barrier right before it, at most one
// every 250 ms; refreshes asked for meanwhile merge into the one scheduled.
void ExtendStreamer::scheduleRefresh(std::uint64_t generation, std::uint32_t serial) {
    const auto nowUs = [] { return static_cast<std::uint64_t>(uptimeNow() * 1e6); };
    std::lock_guard guard(admissionLock_);
    if (gate_.requestRefresh(generation, serial, nowUs()) != 1) return;
    const std::uint64_t notBefore = gate_.refreshNotBeforeUs, now = nowUs();
    // A millisecond late rather than early: the gate refuses a start before its time.
    const double delay = (notBefore > now ? static_cast<double>(notBefore - now) / 1e6 : 0) + 0.001;
    refreshTimer_ = sendQueue_.after(delay, [this, generation] { serviceRefresh(generation); });
}

void ExtendStreamer::serviceRefresh(std::uint64_t generation) {
    if (finishing_ || !client_ || client_->generation != generation) return;
    bool started = false;
    {
        std::lock_guard admission(admissionLock_);
        started = gate_.startRefresh(generation, admission_.lastSequence + 1, nowUs());
        if (started) admission_.requireIDR();
    }
    if (!started) return;
    if (keyframeNeeded) keyframeNeeded();
    scheduleBootstrap(generation);
}

void ExtendStreamer::dropConnection() {
    if (!client_) return;
    {
        std::lock_guard guard(admissionLock_);
        gate_.close(client_->generation);
    }
    net::shutdownBoth(*client_->socket);
    client_.reset();
}

StreamMetrics ExtendStreamer::metrics() {
    StreamMetrics m;
    {
        std::lock_guard guard(admissionLock_);
        m.queued = admission_.queued;
        m.queueHighWater = admission_.highWater;
        m.dropped = admission_.dropped;
        m.stale = admission_.stale;
        m.observedSkips = admission_.encoderSkipped;
        m.sequenceGaps = admission_.unexplainedGaps;
        m.waitingIDR = admission_.waitingForIDR;
        m.awaitingFirstIDR = gate_.active && gate_.waitingForIDR;
        m.bootstrapAttempts = gate_.bootstrapAttempts;
    }
    m.videoSends = sends_;
    m.sendTotalUs = sendTotalUs_;
    m.sendMaximumUs = sendMaximumUs_;
    const std::uint64_t started = sendStartedUs_, now = nowUs();
    m.activeSendUs = started != 0 && started <= now ? now - started : 0;
    m.dequeued = dequeued_;
    m.enqueueAgeTotalUs = enqueueAgeTotalUs_;
    m.enqueueAgeMaximumUs = enqueueAgeMaximumUs_;
    m.staleClientFrames = staleClientFrames_;
    m.admissionRejects = admissionRejects_;
    m.idrSent = idrSent_;
    return m;
}

bool ExtendStreamer::pipelineBusy() {
    std::lock_guard guard(admissionLock_);
    return admission_.queued > 1;
}

ExtendStreamer::SendWindow ExtendStreamer::takeSendWindow() {
    return {windowSends_.exchange(0), windowSendUs_.exchange(0), windowBytes_.exchange(0)};
}

bool ExtendStreamer::needsIdleKeyframe(bool keyframePending) {
    std::lock_guard guard(admissionLock_);
    return gate_.active && (gate_.waitingForIDR || admission_.waitingForIDR || gate_.bootstrapScheduled ||
                            gate_.refreshScheduled || keyframePending);
}

void ExtendStreamer::requestRetirement() {
    if (!retirementRequested || finishing_) return;
    beginQuiesce();
    // The owner may end the streamer before its main queue runs this, so the call takes its own
    // copy of what to call rather than reading the streamer then.
    main_.async([retire = retirementRequested] { retire(); });
}

void ExtendStreamer::beginQuiesce() {
    if (finishing_.exchange(true)) {
        if (laneAdmission_) laneAdmission_->stop();
        return;
    }
    if (laneAdmission_) laneAdmission_->stop();
    if (listener_) ::shutdown(listener_.get(), SHUT_RDWR);
    heartbeat_.cancel();
    sendQueue_.async([this] {
        if (!client_) return;
        if (auto frame = client_->bridge->seal(Bytes{endOfStream}))
            (void)net::writeAll(*client_->socket, *frame, uptimeNow() + sendTimeout);
        net::shutdownBoth(*client_->socket);
    });
}

void ExtendStreamer::finish(std::function<void(bool ok)> completion) {
    if (finishStarted_.exchange(true)) {
        main_.async([completion] { completion(false); });
        return;
    }
    beginQuiesce();
    finisher_ = std::thread([this, completion] {
        sendQueue_.sync([this] {
            if (client_) net::shutdownBoth(*client_->socket);
        });
        if (acceptThread_.joinable()) acceptThread_.join();
        std::vector<std::thread> readers;
        {
            std::lock_guard guard(readersLock_);
            readers.swap(readers_);
        }
        for (auto& reader : readers) reader.join();
        sendQueue_.sync([this] { dropConnection(); });
        listener_ = net::Fd();
        status_("disconnected");
        main_.async([completion] { completion(true); });
    });
}

}  // namespace tandril::extend
