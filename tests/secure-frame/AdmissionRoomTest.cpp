#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <string>
#include <vector>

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

AdmissionSource host6(const char* ipv6) {
    sockaddr_in6 in{};
    in.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, ipv6, &in.sin6_addr);
    return AdmissionSource::of(reinterpret_cast<const sockaddr*>(&in), sizeof in);
}

TEST(AdmissionRoom, WhoGivesWayWhenTheRoomIsFull) {
    // A room of four. Each place: its host and whether its peer has sent a whole hello ("+").
    // `expected` is the index (oldest first) of the place that gives way for a newcomer from
    // `newcomer`, -1 when nobody does and the newcomer is turned away.
    struct Case {
        const char* name;
        std::vector<std::string> places;
        const char* newcomer;
        int expected;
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
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdmissionRoom room(4);
        std::vector<AdmissionRoom::Ticket> tickets;
        auto source = [](const std::string& name) { return host(("10.0.0." + std::to_string(name[0])).c_str()); };
        for (const auto& place : c.places) {
            const auto arrival = room.arrive(source(place));
            ASSERT_TRUE(arrival.enters);
            ASSERT_FALSE(arrival.givesWay);
            tickets.push_back(arrival.ticket);
            if (place.size() > 1) room.progressed(arrival.ticket);
        }
        const auto arrival = room.arrive(source(c.newcomer));
        EXPECT_EQ(arrival.enters, c.expected >= 0);
        if (c.expected >= 0) {
            ASSERT_TRUE(arrival.givesWay);
            EXPECT_EQ(*arrival.givesWay, tickets[static_cast<std::size_t>(c.expected)]);
        } else {
            EXPECT_FALSE(arrival.givesWay);
        }
        EXPECT_EQ(room.size(), 4u);
    }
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

TEST(AdmissionRoom, AHostIsItsIPv4AddressOrItsIPv6Prefix) {
    EXPECT_EQ(host("192.168.1.7"), host6("::ffff:192.168.1.7"));
    EXPECT_NE(host("192.168.1.7"), host("192.168.1.8"));
    // One host may take any address of its /64.
    EXPECT_EQ(host6("2001:db8:1:2::1"), host6("2001:db8:1:2:ffff::9"));
    EXPECT_NE(host6("2001:db8:1:2::1"), host6("2001:db8:1:3::1"));
    EXPECT_EQ(AdmissionSource::of(nullptr, 0), AdmissionSource{});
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

}  // namespace
}  // namespace tandril
