#include "lumo-kit/wallpaper/WallpaperRecords.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tandril::lumo {
namespace {

using nlohmann::json;

bool same(const QColor& c, double r, double g, double b, double a) {
    return std::abs(c.redF() - r) < 1e-3 && std::abs(c.greenF() - g) < 1e-3 && std::abs(c.blueF() - b) < 1e-3 &&
           std::abs(c.alphaF() - a) < 1e-3;
}

TEST(WallpaperColorText, Forms) {
    const QColor key = lumoCSS("#563cb0");
    EXPECT_TRUE(same(key, 0x56 / 255.0, 0x3c / 255.0, 0xb0 / 255.0, 1));
    EXPECT_EQ(lumoCSS("#563CB0"), key);
    EXPECT_EQ(lumoCSS(" \t#563cb0 "), key);
    for (const char* bad : {"#563cb", "#563cb0ff", "#zzzzzz", "#fff", "rgb(29,27,32)", "rgba(29,27,32)", "red", "",
                            "rgba(1,2,3,4,5)", "\n#563cb0"}) {
        EXPECT_EQ(lumoCSS(bad).alpha(), 0) << bad;
    }
    const QColor sep = lumoCSS("rgba(29,27,32,0.14)");
    EXPECT_TRUE(same(sep, 29 / 255.0, 27 / 255.0, 32 / 255.0, 0.14));
    EXPECT_TRUE(same(lumoCSS("RGBA(29, 27, 32, 0.14 )"), 29 / 255.0, 27 / 255.0, 32 / 255.0, 0.14));
    EXPECT_TRUE(same(lumoCSS("rgba(29,x,32,0.5)"), 29 / 255.0, 0, 32 / 255.0, 0.5));  // unreadable piece is 0
    EXPECT_TRUE(same(lumoCSS("rgba(29,,27,32,0.5)"), 29 / 255.0, 27 / 255.0, 32 / 255.0, 0.5));  // empty piece dropped
    const auto wide = lumoCSSComponents("rgba(300,0,0,2)");
    ASSERT_TRUE(wide);
    EXPECT_EQ((*wide)[0], 300);  // not clamped
    EXPECT_EQ((*wide)[3], 2);
}

TEST(WallpaperColorText, OpacityAndAlphaDelta) {
    struct Case {
        const char* text;
        double amount;
        double alpha;
    };
    for (const Case& c : {Case{"rgba(255,255,255,0.85)", 0.3, 0.3}, Case{"#ffffff", 0.3, 0.3},
                          Case{"rgba(255,255,255,1e-3)", 0.3, 0.001}}) {
        EXPECT_NEAR(lumoCSS(c.text, c.amount).alphaF(), c.alpha, 1e-3) << c.text;
    }
    for (const Case& c : {Case{"rgba(255,255,255,0.85)", 0.3, 1}, Case{"rgba(255,255,255,0.85)", -1, 0},
                          Case{"#ffffff", -0.5, 1}, Case{" rgba(255,255,255,0.5) ", 0.25, 0.75},
                          Case{"\n\t\frgba(255,255,255,0.5)\r\n\v", 0.25, 0.75}, Case{"rgba(255,255,255,", 0.25, 0}}) {
        EXPECT_NEAR(lumoCSSAlphaDelta(c.text, c.amount).alphaF(), c.alpha, 1e-3) << c.text;
    }
    WallpaperScheme empty;
    EXPECT_EQ(empty.color("color-ink"), QColor(0, 0, 0));
}

TEST(WallpaperRecordsJson, ToleranceAndRefusals) {
    const json scheme = json::parse(R"({"mode":"dark","look":"wallpaper","colors":{"color-ink":"#ffffff"},
        "layers":{"toneAlpha":0.26,"hazeBlur":16},"contrast":{"inkOnHaze":8,"inkOnPane":11,"captionOnPane":null}})");
    const auto s = wallpaperFromJson<WallpaperScheme>(scheme);
    EXPECT_EQ(s.mode, WallpaperMode::dark);
    EXPECT_FALSE(s.contrast.captionOnPane);
    EXPECT_FALSE(toJson(s).contains("look"));
    EXPECT_FALSE(toJson(s)["contrast"].contains("captionOnPane"));
    EXPECT_EQ(wallpaperFromJson<WallpaperScheme>(toJson(s)), s);

    json wrongMode = scheme;
    wrongMode["mode"] = "Dark";
    EXPECT_THROW(wallpaperFromJson<WallpaperScheme>(wrongMode), WallpaperDecodeError);
    json missing = scheme;
    missing["layers"].erase("hazeBlur");
    try {
        wallpaperFromJson<WallpaperScheme>(missing);
        FAIL();
    } catch (const WallpaperDecodeError& e) {
        EXPECT_NE(std::string(e.what()).find("layers.hazeBlur"), std::string::npos) << e.what();
    }

    WallpaperAnalysis a = WallpaperDefaults::builtIn().stored.analysis;
    a.lstar.lo.reset();
    a.lstar.hi.reset();
    a.lstar.pixels.reset();
    const json aj = toJson(a);
    EXPECT_FALSE(aj["lstar"].contains("lo"));
    EXPECT_EQ(wallpaperFromJson<WallpaperAnalysis>(aj), a);
    WallpaperAnalysis upper = a;
    upper.mean = "#C5B7DD";
    EXPECT_NE(upper, a);  // texts compare exactly

    WallpaperPalette p = WallpaperDefaults::builtIn().stored.lightPalette;
    p.slotList.clear();
    EXPECT_EQ(wallpaperFromJson<WallpaperPalette>(toJson(p)), p);
    EXPECT_TRUE(toJson(p)["slots"].is_array());
}

TEST(WallpaperRecordsJson, Sources) {
    struct Case {
        const char* text;
        std::optional<WallpaperSource> source;
    };
    const Case cases[] = {
        {R"({"sample":{"_0":"bloom-1"}})", WallpaperSource::sample("bloom-1", std::nullopt)},
        {R"({"desktop":{}})", WallpaperSource::desktop(std::nullopt)},
        {R"({"desktop":{"_0":"file:///tmp/a.png"}})", WallpaperSource::desktop("file:///tmp/a.png")},
        {R"({"image":{"_0":"file:///tmp/b.jpg"}})", WallpaperSource::image("file:///tmp/b.jpg")},
        {R"({"sample":{"_0":"bloom-2","_1":"file:///tmp/s.png"}})", WallpaperSource::sample("bloom-2", "file:///tmp/s.png")},
        {R"({"desktop":{},"other":1})", WallpaperSource::desktop(std::nullopt)},
        {R"({})", std::nullopt},
        {R"({"desktop":{},"sample":{"_0":"x"}})", std::nullopt},
        {R"({"image":{}})", std::nullopt},
        {R"({"sample":{"_1":"file:///tmp/s.png"}})", std::nullopt},
        {R"({"image":{"_0":5}})", std::nullopt},
        {R"({"image":{"_0":"not a url"}})", std::nullopt},
        {R"({"image":{"_0":"/tmp/b.jpg"}})", std::nullopt},  // a path, no scheme
    };
    for (const Case& c : cases) {
        const json value = json::parse(c.text);
        if (c.source) {
            const auto read = wallpaperFromJson<WallpaperSource>(value);
            EXPECT_EQ(read, *c.source) << c.text;
            if (!value.contains("other")) {
                EXPECT_EQ(toJson(read), value) << c.text;
            }
        } else {
            EXPECT_THROW(wallpaperFromJson<WallpaperSource>(value), WallpaperDecodeError) << c.text;
        }
    }
    try {
        wallpaperFromJson<WallpaperSource>(json::object());
        FAIL();
    } catch (const WallpaperDecodeError& e) {
        // A fault in the record itself is placed at its root.
        EXPECT_EQ(std::string(e.what()), "(root): Invalid number of keys found, expected one.");
    }
    EXPECT_EQ(WallpaperSource::desktop("file:///x").imageURL(), "file:///x");
}

TEST(WallpaperRecordsJson, BuiltInDefaults) {
    EXPECT_EQ(WallpaperDefaults::document().size(), 7884u);
    const WallpaperDefaults& d = WallpaperDefaults::builtIn();
    EXPECT_EQ(d.sampleKeys, (std::vector<std::string>{"bloom-1", "bloom-2", "bloom-3", "bloom-4", "bloom-5", "desktop-tahoe-day"}));
    EXPECT_EQ(d.stored.analysis, d.sampleAnalyses.at("bloom-1"));
    EXPECT_EQ(d.stored.source, WallpaperSource::sample("bloom-1", std::nullopt));
    EXPECT_EQ(d.stored.light.colors.size(), 36u);
    EXPECT_EQ(d.stored.dark.colors.at("color-float-sheet"), "#403d43");
    EXPECT_EQ(d.stored.lightPalette.slotList.size(), 12u);
    EXPECT_EQ(d.stored.lightPalette.slotList[0].fill, d.stored.lightPalette.key.fill);
    EXPECT_EQ(d.stored.darkPalette.cvdWorst, 0.062);

    const json written = toJson(d.stored);
    EXPECT_FALSE(written.contains("brandKey"));
    EXPECT_FALSE(written["light"].contains("look"));
    EXPECT_EQ(wallpaperFromJsonText<WallpaperModelStored>(toJsonText(written)), d.stored);

    json noBrand = written;
    noBrand["brandKey"] = nullptr;
    EXPECT_FALSE(wallpaperFromJson<WallpaperModelStored>(noBrand).brandKey);
    json noDark = written;
    noDark.erase("darkPalette");
    EXPECT_THROW(wallpaperFromJson<WallpaperModelStored>(noDark), WallpaperDecodeError);
    EXPECT_THROW(wallpaperFromJsonText<WallpaperModelStored>("{not json"), WallpaperDecodeError);
}

}  // namespace
}  // namespace tandril::lumo
