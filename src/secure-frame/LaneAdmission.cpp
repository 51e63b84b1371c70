#include "secure-frame/LaneAdmission.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <vector>

#include "secure-frame/SecureWire.h"

namespace tandril {

struct LaneAdmission::Peer {
    enum class Stage { hello, serverHello, proof };

    Fd socket;
    AdmissionRoom::Ticket ticket = 0;
    Seconds deadline;
    Stage stage = Stage::hello;
    std::array<std::uint8_t, SecureWire::clientHelloLength> hello{};
    std::array<std::uint8_t, SecureWire::clientFinishLength> proof{};
    std::size_t got = 0;
    Bytes outgoing;
    std::size_t sent = 0;
    std::optional<Handshake> handshake;

    short events() const { return stage == Stage::serverHello ? POLLOUT : POLLIN; }
};

LaneAdmission::LaneAdmission(int listener, PairingSecret secret, CorvaneMode mode, LaneAdmissionRules rules)
    : listener_(listener), secret_(std::move(secret)), mode_(mode), rules_(std::move(rules)), room_(rules_.room) {}

LaneAdmission::~LaneAdmission() = default;

void LaneAdmission::stop() {
    stopped_.store(true);
    wake_.wake();
}

void LaneAdmission::refuse(std::size_t index, LaneRefusal why) {
    const std::unique_ptr<Peer> peer = std::move(peers_[index]);
    peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(index));
    room_.leave(peer->ticket);
    if (why == LaneRefusal::displaced) net::resetOnClose(peer->socket);
    const std::size_t heard = peer->stage == Peer::Stage::hello ? peer->got : peer->hello.size();
    if (rules_.refused) rules_.refused(why, ByteView(peer->hello.data(), heard), peer->socket);
}

void LaneAdmission::giveWay(AdmissionRoom::Ticket ticket) {
    for (std::size_t i = 0; i < peers_.size(); ++i)
        if (peers_[i]->ticket == ticket) return refuse(i, LaneRefusal::displaced);
}

std::optional<LaneAdmission::Admitted> LaneAdmission::admit(Seconds until) {
    std::vector<pollfd> polled;
    for (;;) {
        if (stopped_.load()) return std::nullopt;
        const Seconds now = uptimeNow();
        for (std::size_t i = peers_.size(); i-- > 0;)
            if (peers_[i]->deadline <= now) refuse(i, LaneRefusal::timedOut);
        if (until >= 0 && now >= until) return std::nullopt;

        Seconds wake = until;
        for (const auto& peer : peers_) wake = wake < 0 ? peer->deadline : std::min(wake, peer->deadline);
        polled.assign({pollfd{listener_, POLLIN, 0}, pollfd{wake_.readFd(), POLLIN, 0}});
        for (const auto& peer : peers_) polled.push_back(pollfd{peer->socket.get(), peer->events(), 0});
        if (::poll(polled.data(), polled.size(), net::pollTimeout(wake, now)) < 0) {
            if (errno == EINTR) continue;
            throw net::NetError(errno, "poll lane listener", "poll");
        }
        if (polled[1].revents) {
            wake_.drain();
            if (stopped_.load()) return std::nullopt;
        }
        // Peers already in the room come first: one that proves the secret is served before the
        // listener's queue is read again.
        // The polled entries match the peers as they were before this pass; a peer refused in
        // it has moved those after it down by one, so the pass runs from the newest.
        for (std::size_t i = peers_.size(); i-- > 0;) {
            if (!polled[i + 2].revents) continue;
            std::optional<LaneRefusal> refusal;
            if (auto admitted = advance(*peers_[i], refusal)) {
                room_.leave(peers_[i]->ticket);
                peers_.erase(peers_.begin() + static_cast<std::ptrdiff_t>(i));
                return admitted;
            }
            if (refusal) refuse(i, *refusal);
        }
        const short listener = polled[0].revents;
        if (listener & (POLLERR | POLLHUP | POLLNVAL)) throw net::NetError(EPIPE, "lane listener closed", "accept");
        if (listener & POLLIN) acceptSome();
    }
}

void LaneAdmission::acceptSome() {
    for (int taken = 0; taken < acceptsPerRound;) {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        Fd socket(::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket) {
            const int error = errno;
            if (net::wouldBlock(error)) return;
            if (error == ECONNABORTED || error == EPROTO) continue;
            // Out of descriptors: a place gives one back, as it would for a newcomer.
            if (error == EMFILE || error == ENFILE) {
                if (const auto ticket = room_.yieldOne()) {
                    giveWay(*ticket);
                    continue;
                }
            }
            throw net::NetError(error, "accept on lane listener", "accept");
        }
        ++taken;
        if (rules_.screen && !rules_.screen(socket)) {
            if (rules_.refused) rules_.refused(LaneRefusal::screened, {}, socket);
            continue;
        }
        const auto arrival = room_.arrive(AdmissionSource::of(reinterpret_cast<const sockaddr*>(&address), length));
        if (arrival.givesWay) giveWay(*arrival.givesWay);
        if (!arrival.enters) {
            net::resetOnClose(socket);
            if (rules_.refused) rules_.refused(LaneRefusal::displaced, {}, socket);
            continue;
        }
        auto peer = std::make_unique<Peer>();
        peer->socket = std::move(socket);
        peer->ticket = arrival.ticket;
        peer->deadline = uptimeNow() + rules_.handshakeDeadline;
        peers_.push_back(std::move(peer));
        if (rules_.entered) rules_.entered();
    }
}

std::optional<LaneAdmission::Admitted> LaneAdmission::advance(Peer& peer, std::optional<LaneRefusal>& refusal) {
    const int fd = peer.socket.get();
    for (;;) {
        switch (peer.stage) {
        case Peer::Stage::hello: {
            const ssize_t n = ::recv(fd, peer.hello.data() + peer.got, peer.hello.size() - peer.got, MSG_DONTWAIT);
            if (n < 0 && net::wouldBlock(errno)) return std::nullopt;
            if (n <= 0) {
                refusal = LaneRefusal::closed;
                return std::nullopt;
            }
            const std::size_t before = peer.got;
            peer.got += static_cast<std::size_t>(n);
            // The head is known before the nonce: a wrong byte ends the peer at once.
            const std::array<std::uint8_t, 6> head{std::uint8_t(SecureWire::magic[0]), std::uint8_t(SecureWire::magic[1]),
                                                   std::uint8_t(SecureWire::magic[2]), std::uint8_t(SecureWire::magic[3]),
                                                   SecureWire::version, static_cast<std::uint8_t>(mode_)};
            for (std::size_t i = before; i < std::min(peer.got, head.size()); ++i)
                if (peer.hello[i] != head[i]) {
                    refusal = LaneRefusal::wrongHello;
                    return std::nullopt;
                }
            if (peer.got < peer.hello.size()) continue;
            room_.progressed(peer.ticket);
            try {
                const auto serverNonce = Handshake::randomNonce();
                peer.handshake.emplace(secret_, mode_, ByteView(peer.hello).subspan(6, 32), serverNonce);
                peer.outgoing = peer.handshake->serverHello();
            } catch (const std::exception&) {
                refusal = LaneRefusal::serverFailed;  // the random generator failed: nothing to answer with
                return std::nullopt;
            }
            peer.stage = Peer::Stage::serverHello;
            peer.got = 0;
            break;
        }
        case Peer::Stage::serverHello: {
            const ssize_t n = ::send(fd, peer.outgoing.data() + peer.sent, peer.outgoing.size() - peer.sent,
                                     MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0 && net::wouldBlock(errno)) return std::nullopt;
            if (n <= 0) {
                refusal = LaneRefusal::sendFailed;
                return std::nullopt;
            }
            peer.sent += static_cast<std::size_t>(n);
            if (peer.sent == peer.outgoing.size()) peer.stage = Peer::Stage::proof;
            break;
        }
        case Peer::Stage::proof: {
            const ssize_t n = ::recv(fd, peer.proof.data() + peer.got, peer.proof.size() - peer.got, MSG_DONTWAIT);
            if (n < 0 && net::wouldBlock(errno)) return std::nullopt;
            if (n <= 0) {
                refusal = LaneRefusal::closed;
                return std::nullopt;
            }
            peer.got += static_cast<std::size_t>(n);
            if (peer.got < peer.proof.size()) continue;
            if (!peer.handshake->verifyClientProof(peer.proof)) {
                refusal = LaneRefusal::wrongProof;
                return std::nullopt;
            }
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                refusal = LaneRefusal::closed;
                return std::nullopt;
            }
            return Admitted{std::move(peer.socket), std::move(*peer.handshake)};
        }
        }
    }
}

}  // namespace tandril
