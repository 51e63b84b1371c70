// The handshake loop of a ControlServer: every connection from its accept to the device's whole
// finish, on one thread, without blocking on any of them.
#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <memory>
#include <optional>
#include <vector>

#include "control-link/ConnectionError.h"
#include "control-link/ControlLog.h"
#include "control-link/ControlServer.h"
#include "control-link/IdentityWire.h"
#include "secure-frame/AdmissionLine.h"
#include "secure-frame/AdmissionRoom.h"
#include "platform/log/RepeatedLine.h"
#include "platform/net/Socket.h"
#include "platform/net/TcpPeerOwner.h"

namespace tandril {

struct ControlServer::Handshaking {
    enum class Stage { preamble, hello, budget, response, finishLength, finish };

    Fd socket;
    AdmissionRoom::Ticket ticket = 0;
    AdmissionSource source;
    Seconds deadline = 0;
    Stage stage = Stage::hello;
    Bytes in;
    std::size_t got = 0;
    std::size_t sent = 0;
    std::shared_ptr<IdentityServerHandshake> handshake;
    bool preambleAccepted = false;
    bool trusted = false;  // its hello names a key this computer trusts
    std::uint32_t watched = 0;  // what the poll set waits for on it (0: not in it yet)

    std::uint32_t events() const {
        switch (stage) {
        case Stage::response: return EPOLLOUT;
        case Stage::budget: return EPOLLRDHUP;  // only its hanging up matters while it waits
        default: return EPOLLIN;
        }
    }
};

namespace {

// The head of an identity hello is known before the keys: a wrong byte ends the peer at once.
bool helloHeadHolds(ByteView head) {
    for (std::size_t i = 0; i < head.size(); ++i) {
        const std::uint8_t b = head[i];
        if (i < 4 && b != static_cast<std::uint8_t>(IdentityWire::magic[i])) return false;
        if (i == 4 && b != IdentityWire::linkVersion && b != IdentityWire::pairingVersion) return false;
        if (i == 5 && (b < 1 || b > 3)) return false;
    }
    return true;
}

// The room a listener has: the route's one place on a cable, else what the descriptors allow.
AdmissionRoom roomFor(bool cable, std::size_t descriptors) {
    if (cable) return AdmissionRoom(static_cast<std::size_t>(ControlServer::cableConnectionLimit));
    const std::size_t places = AdmissionRoom::placesFor(descriptors);
    return AdmissionRoom(places, AdmissionRoom::shareOf(places));
}

std::string sizedBy(bool cable, std::size_t descriptors) {
    if (cable) return "one on a cable route";
    return "a sixteenth of the descriptor limit of " + std::to_string(descriptors) + ", from 16 to " +
           std::to_string(AdmissionRoom::mostPlaces);
}

}  // namespace

class ControlServer::HandshakeLoop {
public:
    HandshakeLoop(ControlServer& server, int listener, int wakeRead, std::uint64_t epoch, std::size_t descriptors)
        : server_(server),
          clock_(server.runtime_.clock()),
          listener_(listener),
          wakeRead_(wakeRead),
          epoch_(epoch),
          limit_(server.usbBinding_ ? cableConnectionLimit : networkConnectionLimit),
          room_(roomFor(server.usbBinding_ != nullptr, descriptors)),
          sizedBy_(sizedBy(server.usbBinding_ != nullptr, descriptors)),
          budget_(server.handshakeBudget),
          clockMoved_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          line_(room_.places()),
          penPlaces_(std::max<std::size_t>(128, room_.places())),
          poller_(::epoll_create1(EPOLL_CLOEXEC)) {
        watch(listener_, listenerKey, EPOLLIN);
        watch(wakeRead_, wakeKey, EPOLLIN);
        if (clockMoved_) watch(clockMoved_.get(), clockKey, EPOLLIN);
        // On a test's manual clock, time moves only when the test moves it: each move wakes the loop.
        if (clock_.isManual() && clockMoved_)
            clockListener_ = clock_.addListener([fd = clockMoved_.get()] {
                const std::uint64_t one = 1;
                [[maybe_unused]] auto wrote = ::write(fd, &one, sizeof one);
            });
    }
    ~HandshakeLoop() {
        if (clockListener_) clock_.removeListener(clockListener_);
        server_.handshaking_ = 0;
    }

    void run();

private:
    using Peer = Handshaking;
    using Stage = Handshaking::Stage;

    using Ticket = AdmissionRoom::Ticket;
    void acceptSome();
    // Whether the listener is read now: the room has a place for a newcomer and descriptors are left.
    bool accepting(Seconds now);
    void sayFull();
    // Newcomers from the line into the room while it has places for them, first come first.
    void admitLine(Seconds now);
    // A newcomer into the room, the line or the pen; one already reset or closed into none.
    void enter(Fd socket, const AdmissionSource& source, Seconds now);
    // Whether a whole hello names a key this computer trusts.
    bool vouches(ByteView hello) const {
        return server_.permits(IdentityWire::fingerprint(hello.subspan(70, 65)));
    }
    // Whether bytes from a peer in line wait unread on its socket.
    static bool spokeOf(const Fd& waiting) {
        std::uint8_t byte = 0;
        return ::recv(waiting.get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
    }
    void serveBudget(Seconds now);
    // Newcomers that joined the line before their whole hello came: looked at again until it has,
    // or their time for it is over, so the phone's hello is not a stranger's for having come a
    // moment after its connection.
    void lookAgain(Seconds now);
    // Whether the peer behind `ticket` has what it owes next waiting unread: the rest of its hello,
    // or once answered the length of its finish.
    bool owedWaiting(Ticket ticket) const;
    Peer* find(Ticket ticket) const;
    // Moves a peer on as far as its socket allows; true when it has left the loop (handed on).
    bool advance(Ticket ticket);
    bool step(Peer& peer);
    void fail(Ticket ticket, const std::exception& error);
    // The peer's hello was answered: its place is kept for its time to answer.
    void answered(Peer& peer);
    // Says why a handshake ended: each time for a cable connection whose preamble was accepted
    // (this user's helper), else, as strangers can end handshakes as fast as they connect, the
    // first time for each reason and then at most once a minute with how many ended so since.
    void sayEnded(const std::string& why, bool preamble, Seconds now);
    void drop(Ticket ticket);
    // Out of the room, but held unanswered until its deadline (see pen_).
    void displace(Ticket ticket);
    void hold(Fd socket, Seconds deadline);
    // Out of the loop and the room (`proved`: no strike to its source); its socket is the caller's.
    std::unique_ptr<Peer> remove(Ticket ticket, bool proved = false);
    void handOn(Ticket ticket);
    // Sources whose hello of a trusted key has since linked, from the server.
    void learnLinked();
    bool live() {
        std::lock_guard lock(server_.lock_);
        return server_.generation_ == epoch_ && server_.listener_ == listener_;
    }
    void counted() { server_.handshaking_ = peers_.size(); }
    // The poll set: adds `fd` under `key`, or changes what it waits for; a peer's key is its ticket.
    void watch(int fd, std::uint64_t key, std::uint32_t events, bool change = false) {
        epoll_event event{};
        event.events = events;
        event.data.u64 = key;
        (void)::epoll_ctl(poller_.get(), change ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event);
    }
    void unwatch(const Peer& peer) { (void)::epoll_ctl(poller_.get(), EPOLL_CTL_DEL, peer.socket.get(), nullptr); }
    void rewatch(Peer& peer) {
        if (!peer.watched || peer.events() == peer.watched) return;
        peer.watched = peer.events();
        watch(peer.socket.get(), peer.ticket, peer.watched, true);
    }
    static constexpr std::uint64_t listenerKey = ~std::uint64_t{0};
    static constexpr std::uint64_t wakeKey = listenerKey - 1;
    static constexpr std::uint64_t clockKey = listenerKey - 2;

    ControlServer& server_;
    Clock& clock_;
    const int listener_;
    const int wakeRead_;
    const std::uint64_t epoch_;
    const int limit_;
    AdmissionRoom room_;
    const std::string sizedBy_;
    AdmissionBudget budget_;
    std::uint64_t linkedSeen_ = ~std::uint64_t{0};
    Fd clockMoved_;
    std::size_t clockListener_ = 0;
    std::map<Ticket, std::unique_ptr<Peer>> peers_;  // oldest first
    // Those waiting for their public-key step, apart by whether their hello names a trusted key
    // (budgetWaits_[true]): each is served from a total of its own, and a look for the next of one
    // never walks the other. After a look found no hello whose source has a step left, none is
    // until `noneUntil` (negative: never) or until another joins: a source's step comes back only
    // with time, so a room full of waiting hellos is not walked again each round for nothing.
    struct BudgetWaits {
        std::set<Ticket> tickets;
        std::optional<Seconds> noneUntil;
    };
    std::array<BudgetWaits, 2> budgetWaits_;
    AdmissionLine line_;             // accepted while the room had no place for them
    std::deque<std::pair<Seconds, int>> unsure_;  // in line, their hello not yet whole: until then, on that descriptor
    // Newcomers that found a full line of peers as good as they are and had sent nothing yet, so
    // gave way themselves: held aside (at most unsurePlaces, oldest first) until their hello could
    // have come. One whose hello then names a trusted key joins the line ahead of strangers; any
    // other goes to the pen as it would have at once. On a path that delays one packet more than
    // the next, the phone's hello comes a moment after the connection's last step.
    std::deque<std::pair<Seconds, AdmissionLine::Waiting>> aside_;
    static constexpr std::size_t unsurePlaces = 64;
    static constexpr Seconds unsureLook = 0.005;
    bool listening_ = true;
    bool saidFull_ = false;
    // Connections that gave way or found no place, held unread until their own deadline: a host
    // that reconnects the moment it is closed learns nothing sooner than a silent peer would, so
    // it cannot turn the room's rule into a loop of accepts. Oldest first, at most penPlaces_; a
    // newcomer to a full pen ends its oldest with a reset.
    std::deque<std::pair<Seconds, Fd>> pen_;
    const std::size_t penPlaces_;
    // The repeated lines of handshakes that ended, by reason (at most endedReasons of them; any
    // other reason shares one line).
    static constexpr std::size_t endedReasons = 16;
    std::map<std::string, RepeatedLine> ended_;
    // Only the descriptors with something to do come back from a wait, so a full room costs a
    // round no more than an empty one.
    Fd poller_;
};

void ControlServer::handshakeLoop(int listener, int wakeRead, std::uint64_t epoch, std::size_t descriptors) {
    HandshakeLoop(*this, listener, wakeRead, epoch, descriptors).run();
    // Hand the numbers back before closing them, so that stop() and start() never act on a
    // descriptor this loop has already closed.
    int wakeWrite = -1;
    {
        std::lock_guard lock(lock_);
        if (generation_ == epoch && listener_ == listener) {
            listener_ = -1;
            wakeWrite = acceptWake_;
            acceptWake_ = -1;
        }
    }
    ::close(listener);
    ::close(wakeRead);
    if (wakeWrite >= 0) ::close(wakeWrite);
}

void ControlServer::HandshakeLoop::run() {
    std::array<epoll_event, 64> events{};
    std::vector<Ticket> due;
    for (;;) {
        const Seconds now = clock_.now();
        // Every peer past its preamble has the same time to finish: the oldest meets its deadline
        // first (a cable route's room has one place).
        for (auto it = peers_.begin(); it != peers_.end();) {
            const Ticket ticket = it->first;
            const bool expired = it->second->deadline <= now;
            ++it;
            if (expired) fail(ticket, ConnectionError::expired());
            else if (!server_.usbBinding_) break;
        }
        while (!pen_.empty() && pen_.front().first <= now) pen_.pop_front();
        lookAgain(now);
        admitLine(now);
        learnLinked();
        serveBudget(now);

        Seconds wake = -1;
        auto wakeBy = [&wake](Seconds at) { wake = wake < 0 ? at : std::min(wake, at); };
        if (!pen_.empty()) wakeBy(pen_.front().first);
        if (!unsure_.empty()) wakeBy(std::min(unsure_.front().first, now + unsureLook));
        if (!aside_.empty()) wakeBy(std::min(aside_.front().first, now + unsureLook));
        for (const auto& [ticket, peer] : peers_) {
            wakeBy(peer->deadline);
            if (!server_.usbBinding_) break;
        }
        // The next step for any waiting hello: when its total has one, else (serveBudget() has just
        // served all it could) when the first of their sources has.
        for (const bool trusted : {true, false}) {
            const BudgetWaits& waits = budgetWaits_[trusted];
            if (waits.tickets.empty()) continue;
            if (!budget_.totalAffords(now, trusted)) wakeBy(budget_.totalNext(now, trusted));
            else if (waits.noneUntil && *waits.noneUntil >= 0) wakeBy(*waits.noneUntil);
        }
        // A room that cannot hold a newcomer, with its line full, leaves them in the listener's
        // queue, in their order, until a kept place goes stale or any place frees.
        const bool accept = accepting(now);
        if (accept != listening_) {
            listening_ = accept;
            watch(listener_, listenerKey, accept ? std::uint32_t{EPOLLIN} : 0u, true);
        }
        if (const auto at = line_.wake(room_, accept, now)) wakeBy(*at);
        const bool manual = clock_.isManual();
        if (manual && wake >= 0) clock_.waitBegan();
        const int ready = ::epoll_wait(poller_.get(), events.data(), static_cast<int>(events.size()),
                                       manual ? -1 : net::pollTimeout(wake, now));
        const int error = errno;
        if (manual && wake >= 0) clock_.waitEnded();
        if (ready < 0) {
            if (error == EINTR) continue;
            break;
        }
        std::uint32_t listening = 0;
        bool stopped = false;
        due.clear();
        for (int i = 0; i < ready; ++i) {
            // The kernel's event record is packed: its key is read by value, never bound by reference.
            const epoll_event& event = events[static_cast<std::size_t>(i)];
            const std::uint64_t key = event.data.u64;
            if (key == listenerKey) {
                listening = event.events;
            } else if (key == wakeKey) {
                stopped = true;
            } else if (key == clockKey) {
                std::uint64_t moves = 0;
                [[maybe_unused]] auto got = ::read(clockMoved_.get(), &moves, sizeof moves);
            } else {
                due.push_back(key);
            }
        }
        if (stopped) break;
        for (const auto ticket : due)
            if (find(ticket)) advance(ticket);
        // A hello just read has its public-key step, if its budget allows, before any newcomer is
        // taken: answered, its place is kept; a burst of newcomers never pushes it out unserved.
        serveBudget(clock_.now());
        if (listening & (EPOLLERR | EPOLLHUP)) break;
        if ((listening & EPOLLIN) && listening_) acceptSome();
    }
    while (!peers_.empty()) drop(peers_.begin()->first);
    pen_.clear();
    line_.admit(room_, std::numeric_limits<Seconds>::infinity(), {});
}

void ControlServer::HandshakeLoop::sayFull() {
    if (saidFull_) return;
    saidFull_ = true;
    controlLog().notice("QVControl admission: every one of the room's " + std::to_string(room_.places()) + " places (" +
                        sizedBy_ + ") is taken by a peer still in its time to answer; newcomers wait their turn");
}

bool ControlServer::HandshakeLoop::accepting(Seconds now) {
    // The best the listener's queue may hold: the phone from an address it linked from, else one
    // whose hello names a trusted key; the listener is read while a kept place would give way to it.
    const AdmissionRoom::Rank best{.earned = room_.anyEarned(), .vouched = server_.permitsAny()};
    if (line_.accepting(room_, now, best)) return true;
    // The room and its line are full: the listener's queue keeps the order while it is worth it,
    // deeper it is read on and the line says who gives way (AdmissionLine), the phone known to it by
    // an address it linked from or a trusted key its hello names; a cable route's one place is only
    // ever this user's helper's.
    if (!server_.usbBinding_ && line_.readOn(listener_, now, room_.anyEarned() || server_.permitsAny())) return true;
    sayFull();
    return false;
}

void ControlServer::HandshakeLoop::admitLine(Seconds now) {
    line_.admit(room_, now, [this, now](AdmissionLine::Waiting first) { enter(std::move(first.socket), first.source, now); });
}

void ControlServer::HandshakeLoop::learnLinked() {
    const std::uint64_t version = server_.linkedVersion_.load();
    if (version == linkedSeen_) return;
    linkedSeen_ = version;
    std::lock_guard lock(server_.linkedLock_);
    budget_.replaceLinked(server_.linkedSources_);
    // Where a trusted key linked before, its places are earned: no stranger's newcomer pushes them out.
    room_.replaceLinked(server_.linkedSources_);
}

void ControlServer::HandshakeLoop::acceptSome() {
    const AdmissionRoom::Heard heard = [this](Ticket ticket) { return owedWaiting(ticket); };
    for (int taken = 0; taken < acceptsPerRound; ++taken) {
        const Seconds now = clock_.now();
        // A link noted while the loop waited ranks the connections that woke it.
        learnLinked();
        admitLine(now);
        if (!accepting(now)) return;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        Fd socket(::accept4(listener_, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!socket) {
            const int error = errno;
            if (net::wouldBlock(error) || error == ECONNABORTED || error == EPROTO) return;
            if ((error == EMFILE || error == ENFILE)) {
                // Out of descriptors: the pen gives one back, else a place, as it would for a
                // newcomer; else the queue waits until a kept place goes stale or a peer leaves.
                if (!pen_.empty()) {
                    net::resetOnClose(pen_.front().second);
                    pen_.pop_front();
                } else if (const auto ticket = room_.yieldOne(now, heard)) {
                    if (Peer* peer = find(*ticket)) {
                        net::resetOnClose(peer->socket);
                        drop(*ticket);
                    }
                } else {
                    sayFull();
                    line_.outOfDescriptors(room_, now);
                }
            }
            return;
        }
        if (server_.screen && !server_.screen(socket)) continue;
        // The cable listener is reached only by this user's cable helper; another user of the
        // computer, who can connect to any loopback port, is turned away before taking the place.
        if (server_.usbBinding_ && !net::tcpPeerIsThisUser(socket)) continue;
        // On every interface too, another user may connect from any of this computer's addresses.
        if (net::tcpPeerIsAnotherUserHere(socket)) continue;
        const auto source = AdmissionSource::ofAccepted(socket.get(), address, length);
        // Admitted channels count against the limit too: with every place taken by a linked
        // device, a newcomer is closed at once.
        bool full = false;
        {
            std::lock_guard lock(server_.lock_);
            full = static_cast<int>(server_.channels_.size()) >= limit_;
        }
        if (full || !live()) continue;
        enter(std::move(socket), source, now);
    }
}

void ControlServer::HandshakeLoop::lookAgain(Seconds now) {
    for (auto it = unsure_.begin(); it != unsure_.end();) {
        const int fd = it->second;
        std::array<std::uint8_t, IdentityWire::helloLength> hello{};
        const ssize_t n = line_.waits(fd) ? ::recv(fd, hello.data(), hello.size(), MSG_PEEK | MSG_DONTWAIT) : 0;
        const bool whole = n == static_cast<ssize_t>(hello.size());
        if (whole && vouches(hello)) (void)line_.vouch(fd);
        if (whole || it->first <= now || n == 0 || (n < 0 && !net::wouldBlock(errno)))
            it = unsure_.erase(it);
        else
            ++it;
    }
    for (auto it = aside_.begin(); it != aside_.end();) {
        AdmissionLine::Waiting& waiting = it->second;
        std::array<std::uint8_t, IdentityWire::helloLength> hello{};
        const ssize_t n = ::recv(waiting.socket.get(), hello.data(), hello.size(), MSG_PEEK | MSG_DONTWAIT);
        const bool gone = n == 0 || (n < 0 && !net::wouldBlock(errno));
        const bool whole = n == static_cast<ssize_t>(hello.size());
        if (!gone && !whole && it->first > now) {
            ++it;
            continue;
        }
        if (whole && vouches(hello)) {
            waiting.spoke = waiting.vouched = true;
            if (auto out = line_.join(std::move(waiting), spokeOf)) hold(std::move(out->socket), out->deadline);
        } else if (!gone) {
            hold(std::move(waiting.socket), waiting.deadline);
        }
        it = aside_.erase(it);
    }
}

void ControlServer::HandshakeLoop::enter(Fd socket, const AdmissionSource& source, Seconds now) {
    // One reset or closed before it came this far (as fast as a flood connects and resets, or
    // while it waited in line) ends here: it neither takes a place nor pushes anyone out for it.
    // What it has sent is looked at once: whether its hello is whole and whom it names are one
    // reading, so a hello that comes between two looks is never taken as whole but unvouched.
    std::array<std::uint8_t, IdentityWire::helloLength> head{};
    const ssize_t peeked = ::recv(socket.get(), head.data(), head.size(), MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0 || (peeked < 0 && !net::wouldBlock(errno))) return sayEnded(ConnectionError::malformed().what(), false, now);
    // A cable route's hello follows its preamble.
    const bool whole = !server_.usbBinding_ && peeked == static_cast<ssize_t>(head.size());
    const AdmissionRoom::Heard heard = [this](Ticket ticket) { return owedWaiting(ticket); };
    // Only a full room asks who ranks above whom.
    const bool earned = room_.earned(source);
    const bool vouched = !earned && whole && room_.size() >= room_.places() && vouches(head);
    const int fd = socket.get();
    const auto arrival = room_.arrive(source, now, heard, vouched);
    if (arrival.givesWay) {
        if (Peer* peer = find(*arrival.givesWay)) {
            if (peer->preambleAccepted && server_.onHandshakeFailed) server_.onHandshakeFailed();
            displace(*arrival.givesWay);
        }
    }
    if (arrival.waits) {
        sayFull();
        // Only a newcomer whose hello could still name a trusted key is worth a second look.
        const bool unsure = !server_.usbBinding_ && !earned && !whole && server_.permitsAny();
        if (auto out = line_.join({.socket = std::move(socket),
                                   .source = source,
                                   .deadline = now + handshakeDeadline,
                                   .earned = earned,
                                   .spoke = vouched,
                                   .vouched = vouched,
                                   .strikes = room_.strikes(source)},
                                  spokeOf)) {
            if (unsure && out->socket.get() == fd) {
                if (aside_.size() >= unsurePlaces) {
                    hold(std::move(aside_.front().second.socket), aside_.front().second.deadline);
                    aside_.pop_front();
                }
                aside_.emplace_back(now + AdmissionRoom::arrivalKeep, std::move(*out));
                return;
            }
            hold(std::move(out->socket), out->deadline);
        }
        if (unsure && line_.waits(fd)) {
            if (unsure_.size() >= unsurePlaces) unsure_.pop_front();
            unsure_.emplace_back(now + AdmissionRoom::arrivalKeep, fd);
        }
        return;
    }
    if (!arrival.enters) {
        hold(std::move(socket), now + handshakeDeadline);
        return;
    }
    // Its first bytes may still be on their way: until they could have come, the next newcomer
    // takes another place (a cable route's one place is this user's helper's, whose newer
    // connection replaces the older).
    if (!server_.usbBinding_) room_.keep(arrival.ticket, now + AdmissionRoom::arrivalKeep);
    auto peer = std::make_unique<Peer>();
    peer->socket = std::move(socket);
    peer->ticket = arrival.ticket;
    peer->source = source;
    if (server_.usbBinding_) {
        peer->stage = Stage::preamble;
        peer->in.assign(32, 0);
        peer->deadline = now + preambleDeadline;
    } else {
        peer->in.assign(IdentityWire::helloLength, 0);
        peer->deadline = now + handshakeDeadline;
    }
    Peer& entered = *peers_.emplace(arrival.ticket, std::move(peer)).first->second;
    counted();
    line_.entered(now);
    // Read at once what it has sent: a hello that came with the connection is whole now, and one
    // that was reset or closed before it was accepted (a connect-and-reset flood) leaves without
    // ever joining the poll set.
    if (step(entered)) return;
    entered.watched = entered.events();
    watch(entered.socket.get(), entered.ticket, entered.watched);
}

// Hellos waiting for their public-key step: those of trusted keys first, from a total of their own,
// then the others; within each, among those whose source has budget left, the budget's order
// (AdmissionBudget::servesBefore). A hello whose source has spent its budget waits (within its
// deadline, in its source's share of the room) rather than being closed, so a host replaying
// hellos gets its answers at its budget's rate however fast it reconnects; when all sources
// together have spent theirs, every hello waits for the next step.
void ControlServer::HandshakeLoop::serveBudget(Seconds now) {
    for (const bool trusted : {true, false}) {
        BudgetWaits& waits = budgetWaits_[trusted];
        for (;;) {
            if (waits.tickets.empty() || !budget_.totalAffords(now, trusted)) break;
            if (waits.noneUntil && (*waits.noneUntil < 0 || now < *waits.noneUntil)) break;
            waits.noneUntil.reset();
            Peer* next = nullptr;
            std::pair<bool, Seconds> nextOrder;
            Seconds first = -1;  // when the first source without a step left has one
            for (const Ticket ticket : waits.tickets) {
                Peer& peer = *peers_.at(ticket);
                if (!budget_.sourceAffords(peer.source, now)) {
                    const Seconds at = budget_.sourceNext(peer.source, now);
                    if (at >= 0 && (first < 0 || at < first)) first = at;
                    continue;
                }
                const auto order = budget_.order(peer.source);
                if (!next || order < nextOrder) {
                    next = &peer;
                    nextOrder = order;
                }
            }
            if (!next) {
                waits.noneUntil = first;
                break;
            }
            Peer& peer = *next;
            if (!budget_.spend(peer.source, now, trusted)) break;
            waits.tickets.erase(peer.ticket);
            try {
                peer.handshake = std::make_shared<IdentityServerHandshake>(peer.in, server_.identity_);
            } catch (const std::exception& error) {
                fail(peer.ticket, error);
                continue;
            }
            if (server_.allowsPairing() && peer.handshake->pairingContext() && server_.onPairingHello)
                server_.onPairingHello();
            peer.stage = Stage::response;
            peer.sent = 0;
            advance(peer.ticket);
        }
    }
}

ControlServer::HandshakeLoop::Peer* ControlServer::HandshakeLoop::find(Ticket ticket) const {
    const auto it = peers_.find(ticket);
    return it == peers_.end() ? nullptr : it->second.get();
}

bool ControlServer::HandshakeLoop::owedWaiting(Ticket ticket) const {
    const Peer* peer = find(ticket);
    if (!peer) return false;
    // A preamble is progress only once the route accepts it; a response still going out is the
    // server's to finish.
    if (peer->stage != Stage::hello && peer->stage != Stage::finishLength && peer->stage != Stage::finish) return false;
    Bytes owed = peer->in;
    const std::size_t missing = owed.size() - peer->got;
    const ssize_t n = ::recv(peer->socket.get(), owed.data() + peer->got, missing, MSG_PEEK | MSG_DONTWAIT);
    if (n < 0 || static_cast<std::size_t>(n) != missing) return false;
    return peer->stage != Stage::hello || helloHeadHolds(ByteView(owed).first(6));
}

bool ControlServer::HandshakeLoop::advance(Ticket ticket) {
    Peer* peer = find(ticket);
    if (!peer) return true;
    const bool left = step(*peer);
    if (!left) rewatch(*peer);
    return left;
}

bool ControlServer::HandshakeLoop::step(Peer& peer) {
    const int fd = peer.socket.get();
    const Ticket ticket = peer.ticket;
    try {
        for (;;) {
            switch (peer.stage) {
            case Stage::preamble:
            case Stage::hello:
            case Stage::finishLength:
            case Stage::finish: {
                const ssize_t n = ::recv(fd, peer.in.data() + peer.got, peer.in.size() - peer.got, MSG_DONTWAIT);
                if (n < 0 && net::wouldBlock(errno)) return false;
                if (n <= 0) {
                    // The stream ended or broke: as often as strangers connect and reset, so no throw.
                    fail(ticket, ConnectionError::malformed());
                    return true;
                }
                const std::size_t before = peer.got;
                peer.got += static_cast<std::size_t>(n);
                if (peer.stage == Stage::hello && before < 6 &&
                    !helloHeadHolds(ByteView(peer.in).first(std::min<std::size_t>(peer.got, 6))))
                    throw ConnectionError::malformed();
                if (peer.got < peer.in.size()) continue;
                if (peer.stage == Stage::preamble) {
                    const bool accepted = server_.usbBinding_->acceptsPreamble(peer.in);
                    crypto::wipe(peer.in);
                    if (!accepted) throw ConnectionError::unauthorized();
                    peer.preambleAccepted = true;
                    room_.progressed(ticket);
                    peer.deadline = clock_.now() + handshakeDeadline;
                    peer.stage = Stage::hello;
                    peer.in.assign(IdentityWire::helloLength, 0);
                    peer.got = 0;
                } else if (peer.stage == Stage::hello) {
                    // A whole hello is progress now, not once its public-key step is served: the
                    // step waits on the budget strangers share. Off a cable route it is kept a round
                    // trip and an answer's time for that step, so newcomers cannot push it out
                    // before it had its chance, nor turn the room over faster.
                    if (server_.usbBinding_)
                        room_.progressed(ticket);
                    else
                        room_.progressed(ticket, clock_.now() + AdmissionRoom::arrivalKeep);
                    peer.trusted = server_.permits(IdentityWire::fingerprint(ByteView(peer.in).subspan(70, 65)));
                    if (peer.trusted) room_.vouched(ticket);
                    peer.stage = Stage::budget;  // served before the loop next waits
                    BudgetWaits& waits = budgetWaits_[peer.trusted];
                    waits.tickets.insert(ticket);
                    waits.noneUntil.reset();  // its source may have a step left
                    return false;
                } else if (peer.stage == Stage::finishLength) {
                    const std::size_t length = std::size_t{peer.in[0]} * 256 + peer.in[1];
                    if (length < 8 || length > 72) throw ConnectionError::malformed();
                    peer.in.resize(2 + length);
                    peer.stage = Stage::finish;
                } else {
                    handOn(ticket);
                    return true;
                }
                break;
            }
            case Stage::budget: {
                // Only a hang-up or an error wakes a hello waiting for its step.
                pollfd p{fd, POLLRDHUP, 0};
                if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) throw ConnectionError::malformed();
                return false;
            }
            case Stage::response: {
                const Bytes& response = peer.handshake->response();
                const ssize_t n = ::send(fd, response.data() + peer.sent, response.size() - peer.sent,
                                         MSG_DONTWAIT | MSG_NOSIGNAL);
                if (n < 0 && net::wouldBlock(errno)) return false;
                if (n <= 0) throw ConnectionError::malformed();
                peer.sent += static_cast<std::size_t>(n);
                if (peer.sent < response.size()) continue;
                // Answered: its place is kept until it could have sent its finish.
                answered(peer);
                peer.stage = Stage::finishLength;
                peer.in.assign(2, 0);
                peer.got = 0;
                break;
            }
            }
        }
    } catch (const std::exception& error) {
        fail(ticket, error);
        return true;
    }
}

void ControlServer::HandshakeLoop::answered(Peer& peer) { room_.answered(peer.ticket, clock_.now() + AdmissionRoom::answerKeep); }

void ControlServer::HandshakeLoop::fail(Ticket ticket, const std::exception& error) {
    Peer* peer = find(ticket);
    if (!peer) return;
    const bool preamble = peer->preambleAccepted;
    sayEnded(error.what(), preamble, clock_.now());
    drop(ticket);
    if (preamble && live() && server_.onHandshakeFailed) server_.onHandshakeFailed();
}

void ControlServer::HandshakeLoop::sayEnded(const std::string& why, bool preamble, Seconds now) {
    const std::string line = "QVControl handshake ended: " + why;
    if (preamble) return controlLog().notice(line);
    auto it = ended_.find(why);
    if (it == ended_.end()) {
        const bool room = ended_.size() < endedReasons;
        const std::string key = room ? why : std::string();
        it = ended_.find(key);
        if (it == ended_.end())
            it = ended_.emplace(std::piecewise_construct, std::forward_as_tuple(key),
                                std::forward_as_tuple(room ? line : std::string("QVControl handshake ended: another reason")))
                     .first;
    }
    if (const auto said = it->second.count(now)) controlLog().notice(*said);
}

std::unique_ptr<ControlServer::HandshakeLoop::Peer> ControlServer::HandshakeLoop::remove(Ticket ticket, bool proved) {
    const auto it = peers_.find(ticket);
    if (it == peers_.end()) return nullptr;
    std::unique_ptr<Peer> peer = std::move(it->second);
    peers_.erase(it);
    for (BudgetWaits& waits : budgetWaits_) waits.tickets.erase(ticket);
    room_.leave(ticket, proved);
    if (peer->socket && peer->watched) unwatch(*peer);
    counted();
    return peer;
}

void ControlServer::HandshakeLoop::hold(Fd socket, Seconds deadline) {
    if (pen_.size() >= penPlaces_) {
        net::resetOnClose(pen_.front().second);
        pen_.pop_front();
    }
    pen_.emplace_back(deadline, std::move(socket));
}

void ControlServer::HandshakeLoop::displace(Ticket ticket) {
    if (auto peer = remove(ticket)) hold(std::move(peer->socket), peer->deadline);
}

void ControlServer::HandshakeLoop::drop(Ticket ticket) { remove(ticket); }

// The finish is in: the decision, which may wait for the user, runs on the connection's own worker.
void ControlServer::HandshakeLoop::handOn(Ticket ticket) {
    Peer* found = find(ticket);
    if (!found) return;
    bool taken = false;
    {
        std::lock_guard lock(server_.lock_);
        if (server_.generation_ == epoch_ && server_.listener_ == listener_ &&
            static_cast<int>(server_.pending_.size() + server_.channels_.size()) < limit_) {
            server_.pending_.insert(found->socket.get());
            taken = true;
        }
    }
    if (!taken) return drop(ticket);
    const int flags = ::fcntl(found->socket.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(found->socket.get(), F_SETFL, flags & ~O_NONBLOCK);
    // Its finish is checked on the worker: only a trusted key's is taken as proof here.
    std::unique_ptr<Peer> peer = remove(ticket, found->trusted);
    const int fd = peer->socket.release();
    try {
        server_.spawn([server = &server_, fd, handshake = std::move(peer->handshake), finish = std::move(peer->in),
                       preamble = peer->preambleAccepted, deadline = peer->deadline, source = peer->source,
                       trusted = peer->trusted, epoch = epoch_]() mutable {
            server->decide(fd, std::move(handshake), std::move(finish), preamble, deadline, epoch,
                           trusted ? std::optional<AdmissionSource>(source) : std::nullopt);
        });
    } catch (const std::system_error&) {
        {
            std::lock_guard lock(server_.lock_);
            server_.pending_.erase(fd);
        }
        ::close(fd);
    }
}

}  // namespace tandril
