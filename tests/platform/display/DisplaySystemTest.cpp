#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "support/XServer.h"
#include "platform/display/DisplaySystem.h"
#include "platform/display/X11DisplaySystem.h"
#include "support/Facility.h"

namespace tandril::display {
namespace {

Bytes edid(std::uint16_t vendor, std::uint16_t product, std::uint32_t serial) {
    Bytes e(128, 0);
    const std::uint8_t header[8] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    std::copy(header, header + 8, e.begin());
    e[8] = vendor >> 8;
    e[9] = vendor & 0xff;
    e[10] = product & 0xff;
    e[11] = product >> 8;
    for (int i = 0; i < 4; ++i) e[12 + i] = static_cast<std::uint8_t>(serial >> (8 * i));
    std::uint8_t sum = 0;
    for (int i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + e[i]);
    e[127] = static_cast<std::uint8_t>(0x100 - sum);
    return e;
}

TEST(Edid, ParsesIdentityAndRefusesDamage) {
    auto identity = parseEdid(edid(0x3456, 0x1234, 0xdeadbeef));
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->vendor, 0x3456u);
    EXPECT_EQ(identity->model, 0x1234u);
    EXPECT_EQ(identity->serial, 0xdeadbeefu);
    auto damaged = edid(1, 2, 3);
    damaged[20] ^= 1;
    EXPECT_FALSE(parseEdid(damaged));
    EXPECT_FALSE(parseEdid(Bytes(127, 0)));
    EXPECT_FALSE(parseEdid({}));
}

TEST(Edid, StableIdentity) {
    const auto a = stableDisplayUUID(edid(1, 2, 3), "DP-1");
    EXPECT_EQ(a.size(), 36u);
    EXPECT_EQ(a, stableDisplayUUID(edid(1, 2, 3), "DP-2"));  // a serial follows the monitor between ports
    EXPECT_NE(a, stableDisplayUUID(edid(1, 2, 4), "DP-1"));
    // Without a serial, identical monitors are told apart by their port.
    EXPECT_NE(stableDisplayUUID(edid(1, 2, 0), "DP-1"), stableDisplayUUID(edid(1, 2, 0), "DP-2"));
    // An EDID that does not parse identifies by the port alone.
    EXPECT_EQ(stableDisplayUUID(Bytes(5, 1), "HDMI-1"), stableDisplayUUID({}, "HDMI-1"));
    EXPECT_TRUE(std::none_of(a.begin(), a.end(), [](char c) { return c >= 'a' && c <= 'f'; }));
}

TEST(IccProfile, DefaultIsAReadableSrgbProfile) {
    const Bytes& profile = defaultSrgbProfile();
    ASSERT_GE(profile.size(), 132u);
    EXPECT_EQ(profile[0] << 24 | profile[1] << 16 | profile[2] << 8 | profile[3], static_cast<int>(profile.size()));
    EXPECT_EQ(iccDescription(profile), "sRGB");
    EXPECT_EQ(iccDescription(Bytes(131, 0)), "");
    Bytes broken = profile;
    broken[128 + 4 + 4 + 3] = 0xff;  // the desc tag's offset points past the end
    EXPECT_EQ(iccDescription(broken), "");
}

// The "desc" tag of the older profiles: "Panel", 18 bytes long.
const std::string textDescription = std::string("desc") + std::string(3, '\0') + '\0' + std::string("\0\0\0\6", 4) + "Panel";
// The multilingual one of the newer profiles: one record, "Pane" in UTF-16, which ends where the
// tag does, 36 bytes long.
const std::string multilingualDescription = std::string("mluc\0\0\0\0\0\0\0\1\0\0\0\x0c", 16) + "enUS" +
                                            std::string("\0\0\0\x08\0\0\0\x1c", 8) + std::string("\0P\0a\0n\0e", 8);

// A profile whose tag table holds `entries` (signature, offset, size), with the tag `tag` at 200.
Bytes profileWithTags(const std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>>& entries,
                      const std::string& tag = textDescription) {
    Bytes profile(200, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) profile[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    };
    put32(128, static_cast<std::uint32_t>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [signature, offset, size] = entries[i];
        std::copy(signature.begin(), signature.end(), profile.begin() + static_cast<std::ptrdiff_t>(132 + 12 * i));
        put32(132 + 12 * i + 4, offset);
        put32(132 + 12 * i + 8, size);
    }
    profile.insert(profile.end(), tag.begin(), tag.end());
    profile.push_back(0);
    return profile;
}

TEST(IccProfile, TheFirstDescriptionTagNamesItUnlessItIsDamaged) {
    const struct {
        const char* what;
        std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t>> entries;
        std::string description;
    } cases[] = {
        {"whole", {{"desc", 200, 18}}, "Panel"},
        {"after another tag that is damaged", {{"cprt", 4000, 18}, {"desc", 200, 18}}, "Panel"},
        {"shorter than its header", {{"desc", 200, 11}}, ""},
        {"past the end, before a whole one", {{"desc", 4000, 18}, {"desc", 200, 18}}, ""},
        {"too long, before a whole one", {{"desc", 200, 19}, {"desc", 200, 18}}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(iccDescription(profileWithTags(c.entries)), c.description) << c.what;
    EXPECT_EQ(iccDescription(profileWithTags({{"desc", 200, 36}}, multilingualDescription)), "Pane")
        << "a multilingual text that ends with its tag";
    EXPECT_EQ(iccDescription(profileWithTags({{"desc", 200, 35}}, multilingualDescription)), "")
        << "a multilingual text that runs past its tag";
}

TEST(X11DisplaySystem, ReadsXvfbThroughRandR) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto system = X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    auto online = system->onlineDisplays(32);
    ASSERT_EQ(online.error, 0);
    ASSERT_EQ(online.ids.size(), 1u);
    const DisplayID id = online.ids[0];
    EXPECT_EQ(system->activeDisplays(32).ids, online.ids);
    EXPECT_EQ(system->mainDisplay(), id);
    ASSERT_TRUE(system->uuid(id));
    EXPECT_EQ(system->uuid(id), system->uuid(id));
    auto mode = system->currentMode(id);
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->pixelWidth, 1280u);
    EXPECT_EQ(mode->logicalHeight, 1024u);
    EXPECT_EQ(system->bounds(id), (Rect{0, 0, 1280, 1024}));
    EXPECT_FALSE(system->inMirrorSet(id));
    EXPECT_EQ(system->profile(id)->description, "sRGB");
    EXPECT_EQ(system->edrHeadroom(id), 1.0);
    EXPECT_FALSE(system->hdrSupported(id));
    EXPECT_FALSE(system->uuid(id + 1000));
    EXPECT_FALSE(system->currentMode(id + 1000));
    EXPECT_TRUE(system->onlineDisplays(0).ids.empty());
    EXPECT_EQ(system->logicalScale(), 1.0) << "no resources say otherwise";

    // The desktop's scale is its resources' dots per inch over 96, within what a screen may have.
    struct Case {
        const char* resources;
        double scale;
    };
    const Case cases[] = {
        {"Xft.dpi:\t192\n", 2.0},
        {"Xcursor.size:\t24\nXft.dpi:\t144\nXft.hinting:\t1\n", 1.5},
        {"Xft.dpi:\t960\n", 10.0},
        {"Xft.dpi:\t23\n", 1.0},
        {"Xft.dpi:\t961\n", 1.0},
        {"Xft.dpi:\tlarge\n", 1.0},
        {"Xcursor.size:\t24\n", 1.0},
    };
    // As a desktop's settings daemon or a person's ~/.Xresources leaves them: through xrdb.
    const auto load = [&](const std::string& text) {
        FILE* xrdb = ::popen(("xrdb -display " + server->display() + " -nocpp -load -").c_str(), "w");
        if (!xrdb) return false;
        std::fputs(text.c_str(), xrdb);
        return ::pclose(xrdb) == 0;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resources);
        ASSERT_TRUE(load(c.resources)) << "xrdb did not load the resources";
        // Resources are read as a connection opens.
        auto opened = X11DisplaySystem::open(server->display());
        ASSERT_TRUE(opened);
        EXPECT_DOUBLE_EQ(opened->logicalScale(), c.scale);
    }
}

TEST(X11DisplaySystem, ChangesModesOriginsAndMirroringOnTheDummyDriver) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::dummy, whyNot);
    if (!server) TANDRIL_NEEDS_FACILITY(whyNot);
    auto system = X11DisplaySystem::open(server->display());
    ASSERT_TRUE(system);
    auto ids = system->activeDisplays(32).ids;
    ASSERT_EQ(ids.size(), 2u);
    const DisplayID first = system->mainDisplay(), second = ids[0] == first ? ids[1] : ids[0];
    EXPECT_EQ(system->bounds(second), (Rect{1920, 0, 1280, 720}));
    EXPECT_NE(system->uuid(first), system->uuid(second));
    // A rectangle kept between questions follows a move another client makes.
    EXPECT_EQ(system->rootBounds(second), (Rect{1920, 0, 1280, 720}));
    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--pos", "1920x200"}), 0);
    EXPECT_EQ(system->rootBounds(second), (Rect{1920, 200, 1280, 720}));

    auto modes = system->modes(first);
    auto small = std::find_if(modes.begin(), modes.end(), [](const Mode& m) { return m.pixelWidth == 1280 && m.pixelHeight == 720; });
    ASSERT_NE(small, modes.end());
    auto config = system->beginConfiguration();
    ASSERT_EQ(config->setMode(first, *small), 0);
    ASSERT_EQ(config->setOrigin(second, -1280, 100), 0);
    ASSERT_EQ(config->complete(Configuration::Scope::app), 0);
    EXPECT_EQ(system->currentMode(first)->pixelWidth, 1280u);
    EXPECT_NEAR(system->currentMode(first)->refreshHz, 60.0, 0.01);
    EXPECT_EQ(system->bounds(first), (Rect{0, 0, 1280, 720}));
    EXPECT_EQ(system->bounds(second), (Rect{-1280, 100, 1280, 720}));

    ASSERT_EQ(server->xrandr({"--output", "DUMMY1", "--same-as", "DUMMY0"}), 0);
    EXPECT_TRUE(system->inMirrorSet(second));
    EXPECT_EQ(system->mirrorsDisplay(second), first);
    EXPECT_EQ(system->mirrorsDisplay(first), 0u);
    config = system->beginConfiguration();
    ASSERT_EQ(config->unmirror(first), 0);  // the lead of the set keeps its place
    ASSERT_EQ(config->unmirror(second), 0);
    ASSERT_EQ(config->complete(Configuration::Scope::app), 0);
    EXPECT_FALSE(system->inMirrorSet(second));
    EXPECT_EQ(system->bounds(second).x, 1280);
    EXPECT_EQ(system->bounds(first), (Rect{0, 0, 1280, 720}));

    // A mode the display does not offer is refused as a whole.
    config = system->beginConfiguration();
    Mode bogus = *small;
    bogus.handle = 0x7fffff;
    ASSERT_EQ(config->setMode(first, bogus), 0);
    EXPECT_NE(config->complete(Configuration::Scope::app), 0);
}

}  // namespace
}  // namespace tandril::display
