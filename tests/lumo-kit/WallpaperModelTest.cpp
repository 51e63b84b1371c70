#include "LumoTestSupport.h"

#include "lumo-kit/wallpaper/DesktopWallpaper.h"
#include "lumo-kit/wallpaper/LumoAppearancePicker.h"
#include "lumo-kit/wallpaper/WallpaperModel.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QImageWriter>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "support/FullDiskDefaults.h"

namespace tandril::lumo {
namespace {

class WallpaperModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::ensureApp();
        defaults = std::make_shared<UserDefaults>("app", std::make_shared<MemoryDefaultsStore>());
        global = std::make_shared<UserDefaults>("global", std::make_shared<MemoryDefaultsStore>());
    }
    void TearDown() override { DesktopWallpaper::setLookup({}); }

    static LumoWallpaperEngine& engine() {
        static LumoWallpaperEngine e(&LumoWallpaperEngine::bundledSource);
        return e;
    }
    WallpaperModel::Options options() {
        WallpaperModel::Options o;
        o.engine = &engine();
        o.defaults = defaults;
        o.globalDefaults = global;
        return o;
    }
    static bool wait(const WallpaperTask& task) { return QTest::qWaitFor([&] { return task.isDone(); }, 30000); }
    std::string picture(const QString& name, QColor colour) {
        QImage image(320, 200, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(QImageWriter(path, "png").write(image));
        return QUrl::fromLocalFile(path).toString().toStdString();
    }
    std::optional<WallpaperModelStored> persisted() const {
        auto data = defaults->data("lumo.wallpaper");
        if (!data) return std::nullopt;
        return wallpaperFromJsonText<WallpaperModelStored>(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
    }

    std::shared_ptr<UserDefaults> defaults, global;
    QTemporaryDir dir;
};

TEST_F(WallpaperModelTest, CreationReadsWhatIsStored) {
    WallpaperModel::Options o = options();
    o.defaultSampleImage = picture("sample.png", QColor(90, 60, 170));
    WallpaperModel first(o);
    WallpaperModelStored expected = LumoWallpaperEngine::defaults().stored;
    expected.source = WallpaperSource::sample("bloom-1", o.defaultSampleImage);
    EXPECT_EQ(first.stored(), expected);
    ASSERT_TRUE(first.image());
    EXPECT_EQ(first.image()->size(), QSize(320, 200));
    EXPECT_EQ(first.appearance(), LumoAppearance::Choice::automatic);
    EXPECT_FALSE(first.isUpdating());
    EXPECT_TRUE(defaults->dictionaryRepresentation().empty());  // nothing written

    const std::string junk = "{\"source\":{}}";
    defaults->setData("lumo.wallpaper", ByteView(reinterpret_cast<const std::uint8_t*>(junk.data()), junk.size()));
    for (const char* text : {"Dark", "automatic", "system"}) {
        defaults->set("lumo.appearance", text);
        WallpaperModel m(options());
        EXPECT_EQ(m.appearance(), LumoAppearance::Choice::automatic) << text;
        EXPECT_EQ(m.stored().analysis, LumoWallpaperEngine::defaults().stored.analysis);
    }
    EXPECT_EQ(defaults->data("lumo.wallpaper")->size(), junk.size());  // left as it was
    defaults->set("lumo.appearance", "dark");
    EXPECT_EQ(WallpaperModel(options()).appearance(), LumoAppearance::Choice::dark);
    EXPECT_EQ(LumoAppearance::stored(nullptr), LumoAppearance::Choice::automatic);
    EXPECT_FALSE(LumoAppearance::fromRaw("automatic"));
    EXPECT_FALSE(LumoAppearance::fromRaw("Light"));

    WallpaperModel::Options none = options();
    none.defaults = nullptr;
    WallpaperModel bare(none);
    EXPECT_EQ(bare.appearance(), LumoAppearance::Choice::automatic);
}

TEST_F(WallpaperModelTest, RunsApplyAndPersist) {
    WallpaperModel model(options());
    int changes = 0;
    model.onChanged([&] { ++changes; });
    const std::string green = picture("green.png", QColor(30, 160, 60));
    WallpaperTask task = model.use(green);
    EXPECT_TRUE(model.isUpdating());
    ASSERT_TRUE(wait(task));
    EXPECT_FALSE(model.isUpdating());
    EXPECT_FALSE(model.lastError());
    EXPECT_EQ(model.source(), WallpaperSource::image(green));
    EXPECT_NE(model.analysis(), LumoWallpaperEngine::defaults().stored.analysis);
    ASSERT_TRUE(model.image());
    EXPECT_EQ(persisted(), model.stored());
    EXPECT_GE(changes, 3);

    // A model given no store applies a picture all the same and keeps it nowhere.
    WallpaperModel::Options loose = options();
    loose.defaults = nullptr;
    WallpaperModel unstored(loose);
    const WallpaperModelStored kept = model.stored();
    ASSERT_TRUE(wait(unstored.use(picture("blue.png", QColor(30, 60, 200)))));
    EXPECT_FALSE(unstored.lastError());
    EXPECT_NE(unstored.analysis(), LumoWallpaperEngine::defaults().stored.analysis);
    EXPECT_EQ(persisted(), kept);

    // Unreadable pictures keep the theme and say why.
    const WallpaperModelStored before = model.stored();
    DesktopWallpaper::setLookup([&](const QString&) {
        return std::optional<std::string>(QUrl::fromLocalFile(dir.path() + "/Aerials").toString().toStdString());
    });
    QDir(dir.path()).mkdir("Aerials");
    ASSERT_TRUE(wait(model.update()));
    EXPECT_EQ(model.lastError(), "wallpaper engine: can't read Aerials (folders, videos and aerials aren't supported)");
    EXPECT_EQ(model.stored(), before);
    EXPECT_EQ(persisted(), before);
    ASSERT_TRUE(wait(model.use(QUrl::fromLocalFile(dir.filePath("missing.jpg")).toString().toStdString())));
    EXPECT_EQ(model.lastError(), "wallpaper engine: can't read missing.jpg");

    DesktopWallpaper::setLookup([](const QString&) { return std::optional<std::string>(); });
    EXPECT_TRUE(model.update().isDone());
    EXPECT_EQ(model.lastError(), "the desktop reports no desktop picture for this screen");
    EXPECT_FALSE(model.isUpdating());
    EXPECT_TRUE(model.use("bloom-9", std::nullopt).isDone());
    EXPECT_EQ(model.lastError(), "no sample bloom-9");
    EXPECT_FALSE(model.isUpdating());

    // A sample takes its stored analysis; a success clears the last error.
    ASSERT_TRUE(wait(model.use("bloom-3", std::nullopt)));
    EXPECT_FALSE(model.lastError());
    EXPECT_EQ(model.analysis(), LumoWallpaperEngine::defaults().sampleAnalyses.at("bloom-3"));
    EXPECT_FALSE(model.image());

    // The brand key rebuilds every time, also with the same key.
    ASSERT_TRUE(wait(model.setBrandKey("#D02020")));
    EXPECT_EQ(model.stored().brandKey, "#D02020");
    defaults->remove("lumo.wallpaper");
    ASSERT_TRUE(wait(model.setBrandKey("#D02020")));
    EXPECT_EQ(persisted(), model.stored());
    ASSERT_TRUE(wait(model.setBrandKey(std::nullopt)));
    EXPECT_FALSE(model.stored().brandKey);

    // A new model starts from the persisted theme.
    WallpaperModel next(options());
    EXPECT_EQ(next.stored(), model.stored());
}

TEST_F(WallpaperModelTest, DesktopChangesAndKeys) {
    WallpaperModel model(options());
    model.setFollowsDesktopChanges(true);
    model.setFollowsDesktopChanges(true);
    EXPECT_EQ(model.desktopObservationCount(), 2);
    std::string current = picture("one.png", QColor(200, 60, 60));
    DesktopWallpaper::setLookup([&](const QString&) { return std::optional<std::string>(current); });
    model.desktopChanged();  // a sample source is never replaced
    EXPECT_FALSE(model.isUpdating());
    ASSERT_TRUE(wait(model.update()));
    EXPECT_EQ(model.source(), WallpaperSource::desktop(current));
    model.desktopChanged();  // the same picture: nothing to do
    EXPECT_FALSE(model.isUpdating());
    current = picture("two.png", QColor(60, 60, 200));
    model.desktopChanged();
    EXPECT_TRUE(model.isUpdating());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.isUpdating(); }, 30000));
    EXPECT_EQ(model.source(), WallpaperSource::desktop(current));
    model.setFollowsDesktopChanges(false);
    EXPECT_EQ(model.desktopObservationCount(), 0);

    EXPECT_EQ(WallpaperModel::plainKey(std::nullopt, std::nullopt), "#16213e");
    EXPECT_EQ(WallpaperModel::plainKey(std::nullopt, "#AABBCC"), "#AABBCC");
    EXPECT_EQ(WallpaperModel::plainKey("#010203", "#AABBCC"), "#010203");
    EXPECT_EQ(WallpaperModel::accentText(0.5, 1.5, -0.2), "#80ff00");
    EXPECT_FALSE(WallpaperModel::systemAccentColor(*global));
    global->set("AppleAccentColor", 4);
    EXPECT_TRUE(WallpaperModel::systemAccentColor(*global));
}

TEST_F(WallpaperModelTest, ANewApplicationPaletteBringsTheDesktopAccent) {
    global->set("AppleAccentColor", 4);
    WallpaperModel::Options o = options();
    o.readsSystemAccent = true;
    WallpaperModel model(o);
    const QPalette before = QGuiApplication::palette();
    for (const QColor& highlight : {QColor(0, 128, 255), QColor(40, 200, 90)}) {
        QPalette palette = before;
        palette.setColor(QPalette::Highlight, highlight);
        QGuiApplication::setPalette(palette);
        const auto expected = WallpaperModel::systemAccentColor(*global);
        ASSERT_TRUE(expected);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model.systemAccent() == expected; }, 5000)) << *expected;
    }
    QGuiApplication::setPalette(before);
}

// A window whose content follows the model's appearance, with the picker in it.
struct PickerWindow {
    QWidget window;
    QWidget* content = new QWidget(&window);
    LumoAppearancePicker* picker;
    explicit PickerWindow(WallpaperModel& model) {
        window.setAttribute(Qt::WA_DontShowOnScreen);
        window.resize(300, 100);
        lumoAppearance(content, model);
        picker = new LumoAppearancePicker(model, content);
        picker->resize(300, 32);
        window.show();
    }
};

TEST_F(WallpaperModelTest, AppearancePickerAndApply) {
    WallpaperModel model(options());
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    PickerWindow shown(model);
    auto& window = shown.window;
    auto* content = shown.content;
    auto* picker = shown.picker;
    ASSERT_EQ(LumoAppearancePicker::options().size(), 3u);
    EXPECT_EQ(LumoAppearancePicker::options()[0].title, "Automatic");
    EXPECT_EQ(LumoAppearancePicker::options()[0].value, "system");
    EXPECT_EQ(picker->selection(), "system");

    model.setAppearance(LumoAppearance::Choice::dark);
    EXPECT_EQ(defaults->string("lumo.appearance"), "dark");
    EXPECT_EQ(LumoAppearance::colorScheme(), LumoColorScheme::dark);
    EXPECT_EQ(LumoEnvironment::of(content).colorScheme, LumoColorScheme::dark);
    EXPECT_EQ(LumoEnvironment::of(&window).colorScheme, LumoColorScheme::dark);
    EXPECT_EQ(app->property("_lumoAppearance").toString(), "dark");
    EXPECT_EQ(picker->selection(), "dark");

    defaults->remove("lumo.appearance");
    model.setAppearance(LumoAppearance::Choice::dark);  // the same again: nothing stored
    EXPECT_FALSE(defaults->string("lumo.appearance"));

    model.setAppearance(LumoAppearance::Choice::automatic);
    EXPECT_EQ(defaults->string("lumo.appearance"), "system");
    EXPECT_EQ(app->property("_lumoAppearance").toString(), "system");
    EXPECT_EQ(LumoEnvironment::of(&window).colorScheme, LumoAppearance::systemColorScheme());
    LumoAppearance::apply(LumoAppearance::Choice::light, nullptr);  // no application: nothing
    EXPECT_EQ(app->property("_lumoAppearance").toString(), "system");
    LumoAppearance::setColorScheme(LumoColorScheme::light);
}

TEST_F(WallpaperModelTest, AnAppearanceTheDiskRefusedIsNeitherShownNorTakenAndIsSaid) {
    tandril::test::FullDiskDefaults full;
    TANDRIL_NEEDS_SMALL_DISK(full);
    ASSERT_TRUE(full.defaults->set("lumo.appearance", "light"));
    auto o = options();
    o.defaults = full.defaults;
    WallpaperModel model(o);
    PickerWindow shown(model);
    auto* content = shown.content;
    auto* picker = shown.picker;
    ASSERT_TRUE(full.fill());

    // The person clicks Dark.
    auto* dark = picker->segment(2);
    QTest::mouseClick(dark, Qt::LeftButton, {}, dark->rect().center());
    EXPECT_TRUE(full.toldOnce());
    EXPECT_EQ(model.appearance(), LumoAppearance::Choice::light);
    EXPECT_EQ(picker->selection(), "light");
    EXPECT_EQ(LumoEnvironment::of(content).colorScheme, LumoColorScheme::light);
    // What the next launch reads is what is shown.
    EXPECT_EQ(WallpaperModel(o).appearance(), model.appearance());

    full.disk.free();
    EXPECT_TRUE(model.setAppearance(LumoAppearance::Choice::dark));
    EXPECT_EQ(WallpaperModel(o).appearance(), LumoAppearance::Choice::dark);
    EXPECT_EQ(picker->selection(), "dark");
    EXPECT_TRUE(full.toldOnce());
    LumoAppearance::apply(LumoAppearance::Choice::light);
    LumoAppearance::setColorScheme(LumoColorScheme::light);
}

}  // namespace
}  // namespace tandril::lumo
