#include <gtest/gtest.h>

#include "app/permissions/AndroidDownload.h"
#include "app/permissions/OnboardingFlow.h"

namespace tandril {
namespace {

using St = OnboardingStage;
using W = OnboardingConnectWait;

TEST(OnboardingStages, DoneContinueAndAccept) {
    EXPECT_TRUE(OnboardingStages::isDone(St::connect, false, 0, true));
    EXPECT_FALSE(OnboardingStages::isDone(St::connect, false, 0, false));
    EXPECT_FALSE(OnboardingStages::isDone(St::allow, true, 1, false));
    EXPECT_FALSE(OnboardingStages::isDone(St::allow, false, 0, false));
    EXPECT_TRUE(OnboardingStages::isDone(St::allow, true, 0, false));
    EXPECT_EQ(OnboardingStages::doneIndices(false, 2, false), (std::set<int>{0}));
    EXPECT_EQ(OnboardingStages::doneIndices(false, 2, true), (std::set<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(OnboardingStages::canContinue(St::allow, false, 0));
    EXPECT_FALSE(OnboardingStages::canContinue(St::connect, false, 0));

    struct Case {
        int requested;
        St from;
        bool hasDevice;
        int remaining;
        St expected;
    };
    const std::vector<Case> cases{
        {7, St::allow, true, 0, St::allow},     {-1, St::tryIt, true, 0, St::tryIt},
        {0, St::done, false, 5, St::welcome},   {4, St::welcome, false, 0, St::connect},
        {2, St::connect, true, 3, St::allow},   {3, St::connect, true, 3, St::allow},
        {4, St::welcome, true, 1, St::allow},   {4, St::welcome, true, 0, St::done},
        {2, St::allow, false, 9, St::allow},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(OnboardingStages::accept(c.requested, c.from, c.hasDevice, c.remaining), c.expected);
    }
    EXPECT_FALSE(OnboardingStages::fromRaw(5));
    EXPECT_EQ(OnboardingStages::all().size(), 5u);
}

TEST(OnboardingStages, ResumeAndWaiting) {
    EXPECT_EQ(OnboardingStages::resume(true, false, 0), St::connect);
    EXPECT_EQ(OnboardingStages::resume(true, true, 1), St::allow);
    EXPECT_EQ(OnboardingStages::resume(true, true, 0), St::done);
    EXPECT_EQ(OnboardingStages::resume(false, true, 0), St::tryIt);

    EXPECT_EQ(OnboardingStages::waiting(St::connect, false, std::nullopt, false),
              std::optional<std::string>("Plug in your Android, or pair it on Wi‑Fi"));
    EXPECT_EQ(OnboardingStages::waiting(St::connect, true, std::nullopt, false), std::nullopt);
    EXPECT_EQ(OnboardingStages::waiting(St::connect, false, std::nullopt, false, W{W::Kind::cable, {}}),
              std::optional<std::string>("Waiting for the cable. Plug your Android into this Mac"));
    EXPECT_EQ(OnboardingStages::waiting(St::allow, true, std::string("Local Network"), true),
              std::optional<std::string>("Allow Local Network above"));
    EXPECT_EQ(OnboardingStages::waiting(St::allow, true, std::nullopt, true), std::nullopt);
    EXPECT_EQ(OnboardingStages::waiting(St::tryIt, true, std::nullopt, false),
              std::optional<std::string>("Plug your Android back in to start"));
    EXPECT_EQ(OnboardingStages::waiting(St::tryIt, true, std::nullopt, true), std::nullopt);
    EXPECT_EQ(OnboardingStages::waiting(St::welcome, false, std::string("x"), false), std::nullopt);
    EXPECT_EQ(OnboardingStages::waiting(St::done, false, std::string("x"), false), std::nullopt);
}

TEST(OnboardingConnectWait, WifiFromPairingFacts) {
    const std::string expired = "Pairing code expired. Create a new code to try again.";
    struct Case {
        bool code, candidate;
        std::optional<std::string> error;
        bool paired;
        std::optional<std::string> notice;
        W expected;
    };
    const std::vector<Case> cases{
        {true, true, expired, true, std::nullopt, {W::Kind::wifiApprove, {}}},
        {false, false, std::string(""), false, std::string(""), {W::Kind::wifiNoCode, {}}},
        {true, false, std::nullopt, false, std::nullopt, {W::Kind::wifiCodeShown, {}}},
        {true, false, expired, true, std::nullopt, {W::Kind::wifiProblem, expired}},
        {true, false, std::nullopt, true, std::string("later"), {W::Kind::wifiPaired, {}}},
        {true, false, std::nullopt, false, std::string("No phone yet"), {W::Kind::wifiProblem, "No phone yet"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(W::wifi(c.code, c.candidate, c.error, c.paired, c.notice), c.expected);
    EXPECT_EQ(W::wifi(false, false, expired, false, std::nullopt).text(), expired);
    EXPECT_NE((W{W::Kind::wifiProblem, "a"}), (W{W::Kind::wifiProblem, "b"}));
}

TEST(OnboardingPrompts, FirstStartAndFirstOpen) {
    EXPECT_EQ(OnboardingPrompts::first(true, true), (OnboardingPrompts{true, true}));
    EXPECT_EQ(OnboardingPrompts::first(false, true), (OnboardingPrompts{true, false}));
    EXPECT_EQ(OnboardingPrompts::first(true, false), (OnboardingPrompts{false, true}));
    EXPECT_EQ(OnboardingPrompts::first(false, false), OnboardingPrompts{});
    EXPECT_FALSE(MacFirstOpen::shouldShowPairing(true));
    EXPECT_TRUE(MacFirstOpen::shouldShowPairing(false));
}

TEST(AndroidDownload, HostileAddressesFallBackAndDigestsAreChecked) {
    const auto fallback = AndroidDownload::defaultURL();
    EXPECT_EQ(AndroidDownload::resolve(fallback), fallback);  // the fallback passes its own rule
    const std::vector<std::optional<std::string>> refused{
        std::nullopt,
        std::string("http://example.org/app.apk"),
        std::string("HTTPS://example.org/app.apk"),
        std::string("https:///app.apk"),
        std::string("https://user@example.org/app.apk"),
        std::string("https://user:secret@example.org/app.apk"),
        std::string("ftp://example.org/app.apk"),
        std::string("not a url"),
        std::string(""),
    };
    for (const auto& text : refused) EXPECT_EQ(AndroidDownload::resolve(text), fallback) << text.value_or("(none)");
    EXPECT_EQ(AndroidDownload::resolve(std::string("https://example.org/get/app.apk?v=2")),
              "https://example.org/get/app.apk?v=2");

    const std::string upper(64, 'A');
    EXPECT_EQ(AndroidDownload::checksum(upper), std::string(64, 'a'));
    EXPECT_EQ(AndroidDownload::checksum(std::string(63, 'a')), std::nullopt);
    EXPECT_EQ(AndroidDownload::checksum(std::string(65, 'a')), std::nullopt);
    EXPECT_EQ(AndroidDownload::checksum(std::string(63, 'a') + "g"), std::nullopt);
    EXPECT_EQ(AndroidDownload::checksum(std::nullopt), std::nullopt);

    // A number where a text belongs counts as absent.
    nlohmann::json info{{AndroidDownload::urlKey, 42}, {AndroidDownload::sha256Key, std::string(64, 'F')}};
    EXPECT_EQ(AndroidDownload::url(info), fallback);
    EXPECT_EQ(AndroidDownload::sha256(info), std::string(64, 'f'));
    EXPECT_EQ(AndroidDownload::sha256(nlohmann::json::object()), std::nullopt);
    EXPECT_EQ(AndroidDownload::url(nlohmann::json::array()), fallback);
}

}  // namespace
}  // namespace tandril
