// One connection of a ControlServer once its handshake loop has its finish: the decision,
// admission, receive loop, routing and clean-up; and the server's trust sets.
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>

#include "control-link/ConnectionError.h"
#include "control-link/ControlLog.h"
#include "control-link/ControlServer.h"
#include "control-link/IdentitySocket.h"
#include "platform/common/Utf8.h"
#include "platform/net/Socket.h"

namespace tandril {

namespace {

void setTimeout(int fd, int option, int seconds) {
    timeval tv{};
    tv.tv_sec = seconds;
    (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Each link writes two lines (admitted, ended). A device that links over and over in a long
// session gets at most `linesPerWindow` of them in ten minutes; the first line of a later window
// says how many were left out, so the log stays bounded and still shows the churn.
class LinkLineBudget {
public:
    static constexpr int linesPerWindow = 10;
    static constexpr double window = 600;
    static constexpr std::size_t devices = 64;

    // The text to append to the line, or nullopt when the line is left out.
    std::optional<std::string> take(const std::string& fingerprint) {
        const double now = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        std::lock_guard lock(mutex_);
        if (entries_.size() >= devices && !entries_.count(fingerprint)) {
            // The device seen longest ago makes room.
            auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                           [](const auto& a, const auto& b) { return a.second.start < b.second.start; });
            entries_.erase(oldest);
        }
        auto& entry = entries_.try_emplace(fingerprint, Entry{now, 0, 0}).first->second;
        std::string note;
        if (now - entry.start >= window) {
            if (entry.dropped > 0) note = " (" + std::to_string(entry.dropped) + " link lines of this device left out)";
            entry = Entry{now, 0, 0};
        }
        if (entry.used >= linesPerWindow) {
            ++entry.dropped;
            return std::nullopt;
        }
        ++entry.used;
        return note;
    }

private:
    struct Entry {
        double start;
        int used;
        int dropped;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

LinkLineBudget& linkLines() {
    static LinkLineBudget budget;
    return budget;
}

// Why an admitted link's read failed, as far as its socket and the failed read's errno tell:
// every such end reads "expired". A reset leaves the socket as a close does, so the errno tells it.
std::string endReason(int fd, bool stoppedHere, int readErrno) {
    if (stoppedHere) return "closed by this computer";
    if (readErrno == ECONNRESET) return "reset by the device";
    int pending = 0;
    socklen_t size = sizeof pending;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &size) == 0 && pending != 0) {
        if (pending == ECONNRESET) return "reset by the device";
        if (pending == ETIMEDOUT || pending == EHOSTUNREACH) return "the device stopped answering";
        return std::strerror(pending);
    }
    char byte = 0;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return "closed by the device";
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return "nothing received for " + std::to_string(ControlServer::authenticatedIdleTimeout) + " s";
    if (n < 0 && errno == ECONNRESET) return "reset by the device";
    if (n < 0) return std::strerror(errno);
    return "";
}


}  // namespace

bool ControlServer::cableRoutes(const std::optional<std::string>& type) {
    if (!type) return false;
    static constexpr std::array<std::string_view, 9> exact = {
        "hello", "file-manager-capabilities", "file-manager-response", "device-permissions", "open-permission-result",
        "ping", "pong", "app-compatibility-capabilities", "flow-chat-compat"};
    if (std::find(exact.begin(), exact.end(), *type) != exact.end()) return true;
    for (std::string_view prefix : {"notification-", "sound-", "mic-", "clipboard-"})
        if (type->starts_with(prefix)) return true;
    return false;
}

bool ControlServer::delivers(const std::optional<std::string>& type, bool cable, bool fullLink) {
    if (cable && !fullLink) return cableRoutes(type);
    return true;
}

bool ControlServer::permitsLocked(const std::string& fingerprint) const {
    if (localRegistry_.count(fingerprint)) return true;
    return registryDeadline_ > runtime_.now() && registry_.count(fingerprint);
}

bool ControlServer::permits(const std::string& fingerprint) const {
    std::lock_guard lock(lock_);
    if (listener_ < 0) return false;
    return permitsLocked(fingerprint);
}

bool ControlServer::permitsAny() const {
    std::lock_guard lock(lock_);
    if (listener_ < 0) return false;
    return !localRegistry_.empty() || (registryDeadline_ > runtime_.now() && !registry_.empty());
}

std::optional<LinkRefusal> ControlServer::refusalReason(const std::string& fingerprint) {
    std::optional<LinkRefusal> reason;
    std::function<void(const std::string&)> unknown;
    {
        std::lock_guard lock(lock_);
        if (usbBinding_ || listener_ < 0 || !refusalPeers_) return std::nullopt;
        if (permitsLocked(fingerprint)) return std::nullopt;
        if (refusalPeers_->paused.count(fingerprint)) return LinkRefusal::paused;
        if (refusalPeers_->known.count(fingerprint)) return std::nullopt;
        reason = LinkRefusal::unknownPeer;
        unknown = onUnknownPeer;
    }
    if (unknown) unknown(fingerprint);
    return reason;
}

void ControlServer::replaceTrust(const std::function<void()>& change) {
    std::vector<ChannelPtr> dropped;
    {
        std::lock_guard lock(lock_);
        change();
        for (const auto& [id, channel] : channels_)
            if (!permitsLocked(channel->fingerprint())) dropped.push_back(channel);
    }
    for (const auto& channel : dropped) channel->close();
}

void ControlServer::replaceLocalPeers(std::set<std::string> fingerprints) {
    replaceTrust([&] { localRegistry_ = std::move(fingerprints); });
}

void ControlServer::replaceRegistry(std::set<std::string> fingerprints) {
    replaceTrust([&] {
        registry_ = std::move(fingerprints);
        registryDeadline_ = runtime_.now() + registryLifetime;
    });
}

void ControlServer::replaceLocalRefusals(std::set<std::string> paused, std::set<std::string> known) {
    std::lock_guard lock(lock_);
    refusalPeers_ = Refusals{std::move(paused), std::move(known)};
}

std::set<std::string> ControlServer::ignoredCableTypeNames() const {
    std::lock_guard lock(lock_);
    return ignoredCableTypes_;
}

void ControlServer::noteIgnoredCableType(const std::optional<std::string>& type) {
    std::string name;
    if (!type) {
        name = "untyped";
    } else {
        // The first 48 characters, cut at code point boundaries, reduced to ASCII letters, digits and "-".
        std::size_t characters = 0;
        for (std::size_t at = 0, length = 1; at < type->size() && characters < 48; at += length, ++characters) {
            char32_t c = 0;
            if (!nextUtf8Scalar(*type, at, c, length)) continue;
            if (c < 0x80 && (std::isalnum(static_cast<int>(c)) || c == '-')) name.push_back(static_cast<char>(c));
        }
    }
    bool inserted = false;
    {
        std::lock_guard lock(lock_);
        if (ignoredCableTypes_.size() < maximumIgnoredCableTypes) inserted = ignoredCableTypes_.insert(name).second;
    }
    if (inserted) controlLog().notice("QVControl cable ignored type " + name);
}

void ControlServer::route(const ChannelPtr& channel, ControlEnvelope& envelope, bool& endLoop) {
    std::optional<std::string> type;
    auto it = envelope.message.find("type");
    if (it != envelope.message.end() && it->is_string()) type = it->get<std::string>();

    if (!delivers(type, usbBinding_ != nullptr, fullLink_)) {
        noteIgnoredCableType(type);
        return;
    }
    if (type && *type == "ping") {
        channel->send({{"type", "pong"}});
        return;
    }
    if (type && type->starts_with("notification-")) {
        if (envelope.plaintext.size() > ControlChannel::maximumNotificationBytes) {
            channel->close();
            endLoop = true;
            return;
        }
        if (onRawNotificationMessage)
            channel->dispatchNotification(std::move(envelope.plaintext), runtime_.now(), onRawNotificationMessage);
        return;
    }
    if (type && type->starts_with("messages-")) {
        if (envelope.plaintext.size() > ControlChannel::maximumMessagesBytes) {
            channel->close();
            endLoop = true;
            return;
        }
        if (onRawMessagesMessage)
            channel->dispatchNotification(std::move(envelope.plaintext), runtime_.now(), onRawMessagesMessage);
        return;
    }
    if (type && type->starts_with("camera-") && onRawCameraMessage) {
        onRawCameraMessage(channel, envelope.plaintext);
        return;
    }
    if (onMessage) onMessage(channel, envelope.message);
}

void ControlServer::noteLinked(const AdmissionSource& source) {
    std::lock_guard lock(linkedLock_);
    std::erase(linkedSources_, source);
    if (linkedSources_.size() >= linkedSourcesKept) linkedSources_.erase(linkedSources_.begin());
    linkedSources_.push_back(source);
    ++linkedVersion_;
}

void ControlServer::decide(int fd, std::shared_ptr<IdentityServerHandshake> handshake, Bytes finish,
                           bool preambleAccepted, Seconds deadline, std::uint64_t epoch,
                           std::optional<AdmissionSource> linked) {
    bool admitted = false;
    bool pendingFlag = true;
    ChannelPtr channel;
    crypto::SecretBytes secret;

    const int handshakeTimeout = cablePairing_ ? 150 : 45;
    setTimeout(fd, SO_RCVTIMEO, handshakeTimeout);
    setTimeout(fd, SO_SNDTIMEO, handshakeTimeout);

    auto isLive = [&] {
        std::lock_guard lock(lock_);
        return generation_ == epoch && listener_ >= 0;
    };

    try {
        IdentitySocket::Hooks hooks;
        hooks.authorizePairing = [this](IdentityServerHandshake& handshake) -> bool {
            if (!allowsPairing() || handshake.mode() != 1 || !onPairingAuthorize) return false;
            if (!onPairingAuthorize(handshake)) return false;
            if (!permits(handshake.peerFingerprint())) return false;
            if (usbBinding_) usbBinding_->addTrusted(handshake.peerFingerprint());
            return true;
        };
        hooks.refusalReason = [this](const std::string& fingerprint) { return refusalReason(fingerprint); };
        hooks.authorize = [this](const std::string& fingerprint, std::uint8_t mode, ByteView proof) -> bool {
            if (mode != 1) return false;
            if (std::any_of(proof.begin(), proof.end(), [](std::uint8_t b) { return b != 0; })) return false;
            if (!permits(fingerprint)) return false;
            return !usbBinding_ || usbBinding_->allowsCandidate(fingerprint);
        };

        // The source is remembered before the phone is told it is linked, so that its next
        // connection from there, however soon, finds its places earned.
        if (linked) hooks.onAccepted = [this, &linked] { noteLinked(*linked); };
        // The hello's deadline goes on to the acknowledgement; a pairing decision moves it.
        IdentitySocket::Result result = IdentitySocket::decide(fd, *handshake, finish, hooks, deadline, runtime_.clock());
        secret = std::move(result.secret);
        channel = ControlChannel::create(fd, result.fingerprint, secret.view(), runtime_);
        setTimeout(fd, SO_RCVTIMEO, authenticatedIdleTimeout);

        ChannelPtr existing;
        bool permitted = false;
        {
            std::lock_guard lock(lock_);
            const bool live = generation_ == epoch && listener_ >= 0;
            permitted = live && permitsLocked(channel->fingerprint());
            for (const auto& [id, other] : channels_) {
                if (other->fingerprint() == channel->fingerprint()) {
                    existing = other;
                    break;
                }
            }
            admitted = permitted && !existing && (!usbBinding_ || usbBinding_->admit(channel->fingerprint()));
            if (admitted) channels_.emplace(channel->id(), channel);
            pending_.erase(fd);
            pendingFlag = false;
        }
        if (permitted && existing) existing->probeLiveness(std::nullopt, duplicateProbeGrace);

        if (admitted) {
            channel->startKeepalive(keepaliveQuiet, keepaliveGrace, keepaliveEvery);
            if (const auto note = linkLines().take(channel->fingerprint()))
                controlLog().notice("QVControl signed session admitted" + *note);
            if (onConnect) onConnect(channel);

            auto stillAllowed = [&] {
                return permits(channel->fingerprint()) && (!usbBinding_ || usbBinding_->permits(channel->fingerprint()));
            };
            bool endLoop = false;
            while (!endLoop) {
                if (!stillAllowed()) break;
                ControlEnvelope envelope = channel->receiveEnvelope();
                if (!stillAllowed()) break;
                route(channel, envelope, endLoop);
            }
        }
    } catch (const std::exception& error) {
        const int readErrno = errno;  // the failed read's, which the throw leaves as it was
        if (!admitted) {
            controlLog().notice(std::string("QVControl handshake ended: ") + error.what());
        } else if (const auto note = linkLines().take(channel->fingerprint())) {
            const auto* connection = dynamic_cast<const ConnectionError*>(&error);
            const bool readEnded = connection && connection->kind() == ConnectionError::Kind::expired;
            const std::string reason = readEnded ? endReason(fd, channel->writeSnapshot().stopped, readErrno) : "";
            controlLog().notice(std::string("QVControl control ended: ") + error.what() +
                                (reason.empty() ? "" : " (" + reason + ")") + *note);
        }
        if (preambleAccepted && !admitted && isLive() && onHandshakeFailed) onHandshakeFailed();
    }

    secret.clear();
    {
        std::lock_guard lock(lock_);
        if (pendingFlag) pending_.erase(fd);
        if (channel) channels_.erase(channel->id());
    }
    if (!channel) {
        ::close(fd);
        return;
    }
    channel->finish();
    // Only an admitted channel was ever announced; a refused duplicate shares its fingerprint with
    // the live link, and telling the owner of it would tear that link down.
    if (admitted && onDisconnect) onDisconnect(channel);
}

}  // namespace tandril
