#include "LumoTestSupport.h"

#include "lumo-kit/wallpaper/DesktopWallpaper.h"
#include "lumo-kit/wallpaper/LumoWallpaperEngine.h"

#include <QColorSpace>
#include <QDir>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <cmath>
#include <random>
#include <thread>

namespace tandril::lumo {
namespace wallpaper_engine_test {

// Scripts made in the test: a valid engine answer for each call unless the test changes one.
const char* validScript = R"js(
var A = {seeds:{primary:"#563cb0",secondary:"#9f68b1",tertiary:"#ced3ed",neutral:"#c5b7dd"},mean:"#c5b7dd",
         lstar:{mean:76.5,p10:55.9,p90:88.8}};
var LumoWallpaper = {
  analyzePixels: function (px) { A.lstar.mean = px.length; return A; },
  analyzeSeeds: function (s, l) { A.lstar.mean = l; return A; },
  buildScheme: function (a, m, o) { return {mode:m, colors:{"color-options":JSON.stringify(o)},
      layers:{toneAlpha:0.26,hazeBlur:16}, contrast:{inkOnHaze:9,inkOnPane:10}}; },
  buildPalette: function (a, m, o) { return {mode:m,key:{fill:"#000000",ink:"#000000",indicator:"#000000",tint:"#000000",h:1},
      onFill:"#000000",slots:[],semantic:{success:F,destructive:F,warning:F,info:F,record:F},cvdWorst:0.1,
      backdrop:{haze:"#000000",pane:"#000000"}}; }
};
var F = {fill:"#000000",ink:"#000000",indicator:"#000000",tint:"#000000"};
)js";

LumoWallpaperEngine::Source scriptSource(const QString& text, std::atomic<int>* reads = nullptr) {
    return [text, reads]() -> std::optional<LumoWallpaperEngine::Script> {
        if (reads) ++*reads;
        return LumoWallpaperEngine::Script{text, QStringLiteral("test.js")};
    };
}

std::string errorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const WallpaperEngineError& e) {
        return e.what();
    }
    return "(no error)";
}

const WallpaperAnalysis& someAnalysis() { return WallpaperDefaults::builtIn().stored.analysis; }

std::vector<std::string> logged;
void capture(LogLevel, std::string_view, std::string_view category, std::string_view message) {
    if (category == "wallpaper") logged.emplace_back(message);
}

class WallpaperEngine : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApp(); }
};

TEST_F(WallpaperEngine, MissingScriptFailsOnceAndForAll) {
    logged.clear();
    setLogSink(capture);
    LumoWallpaperEngine engine([] { return std::optional<LumoWallpaperEngine::Script>(); });
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(errorOf([&] { engine.analyze(std::vector<std::uint8_t>(16, 0)); }),
                  "lumo-wallpaper.js is missing from the LumoUI bundle");
    }
    EXPECT_EQ(errorOf([&] { engine.scheme(someAnalysis(), WallpaperMode::light, std::nullopt); }),
              "lumo-wallpaper.js is missing from the LumoUI bundle");
    setLogSink(nullptr);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0], "wallpaper engine did not load: lumo-wallpaper.js is missing from the LumoUI bundle");
    EXPECT_EQ(engine.loads(), 1);
}

TEST_F(WallpaperEngine, ScriptFailures) {
    std::atomic<int> reads{0};
    LumoWallpaperEngine throwing(scriptSource("throw new Error('bad palette');", &reads));
    const std::string first = errorOf([&] { throwing.analyze(std::vector<std::uint8_t>(4, 0)); });
    EXPECT_EQ(first, "wallpaper engine: Error: bad palette");
    EXPECT_EQ(errorOf([&] { throwing.palette(someAnalysis(), WallpaperMode::dark, std::nullopt); }), first);
    EXPECT_EQ(reads.load(), 1);  // evaluated once

    LumoWallpaperEngine thrownText(scriptSource("throw 'plain text';"));
    EXPECT_EQ(errorOf([&] { thrownText.analyze({1, 2, 3, 4}); }), "wallpaper engine: plain text");
    LumoWallpaperEngine syntax(scriptSource("var = ;"));
    EXPECT_NE(errorOf([&] { syntax.analyze({1, 2, 3, 4}); }).find("SyntaxError"), std::string::npos);

    LumoWallpaperEngine nothing(scriptSource("var x = 1;"));
    EXPECT_NE(errorOf([&] { nothing.analyze({1, 2, 3, 4}); }).find("ReferenceError"), std::string::npos);
    EXPECT_EQ(nothing.loads(), 1);

    const QString base = QString::fromUtf8(validScript);
    LumoWallpaperEngine noPalette(scriptSource(base + "delete LumoWallpaper.buildPalette;"));
    const std::string typeError = errorOf([&] { noPalette.palette(someAnalysis(), WallpaperMode::light, std::nullopt); });
    EXPECT_NE(typeError.find("TypeError"), std::string::npos) << typeError;
    EXPECT_EQ(typeError.find("is missing"), std::string::npos);

    LumoWallpaperEngine undefinedAnswer(scriptSource(base + "LumoWallpaper.analyzePixels = function () {};"));
    EXPECT_EQ(errorOf([&] { undefinedAnswer.analyze({1, 2, 3, 4}); }), "wallpaper engine: analyze returned nothing");

    LumoWallpaperEngine flagged(scriptSource(
        base + "var plain = LumoWallpaper.buildScheme; LumoWallpaper.buildScheme = function (a, m, o) {"
               " if (m === 'dark') __lumoError = 'no dark today'; return plain(a, m, o); };"
               "LumoWallpaper.buildPalette = function () { throw new Error('palette broke'); };"));
    EXPECT_EQ(errorOf([&] { flagged.scheme(someAnalysis(), WallpaperMode::dark, std::nullopt); }),
              "wallpaper engine: no dark today");
    EXPECT_EQ(errorOf([&] { flagged.palette(someAnalysis(), WallpaperMode::light, std::nullopt); }),
              "wallpaper engine: Error: palette broke");
    // The failed calls leave nothing behind for the next one.
    EXPECT_EQ(flagged.scheme(someAnalysis(), WallpaperMode::light, std::nullopt).mode, WallpaperMode::light);

    LumoWallpaperEngine noGlueMember(scriptSource(
        base + "Object.defineProperty(this, '__lumo', {configurable: true,"
               " set: function (v) { delete v.seeds; this.__kept = v; }, get: function () { return this.__kept; }});"));
    EXPECT_EQ(errorOf([&] { noGlueMember.analyze({{"primary", "#123456"}}, 50); }), "wallpaper engine: seeds is missing");

    LumoWallpaperEngine garbage(scriptSource(base + "LumoWallpaper.buildScheme = function () { return {mode:'light'}; };"
                                                    "LumoWallpaper.analyzeSeeds = function () { return 42; };"));
    EXPECT_EQ(errorOf([&] { garbage.scheme(someAnalysis(), WallpaperMode::light, std::nullopt); }).rfind("wallpaper engine result: ", 0), 0u);
    EXPECT_EQ(errorOf([&] { garbage.analyze({{"primary", "#123456"}}, 50); }).rfind("wallpaper engine result: ", 0), 0u);

    WallpaperAnalysis notFinite = someAnalysis();
    notFinite.lstar.mean = std::nan("");
    EXPECT_THROW(garbage.scheme(notFinite, WallpaperMode::light, std::nullopt), std::domain_error);
}

TEST_F(WallpaperEngine, ArgumentsReachTheScript) {
    LumoWallpaperEngine engine(scriptSource(QString::fromUtf8(validScript)));
    EXPECT_EQ(engine.analyze(std::vector<std::uint8_t>(16384, 7)).lstar.mean, 16384);
    EXPECT_EQ(engine.analyze({{"primary", "#123456"}}, 42.5).lstar.mean, 42.5);
    EXPECT_EQ(engine.scheme(someAnalysis(), WallpaperMode::dark, std::nullopt).mode, WallpaperMode::dark);
    EXPECT_EQ(engine.scheme(someAnalysis(), WallpaperMode::light, "").colors.at("color-options"), "{}");
    EXPECT_EQ(engine.scheme(someAnalysis(), WallpaperMode::light, "#AABBCC").colors.at("color-options"),
              R"({"brandKey":"#AABBCC"})");
    EXPECT_EQ(engine.palette(someAnalysis(), WallpaperMode::dark, std::nullopt).mode, WallpaperMode::dark);

    // Every byte of the pixels reaches the script, each at its own place: a weighted sum of 1..16
    // comes out whole only when none is lost or moved.
    LumoWallpaperEngine weighed(scriptSource(
        QString::fromUtf8(validScript) +
        "LumoWallpaper.analyzePixels = function (px) { var s = 0;"
        " for (var i = 0; i < px.length; ++i) s += px[i] * (i + 1); A.lstar.mean = s; return A; };"));
    std::vector<std::uint8_t> ramp(16);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = std::uint8_t(i + 1);
    EXPECT_EQ(weighed.analyze(ramp).lstar.mean, 1496);  // the sum of k * k for k = 1..16

    // Calls from several threads at once run one after another on the one context.
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                if (engine.scheme(someAnalysis(), WallpaperMode::light, std::nullopt).layers.hazeBlur == 16) ++ok;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 20);
    EXPECT_EQ(engine.loads(), 1);
}

TEST_F(WallpaperEngine, DeadlineEndsARunawayScript) {
    const QString base = QString::fromUtf8(validScript);
    LumoWallpaperEngine looping(scriptSource(base + "LumoWallpaper.buildScheme = function () { for (;;) {} };"), 0.3);
    EXPECT_EQ(errorOf([&] { looping.scheme(someAnalysis(), WallpaperMode::light, std::nullopt); }),
              "wallpaper engine: scheme ran past its deadline of 0.3 s");
    EXPECT_EQ(looping.palette(someAnalysis(), WallpaperMode::light, std::nullopt).cvdWorst, 0.1);  // still usable

    LumoWallpaperEngine hanging(scriptSource("while (true) {}"), 0.3);
    const std::string e = errorOf([&] { hanging.analyze({1, 2, 3, 4}); });
    EXPECT_EQ(e, "wallpaper engine: lumo-wallpaper.js ran past its deadline of 0.3 s");
    EXPECT_EQ(errorOf([&] { hanging.analyze({1, 2, 3, 4}); }), e);  // a failed load is final
}

// The bundled palette script, fed pictures made here.
class WallpaperPictures : public ::testing::Test {
protected:
    void SetUp() override { test::ensureApp(); }
    static LumoWallpaperEngine& engine() {
        static LumoWallpaperEngine e(&LumoWallpaperEngine::bundledSource);
        return e;
    }
    std::string save(const QImage& image, const QString& name, const char* format = "PNG") {
        const QString path = dir.filePath(name);
        QImageWriter w(path, format);
        EXPECT_TRUE(w.write(image)) << w.errorString().toStdString();
        return QUrl::fromLocalFile(path).toString().toStdString();
    }
    // Sample, analyse and build both modes.
    WallpaperModelStored theme(const QImage& image) {
        const auto px = DesktopWallpaper::pixels(image, DesktopWallpaper::analysisSize);
        EXPECT_TRUE(px);
        WallpaperModelStored s;
        s.analysis = engine().analyze(*px);
        s.light = engine().scheme(s.analysis, WallpaperMode::light, std::nullopt);
        s.dark = engine().scheme(s.analysis, WallpaperMode::dark, std::nullopt);
        s.lightPalette = engine().palette(s.analysis, WallpaperMode::light, std::nullopt);
        s.darkPalette = engine().palette(s.analysis, WallpaperMode::dark, std::nullopt);
        return s;
    }
    static double hueOf(const std::string& hex) { return lumoCSS(hex).hsvHueF() * 360; }
    static double hueGap(double a, double b) {
        const double d = std::fmod(std::abs(a - b), 360.0);
        return std::min(d, 360 - d);
    }
    QTemporaryDir dir;
};

TEST_F(WallpaperPictures, SchemesFromPictures) {
    QImage flat(400, 300, QImage::Format_RGB32);
    flat.fill(QColor(40, 90, 200));
    QImage twoTone(400, 300, QImage::Format_RGB32);
    twoTone.fill(QColor(220, 40, 40));
    QPainter(&twoTone).fillRect(200, 0, 200, 300, QColor(30, 160, 60));
    QImage noisy(256, 256, QImage::Format_RGB32);
    std::mt19937 rng(7);
    for (int y = 0; y < noisy.height(); ++y) {
        for (int x = 0; x < noisy.width(); ++x) noisy.setPixel(x, y, qRgb(int(rng() % 256), int(rng() % 256), int(rng() % 256)));
    }
    QImage tiny(1, 1, QImage::Format_RGB32);
    tiny.fill(QColor(250, 250, 245));
    QImage grey(100, 100, QImage::Format_RGB32);
    grey.fill(QColor(20, 20, 20));

    const WallpaperModelStored blue = theme(flat);
    EXPECT_LT(hueGap(hueOf(blue.analysis.seeds.primary), QColor(40, 90, 200).hsvHueF() * 360), 8);
    EXPECT_EQ(blue.analysis.mean, "#285ac8");
    EXPECT_EQ(blue.analysis.lstar.p10, blue.analysis.lstar.p90);  // one colour: no spread
    const WallpaperModelStored two = theme(twoTone);
    const double red = QColor(220, 40, 40).hsvHueF() * 360, green = QColor(30, 160, 60).hsvHueF() * 360;
    const double p = hueOf(two.analysis.seeds.primary), s = hueOf(two.analysis.seeds.secondary);
    EXPECT_TRUE((hueGap(p, red) < 10 && hueGap(s, green) < 10) || (hueGap(p, green) < 10 && hueGap(s, red) < 10))
        << two.analysis.seeds.primary << " " << two.analysis.seeds.secondary;
    const WallpaperModelStored snow = theme(noisy);
    EXPECT_LT(snow.analysis.lstar.p10, snow.analysis.lstar.p90);
    const WallpaperModelStored light = theme(tiny);
    const WallpaperModelStored dark = theme(grey);
    EXPECT_GT(light.analysis.lstar.mean, 95);
    EXPECT_LT(dark.analysis.lstar.mean, 10);

    for (const WallpaperModelStored* t : {&blue, &two, &snow, &light, &dark}) {
        EXPECT_EQ(t->light.colors.size(), 36u);
        EXPECT_EQ(t->dark.colors.size(), 36u);
        EXPECT_EQ(t->lightPalette.slotList.size(), 12u);
        EXPECT_EQ(t->lightPalette.slotList[0].fill, t->lightPalette.key.fill);
        for (const auto& [role, text] : t->light.colors) EXPECT_TRUE(lumoCSSComponents(text)) << role << " " << text;
        // Text stays readable on a pane in both modes.
        EXPECT_GE(t->light.contrast.inkOnPane, 7);
        EXPECT_GE(t->dark.contrast.inkOnPane, 7);
        EXPECT_GE(t->light.contrast.inkOnHaze, 4.5);
        EXPECT_GE(t->dark.contrast.inkOnHaze, 4.5);
        EXPECT_GT(t->light.color("color-ink").lightnessF(), 0) ;
        EXPECT_LT(t->light.color("color-ink").lightness(), t->dark.color("color-ink").lightness());
        // A full round trip through the stored form.
        EXPECT_EQ(wallpaperFromJson<WallpaperModelStored>(toJson(*t)), *t);
    }
    // The key follows the picture: a blue picture gets a blue key.
    EXPECT_LT(hueGap(hueOf(blue.light.colors.at("color-key")), 225), 30);
    // A brand key wins over the picture.
    const WallpaperScheme branded = engine().scheme(blue.analysis, WallpaperMode::light, "#D02020");
    EXPECT_LT(hueGap(hueOf(branded.colors.at("color-key")), 0), 20);
    EXPECT_THROW(engine().scheme(blue.analysis, WallpaperMode::light, "not a colour"), WallpaperEngineError);
}

TEST_F(WallpaperPictures, Sampling) {
    EXPECT_FALSE(DesktopWallpaper::image(QUrl::fromLocalFile(dir.path()).toString().toStdString(), 2048));  // a folder
    EXPECT_FALSE(DesktopWallpaper::image(QUrl::fromLocalFile(dir.filePath("none.png")).toString().toStdString(), 2048));
    QFile text(dir.filePath("notes.png"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("this is not a picture");
    text.close();
    EXPECT_FALSE(DesktopWallpaper::image(dir.filePath("notes.png").toStdString(), 2048));

    QImage wide(3000, 1000, QImage::Format_RGB32);
    wide.fill(Qt::white);
    QPainter(&wide).fillRect(0, 0, 1000, 1000, Qt::red);
    const auto decoded = DesktopWallpaper::image(save(wide, "wide.png"), 2048);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 2048);
    EXPECT_NEAR(decoded->height(), 683, 1);
    const auto px = DesktopWallpaper::pixels(*decoded, 64);
    ASSERT_TRUE(px);
    ASSERT_EQ(px->size(), 16384u);
    for (size_t i = 3; i < px->size(); i += 4) ASSERT_EQ((*px)[i], 255);
    auto at = [&](int x, int y) { return QColor((*px)[(y * 64 + x) * 4], (*px)[(y * 64 + x) * 4 + 1], (*px)[(y * 64 + x) * 4 + 2]); };
    EXPECT_EQ(at(10, 32), QColor(255, 0, 0));
    EXPECT_EQ(at(20, 5), QColor(255, 0, 0));
    EXPECT_EQ(at(23, 32), QColor(255, 255, 255));

    QImage clear(100, 100, QImage::Format_ARGB32);
    clear.fill(Qt::transparent);
    QPainter(&clear).fillRect(50, 0, 50, 100, QColor(0, 0, 255));
    const auto cp = DesktopWallpaper::pixels(clear, 64);
    ASSERT_TRUE(cp);
    EXPECT_EQ((*cp)[(32 * 64 + 5) * 4 + 0] + (*cp)[(32 * 64 + 5) * 4 + 1] + (*cp)[(32 * 64 + 5) * 4 + 2], 0);
    EXPECT_EQ((*cp)[(32 * 64 + 5) * 4 + 3], 255);

    // A picture in another colour space is sampled in sRGB: linear mid grey is sRGB 188.
    QImage linear(64, 64, QImage::Format_RGB32);
    linear.fill(QColor(128, 128, 128));
    linear.setColorSpace(QColorSpace::SRgbLinear);
    const auto lp = DesktopWallpaper::pixels(linear, 64);
    ASSERT_TRUE(lp);
    EXPECT_NEAR((*lp)[(32 * 64 + 32) * 4], 188, 2);
    EXPECT_NEAR((*lp)[(32 * 64 + 32) * 4 + 2], 188, 2);

    // A file that records a rotation is sampled upright.
    QImage tall(40, 80, QImage::Format_RGB32);
    tall.fill(Qt::white);
    QPainter(&tall).fillRect(0, 0, 40, 40, Qt::black);  // black on top as stored
    const QString jpg = dir.filePath("rotated.jpg");
    QImageWriter writer(jpg, "jpeg");
    writer.setTransformation(QImageIOHandler::TransformationRotate90);
    ASSERT_TRUE(writer.write(tall));
    const auto upright = DesktopWallpaper::image(jpg.toStdString(), 2048);
    ASSERT_TRUE(upright);
    EXPECT_EQ(upright->size(), QSize(80, 40));
    EXPECT_GT(upright->pixelColor(10, 20).lightness(), 200);  // rotated 90° clockwise: black on the right
    EXPECT_LT(upright->pixelColor(70, 20).lightness(), 60);

    // A huge picture decodes bounded; a header that claims an enormous size gives no picture.
    QImage huge(7000, 1200, QImage::Format_RGB32);
    huge.fill(QColor(10, 120, 90));
    const auto big = DesktopWallpaper::image(save(huge, "huge.png"), 2048);
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width(), 2048);
    QFile png(dir.filePath("huge.png"));
    ASSERT_TRUE(png.open(QIODevice::ReadWrite));
    QByteArray bytes = png.readAll();
    // IHDR: width and height at bytes 16-23, its CRC over type and data at 29-32.
    auto put32 = [&](int at, quint32 v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (24 - 8 * i)) & 0xff);
    };
    put32(16, 200000);
    put32(20, 200000);
    quint32 crc = 0xffffffffu;
    for (int i = 12; i < 29; ++i) {
        crc ^= quint8(bytes[i]);
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    put32(29, crc ^ 0xffffffffu);
    png.seek(0);
    png.write(bytes);
    png.close();
    EXPECT_FALSE(DesktopWallpaper::image(dir.filePath("huge.png").toStdString(), 2048));

    EXPECT_FALSE(DesktopWallpaper::pixels(wide, 0));
    EXPECT_FALSE(DesktopWallpaper::pixels(QImage(), 64));
}

TEST_F(WallpaperPictures, DesktopSettingTexts) {
    EXPECT_EQ(DesktopWallpaper::parseGnomeValue("'file:///usr/share/backgrounds/a%20b.jpg'\n"),
              "file:///usr/share/backgrounds/a%20b.jpg");
    EXPECT_FALSE(DesktopWallpaper::parseGnomeValue("''"));
    EXPECT_FALSE(DesktopWallpaper::parseGnomeValue("'https://example.invalid/a.jpg'"));
    EXPECT_EQ(DesktopWallpaper::parsePlasmaConfig("[Containments][1][Wallpaper][org.kde.image][General]\n"
                                                  "Image=/home/u/Pictures/hill.png\nOther=1\n"),
              "file:///home/u/Pictures/hill.png");
    DesktopWallpaper::setLookup([](const QString&) { return std::optional<std::string>("file:///tmp/x.png"); });
    EXPECT_EQ(DesktopWallpaper::url(), "file:///tmp/x.png");
    DesktopWallpaper::setLookup({});
}

// The environment a test gives the desktop's settings tool, put back as it was afterwards.
class ScopedEnvironment {
public:
    void set(const char* name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* was = std::getenv(name);
            saved_[name] = was ? std::optional<std::string>(was) : std::nullopt;
        }
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// The desktop picture is looked up with the desktop's own settings tool, here reading a key file in
// a folder of the test's own: the dark picture under a dark preference, else the light one; with no
// GNOME settings at all, Plasma's desktop configuration in the configuration folder, which is
// ~/.config unless XDG_CONFIG_HOME says otherwise.
TEST_F(WallpaperPictures, TheDesktopSettingIsGnomesPictureForTheSchemeThenPlasmasImage) {
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const std::string config = root.filePath("config").toStdString(), home = root.filePath("home").toStdString();
    const std::string noSchemas = root.filePath("no-schemas").toStdString();
    for (const std::string& d : {config + "/glib-2.0/settings", home + "/.config", noSchemas}) std::filesystem::create_directories(d);
    const auto write = [](const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::trunc) << text;
    };
    const auto keyfile = [&](const std::string& scheme, const std::string& dark) {
        write(config + "/glib-2.0/settings/keyfile", "[org/gnome/desktop/interface]\ncolor-scheme='" + scheme +
                                                         "'\n\n[org/gnome/desktop/background]\npicture-uri='file:///pictures/day.png'\n"
                                                         "picture-uri-dark='" + dark + "'\n");
    };
    ScopedEnvironment env;
    env.set("GSETTINGS_BACKEND", "keyfile");
    env.set("GSETTINGS_SCHEMA_DIR", std::nullopt);
    env.set("XDG_CONFIG_HOME", config);
    env.set("HOME", home);

    keyfile("prefer-dark", "file:///pictures/night.png");
    EXPECT_EQ(DesktopWallpaper::desktopSettingURL(), "file:///pictures/night.png");
    keyfile("default", "file:///pictures/night.png");
    EXPECT_EQ(DesktopWallpaper::desktopSettingURL(), "file:///pictures/day.png");
    keyfile("prefer-dark", "");  // no dark picture: the light one stands for both
    EXPECT_EQ(DesktopWallpaper::desktopSettingURL(), "file:///pictures/day.png");

    // No GNOME settings: Plasma's image, from XDG_CONFIG_HOME, or else from ~/.config.
    env.set("XDG_DATA_DIRS", noSchemas);
    const std::string plasma = "plasma-org.kde.plasma.desktop-appletsrc";
    EXPECT_FALSE(DesktopWallpaper::desktopSettingURL());
    write(config + "/" + plasma, "[Containments][1][Wallpaper][org.kde.image][General]\nImage=/pictures/hill.png\n");
    write(home + "/.config/" + plasma, "[Containments][1][Wallpaper][org.kde.image][General]\nImage=/pictures/home.png\n");
    EXPECT_EQ(DesktopWallpaper::desktopSettingURL(), "file:///pictures/hill.png");
    env.set("XDG_CONFIG_HOME", "");
    EXPECT_EQ(DesktopWallpaper::desktopSettingURL(), "file:///pictures/home.png");
    env.set("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(DesktopWallpaper::desktopSettingURL(), "file:///pictures/home.png");
    std::filesystem::remove(home + "/.config/" + plasma);
    EXPECT_FALSE(DesktopWallpaper::desktopSettingURL());
}

}  // namespace wallpaper_engine_test
}  // namespace tandril::lumo
