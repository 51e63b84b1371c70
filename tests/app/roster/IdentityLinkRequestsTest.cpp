#include <gtest/gtest.h>

#include "app/roster/AndroidReportText.h"
#include "app/roster/IdentityLinkRequests.h"

namespace tandril {
namespace identity_link_requests_test {

const std::string L = std::string(64, 'a');   // a trusted local phone
const std::string L2 = std::string(64, 'b');  // another
const std::string A = std::string(64, 'c');   // an account phone
const std::string A2 = std::string(64, 'd');

TEST(IdentityLinkRequests, AsksCapablePhonesOnARouteThatCountsUntilLinked) {
    const Uuid local = Uuid::random();
    const Uuid account = Uuid::random();
    const Uuid retired = Uuid::random();
    IdentityLinkRequests::Inputs base;
    base.localEpoch = local;
    base.accountEpoch = account;
    base.allowed = {L, L2};
    base.accountDevices = {A, A2};
    base.capableChannels = {"c1", "c2", "c3", "c4", "c5"};
    struct Case {
        const char* what;
        IdentityLinkRequests::Channel channel;
        std::map<std::string, std::string> links;
        bool asked;
    };
    const std::vector<Case> cases{
        {"local, never linked", {L, "c1", local, false}, {}, true},
        {"local, linked to a listed account", {L, "c1", local, false}, {{L, A}}, false},
        {"local, linked to an account no longer listed", {L, "c1", local, false}, {{L, "gone"}}, true},
        {"account, already the account side of a trusted link", {A, "c2", account, false}, {{L, A}}, false},
        {"account, linked only to an untrusted local", {A, "c2", account, false}, {{"x", A}}, true},
        {"never announced the capability", {L, "c9", local, false}, {}, false},
        {"writer stopped", {L, "c1", local, true}, {}, false},
        {"a retired listener's channel", {L, "c3", retired, false}, {}, false},
        {"no recorded epoch", {L, "c4", std::nullopt, false}, {}, false},
        {"local epoch but not trusted", {A, "c5", local, false}, {}, false},
    };
    for (const auto& c : cases) {
        auto inputs = base;
        inputs.channels = {c.channel};
        inputs.verifiedLocalLinks = c.links;
        EXPECT_EQ(IdentityLinkRequests::targets(inputs).size(), c.asked ? 1u : 0u) << c.what;
    }
    auto inputs = base;
    inputs.channels = {{L, "c1", local, false}, {A, "c2", account, false}};
    EXPECT_EQ(IdentityLinkRequests::targets(inputs), (std::vector<std::string>{L, A}));
    inputs.accountDevices.clear();  // signed out
    EXPECT_TRUE(IdentityLinkRequests::targets(inputs).empty());
    inputs = base;
    inputs.channels = {{A, "c2", account, false}};
    inputs.allowed.clear();  // no trusted peers, even on the account route
    EXPECT_TRUE(IdentityLinkRequests::targets(inputs).empty());
}

TEST(AndroidReportText, DropsControlAndFormatCharactersAndCutsAt180) {
    EXPECT_EQ(androidReportText("Allow\nscreen\u200d sharing\x7f"), "Allowscreen sharing");
    EXPECT_EQ(androidReportText(std::string(500, 'x')), std::string(180, 'x'));
    EXPECT_EQ(androidReportText(std::string(10, '\n') + std::string(185, 'y')), std::string(180, 'y'));
    EXPECT_EQ(androidReportText("\xff" "ok"), "\uFFFDok");
}

}  // namespace identity_link_requests_test
}  // namespace tandril
