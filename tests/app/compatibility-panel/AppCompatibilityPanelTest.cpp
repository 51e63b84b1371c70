// The compatibility panel, its one window per device and feature, and the settings section, over
// a source the test drives: texts follow the model's publications, "Check Again" and "Not Now"
// act, and a reopened panel starts fresh.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>

#include <cstdlib>

#include "app/compatibility-panel/AppCompatibilityPanel.h"
#include "app/settings/SettingsBlocks.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "platform/observable/Published.h"
#include "support/widgets/ChildrenOfType.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace app_compatibility_panel_test {

using Feature = AppCompatibility::Feature;
using Check = CompatibilitySource::Check;
using Resolution = AppCompatibilityPolicy::Resolution;
using AppCompatibilityPolicy::Target;

AppCompatibility::Manifest manifest(std::string name, std::optional<std::string> version, std::int64_t build) {
    return {AppCompatibility::Endpoint{AppCompatibility::Platform::mac, std::move(name), std::move(version)}, build,
            *AppCompatibility::RevisionRange::make(1, 1), {}};
}

class FakeModel final : public CompatibilitySource {
public:
    Published<int> revision{0};  // any change: bump to publish
    std::map<std::string, std::string> names{{"p1", "Pixel 8"}};
    Resolution resolutionValue = Resolution::compatible(1);
    bool ready = true;
    std::map<std::string, Check> checks;
    std::optional<std::pair<Feature, AppCompatibilityPolicy::Update>> update;
    std::optional<std::string> working;
    std::optional<AppCompatibility::Manifest> peer;
    AppCompatibility::Manifest mac = manifest("Studio", "3.1", 40);
    std::vector<std::string> calls;

    void publish() { revision = revision.get() + 1; }
    std::optional<std::string> peerName(const std::string& id) const override {
        auto f = names.find(id);
        return f == names.end() ? std::nullopt : std::optional(f->second);
    }
    Resolution resolution(Feature, const std::string&) const override { return resolutionValue; }
    bool featureReady(Feature, const std::string&) const override { return ready; }
    std::optional<Check> check(const std::string& id) const override {
        auto f = checks.find(id);
        return f == checks.end() ? std::nullopt : std::optional(f->second);
    }
    std::optional<std::pair<Feature, AppCompatibilityPolicy::Update>> pendingUpdate(const std::string&) const override {
        return update;
    }
    std::optional<std::string> workingText(const std::string&, Feature) const override { return working; }
    std::optional<AppCompatibility::Manifest> peerManifest(const std::string&) const override { return peer; }
    AppCompatibility::Manifest macManifest() const override { return mac; }
    std::vector<Connection> observe(std::function<void()> changed) override {
        std::vector<Connection> out;
        out.push_back(revision.observe([changed](int) { changed(); }));
        return out;
    }
    void checkAgain(const std::string& id) override {
        calls.push_back("check " + id);
        checks[id] = Check::checking;
        publish();
    }
    void showHelp(Feature f, const std::string& id) override {
        calls.push_back("help " + std::string(AppCompatibility::rawValue(f)) + " " + id);
    }
};

AppCompatibilityPolicy::Update peerUpdate() {
    AppCompatibilityPolicy::Update u;
    u.target = Target::peer;
    u.endpoint = {AppCompatibility::Platform::android, "Pixel 8", "1.0"};
    return u;
}

using test::first;

void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// How many of the glyph's drawn pixels lie nearer `a` than `b`, and the other way round.
std::pair<int, int> nearer(QWidget* glyph, const QColor& a, const QColor& b) {
    const QImage shot = glyph->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const auto distance = [](QColor p, QColor q) {
        return std::abs(p.red() - q.red()) + std::abs(p.green() - q.green()) + std::abs(p.blue() - q.blue());
    };
    int toA = 0, toB = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor pixel = QColor::fromRgba(shot.pixel(x, y));
            if (pixel.alpha() < 200) continue;
            const int da = distance(pixel, a), db = distance(pixel, b);
            if (da < 60 && da < db) ++toA;
            if (db < 60 && db < da) ++toB;
        }
    return {toA, toB};
}

QString labelText(const QWidget* w, const char* name) {
    auto* l = w->findChild<QLabel*>(name);
    return l ? l->text() : QString();
}

class CompatibilityPanelTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureOffscreenApp(); }
    void TearDown() override {
        for (auto* w : QApplication::topLevelWidgets()) w->close();
        settle();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
};

TEST_F(CompatibilityPanelTest, CheckAgainRunsTheCheckAndTheWordsFollowIt) {
    model->ready = false;
    model->resolutionValue = Resolution::needs(peerUpdate());
    model->working = "Files still work.";
    AppCompatibilityPanel panel(model, "p1", Feature::camera);
    EXPECT_EQ(panel.heading(), "Update Tandril on Pixel 8");
    EXPECT_TRUE(panel.showsInstallSteps());
    EXPECT_EQ(labelText(&panel, "working"), "Files still work.");
    auto* notReady = panel.findChild<QWidget*>("notReady");
    ASSERT_NE(notReady, nullptr);
    // The glyph's colour says it too: the warning's, and the success's once the feature is ready.
    const auto scheme = lumo::LumoEnvironment::of(&panel).colorScheme;
    const QColor success = lumo::LumoColor::successText().resolve(scheme);
    const QColor warning = lumo::LumoColor::warningText().resolve(scheme);
    const auto [successPixels, warningPixels] = nearer(notReady, success, warning);
    EXPECT_GT(warningPixels, 0);
    EXPECT_EQ(successPixels, 0);

    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&panel, &enter);
    settle();
    EXPECT_EQ(model->calls, (std::vector<std::string>{"check p1"}));
    EXPECT_TRUE(panel.requestedCheck());
    EXPECT_EQ(labelText(&panel, "heading").toStdString(), "Checking Pixel 8\u2026");
    EXPECT_TRUE(panel.showsProgress());
    EXPECT_TRUE(panel.showsInstallSteps());  // still an update
    EXPECT_FALSE(panel.checkAgainButton()->isEnabled());
    QApplication::sendEvent(&panel, &enter);
    EXPECT_EQ(model->calls.size(), 1u);  // no second check while one runs

    model->checks["p1"] = Check::checked;
    model->publish();
    settle();
    EXPECT_EQ(labelText(&panel, "heading"), "Still needs an update for Camera");
    EXPECT_FALSE(panel.showsProgress());

    model->resolutionValue = Resolution::compatible(1);
    model->ready = true;
    model->publish();
    settle();
    EXPECT_EQ(labelText(&panel, "heading"), "Camera is ready");
    EXPECT_EQ(labelText(&panel, "explanation"), "Pixel 8 now supports it.");
    auto* ready = panel.findChild<QWidget*>("ready");
    ASSERT_NE(ready, nullptr);
    const auto [readySuccess, readyWarning] = nearer(ready, success, warning);
    EXPECT_GT(readySuccess, 0);
    EXPECT_EQ(readyWarning, 0);
    EXPECT_FALSE(panel.showsInstallSteps());
    EXPECT_EQ(labelText(&panel, "working"), "");  // the working line comes only with an update
}

// The install steps' numbers take only the room they need, each just before its step, whose text
// takes the rest of the card's width.
TEST_F(CompatibilityPanelTest, InstallStepNumbersStandJustBeforeTheirSteps) {
    model->ready = false;
    model->resolutionValue = Resolution::needs(peerUpdate());
    AppCompatibilityPanel panel(model, "p1", Feature::camera);
    panel.resize(480, panel.heightForWidth(480) > 0 ? panel.heightForWidth(480) : 600);
    panel.show();
    settle();
    auto* steps = panel.findChild<QWidget*>("installSteps");
    ASSERT_NE(steps, nullptr);
    std::vector<QLabel*> numbers, texts;
    const auto labels = steps->findChildren<QLabel*>();
    for (std::size_t i = 0; i + 1 < std::size_t(labels.size()); ++i)
        if (QRegularExpression(QStringLiteral("^\\d+\\.$")).match(labels[qsizetype(i)]->text()).hasMatch()) {
            numbers.push_back(labels[qsizetype(i)]);
            texts.push_back(labels[qsizetype(i + 1)]);
        }
    ASSERT_GE(numbers.size(), 2u);
    int widest = 0;
    for (auto* n : numbers) widest = std::max(widest, n->sizeHint().width());
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        SCOPED_TRACE(numbers[i]->text().toStdString());
        EXPECT_LE(numbers[i]->width(), widest) << "the numbers' column took more than it needs";
        EXPECT_EQ(texts[i]->x() - (numbers[i]->x() + numbers[i]->width()), int(lumo::LumoSpace::space8));
        EXPECT_EQ(texts[i]->x() + texts[i]->width(), steps->width() - 14) << "the step stops short of the card's edge";
    }
}

TEST_F(CompatibilityPanelTest, UnknownDeviceIsTheAndroidPhone) {
    model->ready = false;
    model->resolutionValue = Resolution::of(Resolution::Kind::reconnect);
    AppCompatibilityPanel panel(model, "gone", Feature::managedFiles);
    EXPECT_EQ(panel.heading(), "Reconnect Android phone");
    EXPECT_FALSE(panel.showsInstallSteps());
}

TEST_F(CompatibilityPanelTest, OneWindowPerDeviceAndFeatureAndNotNowStartsFresh) {
    model->ready = false;
    model->resolutionValue = Resolution::needs(peerUpdate());
    AppCompatibilityWindow::show(model, "p1", Feature::camera);
    auto* opened = AppCompatibilityWindow::window("p1", Feature::camera);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->width(), int(AppCompatibilityWindow::width));
    EXPECT_EQ(opened->windowTitle(), "Tandril Compatibility");
    auto* panel = first<AppCompatibilityPanel>(opened);
    ASSERT_NE(panel, nullptr);
    panel->checkAgainButton()->click();
    model->checks["p1"] = Check::checked;
    model->publish();
    settle();
    opened->move(opened->pos() + QPoint(30, 20));
    const QPoint moved = opened->pos();

    AppCompatibilityWindow::show(model, "p1", Feature::camera);
    EXPECT_EQ(AppCompatibilityWindow::window("p1", Feature::camera), opened);
    EXPECT_EQ(opened->pos(), moved);
    EXPECT_EQ(panel->heading(), "Still needs an update for Camera");  // the earlier check still counts
    AppCompatibilityWindow::show(model, "p1", Feature::mirror);
    EXPECT_EQ(AppCompatibilityWindow::count(), 2u);

    panel->notNowButton()->click();
    settle();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(AppCompatibilityWindow::window("p1", Feature::camera), nullptr);
    AppCompatibilityWindow::show(model, "p1", Feature::camera);
    auto* fresh = first<AppCompatibilityPanel>(AppCompatibilityWindow::window("p1", Feature::camera));
    EXPECT_FALSE(fresh->requestedCheck());
    EXPECT_EQ(fresh->heading(), "Update Tandril on Pixel 8");
}

TEST_F(CompatibilityPanelTest, AskedAgainJustAfterNotNowOpensAFreshWindowThatStays) {
    AppCompatibilityWindow::show(model, "p1", Feature::camera);
    auto* closing = AppCompatibilityWindow::window("p1", Feature::camera);
    ASSERT_NE(closing, nullptr);
    first<AppCompatibilityPanel>(closing)->notNowButton()->click();
    // Asked again before the closed window is deleted.
    AppCompatibilityWindow::show(model, "p1", Feature::camera);
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    auto* shown = AppCompatibilityWindow::window("p1", Feature::camera);
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(AppCompatibilityWindow::count(), 1u);
    shown->close();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(AppCompatibilityWindow::count(), 0u);
}

TEST_F(CompatibilityPanelTest, SettingsSectionShowsTheCardAndBothSides) {
    auto labels = [](const QWidget* w) {
        std::vector<std::string> out;
        for (auto* l : w->findChildren<QLabel*>()) out.push_back(l->text().toStdString());
        return out;
    };
    auto has = [&](const QWidget* w, const std::string& text) {
        const auto all = labels(w);
        return std::find(all.begin(), all.end(), text) != all.end();
    };
    AppCompatibilitySettings empty(model, "p1");
    EXPECT_TRUE(labels(&empty).empty());

    model->peer = manifest("Pixel 8", std::nullopt, 12);
    model->peer->endpoint.platform = AppCompatibility::Platform::android;
    model->mac.features.emplace("managed-files", *AppCompatibility::RevisionRange::make(1, 1));
    model->publish();
    settle();
    std::vector<std::string> rows;
    for (auto* o : empty.findChildren<QObject*>())
        if (auto* row = dynamic_cast<SettingsRow*>(o)) rows.push_back(row->listRow()->text().toStdString() + " / " + row->listRow()->accessibleName().toStdString());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].rfind("Tandril on this Mac / Tandril on this Mac, Build 3.1 (40)", 0), 0u) << rows[0];
    EXPECT_EQ(rows[1].rfind("Tandril on Pixel 8 / Tandril on Pixel 8, Build Unknown (12)", 0), 0u) << rows[1];
    EXPECT_TRUE(has(&empty, "Supports Files"));
    EXPECT_TRUE(has(&empty, "Support unknown"));

    model->update = std::pair{Feature::camera, peerUpdate()};
    model->resolutionValue = Resolution::needs(peerUpdate());
    model->working = "Files still work.";
    AppCompatibilitySettings section(model, "p1", false);
    auto* card = first<NextStepCard>(&section);
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->titleLabel()->text(), "Update Tandril on Pixel 8");
    EXPECT_EQ(card->detailLabel()->text(), "Camera needs it. Files still work.");
    EXPECT_FALSE(card->button()->isEnabled());
    EXPECT_TRUE(has(&section, "Needs an update for Camera"));

    AppCompatibilitySettings acting(model, "p1");
    first<NextStepCard>(&acting)->button()->click();
    EXPECT_EQ(model->calls, (std::vector<std::string>{"help camera p1"}));
}

}  // namespace app_compatibility_panel_test
}  // namespace tandril
