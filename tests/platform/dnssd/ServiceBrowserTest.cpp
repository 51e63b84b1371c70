#include "platform/dnssd/ServiceBrowser.h"

#include <gtest/gtest.h>

#include "platform/dispatch/MainQueue.h"
#include "support/pairing/NetworkSandbox.h"
#include "support/Facility.h"

namespace tandril {
namespace {

TEST(ServiceBrowser, ReportsFailureWhenNoResponderRunsAndStopsTwice) {
    support::AvahiSandbox::pointAtAbsentBus();
    MainQueue main;
    std::optional<dnssd::ErrorDictionary> failure;
    dnssd::ServiceBrowser browser("_tandriltest._tcp", "", main, {nullptr, [&](const auto& e) { failure = e; }});
    EXPECT_TRUE(browser.isRunning());
    ASSERT_TRUE(main.runUntil([&] { return failure.has_value(); }, 5.0));
    EXPECT_EQ(failure->at("errorStage"), 1);
    browser.stop();
    browser.stop();
    EXPECT_FALSE(browser.isRunning());
}

TEST(ServiceBrowser, FindsAPublishedServiceAndReportsNothingAfterStop) {
    if (const auto reason = support::AvahiSandbox::unavailableReason()) TANDRIL_NEEDS_FACILITY(*reason);
    support::AvahiSandbox sandbox;
    ASSERT_TRUE(sandbox.ready()) << sandbox.failure();
    MainQueue main;
    std::vector<std::string> found;
    dnssd::ServiceBrowser browser("_tandriltest._tcp.", "", main, {[&](const std::string& n) { found.push_back(n); }, {}});
    dnssd::ServicePublication publication({"Browse Me", "_tandriltest._tcp.", "local.", 40130, {}}, main, {});
    ASSERT_TRUE(main.runUntil([&] { return !found.empty(); }, 20.0));
    EXPECT_EQ(found.front(), "Browse Me");
    browser.stop();
    const auto seen = found.size();
    dnssd::ServicePublication another({"Too Late", "_tandriltest._tcp.", "local.", 40131, {}}, main, {});
    main.runFor(1.0);
    EXPECT_EQ(found.size(), seen);
}

}  // namespace
}  // namespace tandril
