#include "reachability/NearbyAdvertisement.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/Facility.h"

namespace tandril {
namespace {

std::string txt(const dnssd::ServiceDescription& service, const std::string& key) {
    for (const auto& [k, v] : service.txt) {
        if (k == key) return v;
    }
    return {};
}

TEST(NearbyAdvertisement, NamesAndWithoutResponderFailure) {
    const auto name = NearbyAdvertisement::instanceName("3F2504E0-4F89-11D3-9A0C-0305E82C3301");
    EXPECT_EQ(name, "Tandril \u00B7 3F2504E0-4F8");
    EXPECT_EQ(name.size(), 23u);

    support::AvahiSandbox::pointAtAbsentBus();
    MainQueue main;
    NearbyAdvertisement advertisement(main);
    advertisement.stop();  // nothing to withdraw
    std::optional<dnssd::ErrorDictionary> failure;
    advertisement.onFailure = [&](const dnssd::ErrorDictionary& e) { failure = e; };
    advertisement.start(50278);
    ASSERT_TRUE(main.runUntil([&] { return failure.has_value(); }, 5.0));
    EXPECT_TRUE(advertisement.service());  // a failed publication stays until the next start or stop
    const auto service = *advertisement.service();
    EXPECT_EQ(service.type, "_corvane._tcp.");
    EXPECT_EQ(service.domain, "local.");
    EXPECT_EQ(service.port, 50278);
    EXPECT_EQ(txt(service, "v"), "1");
    EXPECT_EQ(txt(service, "sid").size(), 36u);
    EXPECT_EQ(service.name.find(txt(service, "sid").substr(0, 12)), std::string::npos);
    advertisement.stop();
    EXPECT_FALSE(advertisement.service());
}

TEST(NearbyAdvertisement, RestartLeavesOneFreshPublication) {
    if (const auto reason = support::AvahiSandbox::unavailableReason()) TANDRIL_NEEDS_FACILITY(*reason);
    support::AvahiSandbox sandbox;
    ASSERT_TRUE(sandbox.ready()) << sandbox.failure();
    MainQueue main;
    NearbyAdvertisement advertisement(main);
    std::vector<std::string> published;
    advertisement.onPublished = [&](const std::string& n) { published.push_back(n); };
    advertisement.onFailure = [&](const dnssd::ErrorDictionary& e) { FAIL() << "publication failed " << e.at("errorCode"); };
    advertisement.start(40555);
    ASSERT_TRUE(main.runUntil([&] { return published.size() == 1; }, 8.0));
    const auto first = *advertisement.service();
    advertisement.start(40556);
    ASSERT_TRUE(main.runUntil([&] { return published.size() == 2; }, 8.0));
    const auto second = *advertisement.service();
    EXPECT_NE(first.name, second.name);
    EXPECT_NE(txt(first, "sid"), txt(second, "sid"));

    // A loaded machine may need more than one browse to resolve the service.
    std::string listing;
    for (int attempt = 0; attempt < 3 && listing.find(";40556;") == std::string::npos; ++attempt) {
        listing = sandbox.browse("_corvane._tcp", 2 + attempt);
    }
    EXPECT_NE(listing.find(";40556;"), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"sid=" + txt(second, "sid") + "\""), std::string::npos) << listing;
    EXPECT_NE(listing.find("\"v=1\""), std::string::npos) << listing;
    // The first publication was withdrawn before the second began.
    EXPECT_TRUE(listing.find(";40555;") == std::string::npos || listing.find("\n-;") != std::string::npos) << listing;
    advertisement.stop();
}

}  // namespace
}  // namespace tandril
