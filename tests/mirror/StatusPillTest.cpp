// The short pills the mirror window shows for the session server's long status messages.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mirror/window/MirrorStatusPill.h"

namespace tandril::mirror {
namespace {

TEST(MirrorStatusPill, TheFirstMatchingRuleGivesThePill) {
    struct Case {
        const char* message;
        const char* pill;  // null: no pill
    };
    const Case cases[] = {
        {"Receiving 1600 \u00D7 2560 H.264", nullptr},
        {"Unknown frame type: 120", nullptr},
        {"Unlock your Android and choose Start now to share its screen (within 2 minutes).", "Allow on Android"},
        {"Waiting for Android on TCP 47688", "Waiting for Android"},
        {"Android connected \u00B7 authenticating", "Connecting\u2026"},
        {"Vavero Zozazu connected over Wi-Fi \u00B7 waiting for screen capture", "Connecting\u2026"},
        {"Screen capture ended", "Screen sharing paused"},
        {"Android locked \u00B7 unlock on Android to resume", "Unlock Android to resume"},
        {"Unlock Android and allow screen sharing again", "Allow screen sharing on Android"},
        {"Android disconnected", "Disconnected"},
        {"Connection failed: the handshake was cut short", "Disconnected"},  // an earlier rule wins
        {"Vavero Zozazu handshake timed out", "Couldn\u2019t connect"},
        {"Vavero Zozazu handshake failed", "Couldn\u2019t connect"},
        {"Pairing code mismatch \u00B7 connection closed", "Couldn\u2019t connect"},
        {"Secure frame rejected", "Couldn\u2019t connect"},
        {"Peer sent an Invalid frame length of 9", "Couldn\u2019t connect"},
        {"Listener failed: POSIXErrorCode(rawValue: 48)", "Couldn\u2019t start Mirror"},
        {"Cannot open the port", "Couldn\u2019t start Mirror"},
        {"Invalid stream dimensions", "Can\u2019t show this screen"},
        {"Unsupported stream format", "Can\u2019t show this screen"},
        {"USB loopback preview", "Unencrypted preview"},
        // Case-sensitive prefixes: this one falls through to the length rule.
        {"receiving 1600 \u00D7 2560 H.264", "receiving 1600 \u00D7 2560 H.264"},
        {"receiving a much longer progress report than that", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto pill = mirrorStatusPill(c.message);
        if (c.pill)
            EXPECT_EQ(pill, std::string(c.pill));
        else
            EXPECT_FALSE(pill) << *pill;
    }
}

TEST(MirrorStatusPill, AnUnknownMessageShowsUpToThirtyTwoCharacters) {
    EXPECT_EQ(mirrorStatusPill(std::string(32, 'x')), std::string(32, 'x'));
    EXPECT_FALSE(mirrorStatusPill(std::string(33, 'x')));
    // Characters as a person counts them: 32 accented letters of two code points each still show.
    std::string accented;
    for (int i = 0; i < 32; ++i) accented += "e\u0301";
    EXPECT_EQ(mirrorStatusPill(accented), accented);
    EXPECT_FALSE(mirrorStatusPill(accented + "e"));
}

TEST(MirrorStatusPill, PillsAreShortAndOnlyTheWaitingOnesAreBusy) {
    for (const char* message : {"Unlock your Android and choose Start now to share its screen (within 2 minutes).",
                                "Android connected \u00B7 authenticating", "Vavero Zozazu handshake failed",
                                "Invalid stream dimensions", "Waiting for Android on TCP 47688"}) {
        SCOPED_TRACE(message);
        const auto pill = mirrorStatusPill(message);
        ASSERT_TRUE(pill);
        int words = 0;
        bool inWord = false;
        for (char ch : *pill) {
            if (ch == ' ') inWord = false;
            else if (!inWord) inWord = true, ++words;
        }
        EXPECT_LE(words, 4);
        EXPECT_EQ(pill->find("\u00B7"), std::string::npos);
    }
    for (const char* busy : {"Connecting\u2026", "Waiting for Android", "Allow on Android"}) EXPECT_TRUE(mirrorStatusPillIsBusy(busy));
    for (const char* still : {"Disconnected", "Couldn\u2019t connect", "Screen sharing paused", "Connecting..."})
        EXPECT_FALSE(mirrorStatusPillIsBusy(still)) << still;
}

}  // namespace
}  // namespace tandril::mirror
