#include "LumoTestSupport.h"

#include "lumo-kit/resources/LumoFont.h"
#include "lumo-kit/resources/LumoResources.h"
#include "lumo-kit/resources/LumoText.h"
#include "platform/log/Log.h"
#include "support/TempHome.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <fstream>

namespace tandril::lumo {
namespace fonts_test {

namespace fs = std::filesystem;

std::vector<std::string> logged;
void captureLog(LogLevel, std::string_view, std::string_view category, std::string_view message) {
    if (category == "fonts") logged.emplace_back(message);
}

TEST(LumoResources, BundleSearchOrder) {
    const fs::path root = tandril::test::makeTempFolder("lumo-bundle");
    const fs::path exe = root / "Tandril.app" / "Contents" / "MacOS" / "Tandril";
    const auto folders = LumoResources::candidateFolders(exe);
    ASSERT_EQ(folders.size(), 5u);
    EXPECT_EQ(folders[0], root / "Tandril.app" / "Contents" / "Resources");
    EXPECT_EQ(folders[1], root / "Tandril.app");
    EXPECT_EQ(folders[2], exe.parent_path());
    EXPECT_EQ(folders[3], root / "Tandril.app" / "Contents" / "Resources");

    EXPECT_FALSE(LumoResources::search(folders));
    fs::create_directories(exe.parent_path() / LumoResources::bundleName);
    EXPECT_EQ(LumoResources::search(folders), exe.parent_path() / LumoResources::bundleName);
    // Not in the resources: the bundle falls back to the one beside the app's own folder.
    EXPECT_EQ(LumoResources::resolveBundle(exe), root / "Tandril.app" / LumoResources::bundleName);
    fs::create_directories(folders[0] / LumoResources::bundleName);
    EXPECT_EQ(LumoResources::search(folders), folders[0] / LumoResources::bundleName);
    EXPECT_EQ(LumoResources::resolveBundle(exe), folders[0] / LumoResources::bundleName);
    fs::remove_all(root);
}

TEST(LumoFont, FaceNamesByWeight) {
    EXPECT_EQ(LumoFont::postScriptName(LumoFontWeight::thin), "Figtree-Light");
    EXPECT_EQ(LumoFont::postScriptName(LumoFontWeight::ultraLight), "Figtree-Light");
    EXPECT_EQ(LumoFont::postScriptName(LumoFontWeight::heavy), "Figtree-ExtraBold");
    EXPECT_EQ(LumoFont::postScriptName(LumoFontWeight::semibold), "Figtree-SemiBold");
    EXPECT_EQ(LumoFont::postScriptName(LumoFontWeight::regular), "Figtree-Regular");
    EXPECT_EQ(LumoFont::postScriptName(LumoFontWeight(42)), "Figtree-Regular");
}

TEST(LumoFont, RegistersTheBundledFacesOnce) {
    test::ensureApp();
    ASSERT_TRUE(LumoResources::foundBundle()) << "bundle beside the test program";
    EXPECT_TRUE(LumoFont::register_());
    EXPECT_TRUE(LumoFont::register_());
    const QFont semibold = lumoFont(LumoType::title());
    EXPECT_EQ(QFontInfo(semibold).family(), "Figtree");
    EXPECT_EQ(QFontInfo(semibold).weight(), QFont::DemiBold);
    EXPECT_EQ(semibold.pixelSize(), 27);
    EXPECT_NEAR(semibold.letterSpacing(), -0.54, 0.02);  // Qt keeps spacing in 1/64 px
    const LumoTextAttributes attrs = lumoAttributes(LumoType::caption(), LumoFontWeight::bold);
    EXPECT_EQ(QFontInfo(attrs.font).weight(), QFont::Bold);
    EXPECT_EQ(attrs.kerning, 0.18);
    // A monospaced style never uses Figtree.
    EXPECT_NE(QFontInfo(lumoFont(LumoType::mono())).family(), "Figtree");
    EXPECT_TRUE(QFontInfo(lumoFont(LumoType::mono())).fixedPitch());
}

TEST(LumoFont, MissingOrDamagedFacesFailAndSayWhy) {
    test::ensureApp();
    const fs::path bundle = tandril::test::makeTempFolder("lumo-fonts");
    logged.clear();
    setLogSink(captureLog);
    EXPECT_FALSE(LumoFont::registerFrom(bundle));
    ASSERT_EQ(logged.size(), 1u);  // one line for the whole set
    EXPECT_NE(logged.front().find("missing Figtree-Light.ttf"), std::string::npos);
    EXPECT_NE(logged.front().find("Figtree-Black.ttf"), std::string::npos);

    fs::create_directories(bundle / "fonts");
    for (const std::string& file : LumoFont::faceFiles()) std::ofstream(bundle / "fonts" / file) << "not a font";
    logged.clear();
    EXPECT_FALSE(LumoFont::registerFrom(bundle));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged.front().find("refused Figtree-Light.ttf"), std::string::npos);
    setLogSink(nullptr);
    fs::remove_all(bundle);
}

TEST(LumoText, TabularDigitsKeepTheirWidthAndCaseFollowsTheStyle) {
    test::ensureApp();
    LumoTextStyle style = LumoType::caption();
    const double ones = LumoText::width("1111", style), eights = LumoText::width("8888", style);
    EXPECT_NE(ones, eights) << "Figtree's default digits are proportional";
    style.tabular = true;
    EXPECT_EQ(LumoText::width("1111", style), LumoText::width("8888", style));
    style.uppercase = true;
    EXPECT_EQ(LumoText::displayed("abc", style), "ABC");
    EXPECT_EQ(LumoText::displayed("abc", LumoType::caption()), "abc");
    const double one = LumoText::height(LumoType::body(), 1), two = LumoText::height(LumoType::body(), 2);
    EXPECT_NEAR(two - 2 * (one), LumoType::body().lineSpacing(), 1.0);
}

// A name of 100 kB from a phone is cut to its line or lines at once, ellipsis inside the rect,
// rather than measured again for every character it loses.
TEST(LumoText, AHundredKilobyteTextIsCutToItsRect) {
    test::ensureApp();
    const QString huge = QStringLiteral("Family ") + QStringLiteral("long name \U0001F600 ").repeated(8000);
    ASSERT_GT(huge.size(), 100000);
    QImage image(240, 80, QImage::Format_ARGB32);
    image.fill(Qt::white);
    {
        QPainter p(&image);
        LumoText::draw(p, QRectF(0, 0, 200, 20), huge, LumoType::caption(), Qt::black);
        LumoText::draw(p, QRectF(0, 20, 200, 60), huge, LumoType::caption(), Qt::black, Qt::AlignLeft | Qt::AlignTop, 3);
    }
    int right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128) right = std::max(right, x);
    EXPECT_GT(right, 150);
    EXPECT_LE(right, 200);
    EXPECT_EQ(LumoText::lineCount(huge, LumoType::caption(), 200, 3), 3);
}

// A line drawn from its kept layout gives the pixels of the line laid out and drawn at once, at
// whole and fractional positions, in each weight, drawn once and again.
TEST(LumoText, ALineDrawnFromItsKeptLayoutIsTheSameAsOneLaidOutAtOnce) {
    test::ensureApp();
    for (const QString& words : {QStringLiteral("Show on Phone"), QStringLiteral("Continue"), QStringLiteral("0 of 3 allowed"),
                                 QStringLiteral("Wi‑Fi · café …")})
        for (const LumoTextStyle& style : {LumoType::secondary(), LumoType::caption(), LumoType::groupLabel()})
            for (const auto weight : {LumoFontWeight::regular, LumoFontWeight::semibold})
                for (const QPointF at : {QPointF(4, 3), QPointF(4.5, 3.25), QPointF(7.3, 2.7)}) {
                    SCOPED_TRACE(testing::Message() << words.toStdString() << " at " << at.x() << "," << at.y());
                    const QFont font = LumoText::font(style, weight);
                    const auto draw = [&](bool kept) {
                        QImage image(220, 40, QImage::Format_ARGB32_Premultiplied);
                        image.fill(Qt::white);
                        QPainter p(&image);
                        p.setRenderHint(QPainter::Antialiasing);
                        if (kept) {
                            LumoText::draw(p, QRectF(at, QSizeF(210, 36)), words, style, Qt::black, Qt::AlignLeft | Qt::AlignTop, 1, weight);
                        } else {
                            p.setFont(font);
                            p.setPen(Qt::black);
                            p.drawText(QPointF(at.x(), at.y() + QFontMetricsF(font).ascent()), LumoText::displayed(words, style));
                        }
                        return image;
                    };
                    const QImage direct = draw(false);
                    EXPECT_EQ(draw(true), direct);
                    EXPECT_EQ(draw(true), direct) << "drawn again";
                }
}

}  // namespace fonts_test
}  // namespace tandril::lumo
