#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "Fixtures.h"
#include "display-state/PhysicalDisplaySnapshot.h"
#include "display-state/SnapshotComparison.h"
#include "platform/crypto/Crypto.h"

namespace tandril::displaystate {
namespace snapshot_test {

using namespace test;

std::string reasonOf(const json& snapshot, const char* uuid, const char* field) {
    return snapshot["displays"][uuid][field].value("reason", "");
}

TEST(PhysicalDisplaySnapshot, EnumerationOutcomes) {
    display::MemoryDisplaySystem system;
    twoDisplays(system);
    auto full = physicalDisplaySnapshot(system, true);
    EXPECT_EQ(full["status"], "available");
    EXPECT_EQ(full["schema"], 1);
    EXPECT_EQ(full["displays"].size(), 2u);
    EXPECT_FALSE(full.contains("missingUUIDCount"));
    EXPECT_TRUE(physicalDisplayBaselineIsUsable(full));
    const auto& a = full["displays"][uuidA];
    EXPECT_EQ(a["main"]["value"], 1);
    EXPECT_EQ(full["displays"][uuidB]["main"]["value"], 0);
    EXPECT_EQ(a["mode"]["value"]["refreshHz"], 60.0);
    EXPECT_EQ(a["hdr"]["value"], (json{{"supported", false}, {"enabled", 0}}));
    EXPECT_EQ(a["mirror"]["value"], (json{{"inMirrorSet", 0}, {"targetUUID", "none"}}));

    system.displays[1].uuid.reset();
    auto partial = physicalDisplaySnapshot(system, true);
    EXPECT_EQ(partial["status"], "partial");
    EXPECT_EQ(partial["missingUUIDCount"], 1);
    EXPECT_FALSE(physicalDisplayBaselineIsUsable(partial));

    system.displays[0].vendor = 0x3456;  // our own virtual display is not a physical one
    auto none = physicalDisplaySnapshot(system, true);
    EXPECT_EQ(none["status"], "unavailable");
    EXPECT_EQ(none["reason"], "No eligible online displays with stable UUIDs visible to this process");
    EXPECT_EQ(none["missingUUIDCount"], 1);
    EXPECT_TRUE(none["displays"].empty());

    system.listError = 1001;
    auto failed = physicalDisplaySnapshot(system, true);
    EXPECT_EQ(failed["status"], "unavailable");
    EXPECT_EQ(failed["reason"], "CGGetOnlineDisplayList failed");
    EXPECT_EQ(failed["cgError"], 1001);

    system.listError = 0;
    system.displays.clear();
    for (display::DisplayID id = 1; id <= 40; ++id) {
        char uuid[40];
        std::snprintf(uuid, sizeof uuid, "00000000-0000-0000-0000-%012u", id);
        system.displays.push_back(goodDisplay(id, uuid));
    }
    auto crowded = physicalDisplaySnapshot(system, true);
    EXPECT_EQ(crowded["enumerationLimitReached"], true);
    EXPECT_EQ(crowded["status"], "available");
    EXPECT_EQ(crowded["displays"].size(), 32u);
    EXPECT_FALSE(physicalDisplayBaselineIsUsable(crowded));
}

TEST(PhysicalDisplaySnapshot, UnavailableReadingsTable) {
    struct Case {
        const char* name;
        std::function<void(display::MemoryDisplaySystem&)> edit;
        const char* field;
        const char* reason;
    } cases[] = {
        {"no mode", [](auto& s) { s.displays[0].mode.reset(); }, "mode", "No readable display mode"},
        {"no profile", [](auto& s) { s.displays[0].profile.reset(); }, "profile", "ColorSync did not return the active display profile"},
        {"no profile colorimetry", [](auto& s) { s.displays[0].profile.reset(); }, "colorimetry", "ColorSync did not return the active display profile"},
        {"no bytes", [](auto& s) { s.displays[0].profile->data.reset(); }, "profile", "Profile bytes absent or exceed 16 MiB diagnostic limit"},
        {"no bytes colorimetry", [](auto& s) { s.displays[0].profile->data.reset(); }, "colorimetry", "Profile bytes absent"},
        {"empty bytes", [](auto& s) { s.displays[0].profile->data = Bytes{}; }, "profile", "Profile bytes absent or exceed 16 MiB diagnostic limit"},
        {"131 bytes", [](auto& s) { s.displays[0].profile->data = Bytes(131, 1); }, "colorimetry", "Profile too small or too large"},
        {"131 bytes profile", [](auto& s) { s.displays[0].profile->data = Bytes(131, 1); }, "profile", nullptr},
        {"no hdr", [](auto& s) { s.hdrFunctions = false; }, "hdr", "SkyLight HDR query unavailable"},
        {"gamma 0", [](auto& s) { s.displays[0].gammaCapacity = 0; }, "gamma", "Gamma readback unsupported or exceeds 16384 samples"},
        {"gamma 16385", [](auto& s) { s.displays[0].gammaCapacity = 16385; }, "gamma", "Gamma readback unsupported or exceeds 16384 samples"},
        {"gamma 16384", [](auto& s) { s.displays[0].gammaCapacity = 16384; }, "gamma", nullptr},
        {"gamma error", [](auto& s) { s.displays[0].gamma.error = 7; }, "gamma", "Gamma readback failed or returned no samples"},
        {"gamma empty", [](auto& s) { s.displays[0].gamma.samples = 0; }, "gamma", "Gamma readback failed or returned no samples"},
        {"gamma over capacity", [](auto& s) { s.displays[0].gammaCapacity = 3; }, "gamma", "Gamma readback failed or returned no samples"},
        {"edr half", [](auto& s) { s.displays[0].edr = 0.5; }, "edrHeadroom", "No matching NSScreen or EDR API"},
        {"edr nan", [](auto& s) { s.displays[0].edr = std::nan(""); }, "edrHeadroom", "No matching NSScreen or EDR API"},
        {"edr none", [](auto& s) { s.displays[0].edr.reset(); }, "edrHeadroom", "No matching NSScreen or EDR API"},
    };
    for (const auto& c : cases) {
        display::MemoryDisplaySystem system;
        twoDisplays(system);
        c.edit(system);
        auto snapshot = physicalDisplaySnapshot(system, true);
        const auto& observation = snapshot["displays"][uuidA][c.field];
        if (c.reason) {
            EXPECT_EQ(observation["status"], "unavailable") << c.name;
            EXPECT_EQ(observation.value("reason", ""), c.reason) << c.name;
        } else {
            EXPECT_EQ(observation["status"], "available") << c.name;
        }
        EXPECT_EQ(snapshot["status"], "available") << c.name;  // a failed reading does not change the enumeration
        EXPECT_EQ(snapshot["displays"][uuidB]["hdr"]["status"], system.hdrFunctions ? "available" : "unavailable");
    }
    display::MemoryDisplaySystem system;
    twoDisplays(system);
    system.displays[0].gamma.error = 7;
    EXPECT_EQ(physicalDisplaySnapshot(system, true)["displays"][uuidA]["gamma"]["cgError"], 7);
}

TEST(PhysicalDisplaySnapshot, EdrOnlyWhenAskedAndOnTheMainThread) {
    display::MemoryDisplaySystem system;
    twoDisplays(system);
    auto without = physicalDisplaySnapshot(system, false);
    EXPECT_EQ(reasonOf(without, uuidA, "edrHeadroom"), "AppKit EDR observation disabled");
    EXPECT_EQ(without["status"], "available");
    EXPECT_FALSE(physicalDisplayBaselineIsUsable(without));
    json elsewhere;
    std::thread([&] { elsewhere = physicalDisplaySnapshot(system, true); }).join();
    EXPECT_EQ(reasonOf(elsewhere, uuidB, "edrHeadroom"), "EDR requires main-thread AppKit observation");
    EXPECT_EQ(physicalDisplaySnapshot(system, true)["displays"][uuidA]["edrHeadroom"]["value"], 1.0);
}

TEST(PhysicalDisplaySnapshot, MirrorTargets) {
    display::MemoryDisplaySystem system;
    twoDisplays(system);
    system.displays[1].mirrors = 1;
    system.displays[1].inMirrorSet = system.displays[0].inMirrorSet = true;
    auto snapshot = physicalDisplaySnapshot(system, true);
    EXPECT_EQ(snapshot["displays"][uuidB]["mirror"]["value"], (json{{"inMirrorSet", 1}, {"targetUUID", uuidA}}));
    system.displays[1].mirrors = 99;
    EXPECT_EQ(physicalDisplaySnapshot(system, true)["displays"][uuidB]["mirror"]["value"]["targetUUID"], "unavailable");
}

TEST(PhysicalDisplaySnapshot, DisplayVanishingMidwayLeavesAnHonestEntry) {
    display::MemoryDisplaySystem system;
    twoDisplays(system);
    int queries = 0;
    system.beforeQuery = [&](display::MemoryDisplaySystem& s) {
        // Gone right after its identity was read: the list, then two queries for A's identity and
        // thirteen for its entry, then B's vendor and UUID.
        if (++queries == 18 && s.displays.size() == 2) s.displays.erase(s.displays.begin() + 1);
    };
    auto snapshot = physicalDisplaySnapshot(system, true);
    ASSERT_TRUE(snapshot["displays"].contains(uuidA));
    ASSERT_TRUE(snapshot["displays"].contains(uuidB));
    EXPECT_EQ(snapshot["displays"][uuidB]["mode"]["reason"], "No readable display mode");
    // Whatever was read before the display went is kept; what could not be read says so.
    int unavailable = 0;
    for (const auto& [uuid, display] : snapshot["displays"].items())
        for (const auto& [field, value] : display.items())
            if (value.is_object() && value["status"] == "unavailable") ++unavailable;
    EXPECT_GT(unavailable, 0);
    EXPECT_FALSE(physicalDisplayBaselineIsUsable(snapshot));
}

Bytes taggedProfile(std::uint8_t dateByte, std::uint8_t idByte, char descText) {
    Bytes p(200, 0x20);
    p[24] = dateByte;
    p[90] = idByte;
    p[128] = 0, p[129] = 0, p[130] = 0, p[131] = 2;  // two tags
    auto tag = [&](std::size_t at, const char* sig, std::uint32_t offset, std::uint32_t size) {
        std::memcpy(&p[at], sig, 4);
        for (int i = 0; i < 4; ++i) p[at + 4 + i] = static_cast<std::uint8_t>(offset >> (24 - 8 * i));
        for (int i = 0; i < 4; ++i) p[at + 8 + i] = static_cast<std::uint8_t>(size >> (24 - 8 * i));
    };
    tag(132, "desc", 160, 20);
    tag(144, "rXYZ", 180, 20);
    std::memset(&p[160], descText, 20);
    return p;
}

TEST(Colorimetry, IgnoresDateIdAndTextTags) {
    const Bytes a = taggedProfile(1, 2, 'a'), b = taggedProfile(9, 8, 'z');
    EXPECT_EQ(colorimetryDigest(a), colorimetryDigest(b));
    EXPECT_NE(toHex(crypto::sha256(a)), toHex(crypto::sha256(b)));
    Bytes c = taggedProfile(1, 2, 'a');
    c[185] ^= 1;  // a colour tag counts
    EXPECT_NE(colorimetryDigest(a), colorimetryDigest(c));

    // A text tag running past the end is left as it is.
    Bytes overflow = taggedProfile(1, 2, 'a');
    overflow[132 + 11] = 41;  // size 41 from offset 160 runs one byte past 200
    Bytes expected = overflow;
    std::memset(&expected[24], 0, 12);
    std::memset(&expected[84], 0, 16);
    EXPECT_EQ(colorimetryDigest(overflow), toHex(crypto::sha256(expected)));
    EXPECT_FALSE(colorimetryDigest(Bytes(131, 0)));
    EXPECT_TRUE(colorimetryDigest(Bytes(132, 0)));
}

TEST(ProfileName, CutsAt128Utf16Units) {
    EXPECT_EQ(profileName(std::string(200, 'x')), std::string(128, 'x'));
    const std::string emoji = "\U0001F600";
    // 127 units then a character needing two: it does not fit.
    EXPECT_EQ(profileName(std::string(127, 'x') + emoji), std::string(127, 'x'));
    EXPECT_EQ(profileName(std::string(126, 'x') + emoji + "y"), std::string(126, 'x') + emoji);
    EXPECT_EQ(profileName("\u00e9t\u00e9"), "\u00e9t\u00e9");
}

TEST(SnapshotComparison, VerdictsTable) {
    display::MemoryDisplaySystem system;
    twoDisplays(system);
    const json base = physicalDisplaySnapshot(system, true);
    auto self = comparePhysicalDisplaySnapshots(base, base);
    EXPECT_EQ(self["status"], "unchanged");
    for (const auto& [uuid, verdicts] : self["displays"].items()) {
        EXPECT_EQ(verdicts.size(), 9u);
        for (const auto& [field, verdict] : verdicts.items()) EXPECT_EQ(verdict, "unchanged") << field;
    }

    json moved = base;
    moved["displays"][uuidB]["origin"]["value"]["x"] = 1921;
    moved["displays"][uuidA]["gamma"] = unavailable("x");
    auto changed = comparePhysicalDisplaySnapshots(base, moved);
    EXPECT_EQ(changed["status"], "changed");  // changed wins over partially observed
    EXPECT_EQ(changed["displays"][uuidB]["origin"], "changed");
    EXPECT_EQ(changed["displays"][uuidA]["gamma"], "unobserved");

    json unobserved = base;
    unobserved["displays"][uuidA]["gamma"] = unavailable("x");
    EXPECT_EQ(comparePhysicalDisplaySnapshots(base, unobserved)["status"], "partially-observed");

    json integerRate = base;  // 60 and 60.0 are the same value; 59.94 is not
    integerRate["displays"][uuidA]["mode"]["value"]["refreshHz"] = 60;
    EXPECT_EQ(comparePhysicalDisplaySnapshots(base, integerRate)["status"], "unchanged");
    integerRate["displays"][uuidA]["mode"]["value"]["refreshHz"] = 59.94;
    EXPECT_EQ(comparePhysicalDisplaySnapshots(base, integerRate)["status"], "changed");

    json added = unobserved;
    added["displays"]["CCCCCCCC-0000-0000-0000-000000000000"] = base["displays"][uuidA];
    auto presence = comparePhysicalDisplaySnapshots(base, added);
    EXPECT_EQ(presence["status"], "changed");
    EXPECT_EQ(presence["displays"]["CCCCCCCC-0000-0000-0000-000000000000"], (json{{"presence", "added"}}));
    EXPECT_EQ(comparePhysicalDisplaySnapshots(added, base)["displays"]["CCCCCCCC-0000-0000-0000-000000000000"],
              (json{{"presence", "removed"}}));

    // A snapshot whose displays are missing or not a map of them (a damaged file) lists none.
    for (const json& none : {json(), json::array({base["displays"][uuidA]}), json("displays")}) {
        SCOPED_TRACE(none.dump().substr(0, 40));
        json empty = base;
        if (none.is_null()) empty.erase("displays");
        else empty["displays"] = none;
        const auto gone = comparePhysicalDisplaySnapshots(base, empty);
        EXPECT_EQ(gone["status"], "changed");
        EXPECT_EQ(gone["displays"], (json{{uuidA, {{"presence", "removed"}}}, {uuidB, {{"presence", "removed"}}}}));
        EXPECT_EQ(comparePhysicalDisplaySnapshots(empty, empty), (json{{"status", "unchanged"}, {"displays", json::object()}}));
    }

    const json notComparable = {{"status", "unobserved"}, {"reason", "Both snapshots must have complete available enumeration"}};
    json partial = base;
    partial["status"] = "partial";
    EXPECT_EQ(comparePhysicalDisplaySnapshots(base, partial), notComparable);
    json limited = base;
    limited["enumerationLimitReached"] = true;
    EXPECT_EQ(comparePhysicalDisplaySnapshots(limited, base), notComparable);
    EXPECT_EQ(comparePhysicalDisplaySnapshots(json(), base), notComparable);

    json counted = base;
    counted["missingUUIDCount"] = 1;
    EXPECT_FALSE(physicalDisplayBaselineIsUsable(counted));
    EXPECT_FALSE(physicalDisplayBaselineIsUsable(json::array()));
}

}  // namespace snapshot_test
}  // namespace tandril::displaystate
