#include "secure-frame/LaneAdmission.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/common/DescriptorLimit.h"
#include "platform/common/Identifiers.h"
#include "platform/net/TcpPeerOwner.h"
#include "secure-frame/SecureWire.h"

namespace tandril {

struct LaneAdmission::Peer {
    enum class Stage { hello, serverHello, proof };

    Fd socket;
    AdmissionRoom::Ticket ticket = 0;
    AdmissionSource source;
    Seconds deadline;
    Stage stage = Stage::hello;
    std::array<std::uint8_t, SecureWire::clientHelloLength> hello{};
    std::array<std::uint8_t, SecureWire::clientFinishLength> proof{};
    std::size_t got = 0;
    Bytes outgoing;
    std::size_t sent = 0;
    std::optional<Handshake> handshake;

    std::uint32_t events() const { return stage == Stage::serverHello ? EPOLLOUT : EPOLLIN; }
    std::uint32_t watched = 0;  // what the poll set waits for on it
};

namespace {

// The head of every hello of this lane, known before the nonce.
std::array<std::uint8_t, 6> helloHead(CorvaneMode mode) {
    return {std::uint8_t(SecureWire::magic[0]), std::uint8_t(SecureWire::magic[1]), std::uint8_t(SecureWire::magic[2]),
            std::uint8_t(SecureWire::magic[3]), SecureWire::version, static_cast<std::uint8_t>(mode)};
}

AdmissionRoom roomFor(const LaneAdmissionRules& rules) {
    if (rules.room) return AdmissionRoom(rules.room, rules.perSource ? rules.perSource : AdmissionRoom::sourceShare);
    const std::size_t places = AdmissionRoom::placesFor(descriptorLimit());
    return AdmissionRoom(places, rules.perSource ? rules.perSource : AdmissionRoom::shareOf(places));
}

std::string sizedBy(const LaneAdmissionRules& rules) {
    if (rules.room) return "as the listener asked";
    return "a sixteenth of the descriptor limit of " + std::to_string(descriptorLimit()) + ", from 16 to " +
           std::to_string(AdmissionRoom::mostPlaces);
}

const Logger& linkLog() {
    static const Logger logger(identifiers::developer(".corvane"), "connection");
    return logger;
}

}  // namespace

std::vector<AdmissionSource> provenAddressFromEnvironment() {
    const char* text = std::getenv(provenAddressVariable);
    if (!text || !*text) return {};
    if (const auto source = AdmissionSource::parse(text)) return {*source};
    std::fputs((std::string(provenAddressVariable) + " is not a numeric address; the lane admits without it\n").c_str(), stderr);
    return {};
}

namespace {

// The poll set's keys for the two descriptors that are not peers (tickets count up from 1).
constexpr std::uint64_t listenerKey = ~std::uint64_t{0};
constexpr std::uint64_t wakeKey = listenerKey - 1;

}  // namespace

LaneAdmission::LaneAdmission(int listener, PairingSecret secret, CorvaneMode mode, LaneAdmissionRules rules)
    : listener_(listener),
      secret_(std::move(secret)),
      mode_(mode),
      rules_(std::move(rules)),
      room_(roomFor(rules_)),
      poller_(::epoll_create1(EPOLL_CLOEXEC)),
      line_(room_.places()),
      sizedBy_(sizedBy(rules_)) {
    // Addresses the caller knows a peer proved itself from: the phone's first link here is no
    // stranger's.
    if (!rules_.linked.empty()) room_.replaceLinked(rules_.linked);
    if (!poller_) throw net::NetError(errno, "epoll for lane listener", "epoll_create1");
    watch(listener_, listenerKey, EPOLLIN);
    watch(wake_.readFd(), wakeKey, EPOLLIN);
}

void LaneAdmission::watch(int fd, std::uint64_t key, std::uint32_t events, bool change) {
    epoll_event event{};
    event.events = events;
    event.data.u64 = key;
    if (::epoll_ctl(poller_.get(), change ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) != 0)
        throw net::NetError(errno, "watch lane socket", "epoll_ctl");
}

void LaneAdmission::unwatch(const Fd& socket) { (void)::epoll_ctl(poller_.get(), EPOLL_CTL_DEL, socket.get(), nullptr); }

LaneAdmission::~LaneAdmission() = default;

void LaneAdmission::stop() {
    stopped_.store(true);
    wake_.wake();
}

void LaneAdmission::refuse(AdmissionRoom::Ticket ticket, LaneRefusal why) {
    const auto it = peers_.find(ticket);
    if (it == peers_.end()) return;
    const std::unique_ptr<Peer> peer = std::move(it->second);
    peers_.erase(it);
    room_.leave(ticket);
    unwatch(peer->socket);
    const std::size_t heard = peer->stage == Peer::Stage::hello ? peer->got : peer->hello.size();
    if (rules_.refused) rules_.refused(why, ByteView(peer->hello.data(), heard), peer->socket);
    if (why == LaneRefusal::displaced) hold(std::move(peer->socket));
}

void LaneAdmission::hold(Fd socket) {
    net::resetOnClose(socket);
    if (pen_.size() >= room_.places()) pen_.pop_front();
    pen_.emplace_back(uptimeNow() + rules_.handshakeDeadline, std::move(socket));
}


bool LaneAdmission::helloWaiting(AdmissionRoom::Ticket ticket) const {
    const auto it = peers_.find(ticket);
    if (it == peers_.end()) return false;
    const Peer& peer = *it->second;
    if (peer.stage == Peer::Stage::serverHello) return true;
    // What it owes next: the rest of its hello, or once answered the rest of its proof.
    const bool hello = peer.stage == Peer::Stage::hello;
    std::array<std::uint8_t, SecureWire::clientHelloLength> unread = peer.hello;
    const std::size_t missing = (hello ? peer.hello.size() : peer.proof.size()) - peer.got;
    const ssize_t n = ::recv(peer.socket.get(), unread.data() + (hello ? peer.got : 0), missing, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 || static_cast<std::size_t>(n) < missing) return false;
    const auto head = helloHead(mode_);
    return !hello || std::equal(head.begin(), head.end(), unread.begin());
}

void LaneAdmission::answered(Peer& peer) { room_.answered(peer.ticket, uptimeNow() + AdmissionRoom::answerKeep); }

void LaneAdmission::sayFull() {
    if (saidFull_) return;
    saidFull_ = true;
    (rules_.log ? *rules_.log : linkLog())
        .notice("Lane admission: every one of the room's " + std::to_string(room_.places()) + " places (" + sizedBy_ +
                ") is taken by a peer still in its time to answer; newcomers wait their turn");
}

bool LaneAdmission::accepting(Seconds now) {
    // The room and its line full, the listener's queue keeps the order while that is worth it; the
    // line tells the phone from strangers only by an address it linked from, and where one is
    // known, the listener is read while any stranger's kept place would give way to it.
    const AdmissionRoom::Rank best{.earned = room_.anyEarned()};
    if (line_.accepting(room_, now, best) || line_.readOn(listener_, now, room_.anyEarned())) return true;
    sayFull();
    return false;
}

std::optional<LaneAdmission::Admitted> LaneAdmission::admit(Seconds until) {
    // Only the descriptors with something to do come back from a wait, so a full room costs a round
    // no more than an empty one.
    std::array<epoll_event, 64> ready{};
    std::vector<std::pair<AdmissionRoom::Ticket, std::uint32_t>> due;
    for (;;) {
        if (stopped_.load()) return std::nullopt;
        const Seconds now = uptimeNow();
        // Every peer has the same time to finish: the oldest ticket meets its deadline first.
        while (!peers_.empty() && peers_.begin()->second->deadline <= now) refuse(peers_.begin()->first, LaneRefusal::timedOut);
        while (!pen_.empty() && pen_.front().first <= now) pen_.pop_front();
        admitLine(now);
        if (until >= 0 && now >= until) return std::nullopt;

        Seconds wake = until;
        auto wakeBy = [&wake](Seconds at) { wake = wake < 0 ? at : std::min(wake, at); };
        if (!peers_.empty()) wakeBy(peers_.begin()->second->deadline);
        if (!pen_.empty()) wakeBy(pen_.front().first);
        // A room that cannot hold a newcomer, with its line full, leaves them in the listener's
        // queue, in their order, until a kept place goes stale or any place frees, unless that
        // queue is more than half full: then it is read on, and the line says who gives way.
        const bool accept = accepting(now);
        if (accept != listening_) {
            listening_ = accept;
            watch(listener_, listenerKey, accept ? std::uint32_t{EPOLLIN} : 0u, true);
        }
        if (const auto at = line_.wake(room_, accept, now)) wakeBy(*at);
        const int n = ::epoll_wait(poller_.get(), ready.data(), static_cast<int>(ready.size()), net::pollTimeout(wake, now));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw net::NetError(errno, "poll lane listener", "epoll_wait");
        }
        std::uint32_t listener = 0;
        bool woken = false;
        due.clear();
        for (int i = 0; i < n; ++i) {
            const std::uint64_t key = ready[static_cast<std::size_t>(i)].data.u64;
            const std::uint32_t events = ready[static_cast<std::size_t>(i)].events;
            if (key == listenerKey)
                listener = events;
            else if (key == wakeKey)
                woken = true;
            else
                due.emplace_back(key, events);
        }
        if (woken) {
            wake_.drain();
            if (stopped_.load()) return std::nullopt;
        }
        // Peers already in the room come first: one that proves the secret is served before the
        // listener's queue is read again. Only the peer at hand can leave during the pass.
        for (const auto& [ticket, events] : due) {
            const auto it = peers_.find(ticket);
            if (it == peers_.end()) continue;
            Peer& peer = *it->second;
            std::optional<LaneRefusal> refusal;
            if (auto admitted = advance(peer, refusal)) {
                // Its source has earned its places: the phone's next connections outlast any stranger's.
                room_.linked(peer.source);
                room_.leave(ticket, true);
                unwatch(admitted->socket);
                peers_.erase(it);
                return admitted;
            }
            if (refusal) {
                refuse(ticket, *refusal);
            } else if (peer.events() != peer.watched) {
                peer.watched = peer.events();
                watch(peer.socket.get(), ticket, peer.watched, true);
            }
        }
        if (listener & (EPOLLERR | EPOLLHUP)) throw net::NetError(EPIPE, "lane listener closed", "accept");
        if ((listener & EPOLLIN) && listening_) acceptSome();
    }
}

void LaneAdmission::acceptSome() {
    const AdmissionRoom::Heard heard = [this](AdmissionRoom::Ticket ticket) { return helloWaiting(ticket); };
    for (int taken = 0; taken < acceptsPerRound;) {
        const Seconds now = uptimeNow();
        admitLine(now);
        if (!accepting(now)) return;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        Fd socket(::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket) {
            const int error = errno;
            if (net::wouldBlock(error)) return;
            if (error == ECONNABORTED || error == EPROTO) continue;
            // Out of descriptors: the pen gives one back, else a place, as it would for a newcomer.
            if (error == EMFILE || error == ENFILE) {
                if (!pen_.empty()) {
                    pen_.pop_front();
                    continue;
                }
                if (const auto ticket = room_.yieldOne(now, heard)) {
                    refuse(*ticket, LaneRefusal::displaced);
                    continue;
                }
                // Nothing to give back: the queue waits until a kept place goes stale or a peer leaves.
                sayFull();
                line_.outOfDescriptors(room_, now);
                return;
            }
            throw net::NetError(error, "accept on lane listener", "accept");
        }
        ++taken;
        const auto source = AdmissionSource::ofAccepted(socket.get(), address, length);
        if ((rules_.screen && !rules_.screen(socket)) || net::tcpPeerIsAnotherUserHere(socket)) {
            if (rules_.refused) rules_.refused(LaneRefusal::screened, {}, socket);
            continue;
        }
        enter(std::move(socket), source, now);
    }
}

void LaneAdmission::admitLine(Seconds now) {
    line_.admit(room_, now, [this, now](AdmissionLine::Waiting first) { enter(std::move(first.socket), first.source, now); });
}

namespace {

bool spoke(const Fd& socket) {
    std::uint8_t byte = 0;
    return ::recv(socket.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

}  // namespace

void LaneAdmission::enter(Fd socket, const AdmissionSource& source, Seconds now) {
    const AdmissionRoom::Heard heard = [this](AdmissionRoom::Ticket ticket) { return helloWaiting(ticket); };
    const auto arrival = room_.arrive(source, now, heard);
    if (arrival.givesWay) refuse(*arrival.givesWay, LaneRefusal::displaced);
    if (arrival.waits) {
        sayFull();
        auto out = line_.join({.socket = std::move(socket),
                               .source = source,
                               .deadline = now + rules_.handshakeDeadline,
                               .earned = room_.earned(source),
                               .strikes = room_.strikes(source)},
                              spoke);
        if (out) {
            if (rules_.refused) rules_.refused(LaneRefusal::displaced, {}, out->socket);
            hold(std::move(out->socket));
        }
        return;
    }
    if (!arrival.enters) {
        if (rules_.refused) rules_.refused(LaneRefusal::displaced, {}, socket);
        hold(std::move(socket));
        return;
    }
    // Its hello may still be on its way: until it could have come, the next newcomer takes
    // another place.
    room_.keep(arrival.ticket, now + AdmissionRoom::arrivalKeep);
    auto peer = std::make_unique<Peer>();
    peer->socket = std::move(socket);
    peer->ticket = arrival.ticket;
    peer->source = source;
    peer->deadline = now + rules_.handshakeDeadline;
    peer->watched = peer->events();
    watch(peer->socket.get(), arrival.ticket, peer->watched);
    line_.entered(now);
    peers_.emplace(arrival.ticket, std::move(peer));
    if (rules_.entered) rules_.entered();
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
            const auto head = helloHead(mode_);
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
            if (peer.sent < peer.outgoing.size()) break;
            // Answered: its place is kept until it could have sent its proof.
            peer.stage = Peer::Stage::proof;
            answered(peer);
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
