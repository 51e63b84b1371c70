#include "flow/FlowHost.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <QApplication>

#include "flow/FlowInputTrust.h"
#include "flow/FlowTextInput.h"
#include "platform/common/Identifiers.h"
#include "platform/dbus/DBusConnection.h"
#include "platform/display/X11DisplaySystem.h"
#include "platform/input/KeyMapping.h"
#include "platform/pasteboard/SystemPasteboard.h"
#include "platform/input/X11InputTap.h"
#include "flow/FlowNotices.h"
#include "flow/FlowStatusWords.h"
#include "platform/common/BigEndian.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/dispatch/qt/QtMainQueue.h"
#include "platform/net/Socket.h"
#include "platform/log/RepeatedLine.h"
#include "platform/net/TcpPeerOwner.h"
#include "platform/process/ProcessWatch.h"
#include "secure-frame/CorvaneMode.h"
#include "secure-frame/FrameDirection.h"
#include "secure-frame/Handshake.h"
#include "secure-frame/SecureWire.h"

namespace tandril::flow {

namespace {

constexpr std::size_t minFrameLength = SecureWire::headerLength + SecureWire::tagLength;  // 27
constexpr std::size_t maxDevicePacket = 1043;
constexpr std::size_t maxFrameLength = minFrameLength + maxDevicePacket;  // 1070
constexpr int maxInFlight = 16;
constexpr Seconds handshakeWindow = 10.0;
constexpr Seconds writeWindow = 5.0;
// Decrypted packets that may wait for the main queue at once: past this the reader stops reading
// and the socket pushes back on the device, so a flood never outgrows memory or starves the tap.
constexpr int maxQueuedPackets = 256;
constexpr std::size_t maxQueuedBytes = 256 * 1024;

// Lines on standard output; stdio's lock keeps each line whole between threads.
void line(std::string_view text, bool flush = false) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    if (flush) std::fflush(stdout);
}

void statusLine(std::string_view rest, bool flush = true) {
    line(std::string(status::tag) + " " + std::string(rest), flush);
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

FlowEndpoint endpointOf(const Fd& socket) {
    if (auto peer = net::peerAddress(socket)) return {peer->first, peer->second};
    return {};  // an endpoint nothing can tell: refused by every policy
}

}  // namespace

FlowHost::FlowHost(Configuration config, PairingSecret secret, bool displayPairingCode,
                   std::optional<crypto::SecretBytes> transferSecret, process::ProcessWatch& watch)
    : config_(std::move(config)), secret_(std::move(secret)), displayPairingCode_(displayPairingCode),
      transferSecret_(std::move(transferSecret)), watch_(watch),
      inputLogger_(identifiers::developer(".corvane"), "flow-input") {
    if (transferSecret_) transferAuth_ = FlowTransferAuth::fromSecret(transferSecret_->view());
}

FlowHost::~FlowHost() {
    // Readers and queued writes post to the main queue: end them before it goes.
    *alive_ = false;
    claimObserver_.reset();
    transferObserver_.reset();
    alive_.reset();
    bus_.reset();
    if (connection_) connection_->cancel();
    if (received_) received_->release();
    if (connection_) ended_.push_back(std::move(connection_));
    joinEnded();
    wireQueue_.reset();
    if (admission_) admission_->stop();
    if (admissionThread_.joinable()) admissionThread_.join();
    tickTimer_.cancel();
    textInput_.reset();
    tap_.reset();
    pasteboard_.reset();
    aliveTimer_.cancel();
    handshakeTimeout_.cancel();
    wire_.reset();
    main_.reset();
    application_.reset();
}

void FlowHost::run(int& argc, char** argv) {
    const auto policy = routePolicyFromEnvironment(environment("CORVANE_ROUTE_POLICY"));
    if (!policy) throw FlowError("Invalid route policy; expected auto, wifi, or cable");
    routePolicy_ = *policy;

    // The toolkit needs the X server; without one the trust check below refuses the session.
    const FlowInputSupport support = flowInputSupport();
    const bool trusted = support == FlowInputSupport::offered;
    if (trusted) {
        QApplication::setQuitOnLastWindowClosed(false);
        application_ = std::make_unique<QApplication>(argc, argv);
        main_ = std::make_unique<QtMainQueue>();
    }

    sessionActivity_.begin();
    wireQueue_ = std::make_unique<SerialQueue>(identifiers::developer(".flow.wire"));
    wire_ = std::make_shared<FlowWire<FlowConnection>>(*wireQueue_);
    SerialQueue* writes = wireQueue_.get();
    wire_->transmit = [writes](const Connection& connection, Bytes frame, FlowWire<FlowConnection>::Completion done) {
        writes->async([connection, frame = std::move(frame), done = std::move(done)] {
            const auto result = net::writeAll(connection->descriptor(), frame, uptimeNow() + writeWindow);
            if (done) done(result == net::IoStatus::ok ? std::nullopt : std::optional<std::string>("write failed"));
        });
    };
    wire_->timedOut = [](const Connection& connection) {
        const std::string route(flowRoute(connection->peer()));
        statusLine("heartbeat-timeout route=" + route, false);
        statusLine("disconnected route=" + route);
        connection->cancel();
    };

    const std::uint16_t port = flowListenerPort(environment("CORVANE_PORT"));

    struct StopAtExit {
        FlowHost& host;
        ~StopAtExit() { host.stop("run loop ended"); }
    } stopAtExit{*this};

    if (support == FlowInputSupport::unopened)
        throw FlowError("Duzu could not open this session's X11 display. Check that the session's X server is running, "
                        "then start it again.");
    if (!trusted)
        throw FlowError("Duzu needs an X11 session whose server offers XInput 2.2, XFixes and XTest. Log in with an X11 "
                        "session, then start it again.");

    tap_ = input::X11InputTap::open();
    diagnose(FlowInputDiagnostic::state(tap_ ? FlowInputDiagnostic::State::tapReady
                                             : FlowInputDiagnostic::State::tapCreationFailed));
    if (!tap_)
        throw FlowError("The desktop didn\u2019t let Tandril read the pointer and keyboard. Duzu needs an X11 session whose "
                        "server offers XInput 2.2, XFixes and XTest.");
    tap_->handler = [this](const input::TapEvent& event) { handle(event); };
    // Another application came to the front: the pointer and keyboard come back, its focus stays.
    tap_->activated = [this](std::optional<int> pid) {
        if (pid == ::getpid()) return;
        const bool restored = restoringPid_ && pid == restoringPid_;
        restoringPid_.reset();
        if (restored) return;
        reclaim("Mac application focus changed");
    };
    displays_ = display::X11DisplaySystem::open();
    if (config_.clipboard) pasteboard_ = std::make_unique<SystemPasteboard>();
    if (config_.sharedArrangement) arrangementStore_ = DisplayArrangement::openStore();

    // Under the cable policy only the cable helper on this computer may reach the listener.
    listener_ = net::listenTcp(routePolicy_ == FlowRoutePolicy::cable ? net::BindAddress::loopback : net::BindAddress::anyIPv4,
                               port, LaneAdmission::listenBacklog);
    LaneAdmissionRules rules;
    // The address the app's control link saw the phone prove itself from: its first link here is
    // no stranger's.
    rules.linked = provenAddressFromEnvironment();
    rules.screen = [policy = routePolicy_](const Fd& socket) {
        // Under the cable policy the peer is this user's cable helper; another user of the computer
        // can reach a loopback port too.
        if (routePolicyAllows(policy, endpointOf(socket)) && (policy != FlowRoutePolicy::cable || net::tcpPeerIsThisUser(socket)))
            return true;
        // A connect-and-reset flood must not fill the log: counted, said at most once a minute.
        static RepeatedLine refused("Duzu candidate rejected by route policy before authentication");
        if (const auto line = refused.count(uptimeNow())) {
            const std::string text = *line + "\n";
            [[maybe_unused]] auto wrote = ::write(STDERR_FILENO, text.data(), text.size());
        }
        return false;  // the socket closes here, before any byte is read
    };
    // A peer whose handshake fails was never the phone's: anyone on the network may send a hello,
    // and what a stranger did changes nothing the person sees nor ends the session. Only a
    // connection that proved the secret says it disconnected. Why a handshake failed is still said
    // (a phone holding a stale secret is refused its proof), bounded as the route's refusals are:
    // each reason the first time, then at most once a minute with how many came since.
    rules.refused = [](LaneRefusal why, ByteView hello, const Fd&) {
        static RepeatedLine rejected("secure handshake rejected"), pairing("secure pairing rejected"),
            sendFailed("secure handshake send failed"), failed("secure handshake failed"),
            timedOut("secure handshake timed out");
        RepeatedLine* line = nullptr;
        switch (why) {
        case LaneRefusal::wrongHello: line = &rejected; break;
        case LaneRefusal::wrongProof: line = &pairing; break;
        // Gone before its whole hello, its hello was missing; after it, its proof.
        case LaneRefusal::closed: line = hello.size() < SecureWire::clientHelloLength ? &rejected : &pairing; break;
        case LaneRefusal::sendFailed: line = &sendFailed; break;
        case LaneRefusal::serverFailed: line = &failed; break;
        case LaneRefusal::timedOut: line = &timedOut; break;
        case LaneRefusal::screened:
        case LaneRefusal::displaced: return;  // refused before any byte, or only given way in a full room
        }
        if (const auto said = line->count(uptimeNow())) {
            const std::string text = *said + "\n";
            [[maybe_unused]] auto wrote = ::write(STDERR_FILENO, text.data(), text.size());
        }
    };
    admission_ = std::make_unique<LaneAdmission>(listener_.get(), secret_, CorvaneMode::flow, std::move(rules));
    admissionThread_ = std::thread([this] { admitPeers(); });
    main_->async([this] { listenerReady(); });

    // Another Duzu helper taking the pointer or the keyboard makes this one give them back.
    bus_ = dbus::Connection::open(dbus::Bus::session);
    {
        const auto [interface, member] = noticeName(flowPointerClaimNotification());
        QtMainQueue* main = main_.get();
        std::weak_ptr<bool> alive = alive_;
        claimObserver_ = std::make_unique<dbus::Handle>(bus_->subscribe(
            {"", noticePath, interface, member}, [this, main, alive](const dbus::Incoming& incoming) {
                if (incoming.arguments.size() != 1 || !incoming.arguments[0].asString()) return;
                const std::string text = *incoming.arguments[0].asString();
                int pid = 0;
                auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
                if (error != std::errc() || end != text.data() + text.size()) return;
                if (alive.expired()) return;
                main->async([this, pid] { claimed(pid); });
            }));
    }

    // Another helper handing the pointer to this one: checked on the main queue.
    {
        const auto [interface, member] = noticeName(flowTransferNotification());
        QtMainQueue* main = main_.get();
        std::weak_ptr<bool> alive = alive_;
        transferObserver_ = std::make_unique<dbus::Handle>(bus_->subscribe(
            {"", noticePath, interface, member}, [this, main, alive](const dbus::Incoming& incoming) {
                const auto& a = incoming.arguments;
                if (a.size() != 7 || !a[0].asString()) return;
                const auto x = a[1].asDouble(), y = a[2].asDouble();
                const std::string* from = a[3].asString();
                const auto pid = a[4].asInt32();
                const auto counter = a[5].asUint64();
                Bytes code;
                if (const auto* items = a[6].items(); items && a[6].signature() == "ay")
                    for (const auto& item : *items) code.push_back(item.asByte().value_or(0));
                if (!x || !y || !from || !pid || !counter || code.empty()) return;
                if (alive.expired()) return;
                main->async([this, target = *a[0].asString(), x = *x, y = *y, from = *from, pid = *pid,
                             counter = *counter, code = std::move(code)] {
                    receiveTransfer(target, x, y, from, pid, counter, code);
                });
            }));
    }

    watch_.deliverOn(*main_);
    const int parent = ::getppid();
    if (parent >= 2 && !watch_.watchParent(parent, [this] { stop("parent exited"); }) && ::getppid() != parent)
        main_->async([this] { stop("parent exited"); });  // gone before the watch existed

    statusLine(status::alive);
    aliveTimer_ = main_->every(status::aliveInterval, [] { statusLine(status::alive); }, 0.2);

    for (int signal : {SIGINT, SIGTERM, SIGHUP}) watch_.handle(signal, [this] { stop("signal"); });
    updateTickRate();

    if (displayPairingCode_) {
        std::string code;
        for (std::uint8_t byte : secret_.bytes()) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", byte);
            code += digits;
        }
        line("Duzu pairing code (this session only): " + code);
    }
    if (config_.sharedArrangement) statusLine("waiting-for-profile", false);
    line("Activation: " + std::string(edgeName(config_.edge)) + " edge of display " + std::to_string(config_.displayID) +
         ", segment " + fractionText(config_.segmentStart) + "\u2013" + fractionText(config_.segmentEnd) + ".");
    line("Input: Mac input methods with native Android editor readiness; local preedit, committed text and editing "
         "shortcuts. Password editors are excluded.");
    line("Reclaim at any time: Control+Option+Command+Escape or Control+C. Network disconnect also reclaims.");

    QApplication::exec();
}

void FlowHost::stop(const std::string& reason) {
    if (stopping_) {
        if (tap_) cursor_.restore(*tap_);
        return;
    }
    stopping_ = true;
    reclaim(reason);
    if (wire_) wire_->stop();
    sessionActivity_.end();
    if (connection_) connection_->cancel();
    if (admission_) admission_->stop();
    if (admissionThread_.joinable()) admissionThread_.join();
    listener_.reset();
    tickTimer_.cancel();
    claimObserver_.reset();
    transferObserver_.reset();
    withdrawPresence();
    if (application_) QCoreApplication::exit(0);
}

void FlowHost::listenerReady() {
    if (!listener_) return;
    std::uint16_t port = 0;
    try {
        port = net::localPort(listener_);
    } catch (const std::exception&) {
    }
    if (port == 0) {
        statusLine("failed stage=listener-port");
        if (admission_) admission_->stop();
        if (admissionThread_.joinable()) admissionThread_.join();
        listener_.reset();
        return;
    }
    statusLine("listening port=" + std::to_string(port), false);
    statusLine("listening");
    line("Secure Duzu listening on TCP " + std::to_string(port) + " for Android pairing or encrypted USB tunnel.");
}

void FlowHost::admitPeers() {
    QtMainQueue* main = main_.get();
    std::weak_ptr<bool> alive = alive_;
    for (;;) {
        std::optional<LaneAdmission::Admitted> admitted;
        try {
            admitted = admission_->admit(-1);
        } catch (const std::exception& error) {
            main->async([this, alive, text = std::string(error.what())] {
                if (!alive.expired()) stop("Duzu listener failed: " + text);
            });
            return;
        }
        if (!admitted) return;  // stopped
        auto peer = std::make_shared<LaneAdmission::Admitted>(std::move(*admitted));
        main->async([this, alive, peer] {
            if (!alive.expired() && !stopping_) accept(std::move(peer->socket), peer->handshake);
        });
    }
}

void FlowHost::accept(Fd socket, const Handshake& handshake) {
    joinEnded();
    if (connection_) return;  // one device at a time; the newcomer is closed

    FlowEndpoint peer = endpointOf(socket);
    // Each input packet is small and goes at once: without this the stack holds one back until
    // the previous one is acknowledged, which the device may delay by 40 ms.
    net::setNoDelay(socket, true);
    auto connection = std::make_shared<FlowConnection>(std::move(socket), std::move(peer));
    connection_ = connection;
    helloReceived_ = false;
    inFlight_ = 0;
    wire_->adopt(connection);
    outbound_ = std::make_shared<SecureFrameCodec>(handshake, FrameDirection::macToAndroid);
    received_ = std::make_shared<HandOnBudget>(maxQueuedPackets, maxQueuedBytes);

    std::weak_ptr<FlowConnection> weak = connection;
    QtMainQueue* main = main_.get();
    connection->onCancelled = [this, main, weak] {
        main->async([this, weak] {
            if (auto held = weak.lock()) disconnect(held, "network disconnected");
        });
    };
    handshakeTimeout_ = main_->after(handshakeWindow, [this, weak] {
        auto held = weak.lock();
        if (held && held == connection_ && !helloReceived_) disconnect(held, "secure handshake timed out");
    });
    connection->start([this, connection, handshake, received = received_] {
        readConnection(connection, handshake, *received);
    });
}

void FlowHost::fail(const Connection& connection, std::string reason) {
    main_->async([this, connection, reason = std::move(reason)] { disconnect(connection, reason); });
}

// The connection's own thread, once the admission has run the handshake: one sealed frame after
// another. Heartbeat acknowledgements are answered here; every other packet goes to the main
// queue in order.
void FlowHost::readConnection(const Connection& connection, const Handshake& handshake, HandOnBudget& received) {
    std::unique_ptr<SecureFrameCodec> inbound;
    try {
        inbound = std::make_unique<SecureFrameCodec>(handshake, FrameDirection::androidToMac);
    } catch (const std::exception&) {
        return fail(connection, "secure handshake failed");
    }
    const int fd = connection->descriptor();
    Bytes frame;
    frame.reserve(4 + maxFrameLength);
    // The stream's end is "network EOF"; a connection that failed with an error (reset by the
    // peer, timed out, unreachable) names the error.
    auto readFailed = [&](net::IoStatus status, int code) {
        const bool error = status == net::IoStatus::failed || code == ECONNRESET || code == ETIMEDOUT;
        fail(connection, error && code != 0 ? "network failure: " + std::error_code(code, std::system_category()).message()
                                            : std::string("network EOF"));
    };
    for (;;) {
        frame.resize(4);
        errno = 0;
        if (const auto status = net::readExact(fd, frame, -1); status != net::IoStatus::ok)
            return readFailed(status, errno);
        if (!wire_->isCurrent(connection)) return;
        const std::uint32_t length = loadBigEndian<std::uint32_t>(frame.data());
        if (length < minFrameLength || length > maxFrameLength) return fail(connection, "invalid secure frame length");
        frame.resize(4 + length);
        errno = 0;
        if (const auto status = net::readExact(fd, MutableByteView(frame).subspan(4), -1); status != net::IoStatus::ok)
            return readFailed(status, errno);
        if (!wire_->isCurrent(connection)) return;
        Bytes packet;
        try {
            packet = inbound->open(frame);
        } catch (const std::exception&) {
            return fail(connection, "secure frame rejected");
        }
        if (packet.size() == 5 && packet[0] == heartbeatAckOpcode) {
            if (!wire_->acknowledge(loadBigEndian<std::uint32_t>(packet.data() + 1), connection))
                return fail(connection, "invalid heartbeat acknowledgement");
            continue;
        }
        const std::size_t size = packet.size();
        wire_->holdReading(connection, true);
        received.handOn(*main_, size, [this, connection, packet = std::move(packet)] {
            if (connection == connection_) receive(packet, connection);
        });
        wire_->holdReading(connection, false);
    }
}

void FlowHost::disconnect(const Connection& connection, const std::string& reason) {
    if (!connection || connection != connection_) return;
    diagnose(FlowInputDiagnostic::state(FlowInputDiagnostic::State::disconnected));
    reclaim(reason);
    helloReceived_ = false;
    lastPoint_.reset();
    pendingClipboard_.clear();
    clipboardIn_ = {};
    sentPasteboardChange_ = -1;
    neighbours_.clear();
    withdrawPresence();
    profile_.reset();
    placement_.reset();
    outbound_.reset();
    connection_.reset();
    if (received_) received_->release();
    received_.reset();
    inFlight_ = 0;
    handshakeTimeout_.cancel();
    connection->cancel();
    if (!wire_->release(connection)) statusLine("disconnected route=" + std::string(flowRoute(connection->peer())));
    line("Android Duzu companion disconnected; awaiting reconnection.");
    ended_.push_back(connection);
}

void FlowHost::refuse(const Connection& connection, const std::string& reason, const std::string& what) {
    if (!connection || connection != connection_) return;
    // The refusal line names what was wrong, for the app to show; the end keeps the plain reason.
    statusLine("refused " + reason + (what.empty() ? "" : ": " + what), false);
    disconnect(connection, reason);
}

void FlowHost::joinEnded() {
    for (auto& connection : ended_) connection->join();
    ended_.clear();
}

void FlowHost::send(ByteView packet) {
    if (!helloReceived_ || !connection_ || !outbound_) return reclaim("no secure Android connection");
    if (inFlight_ > maxInFlight) {
        reclaim("network send backlog");
        if (connection_) connection_->cancel();
        return;
    }
    Connection connection = connection_;
    ++inFlight_;
    QtMainQueue* main = main_.get();
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<FlowConnection> weak = connection;
    const bool sent = wire_->send(packet, connection, [this, main, alive, weak](std::optional<std::string> error) {
        if (alive.expired()) return;
        main->async([this, weak, error] {
            auto held = weak.lock();
            if (!held || held != connection_) return;
            --inFlight_;
            if (error) disconnect(held, "secure send failed");
        });
    });
    if (!sent) {
        --inFlight_;
        disconnect(connection, "secure send failed");
    }
}

void FlowHost::receive(ByteView packet, const Connection& connection) {
    struct TickRateLast {
        FlowHost& host;
        ~TickRateLast() { host.updateTickRate(); }
    } tickRateLast{*this};
    if (packet.empty()) return;
    if (!helloReceived_) {
        const std::string_view tag = config_.sharedArrangement ? "QVFLOW3" : "QVFLOW2";
        const bool valid = packet.size() == 1 + tag.size() && packet[0] == opcode::hello &&
                           std::equal(tag.begin(), tag.end(), packet.begin() + 1);
        if (!valid) return refuse(connection, "invalid hello");
        return receiveHello(connection);
    }
    const std::uint8_t code = packet[0];
    if (config_.sharedArrangement && code == opcode::profile) return receiveProfile(packet, connection);
    if (config_.sharedArrangement && code == opcode::focus) return receiveFocus(packet, connection);
    if (config_.sharedArrangement && code == opcode::editorCapability)
        return receiveEditorCapability(packet, connection);
    if (config_.sharedArrangement && code == opcode::editorAck) return receiveEditorAck(packet);
    if (config_.clipboard && code == opcode::clipboardOrStop) return receiveClipboard(packet, connection);
    if (code == opcode::clipboardOrStop) return disconnect(connection, "stopped on Android");
    if (config_.deviceEdges && code == opcode::exit) {
        if (packet.size() != 4 || packet[1] > 3) return refuse(connection, "invalid Duzu exit");
        return leave(packet);
    }
    if (code == opcode::returnEdge && packet.size() == 1) {
        // Back to the helper the pointer came from, at the point where it arrived.
        if (handedOff() && !config_.deviceEdges && entryFrom_) {
            const EntryFrom back = *entryFrom_;
            reclaim("Android return edge", false, false);
            return postTransfer(back.deviceID, back.point);
        }
        return reclaim("Android return edge");
    }
    refuse(connection, "invalid Duzu control packet");
}

void FlowHost::receiveHello(const Connection& connection) {
    helloReceived_ = true;
    handshakeTimeout_.cancel();
    if (!sessionActivity_.held()) {
        sessionActivity_.begin();
        statusLine("activity-restored");
    }
    if (outbound_) {
        std::shared_ptr<SecureFrameCodec> outbound = outbound_;
        wire_->arm(connection, [outbound](ByteView data) { return outbound->seal(data); });
    }
    keyboard_ = FlowKeyboardLease::fresh();
    profile_.reset();
    placement_.reset();
    if (config_.sharedArrangement) {
        std::uint8_t features[7]{opcode::features, 3, 0x0F};
        if (config_.composition) features[2] |= 0x10;
        if (config_.clipboard) features[2] |= 0x20;
        if (config_.sensitiveFields) features[2] |= 0x40;
        if (config_.typingContinues) features[2] |= 0x80;
        storeBigEndian(features + 3, keyboard_.epoch);
        send(ByteView(features, sizeof features));
    }
    statusLine("authenticated route=" + std::string(flowRoute(connection->peer())));
    line("Android Duzu companion authenticated; awaiting configured edge/profile.");
}

void FlowHost::receiveProfile(ByteView packet, const Connection& connection) {
    std::string why;
    auto parsed = FlowProfile::parse(packet.subspan(1), &why);
    if (!parsed) return refuse(connection, "invalid Duzu profile", why);
    if (profile_ == parsed) return;
    reclaim("Android profile changed", true);
    profile_ = std::move(parsed);
    announcePresence();
    statusLine("profile display=" + profile_->displayUUID + " width=" + std::to_string(profile_->width) +
           " height=" + std::to_string(profile_->height) + " zoom=" + std::to_string(profile_->zoom));
    resolvePlacement();
}

void FlowHost::receiveFocus(ByteView packet, const Connection& connection) {
    const auto focus = FlowFocusPacket::parse(packet);
    if (!focus) return refuse(connection, "invalid Duzu focus packet");
    const bool ready = profile_.has_value() && placement_.has_value();
    auto holder = [this] { return handedOff() ? std::optional<std::uint32_t>(0) : keyboard_.generation; };
    const auto before = holder();
    const bool changed = keyboard_.focus(*focus, ready);
    if (changed && !focus->request && handedOff()) keyboard_.pointer();
    if (changed && holder() != before) clearEditor(true, true);
    std::uint8_t answer[10]{opcode::focusAnswer};
    storeBigEndian(answer + 1, focus->epoch);
    storeBigEndian(answer + 5, focus->generation);
    answer[9] = changed ? 1 : 0;
    send(ByteView(answer, sizeof answer));
    if (changed && focus->request) {
        announceClaim();
        syncClipboardToAndroid();
    }
}

// The capture. While the pointer is on this computer every event passes and pointer motion is
// tested against the gates; while it is on the device the tap holds pointer and keyboard (nothing
// reaches other clients) and the events become packets.
void FlowHost::handle(const input::TapEvent& event) {
    using input::TapEventType;
    const bool leased = handedOff() || keyboard_.generation.has_value();
    if (event.type == TapEventType::keyDown) {
        const std::uint32_t reclaimKeys = MacModifierFlags::control | MacModifierFlags::option | MacModifierFlags::command;
        if (leased && event.keyCode == MacKeyCode::escape && (event.flags & reclaimKeys) == reclaimKeys)
            return reclaim("reclaim shortcut");
        // The switcher: Command+Tab, and Alt+Tab as this desktop's own. The taken keyboard swallowed
        // the Tab, so it is pressed again for the desktop once the pointer is back.
        if (event.keyCode == MacKeyCode::tab && (event.flags & (MacModifierFlags::command | MacModifierFlags::option))) {
            const bool swallowed = handedOff();
            reclaim("Mac app switch", false, false);
            if (swallowed && tap_) tap_->replayKey(MacKeyCode::tab);
            return;
        }
    }
    const bool key = event.type == TapEventType::keyDown || event.type == TapEventType::keyUp ||
                     event.type == TapEventType::modifiersChanged;
    if (config_.sharedArrangement && key) {
        // While the typing panel holds the keyboard its own key filter routes the keys.
        if (keyboardShared_ && textInput_ && textInput_->isFocused()) return;
        if (routeKey(event.type, event.keyCode, event.flags)) return;
    }
    if (!handedOff() && event.type == TapEventType::buttonDown) reclaim("Mac pointer click");

    if (handedOff()) {
        if (event.type != TapEventType::pointerMoved) flushMotion();
        if (!handedOff()) return;
        switch (event.type) {
            case TapEventType::buttonDown:
            case TapEventType::buttonUp: {
                const bool down = event.type == TapEventType::buttonDown;
                if (down && (event.button == 0 || event.button == 1) && typingSuspend_.suspended() && textInput_) {
                    textInput_->refocus();
                    statusLine("typing-refocus trigger=android-click");
                }
                if (config_.sharedArrangement && isBackNavigation(down, event.button)) {
                    send(backPacket(keyboard_.epoch, keyboard_.generation));
                    statusLine("mouse-back");
                }
                if (auto packet = mouseButtonPacket(down, event.button, config_.sharedArrangement)) send(*packet);
                break;
            }
            case TapEventType::pointerMoved:
                pendingDX_ += event.dx;
                pendingDY_ += event.dy;
                if (tap_ && !cursor_.maintain(event.location, *tap_)) reclaim("Mac cursor suppression lost");
                break;
            case TapEventType::keyDown:
            case TapEventType::keyUp:
                send(rawKeyPacket(event.keyCode, event.type == TapEventType::keyDown ? 1 : 0, modifierMask(event.flags)));
                break;
            case TapEventType::modifiersChanged:
                send(rawKeyPacket(event.keyCode, 2, modifierMask(event.flags)));
                break;
            case TapEventType::scroll:
                if (config_.scrollPoints) {
                    const FlowScrollEvent scroll{FlowScrollEvent::Unit::line, event.linesY, event.linesX};
                    if (auto packet = scrollCarry_.packet(
                            FlowScroll::points(scroll.scrollingDeltaX(), scroll.scrollingDeltaY(), scroll.precise())))
                        send(*packet);
                } else {
                    send(lineScrollPacket(event.linesX, event.linesY));
                }
                break;
        }
        return;
    }

    if (event.type != TapEventType::pointerMoved || !helloReceived_ || (config_.sharedArrangement && !placement_)) return;
    const Point current = event.location;
    if (lastPoint_) {
        const Point previous = *lastPoint_;
        for (const FlowGate& gate : gates()) {
            if (!crossing(current, previous, gate.bounds, gate.edge, gate.segment)) continue;
            lastPoint_ = current;
            handoff(previous, current, gate);
            return;
        }
    }
    lastPoint_ = current;
}

std::vector<FlowGate> FlowHost::gates() {
    if (placement_) {
        // The facing edges of the displays around the device (a stand-in's on its real display),
        // the screen edges that lead onto stand-ins, else the side of its anchor.
        std::vector<FlowGate> list;
        for (const auto& neighbour : neighbours_)
            if (auto facing = FlowDeviceEdges::gate(neighbour))
                list.push_back({neighbour.displayID, neighbour.physicalBounds(), facing->first, facing->second,
                                {neighbour.offset.width, neighbour.offset.height}});
        const auto screens = flowScreens(*placement_);
        for (const auto& standIn : placement_->standIns)
            for (const auto& gate : FlowDeviceEdges::standInGates(standIn, screens))
                list.push_back({gate.displayID, gate.bounds, gate.edge, gate.segment, {}});
        if (!list.empty() || placement_->edge.empty()) return list;
        if (auto gate = anchorGate(placement_->displayID, placement_->edge, placement_->anchorBounds,
                                   placement_->overlapStart, placement_->overlapEnd))
            return {*gate};
        return {};
    }
    // Without a placement: the configured display's edge, read afresh (a display that went away
    // has empty bounds and its gate never fires).
    Rect bounds;
    if (displays_ && displays_->active(config_.displayID)) {
        const auto b = displays_->bounds(config_.displayID);
        bounds = {b.x, b.y, b.width, b.height};
    }
    return {fixedGate(config_, bounds)};
}

void FlowHost::handoff(Point previous, Point current, const FlowGate& gate) {
    if (!helloReceived_ || handedOff()) return;
    const Rect& b = gate.bounds;
    const Point parking{std::min(std::max(previous.x, b.minX() + 32), b.maxX() - 32),
                        std::min(std::max(previous.y, b.minY() + 32), b.maxY() - 32)};
    const Point entry{current.x - gate.shift.x, current.y - gate.shift.y};
    const Rect& frame = placement_ ? placement_->virtualBounds : gate.bounds;
    const double position = std::clamp(edgePosition(entry, frame, gate.edge), 0.0, 1.0);
    enter(gate.edge, position, parking);
}

void FlowHost::enter(Edge edge, double position, Point parking, std::optional<EntryFrom> from) {
    if (!helloReceived_ || handedOff() || !tap_) return;
    if (config_.sharedArrangement) {
        resetKeyboard();
        if (!helloReceived_ || !connection_) return;
    }
    if (!cursor_.acquire(parking, *tap_)) {
        static const char refused[] = "Could not hide and freeze Mac cursor for Duzu; pointer stays on Mac.\n";
        [[maybe_unused]] auto wrote = ::write(STDERR_FILENO, refused, sizeof refused - 1);
        return;
    }
    if (config_.sharedArrangement) keyboard_.pointer();
    pendingDX_ = pendingDY_ = 0;
    scrollCarry_.reset();
    handoffEdge_ = edge;
    entryFrom_ = from;
    if (config_.deviceEdges && placement_) send(FlowDeviceEdges::exitsPacket(placement_->virtualBounds, neighbours_));
    const std::uint16_t along = edgeFraction(position);
    const std::uint8_t packet[4]{0x05, edgeWire(edge), static_cast<std::uint8_t>(along >> 8),
                                 static_cast<std::uint8_t>(along)};
    send(ByteView(packet, sizeof packet));
    announceClaim();
    syncClipboardToAndroid();
    updateTickRate();
    line(from ? "Pointer handed to Android from another device. Reclaim: Control+Option+Command+Escape."
              : "Pointer handed to Android. Reclaim: Control+Option+Command+Escape.",
         true);
}

void FlowHost::resetKeyboard() {
    clearEditor(true, false);
    reportedEditorUnavailable_ = false;
    keyboard_.reset();
    if (helloReceived_ && connection_ && inFlight_ <= maxInFlight) {
        std::uint8_t packet[5]{0x0A};
        storeBigEndian(packet + 1, keyboard_.epoch);
        send(ByteView(packet, sizeof packet));
    }
}

// The one way back to this computer.
void FlowHost::reclaim(const std::string& reason, bool forceReset, bool restoreFocus, bool preserveText) {
    diagnose(FlowInputDiagnostic::state(FlowInputDiagnostic::State::reclaimed));
    const bool wasOn = handedOff();
    const bool reset = config_.sharedArrangement && (forceReset || wasOn || keyboard_.generation.has_value());
    if (tap_ && !cursor_.restore(*tap_)) {
        const std::string message = "Duzu cursor restoration incomplete (" + reason + "); retry pending.\n";
        [[maybe_unused]] auto wrote = ::write(STDERR_FILENO, message.data(), message.size());
        updateTickRate();
    }
    clearEditor(restoreFocus, preserveText);
    if (reset) resetKeyboard();
    if (!wasOn) return;
    handoffEdge_.reset();
    entryFrom_.reset();
    pendingDX_ = pendingDY_ = 0;
    scrollCarry_.reset();
    lastPoint_.reset();
    if (helloReceived_ && connection_ && inFlight_ <= maxInFlight) {
        const std::uint8_t packet[1]{0x06};
        send(ByteView(packet, 1));
    }
    line("Pointer reclaimed (" + reason + ").", true);
}

void FlowHost::flushMotion() {
    if (!handedOff()) return;
    if (auto packet = takeMotion(pendingDX_, pendingDY_)) send(*packet);
}

void FlowHost::updateTickRate() {
    if (stopping_ || !main_) return;
    const bool active = handedOff() || cursor_.needsRestoration() || !pendingClipboard_.empty();
    const Seconds interval = active ? 1.0 / 60 : 1.0;
    if (interval == tickInterval_) return;
    tickInterval_ = interval;
    tickTimer_ = main_->every(interval, [this] { tick(); }, active ? 0 : 0.1);
}

void FlowHost::tick() {
    if (!tap_) return;
    tickEditor(uptimeNow());
    if (!handedOff() && cursor_.needsRestoration()) cursor_.restore(*tap_);
    if (handedOff()) {
        const auto at = tap_->location();
        if (!at || !cursor_.maintain(*at, *tap_)) {
            reclaim("Mac cursor suppression lost");
            return;
        }
        const std::uint32_t shown = placement_ ? placement_->displayID : config_.displayID;
        if (!displays_ || !displays_->active(shown)) reclaim("configured display disconnected");
    }
    if (helloReceived_ && connection_) drainClipboard();
    if (config_.sharedArrangement && profile_) {
        const Seconds now = uptimeNow();
        if (now - lastPlacementPoll_ >= 1.0) {
            lastPlacementPoll_ = now;
            resolvePlacement();
        }
    }
    flushMotion();
    updateTickRate();
}

void FlowHost::receiveClipboard(ByteView packet, const Connection& connection) {
    auto result = clipboardIn_.accept(packet, FlowClipboard::toMac);
    if (result.outcome == FlowClipboard::Assembler::Outcome::refused)
        return refuse(connection, "invalid Duzu clipboard");
    if (result.outcome != FlowClipboard::Assembler::Outcome::complete || !pasteboard_) return;
    // The plain text and our marker, nothing else; the change count it gives is not sent back.
    const Bytes text(result.text.begin(), result.text.end());
    sentPasteboardChange_ = pasteboard_->write({{std::string(PasteboardTypes::string), text},
                                                {std::string(PasteboardTypes::tandril), {}}});
}

void FlowHost::syncClipboardToAndroid() {
    if (!config_.clipboard || !pasteboard_) return;
    if (pasteboard_->changeCount() == sentPasteboardChange_) return;
    const auto types = pasteboard_->types();
    // A copy its owner marked secret (a password manager's) never leaves this computer.
    if (std::find(types.begin(), types.end(), PasteboardTypes::concealed) != types.end()) return;
    const auto bytes = pasteboard_->data(PasteboardTypes::string);
    if (!bytes) return;
    auto packets = FlowClipboard::chunks(FlowClipboard::toAndroid,
                                         std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!packets) return;
    sentPasteboardChange_ = pasteboard_->changeCount();
    pendingClipboard_.assign(std::make_move_iterator(packets->begin()), std::make_move_iterator(packets->end()));
    drainClipboard();
}

void FlowHost::drainClipboard() {
    constexpr int clipboardInFlight = 8;
    while (!pendingClipboard_.empty() && helloReceived_ && connection_ && inFlight_ < clipboardInFlight) {
        Bytes packet = std::move(pendingClipboard_.front());
        pendingClipboard_.pop_front();
        send(packet);
    }
}

void FlowHost::announceClaim() {
    if (!bus_) return;
    const auto [interface, member] = noticeName(flowPointerClaimNotification());
    bus_->emitSignal(noticePath, interface, member, {dbus::Value::string(std::to_string(::getpid()))});
}

void FlowHost::claimed(int pid) {
    if (pid == ::getpid()) return;
    if (handedOff() || keyboard_.generation.has_value()) reclaim("Duzu moved to another device");
}

void FlowHost::resolvePlacement() {
    if (!profile_ || !displays_ || !arrangementStore_) return;
    auto next = flow::resolvePlacement(*profile_, *displays_, *arrangementStore_);
    if (!next && !placement_ && !reportedUnresolved_) {
        reportedUnresolved_ = true;
        const auto active = displays_->activeDisplays(32);
        const bool mainActive = displays_->active(displays_->mainDisplay());
        statusLine("arrangement-unresolved active-displays=" + std::to_string(active.ids.size()) +
                   " online=" + (mainActive ? "1" : "0"));
    }
    if (next) reportedUnresolved_ = false;
    auto same = [](const std::optional<FlowPlacement>& a, const std::optional<FlowPlacement>& b) {
        if (a.has_value() != b.has_value()) return false;
        if (!a) return true;
        return a->displayID == b->displayID && a->edge == b->edge && a->anchorBounds == b->anchorBounds &&
               a->virtualBounds == b->virtualBounds;
    };
    auto nextNeighbours = next ? placementNeighbours(*next) : std::vector<FlowNeighbourEdge>{};
    auto displaySide = [](const std::vector<FlowNeighbourEdge>& edges) {
        std::vector<FlowNeighbourEdge> kept;
        for (const auto& edge : edges)
            if (!edge.deviceID) kept.push_back(edge);
        return kept;
    };
    auto devices = [](const std::vector<FlowNeighbourEdge>& edges) {
        return std::to_string(std::count_if(edges.begin(), edges.end(), [](const auto& e) { return e.deviceID.has_value(); }));
    };
    if (same(next, placement_) && displaySide(nextNeighbours) == displaySide(neighbours_)) {
        // Only the devices around it moved: the hand-over goes on with the new exits.
        if (nextNeighbours == neighbours_) return;
        placement_ = std::move(next);
        neighbours_ = std::move(nextNeighbours);
        statusLine("arrangement-neighbours devices=" + devices(neighbours_));
        if (handedOff() && config_.deviceEdges && placement_)
            send(FlowDeviceEdges::exitsPacket(placement_->virtualBounds, neighbours_));
        return;
    }
    reclaim("shared arrangement changed");
    placement_ = std::move(next);
    neighbours_ = std::move(nextNeighbours);
    if (!placement_) statusLine("waiting-for-arrangement");
    else
        statusLine(std::string("arrangement-ready saved=") + (placement_->usedSaved ? "1" : "0") +
                   " devices=" + devices(neighbours_));
}

// The record by which the other Duzu helpers see this device, and its size in points.
void FlowHost::announcePresence() {
    if (!config_.sharedArrangement || !profile_ || profile_->zoom <= 0) return;
    const std::string key = flowPresenceKey(profile_->displayUUID);
    const double scale = profile_->zoom / 100.0;
    if (arrangementStore_) {
        // One write: the record moves to its new key, or the old one stays.
        UserDefaults::Changes changes{{key, nlohmann::json{{"pid", ::getpid()},
                                                          {"width", profile_->width / scale},
                                                          {"height", profile_->height / scale}}}};
        if (announcedPresence_ && *announcedPresence_ != key) changes.emplace_back(*announcedPresence_, std::nullopt);
        if (!arrangementStore_->setAll(changes)) return;  // the store logs it; the next announcement tries again
    }
    announcedPresence_ = key;
}

void FlowHost::withdrawPresence() {
    if (!announcedPresence_) return;
    if (arrangementStore_) arrangementStore_->remove(*announcedPresence_);
    announcedPresence_.reset();
}

// The device says the pointer left its screen through one of its edges.
void FlowHost::leave(ByteView packet) {
    if (!handedOff()) return;
    const auto through =
        placement_ ? FlowDeviceEdges::exit(packet, placement_->virtualBounds, neighbours_) : std::nullopt;
    if (through && through->first.deviceID) {
        // The edge of another device: its helper takes the pointer at the exit point.
        reclaim("Duzu moved to the next device", false, false);
        return postTransfer(*through->first.deviceID, through->second);
    }
    reclaim("Android exit edge");
    if (!through || !tap_) return;  // the restored cursor stands where it waited
    const Point landing = FlowDeviceEdges::landing(through->second, through->first);
    if (tap_->warp(landing) == 0) lastPoint_ = landing;
}

void FlowHost::postTransfer(const std::string& target, Point at) {
    if (!profile_ || !transferAuth_ || !bus_) return;
    const std::string from = flowLowercase(profile_->displayUUID);
    const std::string to = flowLowercase(target);
    const std::uint64_t counter = transferAuth_->nextCounter(flowNowMilliseconds());
    const Bytes code = transferAuth_->sign(to, at.x, at.y, from, counter);
    std::vector<dbus::Value> bytes;
    for (std::uint8_t b : code) bytes.push_back(dbus::Value::byte(b));
    const auto [interface, member] = noticeName(flowTransferNotification());
    bus_->emitSignal(noticePath, interface, member,
                     {dbus::Value::string(to), dbus::Value::floating(at.x), dbus::Value::floating(at.y),
                      dbus::Value::string(from), dbus::Value::int32(::getpid()), dbus::Value::uint64(counter),
                      dbus::Value::array("y", std::move(bytes))});
    statusLine("pointer-transfer sent");
}

void FlowHost::receiveTransfer(const std::string& target, double x, double y, const std::string& from, long pid,
                               std::uint64_t counter, ByteView code) {
    if (!config_.sharedArrangement || stopping_) return;
    if (!profile_ || target != flowLowercase(profile_->displayUUID)) return;
    if (!placement_) return;
    if (from == flowLowercase(profile_->displayUUID)) return;
    if (!transferAuth_ || !transferAuth_->accept(target, x, y, from, counter, code, flowNowMilliseconds())) return;
    if (!flowSibling(pid)) return;
    if (!helloReceived_ || !connection_ || handedOff()) return statusLine("pointer-transfer refused ready=0");
    const auto entry = FlowDeviceEdges::entry({x, y}, placement_->virtualBounds);
    const auto edge = entry ? edgeFromWire(entry->first) : std::nullopt;
    if (!edge) return statusLine("pointer-transfer refused edge=0");
    enter(*edge, entry->second, parkingPoint({x, y}), EntryFrom{from, {x, y}});
}

// The point nearest to `near` well inside one of the screens, where the hidden cursor waits.
Point FlowHost::parkingPoint(Point near) const {
    std::optional<Point> best;
    double bestDistance = INFINITY;
    if (placement_) {
        for (const auto& display : placement_->displays) {
            if (!display.screen) continue;
            const Rect& b = display.bounds;
            if (!(b.width > 2 && b.height > 2)) continue;
            const double ix = std::min(32.0, b.width / 2 - 1), iy = std::min(32.0, b.height / 2 - 1);
            const Point candidate{std::clamp(near.x, b.minX() + ix, b.maxX() - ix),
                                  std::clamp(near.y, b.minY() + iy, b.maxY() - iy)};
            const double distance = std::hypot(candidate.x - near.x, candidate.y - near.y);
            if (distance < bestDistance) {
                bestDistance = distance;
                best = candidate;
            }
        }
    }
    if (best) return *best;
    if (displays_) {
        const auto main = displays_->bounds(displays_->mainDisplay());
        return {main.x + main.width / 2, main.y + main.height / 2};
    }
    return {0, 0};
}

}  // namespace tandril::flow
