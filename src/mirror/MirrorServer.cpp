#include "mirror/MirrorServer.h"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mirror/MirrorStartInputs.h"
#include "mirror/MirrorStatusLine.h"
#include "mirror/media/MirrorAudioWire.h"
#include "platform/common/Identifiers.h"
#include "platform/common/Utf8.h"
#include "platform/log/RepeatedLine.h"
#include "platform/net/TcpPeerOwner.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/LaneAdmission.h"
#include "secure-frame/SecureProtocolError.h"
#include "secure-frame/SecureWire.h"

namespace tandril::mirror {

namespace {

constexpr const char* mutedKey = "PellionMirrorAudioMuted";
constexpr const char* opusKey = "PellionMirrorAudioOpus";
constexpr std::size_t longestClipboardFrame = 16386;

std::optional<std::string> environment(const char* name) {
    if (const char* value = std::getenv(name)) return std::string(value);
    return std::nullopt;
}

std::uint16_t be16(ByteView bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

std::string hexHead(ByteView bytes) {
    return toHex(bytes.first(std::min<std::size_t>(6, bytes.size())));
}


// What a peer that has not proved itself did: a line each while every peer that can reach the
// listener is this user's own (the cable helper, before a session), else counted, since anyone on
// the network may connect and fail as fast as it likes: said the first time, then at most once a
// minute with how many came since. Whether the line was said now.
bool recordPeer(std::string_view event, bool eachOne) {
    if (eachOne) {
        mirrorRecord(event);
        return true;
    }
    static constexpr std::array<std::string_view, 4> events{
        "handshake-start", "failed stage=handshake reason=timeout", "failed stage=handshake reason=invalid-hello",
        "failed stage=handshake reason=proof"};
    static std::array<RepeatedLine, events.size()> counted{RepeatedLine(std::string(events[0])), RepeatedLine(std::string(events[1])),
                                                           RepeatedLine(std::string(events[2])), RepeatedLine(std::string(events[3]))};
    const auto at = std::find(events.begin(), events.end(), event);
    if (at == events.end()) {
        mirrorRecord(event);
        return true;
    }
    const auto line = counted[static_cast<std::size_t>(at - events.begin())].count(uptimeNow());
    if (line) mirrorRecord(*line);
    return line.has_value();
}

// Records why a peer that has not proved itself was refused (each one when `eachOne`, else
// counted); the status text it would show, if any.
std::optional<std::string> recordRefusal(LaneRefusal why, ByteView hello, bool eachOne) {
    const bool wholeHello = hello.size() == SecureWire::clientHelloLength;
    switch (why) {
    case LaneRefusal::timedOut:
        recordPeer("failed stage=handshake reason=timeout", eachOne);
        return "Vavero Zozazu handshake timed out";
    case LaneRefusal::sendFailed:
    case LaneRefusal::serverFailed: break;  // gone before its proof: told as a proof that never verified
    case LaneRefusal::closed:
        if (wholeHello) break;
        [[fallthrough]];
    case LaneRefusal::wrongHello:
        // The hello's head is told with the line, so a flood of wrong hellos tells one of them a minute.
        if (recordPeer("failed stage=handshake reason=invalid-hello", eachOne))
            mirrorLog().notice("Tandril Mirror invalid hello head=" + (why == LaneRefusal::closed ? std::string() : hexHead(hello)) +
                               " length=" + (why == LaneRefusal::closed ? std::string("-1") : std::to_string(hello.size())));
        return "Vavero Zozazu handshake rejected";
    case LaneRefusal::wrongProof: break;
    case LaneRefusal::screened:
    case LaneRefusal::displaced: return std::nullopt;
    }
    recordPeer("failed stage=handshake reason=proof", eachOne);
    return "Pairing code mismatch \u00B7 connection closed";
}

}  // namespace

// The address shown in the standalone waiting text: the first IPv4 address of a wired or wireless
// interface (Linux names them en*, eth*, wl*), numerically.
std::optional<std::string> localIPv4Address() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0 || !list) return std::nullopt;
    std::optional<std::string> found;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name) continue;
        const std::string_view name(entry->ifa_name);
        if (name == "lo" || name == "lo0") continue;
        if (!name.starts_with("en") && !name.starts_with("eth") && !name.starts_with("wl")) continue;
        char host[1025];
        if (::getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) == 0)
            found = std::string(host);
    }
    ::freeifaddrs(list);
    return found;
}

MirrorServer::Setup MirrorServer::Setup::fromProcess(Queue& main, bool managed) {
    Setup setup;
    setup.main = &main;
    setup.routePolicy = environment("CORVANE_ROUTE_POLICY");
    setup.port = environment("CORVANE_PORT");
    setup.managed = managed;
    setup.micOnly = environment("CORVANE_MIC_ONLY") == std::optional<std::string>("1");
    return setup;
}

const std::string& MirrorServer::selfPID() {
    static const std::string pid = std::to_string(::getpid());
    return pid;
}

std::shared_ptr<MirrorServer> MirrorServer::make(PairingSecret secret, Setup setup,
                                                 std::function<void(int, int)> dimensions,
                                                 std::function<void(const MirrorInputPresentation&)> inputStatus,
                                                 std::function<void(const std::string&)> status) {
    // The last owner may let go inside work running on the server's own queue, which cannot join
    // itself: the server is then deleted on the main queue instead. Work still queued finds it gone.
    std::shared_ptr<MirrorServer> server(new MirrorServer(std::move(secret), std::move(setup)), [](MirrorServer* doomed) {
        if (doomed->queue_->isCurrent()) doomed->main_.async([doomed] { delete doomed; });
        else delete doomed;
    });
    server->dimensions_ = dimensions ? std::move(dimensions) : [](int, int) {};
    server->inputStatus_ = inputStatus ? std::move(inputStatus) : [](const MirrorInputPresentation&) {};
    server->status_ = status ? std::move(status) : [](const std::string&) {};
    if (!server->setup_.micOnly) {
        std::weak_ptr<MirrorServer> weak = server;
        if (server->setup_.audio) {
            server->setup_.audio->onEarphonesRemoved = [weak] {
                if (auto self = weak.lock()) self->requestAndroidMediaPause("earphones-removed", true);
            };
            server->setup_.audio->onAudibleChanged = [weak](bool audible) {
                if (auto self = weak.lock())
                    self->main_.async([weak, audible] {
                        if (auto again = weak.lock()) again->updateNowPlaying(audible);
                    });
            };
        }
        if (server->setup_.media) {
            server->setup_.media->observePauseBroadcast([weak](std::optional<std::string> sender) {
                auto self = weak.lock();
                if (!self || sender == selfPID()) return;
                if (self->setup_.audio) self->setup_.audio->flushForPause();
                self->requestAndroidMediaPause("peer-broadcast", false);
            });
        }
    }
    return server;
}

MirrorServer::MirrorServer(PairingSecret secret, Setup setup)
    : queue_(std::make_unique<SerialQueue>(identifiers::developer(".mirror.network"),
                                           setup.clock ? *setup.clock : systemClock())),
      queueRef_(std::make_shared<MirrorQueueRef>(*queue_)),
      main_(*setup.main),
      setup_(std::move(setup)),
      secret_(std::move(secret)) {
    ++liveServers();
    if (!setup_.defaults)
        setup_.defaults = std::make_shared<UserDefaults>(identifiers::appIdentifier() + ".mirror",
                                                         std::make_shared<FileDefaultsStore>());
    audioMuted_ = setup_.defaults->boolValue(mutedKey).value_or(false);
    if (setup_.decoder) videoHandOff_ = setup_.decoder->handOff();
}

std::atomic<int>& MirrorServer::liveServers() {
    static std::atomic<int> count{0};
    return count;
}

MirrorServer::~MirrorServer() {
    --liveServers();
    if (setup_.media && !setup_.micOnly) {
        setup_.media->stopObserving();
        if (remoteHandlersInstalled_) setup_.media->withdrawNowPlaying();
    }
    listener_.reset();
    if (connection_) connection_->cancel();
    // Connection threads may outlive the server; from here on their posts go nowhere.
    queueRef_->close();
}

double MirrorServer::now() const { return queue_->clock().now(); }

void MirrorServer::syncOnQueue(const std::function<void()>& work) { queue_->sync(work); }

std::optional<std::uint16_t> MirrorServer::listeningPort() const {
    return listener_ ? listener_->port() : std::nullopt;
}

MirrorPeerWatch& MirrorServer::peer() {
    if (!peer_) peer_ = std::make_unique<MirrorPeerWatch>(*queue_);
    return *peer_;
}

void MirrorServer::update(std::string text) {
    auto status = status_;
    main_.async([status, text = std::move(text)] { status(text); });
}

// ---- start, listener, admission ----

void MirrorServer::start() {
    const auto policy = mirrorRoutePolicyFromEnvironment(setup_.routePolicy);
    if (!policy) throw MirrorRoutePolicyError();
    const std::uint16_t port = mirrorListenerPort(setup_.port);
    std::unique_ptr<MirrorListener> listener;
    // Under the cable policy only local peers can reach the socket at all.
    listener = std::make_unique<MirrorListener>(
        *policy == MirrorRoutePolicy::cable ? net::BindAddress::loopback : net::BindAddress::anyIPv4, port, queueRef_);
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    queue_->sync([&] {
        routePolicy_ = *policy;
        listener_ = std::move(listener);
    });
    // Strangers are dealt with by the admission on the listener's thread; what they did is told on
    // this server's queue, as before.
    LaneAdmissionRules rules;
    rules.handshakeDeadline = setup_.handshakeTimeout;
    // The address the app's control link saw the phone prove itself from: its first link here is
    // no stranger's.
    rules.linked = provenAddressFromEnvironment();
    rules.screen = [routePolicy = *policy](const net::Fd& socket) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        MirrorEndpoint remote;
        if (::getpeername(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0)
            remote = MirrorEndpoint::fromSocketAddress(reinterpret_cast<sockaddr*>(&address));
        // Under the cable policy the peer is this user's cable helper; another user of the computer
        // can reach a loopback port too.
        if (allows(routePolicy, remote) && (routePolicy != MirrorRoutePolicy::cable || net::tcpPeerIsThisUser(socket)))
            return true;
        // A connect-and-reset flood must not fill the log: counted, said at most once a minute.
        static RepeatedLine refused("Mirror candidate rejected by route policy before authentication");
        if (const auto line = refused.count(uptimeNow())) {
            const std::string text = *line + "\n";
            [[maybe_unused]] auto wrote = ::write(STDERR_FILENO, text.data(), text.size());
        }
        return false;
    };
    // Only under the cable policy can what an unproven peer did show in the window. Elsewhere anyone
    // on the network may come and go as fast as it connects: what it did is counted here, on the
    // listener's thread, and never wakes this server's queue.
    const bool peersMayShow = *policy == MirrorRoutePolicy::cable;
    rules.entered = [queue = queueRef_, weak, peersMayShow] {
        if (!peersMayShow) {
            recordPeer("handshake-start", false);
            return;
        }
        queue->post([weak] {
            auto self = weak.lock();
            if (!self || self->stoppingMirror_) return;
            const bool shown = self->unprovenPeersShow();
            recordPeer("handshake-start", shown);
            if (shown) self->update("Android connected \u00B7 authenticating");
        });
    };
    rules.refused = [queue = queueRef_, weak, peersMayShow](LaneRefusal why, ByteView hello, const net::Fd&) {
        if (why == LaneRefusal::screened || why == LaneRefusal::displaced) return;
        if (!peersMayShow) {
            (void)recordRefusal(why, hello, false);
            return;
        }
        queue->post([weak, why, hello = Bytes(hello.begin(), hello.end())] {
            if (auto self = weak.lock()) self->handshakeRefused(why, hello);
        });
    };
    listener_->start(
        secret_, std::move(rules),
        [weak](std::shared_ptr<MirrorConnection> connection, const Handshake& handshake) {
            if (auto self = weak.lock()) self->accept(connection, handshake);
            else connection->cancel();
        },
        [weak] {
            auto self = weak.lock();
            if (!self || !self->listener_) return;
            const auto bound = self->listener_->port();
            if (!bound) {
                mirrorRecord("failed stage=listener-port");
                self->listener_->cancel();
                return;
            }
            mirrorRecord("listening port=" + std::to_string(*bound));
            mirrorRecord("listening");
            if (self->setup_.managed) {
                self->update("Unlock your Android and choose Start now to share its screen (within 2 minutes).");
            } else {
                self->update("Waiting for Android on TCP " + std::to_string(*bound) + " · Mac IP: " +
                             localIPv4Address().value_or("unknown"));
            }
        },
        [weak](std::string error) {
            mirrorRecord("failed stage=listener");
            if (auto self = weak.lock()) self->update("Listener failed: " + error);
        });
}

void MirrorServer::accept(const ConnectionPtr& connection, const Handshake& handshake) {
    if (stoppingMirror_) {
        connection->cancel();
        return;
    }
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    connection->start([weak, connection, handshake](MirrorConnection::State state, const std::string& error) {
        auto self = weak.lock();
        if (!self) return;
        switch (state) {
        case MirrorConnection::State::ready:
            if (connection) self->authenticated(connection, handshake);
            break;
        case MirrorConnection::State::failed:
            if (connection) self->disconnected(connection, "Connection failed: " + error);
            break;
        case MirrorConnection::State::cancelled:
            if (connection) self->disconnected(connection, "Android disconnected");
            break;
        }
    });
}

// ---- handshake ----

bool MirrorServer::unprovenPeersShow() const { return routePolicy_ == MirrorRoutePolicy::cable && !connection_; }

void MirrorServer::handshakeRefused(LaneRefusal why, const Bytes& hello) {
    const bool shown = unprovenPeersShow();
    const auto text = recordRefusal(why, hello, shown);
    if (shown && text) update(*text);
}

void MirrorServer::authenticated(const ConnectionPtr& connection, const Handshake& handshake) {
    if (stoppingMirror_) {
        connection->cancel();
        return;
    }
    activate(connection);
    reverseCodec_ = std::make_shared<SecureFrameCodec>(handshake, FrameDirection::macToAndroid);
    const bool cable = mirrorIsLoopback(connection->remote());
    mirrorRecord(std::string("authenticated route=") + (cable ? "cable" : "wifi"));
    update(std::string("Vavero Zozazu connected over ") + (cable ? "cable" : "Wi-Fi") + " \u00B7 waiting for screen capture");
    receiveHeader(connection, std::make_shared<SecureFrameCodec>(handshake, FrameDirection::androidToMac));
}

void MirrorServer::resetConnectionState() {
    connection_.reset();
    heldForAudio_.reset();
    reverseCodec_.reset();
    liveness_ = MirrorLivenessOfferPolicy();
    ++livenessGeneration_;
    heartbeat_.cancel();
    peer().reset();
    heartbeatInterval_ = MirrorLivenessOfferPolicy::interval;
    stoppingMirror_ = false;
}

void MirrorServer::resetDisplayOnMain() {
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    main_.async([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->setup_.decoder) self->setup_.decoder->reset();
        if (self->onSplitLayout) self->onSplitLayout(MirrorSplitLayoutReport{});
    });
}

void MirrorServer::activate(const ConnectionPtr& connection) {
    if (connection_) connection_->cancel();
    resetConnectionState();
    connection_ = connection;
    lockState_ = MirrorLockStatePolicy();
    resetInputSession();
    resetAudio();
    if (setup_.mic) setup_.mic->close();
    resetDisplayOnMain();
}

void MirrorServer::disconnected(const ConnectionPtr& connection, const std::string& message) {
    if (!connection || connection != connection_) return;
    const bool retained = !stoppingMirror_ && lockState_.retainOnEOF();
    resetConnectionState();
    resetInputSession();
    resetAudio();
    if (setup_.mic) setup_.mic->close();
    mirrorRecord(retained ? "capture-paused-disconnected version=1" : "disconnected");
    resetDisplayOnMain();
    update(retained ? std::string("Unlock Android and allow screen sharing again") : message);
}

// ---- frame reader and dispatch ----

void MirrorServer::receiveHeader(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec) {
    // Weak: a read waiting in the connection must not keep the server alive.
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    connection->receiveFrame(codec, [weak, connection, codec](MirrorConnection::FrameRead read) {
        auto self = weak.lock();
        if (read.outcome == MirrorConnection::FrameRead::Outcome::ended) {
            if (self) self->disconnected(connection, "Android disconnected");
            connection->cancel();
            return;
        }
        if (!self) {
            connection->cancel();
            return;
        }
        self->dispatch(connection, codec, std::move(read));
    });
}

void MirrorServer::reject(const ConnectionPtr& connection) {
    update("Vavero Zozazu frame rejected · connection closed");
    connection->cancel();
}

void MirrorServer::dispatch(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec,
                            MirrorConnection::FrameRead read) {
    const double arrivedAt = now();
    if (connection != connection_) return;
    using Outcome = MirrorConnection::FrameRead::Outcome;
    if (read.outcome == Outcome::invalidLength) {
        update("Invalid frame length: " + std::to_string(read.length));
        connection->cancel();
        return;
    }
    if (read.outcome == Outcome::refused) {
        reject(connection);
        return;
    }
    const ByteView plaintext = read.plaintext();
    auto next = [this, &connection, &codec] { receiveHeader(connection, codec); };

    std::weak_ptr<MirrorServer> weak = weak_from_this();
    std::weak_ptr<MirrorConnection> weakConnection = connection;
    std::optional<MirrorPeerLivenessPolicy::Event> event;
    try {
        event = peer().frame(plaintext, liveness_.enabled, [weak, weakConnection] {
            auto self = weak.lock();
            auto connection = weakConnection.lock();
            if (self && connection) self->peerLost(connection);
        });
    } catch (const std::exception&) {
        reject(connection);
        return;
    }
    if (event) {
        using Kind = MirrorPeerLivenessPolicy::Event::Kind;
        switch (event->kind) {
        case Kind::acknowledge:
            if (reverseCodec_) acknowledgeTwoWay(connection, reverseCodec_);
            next();
            return;
        case Kind::ignore:
        case Kind::pong: next(); return;
        case Kind::goodbye: {
            std::string line = std::string("peer-ended reason=") + name(event->end);
            if (event->cause) line += " cause=" + *event->cause;
            line += " cleanup=complete";
            mirrorRecord(line);
            if (stoppingMirror_) mirrorRecord("stopped cleanup=complete");
            connection->cancel();
            return;
        }
        }
    }

    const std::uint8_t type = plaintext.empty() ? 0 : plaintext[0];
    if (!plaintext.empty() && type == 0x77) {
        std::optional<Bytes> reply;
        const auto before = lockState_.state;
        try {
            reply = lockState_.receive(plaintext);
        } catch (const std::exception&) {
            reject(connection);
            return;
        }
        if (reply) {
            if (reverseCodec_) {
                Bytes sealed;
                try {
                    sealed = reverseCodec_->seal(*reply);
                } catch (const std::exception&) {
                    reject(connection);
                    return;
                }
                connection->send(std::move(sealed), [weakConnection](std::optional<std::string> error) {
                    if (auto connection = weakConnection.lock(); connection && error) connection->cancel();
                });
            }
        } else if (lockState_.state != before) {
            discardPendingInput();
            publishInputState();
            resetDisplayOnMain();
            switch (lockState_.state) {
            case MirrorLockStatePolicy::State::active:
                if (setup_.audio) setup_.audio->setMuted(audioMuted_);
                mirrorRecord("capture-resumed version=1");
                update("Waiting for Android");
                break;
            case MirrorLockStatePolicy::State::locked:
                if (setup_.audio) setup_.audio->setMuted(true);
                mirrorRecord("capture-paused reason=locked version=1");
                update("Android locked · unlock on Android to resume");
                break;
            case MirrorLockStatePolicy::State::consentRequired:
                resetAudio();
                mirrorRecord("capture-paused reason=consent version=1");
                update("Unlock Android and allow screen sharing again");
                break;
            case MirrorLockStatePolicy::State::awaitingState: break;
            }
        }
        next();
        return;
    }

    if (stoppingMirror_ && std::equal(plaintext.begin(), plaintext.end(), MirrorLivenessOfferPolicy::stopped.begin(),
                                      MirrorLivenessOfferPolicy::stopped.end())) {
        mirrorRecord("stopped cleanup=complete");
        connection->cancel();
        return;
    }

    try {
        if (liveness_.accept(plaintext)) {
            if (reverseCodec_)
                sendLiveness(MirrorLivenessOfferPolicy::acknowledgement, connection, reverseCodec_, livenessGeneration_);
            next();
            return;
        }
    } catch (const std::exception&) {
        reject(connection);
        return;
    }

    if (type == 0x75 && !plaintext.empty()) {
        MirrorInputCapability capability;
        try {
            capability = MirrorInputCapability::parse(plaintext);
        } catch (const std::exception&) {
            reject(connection);
            return;
        }
        if (inputCapability_) {
            if (capability.epoch < inputCapability_->epoch) {
                next();
                return;
            }
            if (capability.epoch == inputCapability_->epoch && !(capability == *inputCapability_)) {
                reject(connection);
                return;
            }
        }
        inputCapability_ = capability;
        publishInputState();
        next();
        return;
    }

    if (type == 0x7D && !plaintext.empty()) {
        if (setup_.micOnly && setup_.mic) setup_.mic->receive(plaintext);
        next();
        return;
    }

    if (!setup_.micOnly) {
        if (const auto on = MirrorAudioWire::parseSoundState(plaintext)) {
            phoneSoundSwitch_ = *on;
            mirrorRecord(std::string("audio switch=") + (*on ? "on" : "off"));
            if (audioMuted_ == *on) {
                audioMuted_ = !*on;
                if (audioCodec_) {
                    if (!lockState_.paused() && setup_.audio) setup_.audio->setMuted(!*on);
                    sendAudioControl(*on, *audioCodec_);
                }
            }
            const bool muted = !*on;
            main_.async([weak, muted] {
                if (auto self = weak.lock(); self && self->onSoundSwitch) self->onSoundSwitch(muted);
            });
            next();
            return;
        }
    }

    if (setup_.micOnly && (type == 0x7A || type == 0x79) && !plaintext.empty()) {
        next();
        return;
    }

    if (type == 0x7A && !plaintext.empty()) {
        const auto offer = MirrorAudioWire::parseOffer(plaintext);
        if (offer) {
            const bool allowOpus = setup_.defaults->boolValue(opusKey).value_or(false);
            if (const auto codec = MirrorAudioWire::choose(*offer, allowOpus)) {
                audioCodec_ = *codec;
                if (setup_.audio) {
                    setup_.audio->configure(*codec);
                    setup_.audio->setMuted(audioMuted_);
                }
                sendAudioControl(!audioMuted_, *codec);
                mirrorRecord(std::string("audio codec=") + (*codec == MirrorAudioWire::aac ? "aac" : "opus"));
                main_.async([weak] {
                    if (auto self = weak.lock(); self && self->onAudioAvailable) self->onAudioAvailable(true);
                });
            }
        }
        next();
        return;
    }

    if (type == 0x79 && !plaintext.empty()) {
        if (!lockState_.paused() && audioCodec_) {
            if (auto parsed = MirrorAudioWire::parseFrame(plaintext); parsed && setup_.audio) {
                receiveAudio(connection, codec,
                             MirrorAudioPacket{parsed->config, parsed->ptsUs, std::move(parsed->payload)});
                return;
            }
        }
        next();
        return;
    }

    if (type == 0x7C && !plaintext.empty()) {
        inputFeatures_ = MirrorInputFeatures::parse(plaintext);
        publishInputState();
        next();
        return;
    }

    if (type == 0x7E && !plaintext.empty()) {
        const bool off = inputFeatures_ && inputFeatures_->clipboardOff();
        if (!off && plaintext.size() >= 3 && plaintext.size() <= longestClipboardFrame && plaintext[1] == 1 &&
            validUtf8(asString(plaintext.subspan(2)))) {
            mirrorRecord("clipboard-in bytes=" + std::to_string(plaintext.size() - 2));
            onMainThenRead(connection, codec, [weak, text = std::string(asString(plaintext.subspan(2)))] {
                if (auto self = weak.lock()) self->writeClipboard(text);
            });
            return;
        }
        next();
        return;
    }

    if (type == 0x78 && !plaintext.empty()) {
        MirrorSplitLayoutReport report;
        if (!lockState_.paused()) report = MirrorSplitLayoutReport{false, Bytes(plaintext.begin(), plaintext.end())};
        onMainThenRead(connection, codec, [weak, report = std::move(report)] {
            if (auto self = weak.lock(); self && self->onSplitLayout) self->onSplitLayout(report);
        });
        return;
    }

    if (type == 0x01 && plaintext.size() == 6) {
        inputGeometry_ = {double(be16(plaintext, 1)), double(be16(plaintext, 3))};
        discardPendingInput();
        publishInputState();
    }

    if (lockState_.paused() && !plaintext.empty() && (type == 0x01 || type == 0x02 || type == 0x03)) {
        next();
        return;
    }

    // An access unit the display takes without the main queue: the read goes on at once.
    if (type == 0x02 && plaintext.size() >= 11 && videoHandOff_ &&
        videoHandOff_->offer(plaintext.subspan(10), SecureWire::decode64(plaintext.subspan(1, 8)))) {
        next();
        return;
    }

    // Media hand-off: at most one frame on its way to the main queue, and no further read until it
    // is done, so a slow display holds the stream back instead of piling frames up in memory.
    peer().deadline().hold();
    // The frame buffer travels on with the plaintext inside it: no copy of the access unit.
    read.frame.resize(read.plaintextOffset + read.plaintextSize);
    handle(std::move(read.frame), read.plaintextOffset, arrivedAt, [weak, ref = queueRef_, connection, codec] {
        ref->post([weak, connection, codec] {
            if (auto self = weak.lock()) self->resumeReading(connection, codec);
        });
    });
}

void MirrorServer::onMainThenRead(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec,
                                  std::function<void()> work) {
    peer().deadline().hold();
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    main_.async([weak, ref = queueRef_, connection, codec, work = std::move(work)] {
        work();
        ref->post([weak, connection, codec] {
            if (auto self = weak.lock()) self->resumeReading(connection, codec);
        });
    });
}

void MirrorServer::resumeReading(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec) {
    if (connection != connection_) return;
    peer().deadline().release();
    receiveHeader(connection, codec);
}

void MirrorServer::receiveAudio(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec,
                                MirrorAudioPacket packet) {
    setup_.audio->receive(packet);
    ++audioWaiting_;
    // Through the queue reference: the consumer's thread must never hold the server itself.
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    setup_.audio->afterReceived([weak, ref = queueRef_] {
        ref->post([weak] {
            if (auto self = weak.lock()) self->audioTakenIn();
        });
    });
    if (audioWaiting_ < audioBacklog) {
        receiveHeader(connection, codec);
        return;
    }
    peer().deadline().hold();
    heldForAudio_.emplace(connection, codec);
}

void MirrorServer::audioTakenIn() {
    if (audioWaiting_ > 0) --audioWaiting_;
    if (!heldForAudio_ || audioWaiting_ >= audioBacklog) return;
    auto [connection, codec] = std::move(*heldForAudio_);
    heldForAudio_.reset();
    resumeReading(connection, codec);
}

void MirrorServer::handle(Bytes buffer, std::size_t offset, double receivedAt, std::function<void()> completion) {
    const double queuedAt = now();
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    main_.async([weak, buffer = std::move(buffer), offset, receivedAt, queuedAt, completion = std::move(completion)] {
        const ByteView plaintext = ByteView(buffer).subspan(offset);
        auto self = weak.lock();
        if (!self) {
            completion();
            return;
        }
        const double enteredAt = self->now();
        const bool accessUnit = !plaintext.empty() && plaintext[0] == 0x02;
        if (accessUnit && self->setup_.decoder) self->setup_.decoder->recordPacketMain(receivedAt, queuedAt, enteredAt);
        self->handleOnMain(plaintext);
        if (accessUnit && self->setup_.decoder) self->setup_.decoder->recordPacketWork(enteredAt);
        completion();
    });
}

void MirrorServer::handleOnMain(ByteView frame) {
    if (frame.empty()) return;
    switch (frame[0]) {
    case 0x01: {
        if (frame.size() != 6 || frame[5] != 1) {
            status_("Unsupported stream format");
            return;
        }
        const int width = be16(frame, 1), height = be16(frame, 3);
        if (width == 0 || height == 0) {
            status_("Invalid stream dimensions");
            return;
        }
        if (setup_.decoder) setup_.decoder->configureDimensions(width, height);
        dimensions_(width, height);
        status_("Receiving " + std::to_string(width) + " × " + std::to_string(height) + " H.264");
        return;
    }
    case 0x02: {
        if (frame.size() < 11) return;
        const std::uint64_t pts = SecureWire::decode64(frame.subspan(1, 8));
        if (setup_.decoder) setup_.decoder->append(frame.subspan(10), pts);
        return;
    }
    case 0x03:
        if (setup_.decoder) setup_.decoder->reset();
        if (onSplitLayout) onSplitLayout(MirrorSplitLayoutReport{});
        status_("Screen capture ended");
        return;
    default: status_("Unknown frame type: " + std::to_string(frame[0])); return;
    }
}

void MirrorServer::writeClipboard(const std::string& text) {
    if (!setup_.pasteboard) return;
    if (setup_.pasteboard->currentString() == text) return;
    setup_.pasteboard->writeDeviceText(text);
}

// ---- input ----

void MirrorServer::resetInputSession() {
    ++inputSession_;
    inputCapability_.reset();
    inputFeatures_.reset();
    inputGeometry_ = {0, 0};
    livenessAcknowledged_ = false;
    {
        std::lock_guard guard(inputLock_);
        inputBuffer_.newSession();
    }
    publishInputState();
}

void MirrorServer::publishInputState() {
    MirrorInputPresentation presentation;
    presentation.capability = inputCapability_;
    presentation.ready = inputCapability_ && inputCapability_->status == 1 &&
                         double(inputCapability_->width) == inputGeometry_.first &&
                         double(inputCapability_->height) == inputGeometry_.second && livenessAcknowledged_ &&
                         !stoppingMirror_ && !lockState_.paused() && connection_;
    presentation.session = inputSession_;
    presentation.features = inputFeatures_;
    {
        std::lock_guard guard(inputLock_);
        inputBuffer_.configure(presentation);
    }
    auto inputStatus = inputStatus_;
    main_.async([inputStatus, presentation] { inputStatus(presentation); });
}

bool MirrorServer::submitInput(ByteView command, std::uint64_t session) {
    bool schedule = false;
    bool taken = false;
    {
        std::lock_guard guard(inputLock_);
        taken = inputBuffer_.enqueue(command, session, now());
        if (taken && !inputPumpScheduled_) {
            inputPumpScheduled_ = true;
            schedule = true;
        }
    }
    if (schedule) {
        std::weak_ptr<MirrorServer> weak = weak_from_this();
        queue_->async([weak] {
            if (auto self = weak.lock()) self->pumpInput();
        });
    }
    return taken;
}

void MirrorServer::discardPendingInput() {
    std::lock_guard guard(inputLock_);
    inputBuffer_.clearPending();
}

void MirrorServer::pumpInput() {
    std::unique_lock lock(inputLock_);
    if (stoppingMirror_ || !connection_ || !reverseCodec_ || !livenessAcknowledged_) {
        inputBuffer_.clearPending();
        inputPumpScheduled_ = false;
        return;
    }
    auto flight = inputBuffer_.take();
    if (!flight) {
        if (!inputBuffer_.flight()) inputPumpScheduled_ = false;
        return;
    }
    Bytes sealed;
    try {
        sealed = reverseCodec_->seal(flight->bytes);
    } catch (const std::exception&) {
        inputBuffer_.finish(flight->id);
        inputBuffer_.clearPending();
        inputPumpScheduled_ = false;
        lock.unlock();
        connection_->cancel();
        return;
    }
    lock.unlock();
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    auto connection = connection_;
    const std::uint64_t id = flight->id;
    connection->send(std::move(sealed), [weak, connection, id](std::optional<std::string> error) {
        auto self = weak.lock();
        if (!self) return;
        {
            std::lock_guard guard(self->inputLock_);
            self->inputBuffer_.finish(id);
        }
        if (error && connection == self->connection_) connection->cancel();
        self->pumpInput();
    });
}

// ---- audio ----

void MirrorServer::resetAudio() {
    audioCodec_.reset();
    phoneSoundSwitch_.reset();
    if (setup_.audio) setup_.audio->reset();
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    main_.async([weak] {
        if (auto self = weak.lock(); self && self->onAudioAvailable) self->onAudioAvailable(false);
    });
}

void MirrorServer::setAudioMuted(bool muted, bool remember) {
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    queue_->async([weak, muted, remember] {
        auto self = weak.lock();
        if (!self) return;
        if (remember) self->setup_.defaults->set(mutedKey, muted);
        if (remember && self->phoneSoundSwitch_ && self->audioCodec_) {
            self->phoneSoundSwitch_ = !muted;
            self->sendAudioChoice(!muted);
        }
        if (self->audioMuted_ == muted) return;
        self->audioMuted_ = muted;
        if (self->setup_.audio) self->setup_.audio->setMuted(muted);
        if (self->audioCodec_) self->sendAudioControl(!muted, *self->audioCodec_);
    });
}

void MirrorServer::sendSealed(const Bytes& plaintext) {
    if (!connection_ || !reverseCodec_ || stoppingMirror_) return;
    Bytes sealed;
    try {
        sealed = reverseCodec_->seal(plaintext);
    } catch (const std::exception&) {
        connection_->cancel();
        return;
    }
    std::weak_ptr<MirrorConnection> weakConnection = connection_;
    connection_->send(std::move(sealed), [weakConnection](std::optional<std::string> error) {
        if (auto connection = weakConnection.lock(); connection && error) connection->cancel();
    });
}

void MirrorServer::sendAudioChoice(bool on) { sendSealed(MirrorAudioWire::choiceBytes(on)); }

void MirrorServer::sendAudioControl(bool enabled, std::uint8_t codec) {
    sendSealed(MirrorAudioWire::controlBytes(enabled, codec));
}

void MirrorServer::requestAndroidMediaPause(std::string reason, bool broadcast) {
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    queue_->async([weak, reason = std::move(reason), broadcast] {
        auto self = weak.lock();
        if (!self) return;
        if (self->setup_.micOnly || self->audioMuted_ || !self->audioCodec_ || self->stoppingMirror_ ||
            !self->connection_ || !self->reverseCodec_)
            return;
        mirrorRecord("audio-pause reason=" + reason);
        self->sendSealed(MirrorAudioWire::pauseMediaBytes());
        if (broadcast && self->setup_.media) self->setup_.media->postPauseBroadcast(selfPID());
    });
}

void MirrorServer::updateNowPlaying(bool active) {
    if (setup_.micOnly || !setup_.media) return;
    if (active) {
        std::weak_ptr<MirrorServer> weak = weak_from_this();
        setup_.media->publishNowPlaying(
            [weak] {
                if (auto self = weak.lock()) {
                    if (self->setup_.audio) self->setup_.audio->flushForPause();
                    self->requestAndroidMediaPause("remote-pause", true);
                }
            },
            [weak] {
                if (auto self = weak.lock()) {
                    if (self->setup_.audio) self->setup_.audio->flushForPause();
                    self->requestAndroidMediaPause("remote-stop", true);
                }
            });
        remoteHandlersInstalled_ = true;
    } else if (remoteHandlersInstalled_) {
        setup_.media->withdrawNowPlaying();
    }
}

// ---- liveness and stop ----

void MirrorServer::sendLiveness(const Bytes& frame, const ConnectionPtr& connection,
                                const std::shared_ptr<SecureFrameCodec>& codec, std::uint64_t generation) {
    if (connection != connection_ || generation != livenessGeneration_ || !liveness_.enabled) return;
    Bytes sealed;
    try {
        sealed = codec->seal(frame);
    } catch (const std::exception&) {
        connection->cancel();
        return;
    }
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    std::weak_ptr<MirrorConnection> weakConnection = connection;
    connection->send(std::move(sealed), [weak, weakConnection, codec, generation, frame](std::optional<std::string> error) {
        auto self = weak.lock();
        auto connection = weakConnection.lock();
        if (!self || !connection || connection != self->connection_ || generation != self->livenessGeneration_) return;
        if (error) {
            connection->cancel();
            return;
        }
        if (frame == MirrorLivenessOfferPolicy::acknowledgement) {
            mirrorRecord("liveness-enabled version=1");
            self->livenessAcknowledged_ = true;
            self->publishInputState();
        }
        self->heartbeat_ = self->queue_->after(self->heartbeatInterval_, [weak, weakConnection, codec, generation] {
            auto self = weak.lock();
            auto connection = weakConnection.lock();
            if (self && connection) self->sendLiveness(MirrorLivenessOfferPolicy::heartbeat, connection, codec, generation);
        });
    });
}

void MirrorServer::acknowledgeTwoWay(const ConnectionPtr& connection, const std::shared_ptr<SecureFrameCodec>& codec) {
    heartbeatInterval_ = MirrorPeerLivenessPolicy::interval;
    Bytes sealed;
    try {
        sealed = codec->seal(MirrorPeerLivenessPolicy::acknowledgement);
    } catch (const std::exception&) {
        connection->cancel();
        return;
    }
    std::weak_ptr<MirrorConnection> weakConnection = connection;
    connection->send(std::move(sealed), [weakConnection](std::optional<std::string> error) {
        if (auto connection = weakConnection.lock(); connection && error) connection->cancel();
    });
}

void MirrorServer::peerLost(const ConnectionPtr& connection) {
    if (connection != connection_ || stoppingMirror_) return;
    mirrorRecord("peer-lost reason=timeout");
    connection->cancel();
}

void MirrorServer::requestGracefulStop() {
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    queue_->async([weak] {
        auto self = weak.lock();
        if (!self || self->stoppingMirror_) return;
        self->stoppingMirror_ = true;
        self->discardPendingInput();
        self->publishInputState();
        ++self->livenessGeneration_;
        self->heartbeat_.cancel();
        self->peer().deadline().disarm();
        if (self->liveness_.enabled && self->connection_ && self->reverseCodec_) {
            Bytes sealed;
            try {
                sealed = self->reverseCodec_->seal(MirrorLivenessOfferPolicy::stop);
            } catch (const std::exception&) {
                self->connection_->cancel();
                return;
            }
            std::weak_ptr<MirrorConnection> weakConnection = self->connection_;
            self->connection_->send(std::move(sealed), [weakConnection](std::optional<std::string> error) {
                if (auto connection = weakConnection.lock(); connection && error) connection->cancel();
            });
            return;
        }
        auto connection = std::move(self->connection_);
        self->connection_.reset();
        self->reverseCodec_.reset();
        if (connection) connection->cancel();
        mirrorRecord("stop-legacy version=1");
    });
}

void MirrorServer::closeMic() {
    std::weak_ptr<MirrorServer> weak = weak_from_this();
    queue_->sync([weak] {
        if (auto self = weak.lock(); self && self->setup_.mic) self->setup_.mic->close();
    });
}

}  // namespace tandril::mirror
