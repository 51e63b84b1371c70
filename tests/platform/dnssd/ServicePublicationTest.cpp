#include "platform/dnssd/ServicePublication.h"

#include <avahi-common/error.h>

#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/Facility.h"

namespace tandril {
namespace {

dnssd::ServiceDescription description(const std::string& name, std::uint16_t port) {
    return {name, "_tandriltest._tcp.", "local.", port, {{"v", "1"}, {"sid", "ABC"}}};
}

TEST(ServicePublication, ReportsFailureWhenNoResponderRuns) {
    support::AvahiSandbox::pointAtAbsentBus();
    MainQueue main;
    std::optional<dnssd::ErrorDictionary> failure;
    bool published = false;
    dnssd::ServicePublication publication(description("Nobody", 1234), main,
                                          {[&](const std::string&) { published = true; },
                                           [&](const dnssd::ErrorDictionary& e) { failure = e; }});
    ASSERT_TRUE(main.runUntil([&] { return failure.has_value(); }, 5.0));
    EXPECT_LT(failure->at("errorCode"), 0);
    EXPECT_EQ(failure->at("errorStage"), 1);
    EXPECT_FALSE(published);
    publication.stop();
    publication.stop();
}

TEST(ServicePublication, CollisionNamesMoveOn) {
    EXPECT_EQ(dnssd::alternativeServiceName("Tandril"), "Tandril #2");
    EXPECT_EQ(dnssd::alternativeServiceName("Tandril #2"), "Tandril #3");
    // A name at the label limit is cut to make room, never given back unchanged.
    const std::string longest(63, 'x');
    const auto next = dnssd::alternativeServiceName(longest);
    ASSERT_TRUE(next);
    EXPECT_NE(*next, longest);
    EXPECT_LE(next->size(), 63u);
}

class AvahiPublication : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto reason = support::AvahiSandbox::unavailableReason()) TANDRIL_NEEDS_FACILITY(*reason);
        sandbox = std::make_unique<support::AvahiSandbox>();
        ASSERT_TRUE(sandbox->ready()) << sandbox->failure();
    }
    std::unique_ptr<support::AvahiSandbox> sandbox;
    MainQueue main;
};

TEST_F(AvahiPublication, PublishesNamePortAndTxtAndRenamesOnCollision) {
    std::optional<std::string> firstName, secondName;
    std::optional<dnssd::ErrorDictionary> failure;
    dnssd::ServicePublication first(description("Tandril \u00B7 Test", 40123), main,
                                    {[&](const std::string& n) { firstName = n; }, [&](const auto& e) { failure = e; }});
    ASSERT_TRUE(main.runUntil([&] { return firstName || failure; }, 8.0));
    ASSERT_FALSE(failure) << failure->at("errorCode") << " at " << failure->at("errorStage");
    EXPECT_EQ(*firstName, "Tandril \u00B7 Test");
    dnssd::ServicePublication second(description("Tandril \u00B7 Test", 40124), main,
                                     {[&](const std::string& n) { secondName = n; }, [&](const auto& e) { failure = e; }});
    ASSERT_TRUE(main.runUntil([&] { return secondName || failure; }, 8.0));
    ASSERT_FALSE(failure);
    EXPECT_NE(*secondName, *firstName);

    main.drain();
    // A loaded machine may need more than one browse to resolve both services.
    std::string listing;
    for (int attempt = 0; attempt < 3; ++attempt) {
        listing = sandbox->browse("_tandriltest._tcp", 2 + attempt);
        if (listing.find(";40123;") != std::string::npos && listing.find(";40124;") != std::string::npos) break;
    }
    EXPECT_NE(listing.find("Tandril\\032\\194\\183\\032Test;_tandriltest._tcp;local;"), std::string::npos) << listing;
    EXPECT_NE(listing.find(";40123;"), std::string::npos) << listing;
    EXPECT_NE(listing.find(";40124;"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"sid=ABC\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"v=1\""), std::string::npos) << listing;

    // Withdrawn: either gone, or seen going (a "-" line) while the responder says goodbye.
    // A loaded machine may take a few browses to see the withdrawal.
    first.stop();
    bool gone = false;
    for (int attempt = 0; attempt < 4 && !gone; ++attempt) {
        listing = sandbox->browse("_tandriltest._tcp", 1 + attempt);
        const auto goodbye = listing.find("\n-;");
        gone = listing.find(";40123;") == std::string::npos ||
               (goodbye != std::string::npos && listing.find("Test;_tandriltest._tcp;local\n", goodbye) != std::string::npos);
    }
    EXPECT_TRUE(gone) << listing;
    EXPECT_NE(listing.find(";40124;"), std::string::npos) << listing;
}

// A dozen computers given the same name on one network: each is published under a name of its own,
// the last after eleven renames, and none gives up.
TEST_F(AvahiPublication, ADozenOfTheSameNameEachGetANameOfTheirOwn) {
    constexpr int count = 12;
    std::vector<std::optional<std::string>> names(count);
    std::optional<dnssd::ErrorDictionary> failure;
    std::vector<std::unique_ptr<dnssd::ServicePublication>> publications;
    for (int i = 0; i < count; ++i) {
        publications.push_back(std::make_unique<dnssd::ServicePublication>(
            description("Tandril", static_cast<std::uint16_t>(40200 + i)), main,
            dnssd::ServicePublication::Callbacks{[&names, i](const std::string& n) { names[i] = n; },
                                                 [&](const auto& e) { failure = e; }}));
    }
    const auto allNamed = [&] { return std::all_of(names.begin(), names.end(), [](const auto& n) { return n.has_value(); }); };
    ASSERT_TRUE(main.runUntil([&] { return allNamed() || failure; }, 20.0));
    ASSERT_FALSE(failure) << failure->at("errorCode") << " at " << failure->at("errorStage");
    std::set<std::string> distinct;
    for (const auto& name : names) distinct.insert(*name);
    EXPECT_EQ(distinct.size(), std::size_t(count));
    EXPECT_TRUE(distinct.contains("Tandril"));
    EXPECT_TRUE(distinct.contains("Tandril #12"));
}

// A name taken as often as renaming allows: a hundred and one computers get one each (the last
// after a hundred renames), and the one more stops with a single collision failure at the
// service stage rather than trying the same name again.
TEST_F(AvahiPublication, OneMoreThanRenamingAllowsStopsWithOneFailure) {
    constexpr int named = 101;
    std::vector<std::string> names;
    std::vector<dnssd::ErrorDictionary> failures;
    std::vector<std::unique_ptr<dnssd::ServicePublication>> publications;
    for (int i = 0; i <= named; ++i)
        publications.push_back(std::make_unique<dnssd::ServicePublication>(
            description("Tandril", static_cast<std::uint16_t>(40300 + i)), main,
            dnssd::ServicePublication::Callbacks{[&](const std::string& n) { names.push_back(n); },
                                                 [&](const auto& e) { failures.push_back(e); }}));
    ASSERT_TRUE(main.runUntil([&] { return names.size() + failures.size() >= named + 1; }, 60.0))
        << names.size() << " named, " << failures.size() << " failed";
    // Whatever was reported while the last of them came in has been run by now.
    main.drain();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].at("errorCode"), AVAHI_ERR_COLLISION);
    EXPECT_EQ(failures[0].at("errorStage"), 2);
    const std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), std::size_t(named));
    EXPECT_TRUE(distinct.contains("Tandril #101"));
    EXPECT_FALSE(distinct.contains("Tandril #102"));
}

TEST_F(AvahiPublication, ComesBackAfterTheResponderRestartsAndReportsEveryFailure) {
    std::vector<std::string> published;
    std::vector<dnssd::ErrorDictionary> failures;
    dnssd::ServicePublication publication(description("Tandril Restart", 40125), main,
                                          {[&](const std::string& n) { published.push_back(n); },
                                           [&](const auto& e) { failures.push_back(e); }});
    ASSERT_TRUE(main.runUntil([&] { return !published.empty() || !failures.empty(); }, 20.0));
    ASSERT_TRUE(failures.empty()) << failures[0].at("errorCode");

    sandbox.reset();
    ASSERT_TRUE(main.runUntil([&] { return !failures.empty(); }, 20.0));
    EXPECT_EQ(failures[0].at("errorStage"), 1);
    EXPECT_LT(failures[0].at("errorCode"), 0);

    sandbox = std::make_unique<support::AvahiSandbox>();
    ASSERT_TRUE(sandbox->ready()) << sandbox->failure();
    ASSERT_TRUE(main.runUntil([&] { return published.size() == 2; }, 40.0));
    EXPECT_EQ(published[1], "Tandril Restart");
    std::string listing;
    for (int attempt = 0; attempt < 3 && listing.find(";40125;") == std::string::npos; ++attempt)
        listing = sandbox->browse("_tandriltest._tcp", 2 + attempt);
    EXPECT_NE(listing.find(";40125;"), std::string::npos) << listing;

    // A failure after the comeback is reported as well.
    sandbox.reset();
    ASSERT_TRUE(main.runUntil([&] { return failures.size() == 2; }, 20.0));
}

}  // namespace
}  // namespace tandril
