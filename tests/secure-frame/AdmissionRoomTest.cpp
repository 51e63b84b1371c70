#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <set>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "secure-frame/AdmissionBudget.h"
#include "secure-frame/AdmissionRoom.h"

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
    // A room of four, each source holding at most `share` (0: the room). Each place: its host, and
    // whether its peer has sent a whole hello ("+") or has one waiting unread ("?"). `expected` is
    // the index (oldest first) of the place that gives way for a newcomer from `newcomer`, -1 when
    // nobody does and the newcomer is turned away, -2 when it enters without anyone giving way.
    struct Case {
        const char* name;
        std::vector<std::string> places;
        const char* newcomer;
        int expected;
        std::size_t share = 0;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdmissionRoom room(4, c.share);
        std::vector<AdmissionRoom::Ticket> tickets;
        std::set<AdmissionRoom::Ticket> waiting;
        auto source = [](const std::string& name) { return host(("10.0.0." + std::to_string(name[0])).c_str()); };
        for (const auto& place : c.places) {
            const auto arrival = room.arrive(source(place));
            ASSERT_TRUE(arrival.enters);
            ASSERT_FALSE(arrival.givesWay);
            tickets.push_back(arrival.ticket);
            if (place.ends_with('+')) room.progressed(arrival.ticket);
            if (place.ends_with('?')) waiting.insert(arrival.ticket);
        }
        std::set<AdmissionRoom::Ticket> asked;
        const auto arrival = room.arrive(source(c.newcomer), [&](AdmissionRoom::Ticket ticket) {
            asked.insert(ticket);
            return waiting.count(ticket) > 0;
        });
        EXPECT_EQ(arrival.enters, c.expected != -1);
        if (c.expected >= 0) {
            ASSERT_TRUE(arrival.givesWay);
            EXPECT_EQ(*arrival.givesWay, tickets[static_cast<std::size_t>(c.expected)]);
            EXPECT_FALSE(waiting.count(*arrival.givesWay)) << "a waiting hello gave way";
        } else {
            EXPECT_FALSE(arrival.givesWay);
        }
        EXPECT_EQ(room.size(), c.places.size() + (c.expected == -2 ? 1 : 0));
        // Only peers that have shown nothing are asked about.
        for (std::size_t i = 0; i < c.places.size(); ++i)
            if (c.places[i].ends_with('+')) {
                EXPECT_FALSE(asked.count(tickets[i])) << "asked about a read hello";
            }
    }
}

// The cost the room's header states: the phone, one place with its hello in, gives way only when
// every place belongs to a host of its own and yet another host comes; one host fewer, each
// flooding with well-formed hellos as fast as it is pushed out, never moves it.
TEST(AdmissionRoom, APhoneWithItsHelloInGivesWayOnlyToAsManyHostsAsTheRoomHasPlaces) {
    constexpr std::size_t places = 64;
    for (const std::size_t hosts : {std::size_t{16}, places - 1, places}) {
        SCOPED_TRACE(hosts);
        AdmissionRoom room(places, AdmissionRoom::sourceShare);
        auto stranger = [](std::size_t i) { return host(("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)).c_str()); };
        for (std::size_t i = 0; i < places; ++i) room.progressed(room.arrive(stranger(i % hosts)).ticket);
        const auto phone = room.arrive(host("10.9.9.9"));
        ASSERT_TRUE(phone.enters) << "a newcomer from a host holding nothing always enters";
        room.progressed(phone.ticket);
        bool displaced = false;
        for (std::size_t i = 0; i < places * 20 && !displaced; ++i) {
            const auto arrival = room.arrive(stranger(i % hosts));
            if (arrival.enters) room.progressed(arrival.ticket);
            displaced = arrival.givesWay == phone.ticket;
        }
        EXPECT_EQ(displaced, hosts >= places);
        EXPECT_LE(room.size(), places);
    }
    EXPECT_EQ(AdmissionRoom::placesFor(1024), 64u);
    EXPECT_EQ(AdmissionRoom::placesFor(65536), AdmissionRoom::mostPlaces);
    EXPECT_EQ(AdmissionRoom::placesFor(64), AdmissionRoom::sourceShare);
}

TEST(AdmissionRoom, PlacesAreCountedPerHostAndFreedOnLeaving) {
    AdmissionRoom room(3);
    const auto a = host("10.0.0.1");
    const auto first = room.arrive(a);
    room.arrive(a);
    EXPECT_EQ(room.heldBy(a), 2u);
    room.leave(first.ticket);
    room.leave(first.ticket);  // twice: the second is ignored
    EXPECT_EQ(room.heldBy(a), 1u);
    EXPECT_EQ(room.size(), 1u);
    // Out of descriptors: the biggest holder's oldest gives one back, until nobody is left.
    EXPECT_TRUE(room.yieldOne());
    EXPECT_FALSE(room.yieldOne());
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
        const auto stalled = room.arrive(host6(("2001:db8:1:2::a:" + std::to_string(i + 1)).c_str(), "2001:db8:1:2::100"));
        ASSERT_TRUE(stalled.enters);
        room.progressed(stalled.ticket);
    }
    const auto phone = room.arrive(host6("2001:db8:1:2:aaaa::7", "2001:db8:1:2::100"));
    EXPECT_TRUE(phone.enters);
    EXPECT_FALSE(phone.givesWay);

    // Another user of this computer may connect from any loopback address.
    for (const auto& [source, loopback] : std::vector<std::pair<AdmissionSource, bool>>{
             {host("127.0.0.1"), true}, {host("127.45.6.7"), true}, {host6("::ffff:127.0.0.9"), true}, {host6("::1"), true},
             {host("10.0.0.1"), false}, {host6("2001:db8::1"), false}, {AdmissionSource{}, false}})
        EXPECT_EQ(source.loopback(), loopback);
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
}

}  // namespace
}  // namespace tandril
