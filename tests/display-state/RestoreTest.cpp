#include <gtest/gtest.h>

#include "Fixtures.h"
#include "display-state/PhysicalDisplayRestore.h"
#include "display-state/PhysicalDisplaySnapshot.h"

namespace tandril::displaystate {
namespace restore_test {

using namespace test;

struct Restore : ::testing::Test {
    display::MemoryDisplaySystem system;
    std::vector<std::string> lines;
    StatusWriter writer = [this](std::string_view line) { lines.emplace_back(line); };
    Restore() { twoDisplays(system); }
    json baseline() { return physicalDisplaySnapshot(system, true); }
};

TEST(ModeMatch, Table) {
    auto m = [](double w, double h, double hz) { return json{{"pixelWidth", w}, {"pixelHeight", h}, {"logicalWidth", w}, {"logicalHeight", h}, {"refreshHz", hz}}; };
    struct Case {
        json target, candidate;
        bool match;
    } cases[] = {
        {m(2560, 1440, 59.94), m(2560, 1440, 60), true},
        {m(2560, 1440, 58.9), m(2560, 1440, 60), false},
        {m(2560, 1440, 0), m(2560, 1440, 0.5), true},
        {m(2560, 1440, 0), m(2560, 1440, 1.0), false},
        {m(2560, 1440, 60), m(2560, 1441, 60), false},
        {m(0, 0, 60), m(0, 0, 60), false},
        {m(2560, 1440, -1), m(2560, 1440, -1), false},
        {m(2560, 1440, 60), json{{"pixelWidth", "2560"}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(physicalDisplayModeMatches(c.target, c.candidate), c.match) << c.target.dump();
}

TEST_F(Restore, RefusesAnIncompleteBaseline) {
    const json withoutEdr = physicalDisplaySnapshot(system, false);
    bool unverified = false;
    EXPECT_FALSE(restorePhysicalMirrorAndMode(system, withoutEdr, unverified, writer));
    EXPECT_TRUE(unverified);
    EXPECT_FALSE(restorePhysicalHDR(system, withoutEdr, unverified, writer));
    EXPECT_TRUE(unverified);
    EXPECT_EQ(lines, (std::vector<std::string>{"QVEXTEND arrangement-restore-unverified reason=incomplete-baseline",
                                               "QVEXTEND hdr-restore-unverified reason=incomplete-baseline"}));
    EXPECT_EQ(system.journal, std::vector<std::string>{});
}

TEST_F(Restore, NothingToChangeBeginsNothing) {
    const json base = baseline();
    bool unverified = true;
    EXPECT_FALSE(restorePhysicalMirrorAndMode(system, base, unverified, writer));
    EXPECT_FALSE(unverified);
    EXPECT_FALSE(restorePhysicalHDR(system, base, unverified, writer));
    EXPECT_FALSE(unverified);
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(system.journal.empty());
}

TEST_F(Restore, PutsModesAndMirroringBack) {
    const json base = baseline();
    system.find(1)->mode = mode(1280, 720, 60, 2);
    system.find(2)->inMirrorSet = system.find(1)->inMirrorSet = true;
    system.find(2)->mirrors = 1;
    bool unverified = true;
    // Both members of the set were apart in the baseline, so both are told to mirror nothing.
    EXPECT_EQ(restorePhysicalMirrorAndMode(system, base, unverified, writer),
              std::optional<std::string>("unmirrored mode unmirrored"));
    EXPECT_FALSE(unverified);
    EXPECT_EQ(system.journal,
              (std::vector<std::string>{"begin", "unmirror 1", "mode 1 1920x1080@60", "unmirror 2", "complete app"}));
    EXPECT_TRUE(physicalRestoreVerified(base, baseline(), false));
    EXPECT_FALSE(physicalRestoreVerified(base, baseline(), true));
}

TEST_F(Restore, CloseRatesAreTheSameModeAndMirroredBaselinesStayMirrored) {
    system.find(1)->mode = mode(2560, 1440, 59.94, 3);
    system.find(1)->inMirrorSet = system.find(2)->inMirrorSet = true;
    system.find(2)->mirrors = 1;
    const json base = baseline();
    system.find(1)->mode = mode(2560, 1440, 60, 4);
    bool unverified = true;
    EXPECT_FALSE(restorePhysicalMirrorAndMode(system, base, unverified, writer));
    EXPECT_FALSE(unverified);
    EXPECT_TRUE(system.journal.empty());
}

TEST_F(Restore, AMissingModeStillRestoresTheOthers) {
    const json base = baseline();
    system.find(1)->mode = mode(1280, 720, 60, 2);
    system.find(1)->modes = {mode(1280, 720, 60, 2)};  // 1920x1080 is gone
    system.find(2)->mode = mode(1280, 720, 60, 2);
    bool unverified = false;
    EXPECT_FALSE(restorePhysicalMirrorAndMode(system, base, unverified, writer));
    EXPECT_TRUE(unverified);
    EXPECT_EQ(system.journal, (std::vector<std::string>{"begin", "mode 2 1920x1080@60", "complete app"}));
    EXPECT_EQ(lines, std::vector<std::string>{"QVEXTEND arrangement-restore-unverified reason=request-or-readback-failed"});
}

TEST_F(Restore, VanishedDisplayAndFailingSteps) {
    struct Case {
        const char* name;
        std::function<void(display::MemoryDisplaySystem&)> edit;
        const char* line;
    } cases[] = {
        {"vanished", [](auto& s) { s.displays.erase(s.displays.begin() + 1); }, "QVEXTEND arrangement-restore-unverified reason=request-or-readback-failed"},
        {"begin", [](auto& s) { s.beginFails = true; }, "QVEXTEND arrangement-restore-unverified reason=begin-failed"},
        {"set", [](auto& s) { s.setModeResult = 5; }, "QVEXTEND arrangement-restore-unverified reason=request-or-readback-failed"},
        {"complete", [](auto& s) { s.completeResult = 5; }, "QVEXTEND arrangement-restore-unverified reason=request-or-readback-failed"},
    };
    for (const auto& c : cases) {
        display::MemoryDisplaySystem s;
        twoDisplays(s);
        const json base = physicalDisplaySnapshot(s, true);
        s.find(1)->mode = mode(1280, 720, 60, 2);
        c.edit(s);
        std::vector<std::string> out;
        bool unverified = false;
        EXPECT_FALSE(restorePhysicalMirrorAndMode(s, base, unverified, [&](std::string_view l) { out.emplace_back(l); })) << c.name;
        EXPECT_TRUE(unverified) << c.name;
        EXPECT_EQ(out, std::vector<std::string>{c.line}) << c.name;
    }
}

TEST_F(Restore, VerificationIgnoresTheProfileButNotItsColorimetry) {
    const json base = baseline();
    system.find(1)->profile->description = "Renamed";
    EXPECT_TRUE(physicalRestoreVerified(base, baseline(), false));
    (*system.find(1)->profile->data)[140] ^= 1;
    EXPECT_FALSE(physicalRestoreVerified(base, baseline(), false));
    EXPECT_FALSE(physicalRestoreVerified(base, physicalDisplaySnapshot(system, false), false));
    system.displays.pop_back();
    EXPECT_FALSE(physicalRestoreVerified(base, baseline(), false));
}

TEST_F(Restore, HdrIsSwitchedBackAndChecked) {
    for (auto& d : system.displays) d.hdrSupported = true;
    system.find(1)->hdrEnabled = true;
    const json base = baseline();
    system.find(1)->hdrEnabled = false;
    bool unverified = true;
    EXPECT_EQ(restorePhysicalHDR(system, base, unverified, writer), std::optional<std::string>("hdr=on"));
    EXPECT_FALSE(unverified);
    EXPECT_EQ(lines, std::vector<std::string>{"QVEXTEND hdr-restore-requested desired=on setter-result=0"});

    lines.clear();
    system.find(1)->hdrEnabled = false;
    system.hdrSetterIgnored = true;
    EXPECT_FALSE(restorePhysicalHDR(system, base, unverified, writer));
    EXPECT_TRUE(unverified);
    EXPECT_EQ(lines.back(), "QVEXTEND hdr-restore-unverified reason=baseline-not-observed-restored");

    lines.clear();
    system.setHdrResult = -3;
    EXPECT_FALSE(restorePhysicalHDR(system, base, unverified, writer));
    EXPECT_EQ(lines, (std::vector<std::string>{"QVEXTEND hdr-restore-requested desired=on setter-result=-3",
                                               "QVEXTEND hdr-restore-unverified reason=setter-failed"}));

    lines.clear();
    json malformed = base;
    malformed["displays"][uuidB]["hdr"]["value"]["enabled"] = "on";
    EXPECT_FALSE(restorePhysicalHDR(system, malformed, unverified, writer));
    // A malformed HDR reading already makes the baseline unusable.
    EXPECT_EQ(lines, std::vector<std::string>{"QVEXTEND hdr-restore-unverified reason=incomplete-baseline"});

    lines.clear();
    system.hdrFunctions = false;
    EXPECT_FALSE(restorePhysicalHDR(system, base, unverified, writer));
    EXPECT_EQ(lines, std::vector<std::string>{"QVEXTEND hdr-restore-unverified reason=api-unavailable"});
}

}  // namespace restore_test
}  // namespace tandril::displaystate
