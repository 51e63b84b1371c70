#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/net/Socket.h"
#include "secure-frame/AdmissionBudget.h"
#include "secure-frame/AdmissionLine.h"
#include "secure-frame/AdmissionRoom.h"
#include "secure-frame/LaneAdmission.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace tandril {
namespace {

AdmissionSource host(const char* ipv4) {
    sockaddr_in in{};
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, ipv4, &in.sin_addr);
    return AdmissionSource::of(reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

sockaddr_in6 ipv6(const char* text) {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, text, &in.sin6_addr);
    return in;
}

// `local`: the listener's end of the connection.
AdmissionSource host6(const char* peer, const char* local = nullptr) {
    const sockaddr_in6 from = ipv6(peer);
    const sockaddr_in6 to = ipv6(local ? local : "2001:db8:ffff::1");
    return AdmissionSource::of(reinterpret_cast<const sockaddr*>(&from), sizeof from, reinterpret_cast<const sockaddr*>(&to),
                               sizeof to);
}

TEST(AdmissionRoom, WhoGivesWay) {
    // A room of four (or `room`), each source holding at most `share` (0: the room). Each place: its
    // host, then whether its peer is within the time its hello needs to come ("*"), has sent a whole
    // hello ("+", or "^" kept while its answer waits), was answered and is within its time to answer ("!") or past it ("~"), and whether
    // what it owes waits unread ("?"). `expected` is
    // the index (oldest first) of the place that gives way for a newcomer from `newcomer`, -1 when
    // nobody does and the newcomer is turned away, -2 when it enters without anyone giving way.
    struct Case {
        const char* name;
        std::vector<std::string> places;
        const char* newcomer;
        int expected;
        std::size_t share = 0;
        std::size_t room = 4;
    };
    const std::vector<Case> cases = {
        {"one host churning pushes out only its own oldest", {"a", "s", "s", "s"}, "s", 1},
        {"its own oldest that sent nothing, past its hellos", {"a", "s+", "s", "s"}, "s", 2},
        {"a newcomer finding only hellos of its own host is turned away", {"a", "s+", "s+", "s+"}, "s", -1},
        {"another host comes in at the cost of the one holding most", {"a+", "s", "s", "s"}, "b", 1},
        {"fair share beats a forged hello", {"a+", "s+", "s+", "s+"}, "b", 1},
        {"the biggest holder gives way, not the oldest", {"b", "a", "s", "s"}, "c", 2},
        {"a host below the biggest takes from it", {"s", "s", "s", "a"}, "a", 0},
        {"equal holders: the oldest that sent nothing", {"a+", "b", "c", "d"}, "e", 1},
        {"equal holders who all sent hellos: the oldest", {"a+", "b+", "c+", "d+"}, "e", 0},
        {"a newcomer of an equal holder keeps the others' hellos", {"a+", "b+", "c+", "d"}, "a", -1},
        {"a newcomer of an equal holder gives way from its own", {"a", "b+", "c+", "d"}, "a", 0},
        // A hello that has come but is not yet read is progress too.
        {"a waiting hello is kept like a read one", {"a?", "b", "c", "d"}, "e", 1},
        {"its own waiting hello is kept, then it is turned away", {"a", "s?", "s?", "s?"}, "s", -1},
        // A source at its share gives way from its own, though the room has places.
        {"below its share a source just enters", {"s", "a"}, "s", -2, 2},
        {"at its share it pushes out its own oldest that sent nothing", {"s+", "s", "a"}, "s", 1, 2},
        {"at its share with only hellos it is turned away", {"s+", "s+", "a"}, "s", -1, 2},
        {"another source still enters beside it", {"s+", "s+"}, "a", -2, 2},
        // An answered peer keeps its place until it could have answered; then it is first to go
        // after those that sent nothing.
        {"answered peers within their time are never pushed out", {"a!", "b!", "c!", "d~"}, "e", 3},
        {"nor one of the biggest holder", {"s!", "s!", "s!", "a~"}, "b", 3},
        {"a room of answered peers is closed", {"a!", "b!", "c!", "d!"}, "e", -1},
        {"past its time it goes before a hello still to answer", {"a+", "b~"}, "e", 1, 0, 2},
        {"but after one that sent nothing", {"a~", "b+", "c", "d"}, "e", 2},
        {"an answer that came meanwhile keeps it", {"a~?", "b+"}, "e", 1, 0, 2},
        {"a newcomer is kept while its hello may be on its way", {"a*", "b*", "c", "d*"}, "e", 2},
        {"and so is a room of them", {"a*", "b*", "c*", "d*"}, "e", -1},
        {"but not from its own host's newcomers", {"s*", "s*", "a"}, "s", 0, 2},
        {"at its share a source never gives way from its own answered peers", {"s!", "s~", "a"}, "s", -1, 2},
        // A hello whose answer waits on a budget is kept a while ("^"), then waits like any other.
        {"a hello kept for its answer is not pushed out", {"a^", "b^", "c", "d^"}, "e", 2},
        {"nor by its own host's newcomer", {"s^", "s", "a"}, "s", 1, 2},
        {"a room of such hellos is closed", {"a^", "b^", "c^", "d^"}, "e", -1},
    };
    constexpr Seconds now = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdmissionRoom room(c.room, c.share);
        std::vector<AdmissionRoom::Ticket> tickets;
        std::set<AdmissionRoom::Ticket> waiting, read;
        auto source = [](const std::string& name) { return host(("10.0.0." + std::to_string(name[0])).c_str()); };
        for (const auto& place : c.places) {
            const auto arrival = room.arrive(source(place), now - 1);
            ASSERT_TRUE(arrival.enters);
            ASSERT_FALSE(arrival.givesWay);
            tickets.push_back(arrival.ticket);
            if (place.find('+') != std::string::npos) room.progressed(arrival.ticket);
            if (place.find('!') != std::string::npos) room.answered(arrival.ticket, now + 1);
            if (place.find('*') != std::string::npos) room.keep(arrival.ticket, now + 1);
            if (place.find('^') != std::string::npos) room.progressed(arrival.ticket, now + 1);
            if (place.find('~') != std::string::npos) room.answered(arrival.ticket, now - 0.5);
            if (place.find('?') != std::string::npos) waiting.insert(arrival.ticket);
            if (place.size() > 1 && place[1] != '?') read.insert(arrival.ticket);
        }
        // Only a full room of places within their time to answer is closed to a host holding nothing.
        const bool closed = c.places.size() >= c.room && std::all_of(c.places.begin(), c.places.end(), [](const std::string& p) {
            return p.find_first_of("!*^") != std::string::npos;
        });
        EXPECT_EQ(room.open(now), !closed);
        std::set<AdmissionRoom::Ticket> asked;
        const auto arrival = room.arrive(source(c.newcomer), now, [&](AdmissionRoom::Ticket ticket) {
            asked.insert(ticket);
            return waiting.count(ticket) > 0;
        });
        EXPECT_EQ(arrival.enters, c.expected != -1);
        EXPECT_EQ(arrival.waits, closed) << "a newcomer waits its turn only at a closed room";
        if (c.expected >= 0) {
            ASSERT_TRUE(arrival.givesWay);
            EXPECT_EQ(*arrival.givesWay, tickets[static_cast<std::size_t>(c.expected)]);
            EXPECT_FALSE(waiting.count(*arrival.givesWay)) << "a peer with what it owes waiting gave way";
        } else {
            EXPECT_FALSE(arrival.givesWay);
        }
        EXPECT_EQ(room.size(), c.places.size() + (c.expected == -2 ? 1 : 0));
        // Only peers that have shown nothing, or are past their time to answer, are asked about.
        for (std::size_t i = 0; i < c.places.size(); ++i)
            if (read.count(tickets[i]) && c.places[i].find_first_of("~*") == std::string::npos) {
                EXPECT_FALSE(asked.count(tickets[i])) << "asked about place " << i;
            }
    }
}

// What the room's header says a flood costs. Hosts that each hold one place with a whole hello,
// are answered at once and come back the moment they are pushed out wait in the listener's queue
// (here a plain list, in arrival order) with the phone among them: the phone, once answered,
// keeps its place until its time to answer is over, however many hosts there are, and it waits
// for its place about (hosts ahead of it) / (places) of those times, not for ever.
// What a source has wasted is what ranks it: each way one of its places leaves without proving
// itself is a strike (given way silent or stale, left unproven), so is coming at its whole share of
// a shared room and coming past it with nothing of its own to give way; a place that proved
// itself, or a kept one pushed out by a better ranked newcomer, wasted nothing, and a source that
// links is forgiven what it wasted.
TEST(AdmissionRoom, EachPlaceWastedIsAStrikeToItsSourceAndNothingElseIs) {
    const AdmissionSource a = host("10.0.0.1"), b = host("10.0.0.2"), c = host("10.0.0.3");
    struct Case {
        const char* name;
        std::function<void(AdmissionRoom&, Seconds&)> run;
        std::size_t strikesOfA;
    };
    // A room of two, `a` holding the first place and `b` the second, each answered or not as the
    // case says; the ticket of a's.
    auto fill = [&](AdmissionRoom& room, Seconds now, bool answerA, bool answerB = false) {
        const auto first = room.arrive(a, now);
        const auto second = room.arrive(b, now);
        if (answerA) room.answered(first.ticket, now + AdmissionRoom::answerKeep);
        if (answerB) room.answered(second.ticket, now + AdmissionRoom::answerKeep);
        return first.ticket;
    };
    const std::vector<Case> cases{
        {"silent, it gives way to a newcomer",
         [&](AdmissionRoom& room, Seconds& now) {
             fill(room, now, false);
             EXPECT_TRUE(room.arrive(c, now).givesWay);
         },
         1},
        {"answered and let its time go by, it gives way once stale",
         [&](AdmissionRoom& room, Seconds& now) {
             const auto ticket = fill(room, now, true);
             room.answered(room.arrive(b, now).ticket, now + 10);  // b's other place is kept long
             now += AdmissionRoom::answerKeep + 0.01;
             EXPECT_EQ(room.arrive(c, now).givesWay, std::optional(ticket));
         },
         1},
        {"answered and within its time, pushed out by a trusted key's hello",
         [&](AdmissionRoom& room, Seconds& now) {
             const auto ticket = fill(room, now, true, true);
             EXPECT_EQ(room.arrive(c, now, {}, true).givesWay, std::optional(ticket));
         },
         0},
        {"left unproven",
         [&](AdmissionRoom& room, Seconds& now) { room.leave(fill(room, now, true)); },
         1},
        {"left proven",
         [&](AdmissionRoom& room, Seconds& now) { room.leave(fill(room, now, true), true); },
         0},
        {"a strike forgiven once its source links",
         [&](AdmissionRoom& room, Seconds& now) {
             room.leave(fill(room, now, true));
             room.linked(a);
         },
         0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        AdmissionRoom room(2);
        Seconds now = 100;
        test.run(room, now);
        EXPECT_EQ(room.strikes(a), test.strikesOfA);
    }
    // A room of eight shared out two a source: the newcomer that brings `a` to its share is one
    // strike, and each past it that finds nothing of its own to give way another.
    AdmissionRoom shared(8, 2);
    const Seconds now = 100;
    {
        const auto first = shared.arrive(a, now);
        EXPECT_EQ(shared.strikes(a), 0u);
        const auto second = shared.arrive(a, now);
        EXPECT_EQ(shared.strikes(a), 1u) << "its whole share";
        shared.answered(first.ticket, now + 10);
        shared.answered(second.ticket, now + 10);
        const auto third = shared.arrive(a, now);
        EXPECT_FALSE(third.enters);
        EXPECT_EQ(shared.strikes(a), 2u) << "past its share, nothing of its own to give way";
    }
}

TEST(AdmissionRoom, AnAnsweredPhoneKeepsItsPlaceAndWaitsItsTurnBehindAnyNumberOfHosts) {
    constexpr std::size_t places = 64;
    constexpr Seconds keep = 0.1;
    const AdmissionSource phone = host("10.9.9.9");
    for (const std::size_t hosts : {std::size_t{16}, places, std::size_t{253}, std::size_t{1000}}) {
        SCOPED_TRACE(hosts);
        AdmissionRoom room(places, AdmissionRoom::sourceShare);
        std::deque<AdmissionSource> queue;
        for (std::size_t i = 0; i < hosts; ++i)
            queue.push_back(host(("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)).c_str()));
        queue.push_back(phone);
        std::map<AdmissionRoom::Ticket, AdmissionSource> inside;
        Seconds now = 0;
        std::optional<AdmissionRoom::Ticket> phoneTicket;
        Seconds phoneIn = -1;
        // Each round: the room takes newcomers while it is open, else time runs to its next opening.
        for (int rounds = 0; rounds < 1000000 && !phoneTicket; ++rounds) {
            if (!room.open(now, room.rankOf(queue.front()))) {
                const auto opening = room.nextOpening();
                ASSERT_TRUE(opening) << "a closed room that never opens";
                now = std::max(now, *opening);
                continue;
            }
            const AdmissionSource newcomer = queue.front();
            queue.pop_front();
            const auto arrival = room.arrive(newcomer, now);
            ASSERT_TRUE(arrival.enters) << "an open room turned away a host holding nothing";
            if (arrival.givesWay) {
                queue.push_back(inside.at(*arrival.givesWay));
                inside.erase(*arrival.givesWay);
            }
            inside.emplace(arrival.ticket, newcomer);
            room.progressed(arrival.ticket);
            room.answered(arrival.ticket, now + keep);
            if (newcomer == phone) {
                phoneTicket = arrival.ticket;
                phoneIn = now;
            }
        }
        ASSERT_TRUE(phoneTicket);
        const Seconds ahead = static_cast<Seconds>(hosts > places ? hosts - places : 0);
        EXPECT_LE(phoneIn, (ahead / places + 1) * keep + 1e-9) << "the phone waited longer than its turn";
        // Until its time to answer is over the phone is never pushed out, whoever comes.
        for (; now < phoneIn + keep; now += keep / 50) {
            while (!queue.empty() && room.open(now, room.rankOf(queue.front()))) {
                const AdmissionSource newcomer = queue.front();
                queue.pop_front();
                const auto arrival = room.arrive(newcomer, now);
                ASSERT_TRUE(arrival.enters);
                ASSERT_NE(arrival.givesWay, phoneTicket) << "pushed out " << now - phoneIn << " s after its answer";
                if (arrival.givesWay) {
                    queue.push_back(inside.at(*arrival.givesWay));
                    inside.erase(*arrival.givesWay);
                }
                inside.emplace(arrival.ticket, newcomer);
                room.answered(arrival.ticket, now + keep);
            }
        }
        EXPECT_LE(room.size(), places);
    }
    EXPECT_EQ(AdmissionRoom::placesFor(1024), 64u);
    EXPECT_EQ(AdmissionRoom::placesFor(65536), AdmissionRoom::mostPlaces);
    EXPECT_EQ(AdmissionRoom::placesFor(64), AdmissionRoom::sourceShare);
    EXPECT_EQ(AdmissionRoom::shareOf(16), 4u);
    EXPECT_EQ(AdmissionRoom::shareOf(1024), AdmissionRoom::sourceShare);
}

// Hosts on this one listener, on simulated time cut in milliseconds, as LaneAdmission and AdmissionLine
// drive the room: a newcomer either enters, pushing out whom the room says, or waits in line, and the
// line is let in, first come first, whenever the room is open.
struct SimulatedLane {
    explicit SimulatedLane(std::size_t places) : room(places, AdmissionRoom::shareOf(places)) {}

    struct Peer {
        AdmissionSource source;
        Seconds roundTrip = 0;
        // When its whole hello and its answer are waiting unread (never: negative).
        Seconds helloAt = -1;
        Seconds proofAt = -1;
        bool answered = false;
    };
    AdmissionRoom room;
    std::map<AdmissionRoom::Ticket, Peer> inside;
    std::deque<Peer> line;
    std::multiset<AdmissionSource> inLine;
    std::vector<Peer> pushedOut;  // since the caller last looked
    Seconds now = 0;

    bool heard(AdmissionRoom::Ticket ticket) const {
        const Peer& peer = inside.at(ticket);
        const Seconds owed = peer.answered ? peer.proofAt : peer.helloAt;
        return owed >= 0 && owed <= now;
    }
    // A host that connects as fast as it may: a new connection each millisecond, unless one of its
    // own still waits in line.
    void renew(const AdmissionSource& source) {
        if (!inLine.count(source)) arrive({.source = source, .roundTrip = 0.0005});
    }
    // A newcomer accepted now: its ticket when it entered.
    std::optional<AdmissionRoom::Ticket> arrive(const Peer& peer, bool fromLine = false) {
        if (!fromLine && !line.empty() && !room.heldBy(peer.source) && !room.open(now, room.rankOf(peer.source))) {
            wait(peer);  // the room is closed to it while others wait before it
            return std::nullopt;
        }
        const auto arrival = room.arrive(peer.source, now, [this](AdmissionRoom::Ticket t) { return heard(t); });
        if (arrival.givesWay) {
            pushedOut.push_back(inside.at(*arrival.givesWay));
            inside.erase(*arrival.givesWay);
        }
        if (arrival.waits) wait(peer);
        if (!arrival.enters) return std::nullopt;
        inside.emplace(arrival.ticket, peer);
        room.keep(arrival.ticket, now + AdmissionRoom::arrivalKeep);
        return arrival.ticket;
    }
    void wait(const Peer& peer) {
        line.push_back(peer);
        inLine.insert(peer.source);
    }
    // What the server does within a millisecond: the line let in while the room is open, every
    // hello that came read and answered.
    void serve() {
        // Best ranked first, as the line keeps them.
        std::stable_sort(line.begin(), line.end(), [this](const Peer& a, const Peer& b) {
            return room.rankOf(a.source).key() < room.rankOf(b.source).key();
        });
        while (!line.empty() && room.open(now, room.rankOf(line.front().source))) {
            Peer first = line.front();
            line.pop_front();
            inLine.erase(inLine.find(first.source));
            arrive(first, true);
        }
        for (auto& [ticket, peer] : inside)
            if (!peer.answered && peer.helloAt >= 0 && peer.helloAt <= now) {
                room.progressed(ticket);
                room.answered(ticket, now + AdmissionRoom::answerKeep);
                peer.answered = true;
            }
    }
};

AdmissionSource numbered(const char* prefix, std::size_t i) {
    return host((std::string(prefix) + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1)).c_str());
}

// A host that renews its own connections as fast as it likes, never sending a byte, keeps each new
// one only for the time the one it replaced had left: its places go silent within a round trip and
// an answer's time, so a handful of such hosts, each at its share, never keep the phone out of a
// room, however large.
TEST(AdmissionRoom, HostsRenewingTheirOwnPlacesEveryMillisecondLockNoRoom) {
    for (const std::size_t places : {std::size_t{64}, std::size_t{256}, std::size_t{1024}}) {
        for (const std::size_t hosts : {places / AdmissionRoom::sourceShare, places / 4}) {
            SCOPED_TRACE(testing::Message() << places << " places, " << hosts << " hosts");
            SimulatedLane lane(places);
            const AdmissionSource phone = host("10.9.9.9");
            // Well after every host holds its share and the first places' time to arrive is over.
            constexpr int phoneComes = 100;
            std::optional<Seconds> phoneIn;
            bool waiting = false;
            for (int ms = 0; ms < 2000 && !phoneIn; ++ms) {
                lane.now = ms / 1000.0;
                for (std::size_t h = 0; h < hosts; ++h) lane.renew(numbered("10.1.", h));
                // The phone connects once the hosts have filled the room, and sends its hello.
                if (ms == phoneComes) {
                    waiting = !lane.arrive({.source = phone, .roundTrip = 0.08, .helloAt = lane.now + 0.04});
                    if (!waiting) phoneIn = lane.now;
                }
                lane.serve();
                if (waiting && lane.room.heldBy(phone)) phoneIn = lane.now;
                if (ms == phoneComes - 1) {
                    EXPECT_EQ(lane.room.size(), places) << "the hosts filled the room";
                }
            }
            const Seconds came = phoneComes / 1000.0;
            if (!phoneIn) {
                ADD_FAILURE() << "the phone was kept out for " << 2 - came << " s";
                continue;
            }
            EXPECT_LT(*phoneIn - came, 0.5) << "the phone waited " << *phoneIn - came << " s";
        }
    }
}

// The phone on an 80 ms Wi-Fi path (the kernel's estimate anywhere from 60 to 100 ms, the path
// itself as slow; and one of 150 ms) answering the server's hello 20, 150 or 250 ms after it came, behind a full room:
// 253 hosts on a fast path that send a whole hello, never answer and come back the moment they are
// pushed out, and 4 hosts renewing silent connections every millisecond. Its address is one its
// control link proved: it gets in, and keeps its place until its answer has come.
TEST(AdmissionRoom, APhoneSlowToAnswerKeepsItsPlaceBehindAFullRoom) {
    struct Case {
        Seconds answer, estimated, path;
    };
    for (const Case c : {Case{0.02, 0.08, 0.08}, Case{0.15, 0.06, 0.1}, Case{0.25, 0.08, 0.08}, Case{0.25, 0.06, 0.1},
                         Case{0.25, 0.1, 0.06}, Case{0.25, 0.15, 0.15}}) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << " s, round trip " << c.estimated << " s estimated, "
                                        << c.path << " s on the path");
        SimulatedLane lane(AdmissionRoom::placesFor(1024));
        constexpr std::size_t holders = 253, churners = 4;
        auto holder = [&](std::size_t h) {
            return SimulatedLane::Peer{.source = numbered("10.2.", h), .roundTrip = 0.0005, .helloAt = lane.now};
        };
        for (std::size_t h = 0; h < holders; ++h) lane.arrive(holder(h));
        // Its lane's helper was told the address its control link proved itself from.
        const AdmissionSource phone = host("10.9.9.9");
        lane.room.replaceLinked({phone});
        std::optional<AdmissionRoom::Ticket> phoneTicket;
        bool phoneCame = false, linked = false, pushed = false;
        Seconds proofAt = -1;
        for (int ms = 0; ms < 3000 && !linked && !pushed; ++ms) {
            lane.now = ms / 1000.0;
            for (std::size_t h = 0; h < churners; ++h) lane.renew(numbered("10.1.", h));
            if (ms == 300) {
                phoneCame = true;
                phoneTicket = lane.arrive({.source = phone, .roundTrip = c.estimated, .helloAt = lane.now + c.path / 2});
            }
            // Hosts pushed out come straight back, each with its hello.
            std::vector<SimulatedLane::Peer> back;
            back.swap(lane.pushedOut);
            for (const auto& peer : back) {
                if (peer.source == phone) pushed = true;
                else if (peer.helloAt >= 0) lane.arrive({.source = peer.source, .roundTrip = 0.0005, .helloAt = lane.now});
            }
            if (phoneCame && !phoneTicket && lane.room.heldBy(phone))
                for (const auto& [ticket, peer] : lane.inside)
                    if (peer.source == phone) phoneTicket = ticket;
            lane.serve();
            if (phoneTicket && lane.inside.count(*phoneTicket)) {
                auto& peer = lane.inside.at(*phoneTicket);
                // Answered: its proof comes a round trip and its time to answer later.
                if (peer.answered && peer.proofAt < 0) peer.proofAt = proofAt = lane.now + c.path + c.answer;
                if (proofAt >= 0 && lane.now >= proofAt) linked = true;
            }
        }
        ASSERT_TRUE(phoneTicket) << "the phone never got in";
        EXPECT_FALSE(pushed) << "the phone was pushed out before its answer came";
        EXPECT_TRUE(linked);
        EXPECT_LT(proofAt - 0.3, 2.0);
    }
}

// A source where a peer proved itself has earned its places: a stranger's newcomer never pushes
// them out, even once their time to answer is over, and the room forgets the oldest of more than
// it keeps.
TEST(AdmissionRoom, PlacesOfASourceThatLinkedBeforeNeverGiveWayToStrangers) {
    AdmissionRoom room(2);
    const AdmissionSource phone = host("10.9.9.9"), stranger = host("10.0.0.1");
    const auto mine = room.arrive(phone, 0);
    room.answered(mine.ticket, 0.1);
    room.arrive(stranger, 0);
    room.linked(phone);
    EXPECT_TRUE(room.earned(phone));
    const auto newcomer = room.arrive(host("10.0.0.2"), 1);
    EXPECT_TRUE(newcomer.enters);
    EXPECT_NE(newcomer.givesWay, mine.ticket) << "the phone's stale place gave way to a stranger";
    EXPECT_FALSE(room.yieldOne(1) == std::optional<AdmissionRoom::Ticket>(mine.ticket));
    // Its own newcomer still replaces its own silent place.
    AdmissionRoom own(1);
    own.linked(phone);
    const auto first = own.arrive(phone, 0);
    EXPECT_EQ(own.arrive(phone, 1).givesWay, first.ticket);
    // Forgotten once as many others linked after it: its places are a stranger's again.
    std::vector<AdmissionSource> others;
    for (std::size_t i = 0; i < AdmissionRoom::linkedKept; ++i) others.push_back(numbered("10.5.", i));
    others.insert(others.begin(), phone);
    room.replaceLinked(others);
    EXPECT_FALSE(room.earned(phone));
    EXPECT_EQ(room.yieldOne(2), mine.ticket);

    // Places a source held before it linked are earned from then on, and give way again once it is
    // forgotten.
    AdmissionRoom silent(2);
    const auto before = silent.arrive(phone, 0);
    const auto strangers = silent.arrive(stranger, 0);
    EXPECT_FALSE(silent.anyEarned());
    silent.linked(phone);
    EXPECT_TRUE(silent.anyEarned());
    EXPECT_EQ(silent.arrive(host("10.0.0.2"), 1).givesWay, strangers.ticket);
    silent.replaceLinked({});
    EXPECT_FALSE(silent.anyEarned());
    EXPECT_EQ(silent.arrive(host("10.0.0.3"), 2).givesWay, before.ticket);
}

// Newcomers a closed room cannot take wait in line: handed to the room first come first once it
// opens, dropped at their deadline, and the listener is read while the line has room.
TEST(AdmissionLine, HandsNewcomersToTheRoomInTheOrderTheyCameUntilTheirDeadline) {
    AdmissionRoom room(1);
    room.answered(room.arrive(host("10.0.0.1"), 0).ticket, 1.0);  // kept until 1 s: the room is closed
    AdmissionLine line(2);
    std::vector<std::string> entered;
    auto enter = [&](AdmissionLine::Waiting waiting) {
        entered.push_back(waiting.source == host("10.0.0.2") ? "b" : "c");
        room.answered(room.arrive(waiting.source, 1.0).ticket, 5.0);
    };
    EXPECT_TRUE(line.accepting(room, 0.5));
    line.push({net::socketPair().first, host("10.0.0.3"), 0.9});
    line.push({net::socketPair().first, host("10.0.0.2"), 3.0});
    EXPECT_FALSE(line.accepting(room, 0.5)) << "a closed room with a full line leaves the rest in the listener's queue";
    EXPECT_EQ(line.wake(room, false), 0.9);
    line.admit(room, 0.5, enter);
    EXPECT_TRUE(entered.empty());
    // At 1 s the kept place goes stale; the first in line met its deadline meanwhile, so the next
    // takes the place.
    line.admit(room, 1.0, enter);
    EXPECT_EQ(entered, std::vector<std::string>{"b"});
    EXPECT_TRUE(line.empty());
    EXPECT_TRUE(line.accepting(room, 1.0));
    line.outOfDescriptors(room, 1.0);
    EXPECT_FALSE(line.accepting(room, 2.0)) << "out of descriptors: until the next place opens";
    EXPECT_TRUE(line.accepting(room, 5.0));
}

// With the room and its line full, the listener's queue keeps newcomers in their order while the
// room, at the pace it took its latest newcomers, reaches the last of them, behind those in the
// line, in time for a slow phone's own handshake to follow within its two seconds (where the line
// would tell the phone from strangers; else for a quick one's) and the queue is at most half full;
// past either it is read on. Each case's queue is a real listener's (bound 16) holding `queued`
// connections, behind `lined` in the line.
TEST(AdmissionLine, TheListenersQueueKeepsTheOrderWhileTheRoomServesItInTime) {
    struct Case {
        const char* what;
        std::size_t places;
        std::vector<Seconds> entered;
        Seconds now;
        std::size_t queued;
        bool readOn;
        std::size_t lined = 0;
        bool phoneKnown = true;
    };
    std::vector<Seconds> steady, burst(10, 0.0), longAgo(500, 0.0), tenASecond;
    for (int i = 0; i < 100; ++i) steady.push_back(i * 0.01);
    for (int i = 0; i <= 10; ++i) tenASecond.push_back(i * 0.1);
    for (int i = 0; i <= static_cast<int>(AdmissionLine::paceOver); ++i) longAgo.push_back(1.0 + i * 0.5);
    for (const Case& c : {
             Case{"nobody entered lately", 4, {}, 1.0, 1, true},
             Case{"one entered: no pace yet", 4, {0.0}, 1.0, 1, true},
             Case{"one a second reaches one in time", 4, {0.0, 0.5, 1.0}, 2.0, 1, false},
             Case{"one a second does not reach two", 4, {0.0, 0.5, 1.0}, 2.0, 2, true},
             Case{"one in 0.9 s is reached in time", 4, {0.0, 0.9}, 0.9, 1, false},
             Case{"one in 1.3 s leaves a slow phone too little", 4, {0.0, 1.3}, 1.3, 1, true},
             Case{"one in 1.3 s, the phone not known: the order is its way in", 4, {0.0, 1.3}, 1.3, 1, false, 0, false},
             Case{"one in 1.6 s leaves even a quick phone too little", 4, {0.0, 1.6}, 1.6, 1, true, 0, false},
             Case{"the line goes first: 4 and 4 at ten a second", 4, tenASecond, 1.0, 4, false, 4},
             Case{"the line goes first: 7 and 4 at ten a second", 4, tenASecond, 1.0, 7, true, 4},
             Case{"a small room's burst, over its last 256 newcomers", 2, burst, 1.0, 5, false},
             Case{"the pace of the latest 256, not of a burst long before", 4, longAgo, 130.0, 3, true},
             Case{"a fast room, its queue half full", 4, steady, 1.0, 8, false},
             Case{"a fast room, its queue more than half full", 4, steady, 1.0, 9, true},
         }) {
        SCOPED_TRACE(c.what);
        AdmissionLine line(c.places);
        for (const Seconds at : c.entered) line.entered(at);
        for (std::size_t i = 0; i < c.lined; ++i) line.push({});
        const auto listener = net::listenTcp(net::BindAddress::loopback, 0, 16);
        std::vector<Fd> queue;
        for (std::size_t i = 0; i < c.queued; ++i) queue.push_back(net::connectTcp("127.0.0.1", net::localPort(listener)));
        ASSERT_TRUE(test::waitUntil([&] {
            const auto held = net::listenQueue(listener.get());
            return held && held->waiting >= c.queued;
        }, 10));
        EXPECT_EQ(line.readOn(listener.get(), c.now, c.phoneKnown), c.readOn);
    }
    // Short of descriptors, nothing is read on until the shortage ends.
    AdmissionRoom room(1);
    room.answered(room.arrive(host("10.0.0.1"), 0).ticket, 5.0);
    AdmissionLine line(1);
    const auto listener = net::listenTcp(net::BindAddress::loopback, 0, 16);
    const auto queued = net::connectTcp("127.0.0.1", net::localPort(listener));
    ASSERT_TRUE(test::waitUntil([&] { return net::listenQueue(listener.get()).value_or(net::ListenQueue{}).waiting > 0; }, 10));
    // A listener left unread is looked at again within queueLook, one read is not woken for that,
    // and while descriptors are short it waits for the shortage's end.
    EXPECT_EQ(line.wake(room, false, 1.0), 1.0 + AdmissionLine::queueLook);
    EXPECT_EQ(line.wake(room, true, 1.0), std::nullopt);
    line.outOfDescriptors(room, 1.0);
    EXPECT_FALSE(line.readOn(listener.get(), 2.0, true));
    EXPECT_EQ(line.wake(room, false, 2.0), 5.0);
    EXPECT_TRUE(line.readOn(listener.get(), 5.0, true));
}

// Read on past a full line, a newcomer from an address the phone linked from goes first and the
// newest stranger gives way; another takes the place of the oldest that has sent nothing yet, or
// gives way itself when every one waiting has spoken; what was seen to speak is not asked again.
TEST(AdmissionLine, AFullLineReadOnMakesRoomForTheEarnedAndThoseThatSpoke) {
    AdmissionLine line(3);
    std::map<int, std::string> names;
    std::set<std::string> speaking{"b"};
    std::map<std::string, int> asked;
    const AdmissionLine::Spoke spoke = [&](const Fd& socket) {
        const std::string& name = names.at(socket.get());
        ++asked[name];
        return speaking.count(name) > 0;
    };
    std::vector<Fd> others;  // the peers' ends
    auto join = [&](const std::string& name, bool earned = false) -> std::string {
        auto [mine, theirs] = net::socketPair();
        names[mine.get()] = name;
        others.push_back(std::move(theirs));
        const auto out = line.join({std::move(mine), host("10.0.0.1"), 10.0, earned}, spoke);
        return out ? names.at(out->socket.get()) : "";
    };
    EXPECT_EQ(join("a"), "");
    EXPECT_EQ(join("b"), "");
    EXPECT_EQ(join("c"), "");
    EXPECT_EQ(join("d"), "a") << "the oldest silent one gives way";
    speaking.insert("e");
    EXPECT_EQ(join("e"), "c") << "one that spoke is passed over";
    EXPECT_EQ(join("phone", true), "e") << "the newest stranger gives way to the earned";
    speaking.insert("d");
    EXPECT_EQ(join("f"), "f") << "every stranger waiting has spoken: the newcomer gives way";
    EXPECT_EQ(asked["b"], 1) << "once seen to speak, not asked again";
    AdmissionRoom room(8);
    std::vector<std::string> order;
    line.admit(room, 0, [&](AdmissionLine::Waiting waiting) { order.push_back(names.at(waiting.socket.get())); });
    EXPECT_EQ(order, (std::vector<std::string>{"phone", "b", "d"}));
}

// A hello that names a trusted key waits ahead of every other stranger and behind the earned: the
// newest below it gives way to it, and a line all of its rank or above turns it away.
TEST(AdmissionLine, AFullLineReadOnPutsAHelloOfATrustedKeyAheadOfStrangers) {
    AdmissionLine line(3);
    std::map<int, std::string> names;
    std::vector<Fd> others;  // the peers' ends
    const AdmissionLine::Spoke spoke = [](const Fd&) { return true; };
    auto join = [&](const std::string& name, bool earned, bool vouched) -> std::string {
        auto [mine, theirs] = net::socketPair();
        names[mine.get()] = name;
        others.push_back(std::move(theirs));
        const auto out = line.join({std::move(mine), host("10.0.0.1"), 10.0, earned, vouched, vouched}, spoke);
        return out ? names.at(out->socket.get()) : "";
    };
    struct Step {
        const char* name;
        bool earned, vouched;
        const char* givesWay;
    };
    for (const Step step : {Step{"a", false, false, ""}, Step{"b", false, false, ""}, Step{"phone", false, true, ""},
                            Step{"c", false, false, "c"}, Step{"replay", false, true, "b"}, Step{"again", false, true, "a"},
                            Step{"more", false, true, "more"}, Step{"linked", true, false, "again"}}) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(join(step.name, step.earned, step.vouched), step.givesWay);
    }
    AdmissionRoom room(8);
    std::vector<std::string> order;
    line.admit(room, 0, [&](AdmissionLine::Waiting waiting) { order.push_back(names.at(waiting.socket.get())); });
    EXPECT_EQ(order, (std::vector<std::string>{"linked", "phone", "replay"}));
}

// A host at its share renewing its own connections never holds a place longer than its first
// connection was kept.
TEST(AdmissionRoom, ANewcomerRenewingItsOwnPlaceHasOnlyTheTimeThatPlaceHadLeft) {
    AdmissionRoom room(1, 1);
    const AdmissionSource renewing = host("10.0.0.1");
    const auto first = room.arrive(renewing, 0);
    room.keep(first.ticket, 0.5);

    // It replaces its own place still within the time its hello needs, and keeps only that time.
    const auto renewed = room.arrive(renewing, 0.2);
    ASSERT_TRUE(renewed.enters);
    EXPECT_EQ(renewed.givesWay, first.ticket);
    room.keep(renewed.ticket, 0.7);
    EXPECT_EQ(room.nextOpening(), 0.5);
    EXPECT_FALSE(room.open(0.4));
    EXPECT_TRUE(room.open(0.5));

    // Past that time a renewal replaces a silent place and is silent itself: never kept for ever.
    const auto late = room.arrive(renewing, 0.6);
    ASSERT_TRUE(late.enters);
    EXPECT_EQ(late.givesWay, renewed.ticket);
    room.keep(late.ticket, 1.1);
    EXPECT_TRUE(room.open(0.6));
}

// A full room opens when the first of its kept places runs out, and the listener wakes then to let
// the next hello in, not when the last place runs out.
TEST(AdmissionRoom, AFullRoomOpensWhenItsFirstKeptPlaceRunsOut) {
    AdmissionRoom room(2);
    const auto late = room.arrive(host("10.0.0.1"), 0);
    room.progressed(late.ticket);
    room.answered(late.ticket, 3);
    const auto early = room.arrive(host("10.0.0.2"), 0);
    room.progressed(early.ticket);
    room.answered(early.ticket, 1);
    EXPECT_FALSE(room.open(0.5));
    EXPECT_EQ(room.nextOpening(), std::optional<Seconds>(1));
    const AdmissionLine line(room.places());
    EXPECT_EQ(line.wake(room, false), std::optional<Seconds>(1)) << "the listener sleeps past the room's opening";
    EXPECT_TRUE(room.open(1));
    const auto next = room.arrive(host("10.0.0.3"), 1);
    EXPECT_TRUE(next.enters);
    EXPECT_EQ(next.givesWay, early.ticket);
}

// A room full of strangers' answered places, each within its time, is open only to a newcomer that
// ranks above the worst of them: the phone by the address it linked from or by the trusted key its
// hello names, or a host that has wasted less; and to no stranger once the places are the phone's.
TEST(AdmissionRoom, AFullRoomOfKeptPlacesIsOpenOnlyToANewcomerRankedAboveItsWorst) {
    const AdmissionSource phone = host("10.0.0.9"), struck = host("10.0.0.3");
    struct Case {
        const char* name;
        std::vector<AdmissionSource> places;
        AdmissionRoom::Rank newcomer;
        bool open;
        bool placesVouched = false;  // each place's hello named a trusted key once it was whole
    };
    const std::vector<Case> cases{
        {"a stranger among strangers' places", {host("10.0.0.1"), host("10.0.0.2")}, {}, false},
        {"the phone's linked address", {host("10.0.0.1"), host("10.0.0.2")}, {.earned = true}, true},
        {"a trusted key's hello", {host("10.0.0.1"), host("10.0.0.2")}, {.vouched = true}, true},
        {"a stranger with no strikes, one place struck", {host("10.0.0.1"), struck}, {}, true},
        {"a stranger struck as often", {host("10.0.0.1"), struck}, {.strikes = 1}, false},
        {"a trusted key's hello among the phone's own places", {phone, phone}, {.vouched = true}, false},
        {"the phone's address among its own places", {phone, phone}, {.earned = true}, false},
        {"a trusted key's hello among places of trusted keys' hellos", {host("10.0.0.1"), host("10.0.0.2")},
         {.vouched = true}, false, true},
        {"the phone's linked address among places of trusted keys' hellos", {host("10.0.0.1"), host("10.0.0.2")},
         {.earned = true}, true, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        AdmissionRoom room(2);
        room.linked(phone);
        room.leave(room.arrive(struck, 0).ticket);  // one strike
        for (const auto& source : test.places) {
            const auto ticket = room.arrive(source, 0).ticket;
            if (test.placesVouched) room.vouched(ticket);
            room.answered(ticket, 10);
            if (test.placesVouched) room.vouched(ticket);  // said again: nothing changes
        }
        ASSERT_EQ(room.size(), 2u);
        EXPECT_EQ(room.open(1, test.newcomer), test.open);
    }
}

// A better ranked newcomer takes the worst ranked kept place, oldest first, but not one whose peer's
// reply to its answer already waits unread: that one is about to prove itself, and the next gives
// way instead.
TEST(AdmissionRoom, AKeptPlaceWhoseReplyWaitsUnreadIsNotPushedOut) {
    AdmissionRoom room(2);
    const auto first = room.arrive(host("10.0.0.1"), 0);
    const auto second = room.arrive(host("10.0.0.2"), 0);
    room.answered(first.ticket, 10);
    room.answered(second.ticket, 10);
    const AdmissionRoom::Heard replied = [&](AdmissionRoom::Ticket ticket) { return ticket == first.ticket; };
    const auto phone = room.arrive(host("10.0.0.9"), 1, replied, true);
    EXPECT_TRUE(phone.enters);
    EXPECT_EQ(phone.givesWay, std::optional(second.ticket));
    room.keep(phone.ticket, 1 + AdmissionRoom::arrivalKeep);
    // The other reply still waiting, and the phone's place kept for its hello, nothing gives way to
    // a newcomer of the phone's rank: it waits its turn.
    const auto next = room.arrive(host("10.0.0.8"), 1, replied, true);
    EXPECT_FALSE(next.enters);
    EXPECT_TRUE(next.waits);
}

TEST(AdmissionRoom, PlacesAreCountedPerHostAndFreedOnLeaving) {
    AdmissionRoom room(3);
    const auto a = host("10.0.0.1");
    const auto first = room.arrive(a, 0);
    room.arrive(a, 0);
    EXPECT_EQ(room.heldBy(a), 2u);
    room.leave(first.ticket);
    room.leave(first.ticket);  // twice: the second is ignored
    EXPECT_EQ(room.heldBy(a), 1u);
    EXPECT_EQ(room.size(), 1u);
    // Out of descriptors: the biggest holder's oldest gives one back, until nobody is left.
    EXPECT_TRUE(room.yieldOne(0));
    EXPECT_FALSE(room.yieldOne(0));
    EXPECT_EQ(room.size(), 0u);
    EXPECT_EQ(AdmissionRoom(0).places(), 1u);
}

TEST(AdmissionRoom, AHostIsItsIPv4AddressItsIPv6AddressOnThisLinkOrItsPrefixBeyond) {
    EXPECT_EQ(host("192.168.1.7"), host6("::ffff:192.168.1.7"));
    EXPECT_NE(host("192.168.1.7"), host("192.168.1.8"));
    // Beyond this computer's link one host may take any address of its /64.
    EXPECT_EQ(host6("2001:db8:1:2::1"), host6("2001:db8:1:2:ffff::9"));
    EXPECT_NE(host6("2001:db8:1:2::1"), host6("2001:db8:1:3::1"));
    EXPECT_EQ(AdmissionSource::of(nullptr, 0), AdmissionSource{});

    // On the link of the listener's own address every host shares the /64: each address is a host.
    const AdmissionSource nearby = host6("2001:db8:1:2::1", "2001:db8:1:2::100");
    EXPECT_NE(nearby, host6("2001:db8:1:2::2", "2001:db8:1:2::100"));
    EXPECT_EQ(host6("2001:db8:9:9::1", "2001:db8:1:2::100"), host6("2001:db8:9:9::2", "2001:db8:1:2::100"));
    EXPECT_NE(host6("fe80::1"), host6("fe80::2"));
    // So a room's share of stalled hellos from the phone's own /64 does not turn the phone away.
    AdmissionRoom room(AdmissionRoom::placesFor(65536), AdmissionRoom::sourceShare);
    for (std::size_t i = 0; i < AdmissionRoom::sourceShare; ++i) {
        const auto stalled =
            room.arrive(host6(("2001:db8:1:2::a:" + std::to_string(i + 1)).c_str(), "2001:db8:1:2::100"), 0);
        ASSERT_TRUE(stalled.enters);
        room.progressed(stalled.ticket);
    }
    const auto phone = room.arrive(host6("2001:db8:1:2:aaaa::7", "2001:db8:1:2::100"), 0);
    EXPECT_TRUE(phone.enters);
    EXPECT_FALSE(phone.givesWay);

}

// The address a lane's helper is told at its start is the source its accepted connections from
// there count as: an IPv4 address (as its IPv4-mapped form too), an IPv6 one as a host on this
// link; anything else is no address, and the lane goes on without one.
TEST(AdmissionRoom, AProvenAddressIsTheSourceItsConnectionsCountAs) {
    sockaddr_in6 mapped = ipv6("::ffff:192.168.1.23");
    const AdmissionSource fromMapped = AdmissionSource::of(reinterpret_cast<const sockaddr*>(&mapped), sizeof mapped);
    EXPECT_EQ(AdmissionSource::parse("192.168.1.23"), host("192.168.1.23"));
    EXPECT_EQ(AdmissionSource::parse("192.168.1.23"), fromMapped);
    EXPECT_EQ(AdmissionSource::parse("2001:db8:1:2:aaaa::7"), host6("2001:db8:1:2:aaaa::7", "2001:db8:1:2::100"));
    EXPECT_EQ(AdmissionSource::parse("fe80::1"), host6("fe80::1"));
    for (const char* bad : {"", "phone.local", "192.168.1", "192.168.1.23:5000", "192.168.1.23 "}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(AdmissionSource::parse(bad));
    }
    test::ScopedEnvironment env;
    env.set(provenAddressVariable, "10.0.0.9");
    EXPECT_EQ(provenAddressFromEnvironment(), std::vector<AdmissionSource>{host("10.0.0.9")});
    env.set(provenAddressVariable, "not an address");
    EXPECT_TRUE(provenAddressFromEnvironment().empty());
    env.unset(provenAddressVariable);
    EXPECT_TRUE(provenAddressFromEnvironment().empty());
}

TEST(AdmissionBudget, EachHostSpendsItsOwnAndAllTogetherTheTotal) {
    AdmissionBudget budget({.perSourceBurst = 2, .perSourceRate = 1, .totalBurst = 3, .totalRate = 2, .sources = 2});
    const auto a = host("10.0.0.1"), b = host("10.0.0.2"), c = host("10.0.0.3");
    Seconds now = 100;
    EXPECT_TRUE(budget.spend(a, now));
    EXPECT_TRUE(budget.spend(a, now));
    EXPECT_FALSE(budget.spend(a, now)) << "a host's burst is spent";
    EXPECT_EQ(budget.sourceNext(a, now), now + 1);
    EXPECT_TRUE(budget.spend(b, now)) << "another host has its own";
    EXPECT_FALSE(budget.spend(c, now)) << "and all together the total";
    EXPECT_FALSE(budget.totalAffords(now));
    EXPECT_DOUBLE_EQ(budget.totalNext(now), now + 0.5);
    // The host that waited longest is known, so it can be served first.
    EXPECT_LT(budget.lastSpent(c), budget.lastSpent(a));
    now += 1;
    EXPECT_TRUE(budget.sourceAffords(a, now));
    EXPECT_TRUE(budget.spend(c, now));  // a third host: the table forgets the one idle longest
    EXPECT_TRUE(budget.sourceAffords(b, now + 10));
    EXPECT_EQ(budget.sourceNext(c, now), now) << "a new host starts with its whole burst";
    AdmissionBudget none({.perSourceBurst = 1, .perSourceRate = 0, .totalBurst = 5, .totalRate = 0, .sources = 4});
    EXPECT_TRUE(none.spend(a, now));
    EXPECT_EQ(none.sourceNext(a, now + 1000), -1) << "a budget that never refills";
}

// The order waiting hellos are served in: an address where the key linked before first (a replay of
// the phone's hello comes from elsewhere), then the address served longest ago, one never served
// first of all; a full table forgets the one idle longest, never one it served since.
TEST(AdmissionBudget, ServesTheLinkedAddressFirstThenTheLongestUnserved) {
    AdmissionBudget budget({.perSourceBurst = 4, .perSourceRate = 1, .totalBurst = 100, .totalRate = 100, .sources = 3});
    const auto phone = host("10.0.0.1"), a = host("10.0.0.2"), b = host("10.0.0.3"), fresh = host("10.0.0.9");
    ASSERT_TRUE(budget.spend(a, 1));
    ASSERT_TRUE(budget.spend(b, 2));
    ASSERT_TRUE(budget.spend(phone, 3));
    EXPECT_TRUE(budget.servesBefore(a, b));
    EXPECT_FALSE(budget.servesBefore(b, a));
    EXPECT_TRUE(budget.servesBefore(fresh, a)) << "never served goes first";
    EXPECT_TRUE(budget.servesBefore(a, phone));
    budget.replaceLinked({phone});
    EXPECT_TRUE(budget.servesBefore(phone, fresh)) << "the address the key linked from goes first of all";
    EXPECT_FALSE(budget.servesBefore(fresh, phone));
    // A fourth source: the table forgets a, idle longest, and remembers b.
    ASSERT_TRUE(budget.spend(fresh, 4));
    EXPECT_EQ(budget.lastSpent(a), -1e300);
    EXPECT_EQ(budget.lastSpent(b), 2);
    ASSERT_TRUE(budget.spend(b, 5));
    ASSERT_TRUE(budget.spend(a, 6));  // now phone (3) is idle longest
    EXPECT_EQ(budget.lastSpent(phone), -1e300);
    EXPECT_EQ(budget.lastSpent(b), 5);
}

// Spent as fast as it allows, step by step across time: a budget hands out its burst and then its
// rate, however finely time is cut, in each source's bucket and in both totals.
TEST(AdmissionBudget, RefillsAtItsRateAcrossTime) {
    using Rules = AdmissionBudget::Rules;
    struct Case {
        const char* name;
        Rules rules;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"a source", {.perSourceBurst = 4, .perSourceRate = 10, .totalBurst = 1e6, .totalRate = 1e6}, false},
        {"the total", {.perSourceBurst = 1e6, .perSourceRate = 1e6, .totalBurst = 4, .totalRate = 10}, false},
        {"the trusted keys' total",
         {.perSourceBurst = 1e6, .perSourceRate = 1e6, .totalBurst = 0, .totalRate = 0, .trustedBurst = 4, .trustedRate = 10},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClock clock(500);
        AdmissionBudget budget(c.rules);
        const auto a = host("10.0.0.1");
        int spent = 0;
        // At most a burst's worth at one instant, so a budget that never runs dry fails, not hangs.
        for (const Seconds end = clock.now() + 2; clock.now() < end; clock.advance(0.001))
            for (int i = 0; i < 8 && budget.spend(a, clock.now(), c.trusted); ++i) ++spent;
        EXPECT_NEAR(spent, 4 + 2 * 10, 1);
    }
    // The trusted keys' total is their own: strangers who spent theirs leave it whole.
    AdmissionBudget budget({.perSourceBurst = 10, .perSourceRate = 0, .totalBurst = 1, .totalRate = 0, .trustedBurst = 1,
                            .trustedRate = 0});
    EXPECT_TRUE(budget.spend(host("10.0.0.1"), 0));
    EXPECT_FALSE(budget.spend(host("10.0.0.2"), 0));
    EXPECT_TRUE(budget.totalAffords(0, true));
    EXPECT_TRUE(budget.spend(host("10.0.0.2"), 0, true));
    EXPECT_FALSE(budget.spend(host("10.0.0.3"), 0, true));
    // Its next step comes at its own rate from what it holds, whatever the strangers' total holds.
    AdmissionBudget refill({.perSourceBurst = 10, .perSourceRate = 0, .totalBurst = 0, .totalRate = 0, .trustedBurst = 2,
                            .trustedRate = 4});
    EXPECT_TRUE(refill.spend(host("10.0.0.1"), 10, true));
    EXPECT_TRUE(refill.spend(host("10.0.0.1"), 10, true));
    EXPECT_FALSE(refill.totalAffords(10.125, true));
    EXPECT_DOUBLE_EQ(refill.totalNext(10.125, true), 10.25);
    EXPECT_TRUE(refill.totalAffords(10.25, true));
}

}  // namespace
}  // namespace tandril
