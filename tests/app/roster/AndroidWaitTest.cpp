#include <gtest/gtest.h>

#include "app/roster/AndroidWait.h"

namespace tandril {
namespace {

using Phase = AndroidWait::Phase;

TEST(AndroidWait, KnownAndroidTextsAndTheirTitles) {
    struct Case {
        std::string text;
        Phase phase;
        std::string action;
        std::optional<std::string> detail;
    };
    const std::vector<Case> cases{
        {"Allow screen sharing on Android to start Mirror.", Phase::waiting, "Allow", std::optional<std::string>("Tap Start now to share its screen")},
        {"Cable ready. Unlock Android and tap Start now when it asks to share (within 2 minutes).", Phase::waiting, "Allow", std::optional<std::string>("Unlock it and tap Start now")},
        {"Tap Mirror again on Android to continue.", Phase::waiting, "Tap Mirror again", std::nullopt},
        {"Turn on Tandril Input in Android Accessibility settings, then start Duzu again.", Phase::waiting, "Turn on Tandril Input", std::optional<std::string>("In Accessibility settings, then start Duzu again")},
        {"Waiting for Android. Open Tandril on Android, and turn on Tandril Input if Android turned it off.", Phase::waiting, "Open Tandril", std::optional<std::string>("Turn on Tandril Input if it’s off")},
        {"Android is locked. Unlock it on Android to resume Mirror.", Phase::waiting, "Unlock <device>", std::optional<std::string>("Mirror resumes when it’s unlocked")},
        {"Choose a file on Android (up to 2 minutes).", Phase::waiting, "Choose a file", std::nullopt},
        {"Choose where to save on Android (up to 2 minutes).", Phase::waiting, "Choose where to save", std::nullopt},
        {"Screen sharing was not allowed. Start Mirror from your Mac to try again.", Phase::declined, "Not allowed", std::nullopt},
        {"File request cancelled on Android.", Phase::declined, "Cancelled", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto wait = AndroidWait::match(c.text + "\n");
        ASSERT_TRUE(wait) << c.text;
        EXPECT_EQ(*wait, (AndroidWait{c.phase, c.action, c.detail, c.text}));
    }
    EXPECT_EQ(AndroidWait::match(cases[5].text)->title("Work phone"), "Unlock Work phone");
    // A phone's name is shown as written, once, whatever it holds.
    EXPECT_EQ(AndroidWait::match(cases[5].text)->title("Tablet of <device>"), "Unlock Tablet of <device>");
    EXPECT_EQ(AndroidWait::match(cases[5].text)->title("<device>"), "Unlock <device>");
    EXPECT_EQ(AndroidWait::match(cases[6].text)->title("Work phone"), "Choose a file on Work phone");
    // The match is exact: capitalisation counts.
    EXPECT_EQ(AndroidWait::match("file request cancelled on Android."), std::nullopt);
}

TEST(AndroidWait, UnknownTextsNeedAConsentWait) {
    EXPECT_EQ(AndroidWait::match("  Tap OK on the phone "), std::nullopt);
    EXPECT_EQ(AndroidWait::match("  Tap OK on the phone ", true),
              (AndroidWait{Phase::waiting, "Continue", "Tap OK on the phone", "Tap OK on the phone"}));
    EXPECT_EQ(AndroidWait::match(" \n", true), std::nullopt);
    EXPECT_EQ(AndroidWait::match("", true), std::nullopt);
}

// The steps done on Android, as the cause table stores them: exactly these causes describe a wait.
TEST(AndroidWait, CausesWithAnAndroidStepDescribeAWait) {
    const std::map<std::string, std::string> steps{
        {"android-locked", "Unlock {phone}, then try again"},
        {"android-app-stopped", "Open Tandril on {phone}"},
        {"cable-unplugged", "Plug it in, or connect {phone} to the same Wi‑Fi as this Mac"},
        {"wifi-needs-share", "Allow screen sharing on {phone} to continue over Wi‑Fi"},
        {"link-not-answering", "Open Tandril on {phone}, or plug in the cable"},
        {"android-not-answering", "Open Tandril on {phone}"},
        {"android-input-off", "Turn on Tandril Input on {phone}"},
        {"consent-declined", "Allow screen sharing on {phone}"},
        {"consent-not-given", "Approve screen sharing on {phone}"},
        {"camera-needs-wifi", "Connect {phone} to this Mac’s Wi‑Fi to run both"},
        {"unreachable", "Open Tandril on {phone}"},
        {"cable-no-reader", "Open Tandril on {phone}"},
        {"mac-no-answer", "Ask again on {phone}"},
        {"background-blocked", "Tap Tandril’s notification on {phone}"},
        {"notifications-off", "Open Tandril on {phone}"},
        {"killed-by-system", "Allow Tandril to run in the background on {phone}"},
        {"battery-restricted", "Set Tandril’s battery use to Unrestricted on {phone}"},
        {"battery-optimized", "Turn off battery optimization for Tandril on {phone}"},
        {"display-parked", "Open External Display on {phone}"},
        {"display-folded", "Unfold {phone}"},
        {"storage-full", "Free space on {phone}, then send again"},
        {"camera-in-use", "Close the other app on {phone}, then try again"},
        {"link-no-wifi", "Turn on Wi‑Fi on {phone}, or plug in the cable"},
        {"link-not-on-network", "Open Tandril on {phone}, on the same Wi‑Fi as this Mac"},
        {"link-different-mac", "Scan this Mac’s QR on {phone}"},
        {"link-disconnected-on-android", "Tap Connect on {phone}"},
        {"link-other-mac", "Choose this Mac on {phone}"},
        {"link-not-reconnecting", "Open Tandril on {phone}, on the same Wi‑Fi as this Mac"},
        {"pairing-not-found", "Scan this Mac’s QR on {phone}"},
        {"link-off", "Turn it on in Tandril on {phone}"},
        {"cable-usb-mode", "Set USB to File transfer on {phone}"},
        {"old-app-installed", "Remove the older app on {phone}"},
        {"scan-camera-failed", "Try again on {phone}"},
        {"scan-unavailable", "Restart Tandril on {phone}, then scan again"},
    };
    std::size_t described = 0;
    for (const SessionCause cause : SessionCause::allCases()) {
        const auto wait = AndroidWait::forCause(cause, "words");
        const auto step = steps.find(std::string(cause.rawValue()));
        if (step == steps.end()) {
            EXPECT_EQ(wait, std::nullopt) << cause.rawValue();
            continue;
        }
        ++described;
        ASSERT_TRUE(wait) << cause.rawValue();
        EXPECT_EQ(cause.row().mac.step, step->second) << cause.rawValue();
        std::string action = step->second;
        action.replace(action.find("{phone}"), 7, "<device>");
        EXPECT_EQ(*wait, (AndroidWait{Phase::waiting, action, std::nullopt, "words"})) << cause.rawValue();
    }
    EXPECT_EQ(described, steps.size());
    EXPECT_EQ(AndroidWait::forCause(SessionCause::androidLocked, "")->title("Work phone"), "Unlock Work phone, then try again");
    EXPECT_EQ(AndroidWait::forCause(SessionCause::stoppedOnMac, ""), std::nullopt);
    EXPECT_EQ(AndroidWait::forCause(SessionCause::macAsleep, ""), std::nullopt);
}

TEST(AndroidWaitLine, ConsentWaitsAndHelperTexts) {
    AndroidWaitLine line{"Starting Mirror"};
    line.status("needs-consent", "", SessionCause::consentNotGiven);
    EXPECT_EQ(line, (AndroidWaitLine{"Waiting for Android\u2026", "Waiting for Android\u2026", SessionCause::consentNotGiven}));
    line.helper("Mirror is starting");
    EXPECT_EQ(line.message, "Waiting for Android\u2026");
    line.status("error", "boom", std::nullopt);
    EXPECT_EQ(line.message, "Waiting for Android\u2026");
    line.status("connected", "", std::nullopt);
    EXPECT_EQ(line, (AndroidWaitLine{"Connected"}));
    line.helper("Mirror is running");
    EXPECT_EQ(line.message, "Mirror is running");

    // A starting status ends the wait; a later connected leaves the message.
    line.status("needs-consent", "Allow it", std::nullopt);
    line.status("starting", "", std::nullopt);
    EXPECT_EQ(line, (AndroidWaitLine{"Waiting for Android\u2026"}));
    line.status("connected", "Up", std::nullopt);
    EXPECT_EQ(line.message, "Waiting for Android\u2026");

    // A message changed since the wait began stays on connected.
    line.status("needs-consent", "Allow it", std::nullopt);
    line.message = "Something else";
    line.status("connected", "Up", std::nullopt);
    EXPECT_EQ(line, (AndroidWaitLine{"Something else"}));
}

TEST(AndroidWaitDevice, EveryKindHasItsOwnPictureAndGlyph) {
    EXPECT_EQ(AndroidWaitDevice::glyph(AndroidDeviceKind::phone), lumo::LumoWaitingDevice::phone);
    EXPECT_EQ(AndroidWaitDevice::glyph(AndroidDeviceKind::foldable), lumo::LumoWaitingDevice::foldable);
    EXPECT_EQ(AndroidWaitDevice::glyph(AndroidDeviceKind::tablet), lumo::LumoWaitingDevice::tablet);
    EXPECT_EQ(AndroidWaitDevice::symbol(AndroidDeviceKind::phone), lumo::LumoSymbolName::objectPhone);
    EXPECT_EQ(AndroidWaitDevice::symbol(AndroidDeviceKind::foldable), lumo::LumoSymbolName::objectFoldable);
    EXPECT_EQ(AndroidWaitDevice::symbol(AndroidDeviceKind::tablet), lumo::LumoSymbolName::objectTablet);
}

}  // namespace
}  // namespace tandril
