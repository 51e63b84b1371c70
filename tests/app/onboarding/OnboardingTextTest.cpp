#include <gtest/gtest.h>

#include <QString>

#include "app/onboarding/OnboardingText.h"
#include "pairing/LocalPairingController.h"

namespace tandril {
namespace {

using St = OnboardingStage;
using T = OnboardingText::DockRow;
using OnboardingText::Confirm;

MacSetup::Item localNetwork(bool done) {
    return {MacSetup::Step::localNetwork, "Local Network", "", "network", done, true, "Continue", false};
}

OnboardingDevice phone(bool present, std::optional<std::string> usb = std::nullopt) {
    return {"Pixel", AndroidDeviceKind::phone, std::move(usb), std::string("L1"), present};
}

TEST(SetupDock, RowPerStage) {
    struct Case {
        const char* name;
        OnboardingText::DockFacts facts;
        T expected;
    };
    const auto facts = [](St stage) {
        OnboardingText::DockFacts f;
        f.stage = stage;
        f.needed = {localNetwork(false)};
        return f;
    };
    std::vector<Case> cases;
    cases.push_back({"welcome", facts(St::welcome), T{true, {}, std::string("No account needed."), false, {}, "Get Started", true, false}});
    {
        auto f = facts(St::connect);
        cases.push_back({"connect, cable, no device", f,
                         T{true, {}, {}, false, std::string("Waiting for the cable. Plug your Android into this Mac"),
                           "Continue", false, false}});
        f.route = 1;
        cases.push_back({"connect, Wi-Fi, no controller", f,
                         T{true, {}, {}, false,
                           std::string("Show Pairing Code, then scan it with Tandril on your Android"), "Continue",
                           false, false}});
        f.device = phone(true);
        cases.push_back({"connect with a device", f, T{true, {}, {}, false, {}, "Continue", true, false}});
    }
    {
        auto f = facts(St::allow);
        cases.push_back({"allow, never asked", f,
                         T{true, {}, {}, false, std::string("Allow Local Network above"), "Continue", false, false}});
        f.asked = {MacSetup::Step::localNetwork};
        cases.push_back({"allow, asked and refused", f,
                         T{true, std::string("Continue Without ") + "Wi‑Fi", {}, false,
                           std::string("Allow Local Network above"), "Continue", false, false}});
        f.needed = {localNetwork(true)};
        cases.push_back({"allow, nothing left", f, T{true, {}, {}, false, {}, "Continue", true, false}});
    }
    {
        auto f = facts(St::tryIt);
        cases.push_back({"try it, no device", f,
                         T{true, {}, {}, false, std::string("Plug your Android back in to start"), "Start Mirror",
                           false, true}});
        f.device = phone(true);
        f.trying = BridgeMode::display;
        cases.push_back({"try it, display", f, T{true, {}, {}, false, {}, "Start External Display", true, true}});
        f.externalDisplayAvailable = false;
        cases.push_back({"try it, display switched off", f,
                         T{true, {}, {}, false, {}, "Start External Display", false, true}});
        f.device = phone(false);
        f.trying = BridgeMode::mirror;
        cases.push_back({"try it, device away", f,
                         T{true, {}, {}, false, std::string("Plug your Android back in to start"), "Start Mirror",
                           false, true}});
    }
    {
        auto f = facts(St::done);
        cases.push_back({"done, not running", f, T{false, {}, {}, false, {}, "Done", true, false}});
        f.trial = OnboardingTrial::running();
        f.trying = BridgeMode::display;
        cases.push_back({"done, running", f,
                         T{false, {}, std::string("External Display is running."), true, {}, "Done", true, false}});
    }
    for (const auto& c : cases) EXPECT_EQ(OnboardingText::dock(c.facts), c.expected) << c.name;
}

TEST(SetupDock, ConnectWaitDropsTheCancelledStatus) {
    OnboardingText::PairingFacts pairing{true, false, false, std::nullopt,
                                         std::string(LocalPairingController::cancelledStatus)};
    EXPECT_EQ(OnboardingText::connectWait(1, pairing).kind, OnboardingConnectWait::Kind::wifiNoCode);
    pairing.status = std::string(LocalPairingController::pairedStatus);
    EXPECT_EQ(OnboardingText::connectWait(1, pairing).kind, OnboardingConnectWait::Kind::wifiPaired);
    pairing.status = std::string("No phone has reached this Mac yet.");
    EXPECT_EQ(OnboardingText::connectWait(1, pairing),
              (OnboardingConnectWait{OnboardingConnectWait::Kind::wifiProblem, "No phone has reached this Mac yet."}));
    EXPECT_EQ(OnboardingText::connectWait(0, pairing).kind, OnboardingConnectWait::Kind::cable);
}

TEST(SetupDock, TrialControlTexts) {
    const auto device = std::optional<OnboardingDevice>(phone(true));
    EXPECT_EQ(OnboardingText::trialConfirm(OnboardingTrial::idle(), BridgeMode::mirror, device), Confirm{});
    EXPECT_EQ(OnboardingText::trialConfirm(OnboardingTrial::starting(), BridgeMode::mirror, device),
              (Confirm{Confirm::Case::working, "Starting Mirror on Pixel"}));
    EXPECT_EQ(OnboardingText::trialConfirm(OnboardingTrial::starting(), BridgeMode::mirror, std::nullopt),
              (Confirm{Confirm::Case::working, "Starting Mirror on your Android"}));
    EXPECT_EQ(OnboardingText::trialConfirm(OnboardingTrial::running(), BridgeMode::display, device),
              (Confirm{Confirm::Case::done, "External Display is running"}));
    const auto failed = OnboardingText::trialConfirm(OnboardingTrial::failed(OnboardingTrial::stopSentence),
                                                     BridgeMode::mirror, device);
    EXPECT_EQ(failed.state, Confirm::Case::failed);
    EXPECT_EQ(failed.text, std::string("Mirror") + " didn’t start. " + OnboardingTrial::stopSentence);
}

TEST(SetupPages, CountsNotesAndLines) {
    EXPECT_EQ(OnboardingText::macCount({localNetwork(false)}), "0 of 1");
    EXPECT_EQ(OnboardingText::macCount({localNetwork(true)}), "1 of 1");
    EXPECT_EQ(OnboardingText::androidCount(false, 3, 0), "");
    EXPECT_EQ(OnboardingText::androidCount(true, 3, 2), "1 of 3 allowed");

    struct Note {
        bool open, share;
        std::optional<std::pair<std::string, std::string>> note;
        std::optional<std::string> detail;
    };
    const std::vector<Note> notes{
        {true, true,
         std::make_pair(std::string("Your tablet asks two things, once."),
                        std::string(" Tick Always Open and choose OK, then choose Entire Screen and Start Now.")),
         std::string("Tick Always Open and choose OK, then Start now")},
        {true, false,
         std::make_pair(std::string("Your tablet asks once to open Tandril."), std::string(" Tick Always Open, then choose OK.")),
         std::string("Tick Always Open, then choose OK")},
        {false, true,
         std::make_pair(std::string("Your tablet asks once to share its screen."),
                        std::string(" Choose Entire Screen, then Start Now. It won’t ask again until it restarts.")),
         std::string("Choose Entire Screen, then Start now")},
        {false, false, std::nullopt, std::nullopt},
    };
    for (const auto& n : notes) {
        EXPECT_EQ(OnboardingText::promptNote({n.open, n.share}, "tablet"), n.note);
        EXPECT_EQ(OnboardingText::waitingDetail({n.open, n.share}), n.detail);
    }
    OnboardingDevice fold{"Fold", AndroidDeviceKind::foldable, std::nullopt, std::nullopt, true};
    EXPECT_EQ(OnboardingText::kindWord(fold), "phone");
    EXPECT_EQ(OnboardingText::kindWord(std::nullopt), "Android");
    EXPECT_FALSE(OnboardingText::showsWaitingCard(OnboardingTrial::starting(), {false, true}, std::nullopt));
    EXPECT_TRUE(OnboardingText::showsWaitingCard(OnboardingTrial::starting(), {false, true}, fold));
    EXPECT_FALSE(OnboardingText::showsWaitingCard(OnboardingTrial::starting(), {}, fold));

    EXPECT_EQ(OnboardingText::tileSubtitle(BridgeMode::mirror, std::nullopt), "Show your Android in a window here.");
    EXPECT_EQ(OnboardingText::tileSubtitle(BridgeMode::display, fold), "Use Fold as another screen.");
    EXPECT_EQ(OnboardingText::doneSubtitle(fold), "Fold is ready. Tandril lives in the system tray.");
    EXPECT_EQ(OnboardingText::doneSubtitle(std::nullopt), "Your Android is ready. Tandril lives in the system tray.");

    EXPECT_EQ(OnboardingText::addressLine("https://example.org/get/app.apk"), "example.org/get/app.apk");
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    EXPECT_EQ(OnboardingText::digestLine(digest), std::string("SHA‑256 ") + "0123456789abcdef" + "…" + "89abcdef");
    EXPECT_EQ(OnboardingText::digestLine(std::nullopt), std::nullopt);
}

TEST(SetupPages, DeviceNamesShowPlainAndCut) {
    EXPECT_EQ(OnboardingText::plainName("Pix\x01" "el\n\t 7"), "Pixel 7");
    const std::string longName(100, 'x');
    const auto cut = OnboardingText::plainName(longName);
    EXPECT_EQ(cut.substr(0, 64), std::string(64, 'x'));
    EXPECT_EQ(cut.substr(64), "\u2026");
    // A character outside the basic plane is never split.
    std::string emoji;
    for (int i = 0; i < 40; ++i) emoji += "\xF0\x9F\x93\xB1";
    const auto cutEmoji = OnboardingText::plainName(emoji);
    EXPECT_TRUE(QString::fromStdString(cutEmoji).isValidUtf16());
    EXPECT_EQ(OnboardingText::plainName(""), "");
}

}  // namespace
}  // namespace tandril
