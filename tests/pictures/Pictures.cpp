#include "Pictures.h"

#include "app/style/PellionStyle.h"
#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/wallpaper/DesktopWallpaper.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"
#include "support/Wait.h"
#include "support/widgets/PooledWork.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <QProcess>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>

// Qt's own: runs what qAddPostRoutine registered, as the application object's destruction does.
void qt_call_post_routines();

namespace tandril::pictures {

namespace fs = std::filesystem;

namespace {

bool environmentSays(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set && std::string(set) == value;
}

fs::path referenceFolder() { return fs::path(TANDRIL_SOURCE_DIR) / "tests" / "pictures" / "reference"; }
fs::path failureFolder() { return fs::path(TANDRIL_BUILD_DIR) / "pictures-failures"; }

QString qpath(const fs::path& path) { return QString::fromStdString(path.string()); }

// The reference dimmed to grey, the differing pixels in red over it.
QImage differencePicture(const QImage& actual, const QImage& reference) {
    const QSize size = actual.size().expandedTo(reference.size());
    QImage out(size, QImage::Format_ARGB32);
    out.fill(Qt::white);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const bool inBoth = x < actual.width() && y < actual.height() && x < reference.width() && y < reference.height();
            if (!inBoth) {
                out.setPixel(x, y, qRgb(255, 0, 0));
                continue;
            }
            const QRgb a = actual.pixel(x, y), r = reference.pixel(x, y);
            const int worst = std::max({std::abs(qRed(a) - qRed(r)), std::abs(qGreen(a) - qGreen(r)),
                                        std::abs(qBlue(a) - qBlue(r)), std::abs(qAlpha(a) - qAlpha(r))});
            if (worst > tolerance) {
                out.setPixel(x, y, qRgb(255, 0, 0));
            } else {
                const int grey = 255 - (255 - qGray(r)) * qAlpha(r) / 255 / 4;
                out.setPixel(x, y, qRgb(grey, grey, grey));
            }
        }
    return out;
}

// The application object is never destroyed, so what goes with it (the wallpaper engine's
// JavaScript heap, behind the setup window's glass) is let go after the last test, as its
// destruction would.
class EndOfTheApplication final : public ::testing::Environment {
public:
    void TearDown() override { qt_call_post_routines(); }
};

// The appearance a person picks, as the app applies it to the process, its palette and the windows.
void choose(lumo::LumoColorScheme scheme) {
    const auto choice = scheme == lumo::LumoColorScheme::dark ? lumo::LumoAppearance::Choice::dark : lumo::LumoAppearance::Choice::light;
    PellionStyle::wallpaper().setAppearance(choice);
    lumo::LumoAppearance::apply(choice);
}

}  // namespace

tandril::ManualClock& frameClock() {
    // On a whole hour from the start, as after every settle(): a view made before the first picture
    // of a run starts its motion at the same phase as one made after any other.
    static tandril::ManualClock clock(3600.0);
    return clock;
}

void ensureApp() {
    static const bool made = [] {
        // Dates and numbers read the same wherever the run is.
        qputenv("TZ", "UTC");
        ::tzset();
        qputenv("LANG", "en_US.UTF-8");
        qputenv("LC_ALL", "en_US.UTF-8");
        // Made here rather than by the house's offscreen helper, for the leak report's exceptions
        // below; kept for the whole run, as Qt's own statics outlive it otherwise.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tests_pictures";
        static char* argv[] = {name, nullptr};
        new QApplication(argc, argv);
        test::finishPooledWorkAfterTheTests();
        ::testing::AddGlobalTestEnvironment(new EndOfTheApplication);  // gtest owns it
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        lumo::LumoFrameClock::shared().setClock(&frameClock());
        lumo::LumoAccessibility::setReduceMotion(false);
        lumo::LumoAccessibility::setReduceTransparency(false);
        // The windows' glass follows the app's one wallpaper model: with no desktop picture (not the
        // one this machine's desktop settings name) its first analyses, run on the pool, end in the
        // built-in theme. They are waited for, and the appearance is chosen, not left to the
        // desktop's style.
        lumo::DesktopWallpaper::setLookup([](const QString&) { return std::optional<std::string>(); });
        auto& wallpaper = PellionStyle::wallpaper();
        const bool ready = test::waitUntil([&] {
            QApplication::processEvents();
            return !wallpaper.isUpdating() && wallpaper.lastError().has_value();
        }, 60);
        if (!ready) ADD_FAILURE() << "the wallpaper model did not settle";
        choose(lumo::LumoColorScheme::light);
        return true;
    }();
    (void)made;
}

void settle() {
    for (int i = 0; i < 6; ++i) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        frameClock().advance(1.0);
        lumo::LumoFrameClock::shared().tick();
    }
    // What turns on and on (a waiting ring) stands where it stands at a whole hour of the clock,
    // whichever pictures were taken before.
    const double hour = 3600;
    frameClock().advance(hour - std::fmod(frameClock().now(), hour));
    lumo::LumoFrameClock::shared().tick();
    QApplication::processEvents();
}

int scale() {
    ensureApp();
    return int(std::lround(QGuiApplication::primaryScreen()->devicePixelRatio()));
}

QImage picture(QWidget& widget, QSize size) {
    ensureApp();
    if (size.isValid()) {
        widget.resize(size);
    } else if (!widget.testAttribute(Qt::WA_Resized)) {
        widget.resize(widget.sizeHint());
    }
    if (!widget.isVisible()) widget.show();
    settle();
    return widget.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

Difference difference(const QImage& actual, const QImage& reference, int limit) {
    Difference d;
    // Pictures of two sizes are compared where both have pixels; every pixel that only one has
    // differs too.
    d.sizes = actual.size() == reference.size();
    const QImage a = actual.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage r = reference.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QSize both = actual.size().boundedTo(reference.size());
    const QSize either = actual.size().expandedTo(reference.size());
    if (!d.sizes) {
        d.pixels = long(either.width()) * either.height() - long(both.width()) * both.height();
        if (either.width() > both.width()) d.box |= QRect(QPoint(both.width(), 0), QPoint(either.width() - 1, either.height() - 1));
        if (either.height() > both.height()) d.box |= QRect(QPoint(0, both.height()), QPoint(either.width() - 1, either.height() - 1));
        d.worst = 255;
    }
    for (int y = 0; y < both.height(); ++y)
        for (int x = 0; x < both.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = r.pixel(x, y);
            const int worst = std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                        std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
            d.worst = std::max(d.worst, worst);
            if (worst > limit) {
                ++d.pixels;
                d.box |= QRect(x, y, 1, 1);
            }
        }
    return d;
}

::testing::AssertionResult matchesReference(const QImage& image, const std::string& name) {
    const std::string file = name + (scale() == 2 ? "@2x" : "") + ".png";
    const fs::path reference = referenceFolder() / file;
    if (environmentSays("TANDRIL_PICTURES_UPDATE", "1")) {
        if (environmentSays("CI", "true"))
            return ::testing::AssertionFailure() << "TANDRIL_PICTURES_UPDATE=1 under CI=true: references are never "
                                                    "rewritten by a CI run (" << file << ")";
        fs::create_directories(reference.parent_path());
        if (!image.save(qpath(reference), "PNG", 0))
            return ::testing::AssertionFailure() << "could not write " << reference;
        return ::testing::AssertionSuccess() << "wrote " << reference;
    }
    QImage expected;
    if (!fs::exists(reference) || !expected.load(qpath(reference), "PNG"))
        return ::testing::AssertionFailure() << "no reference picture " << reference
                                             << "; make it with TANDRIL_PICTURES_UPDATE=1 and look at it before committing";
    const Difference d = difference(image, expected, tolerance);
    if (d.sizes && d.pixels == 0) return ::testing::AssertionSuccess();
    fs::create_directories(failureFolder());
    const fs::path actualPath = failureFolder() / file;
    const fs::path diffPath = failureFolder() / (name + (scale() == 2 ? "@2x" : "") + "-difference.png");
    image.save(qpath(actualPath), "PNG");
    differencePicture(image.convertToFormat(QImage::Format_ARGB32), expected.convertToFormat(QImage::Format_ARGB32))
        .save(qpath(diffPath), "PNG");
    auto failure = ::testing::AssertionFailure() << file << ": ";
    if (!d.sizes)
        failure << "the rendering is " << image.width() << "x" << image.height() << ", the reference "
                << expected.width() << "x" << expected.height() << "; ";
    failure << d.pixels << " pixels differ by more than " << tolerance << " (at most " << d.worst << "), within x "
            << d.box.left() << ".." << d.box.right() << ", y " << d.box.top() << ".." << d.box.bottom();
    return failure << "; the rendering is " << actualPath << ", the difference " << diffPath;
}

Page::Page(lumo::LumoColorScheme scheme, QWidget* parent) : QWidget(parent) {
    lumo::LumoEnvironment::setColorScheme(this, scheme);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, lumo::LumoColor::page().resolve(scheme));
    setPalette(palette);
    setAutoFillBackground(true);
}

Scheme::Scheme(lumo::LumoColorScheme scheme) {
    ensureApp();
    choose(scheme);
}
Scheme::~Scheme() { choose(lumo::LumoColorScheme::light); }

// ---- The harness itself

// A shift by one pixel, a colour past the tolerance and a change of size are all reported where they
// are; a change within the tolerance is not.
TEST(PictureCompare, FindsEveryPixelPastTheToleranceAndWhereTheyLie) {
    QImage base(20, 10, QImage::Format_ARGB32);
    base.fill(qRgb(200, 200, 200));
    struct Case {
        const char* what;
        std::function<void(QImage&)> change;
        long pixels;
        QRect box;
    };
    const std::vector<Case> cases = {
        {"same", [](QImage&) {}, 0, QRect()},
        {"within the tolerance", [](QImage& i) { i.setPixel(3, 3, qRgb(202, 198, 200)); }, 0, QRect()},
        {"one channel past it", [](QImage& i) { i.setPixel(3, 4, qRgb(200, 200, 203)); }, 1, QRect(3, 4, 1, 1)},
        {"alpha alone", [](QImage& i) { i.setPixel(19, 9, qRgba(200, 200, 200, 250)); }, 1, QRect(19, 9, 1, 1)},
        {"a line one pixel lower", [](QImage& i) {
             for (int x = 2; x < 8; ++x) i.setPixel(x, 6, qRgb(20, 20, 20));
         }, 6, QRect(2, 6, 6, 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QImage changed = base.copy();
        c.change(changed);
        const Difference d = difference(changed, base, tolerance);
        EXPECT_TRUE(d.sizes);
        EXPECT_EQ(d.pixels, c.pixels);
        EXPECT_EQ(d.box, c.box);
    }
    // One row shorter, and one pixel of what both have changed: the missing row and that pixel.
    QImage shorter = base.copy(0, 0, 20, 9);
    shorter.setPixel(5, 2, qRgb(0, 0, 0));
    const Difference resized = difference(shorter, base, tolerance);
    EXPECT_FALSE(resized.sizes);
    EXPECT_EQ(resized.pixels, 21);
    EXPECT_EQ(resized.box, QRect(QPoint(0, 2), QPoint(19, 9)));
}

// A reference that is not there fails; an update under CI fails without writing anything.
TEST(PictureCompare, AMissingReferenceFailsAndCIRefusesToUpdate) {
    ensureApp();
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const std::string name = "no-such-view-of-the-harness";
    const fs::path never = referenceFolder() / (name + (scale() == 2 ? "@2x" : "") + ".png");
    ASSERT_FALSE(fs::exists(never));
    const char* update = std::getenv("TANDRIL_PICTURES_UPDATE");
    const std::string kept = update ? update : "";
    const char* ci = std::getenv("CI");
    const std::string keptCi = ci ? ci : "";
    ::unsetenv("TANDRIL_PICTURES_UPDATE");
    const auto missing = matchesReference(image, name);
    EXPECT_FALSE(missing);
    EXPECT_NE(std::string(missing.message()).find("no reference picture"), std::string::npos) << missing.message();
    ::setenv("TANDRIL_PICTURES_UPDATE", "1", 1);
    ::setenv("CI", "true", 1);
    const auto refused = matchesReference(image, name);
    EXPECT_FALSE(refused);
    EXPECT_FALSE(fs::exists(never));
    if (update) {
        ::setenv("TANDRIL_PICTURES_UPDATE", kept.c_str(), 1);
    } else {
        ::unsetenv("TANDRIL_PICTURES_UPDATE");
    }
    if (ci) {
        ::setenv("CI", keptCi.c_str(), 1);
    } else {
        ::unsetenv("CI");
    }
}

// Every picture again at twice the pixels, as a screen of scale 2 shows them: the program run again
// under QT_SCALE_FACTOR=2 (the run leaves this test out, so it never starts another).
TEST(PicturesAtScale2, EveryViewMatchesItsReference) {
    QProcess run;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_SCALE_FACTOR", "2");
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QString::fromStdString(fs::read_symlink("/proc/self/exe").string()),
              {"--gtest_filter=-PicturesAtScale2.*:PictureCompare.*"});
    ASSERT_TRUE(run.waitForStarted(30000));
    ASSERT_TRUE(run.waitForFinished(280000)) << "the run at scale 2 did not end";
    const QString output = QString::fromLocal8Bit(run.readAll());
    QStringList failures;
    for (const QString& line : output.split('\n'))
        if (line.contains("Failure") || line.contains(".png") || line.startsWith("[  FAILED  ]")) failures << line;
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(run.exitCode(), 0) << failures.join('\n').toStdString();
}

}  // namespace tandril::pictures

// fontconfig keeps the patterns of the bundle's faces for the life of the process: not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
