// The compatibility panel: the heading rules, the install steps, and its one window per device
// and feature.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>

#include "app/settings/CompatibilityPanel.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "platform/observable/Published.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

using Kind = AppCompatibilityPolicy::Resolution::Kind;
using Check = CompatibilityPanelFacts::Check;
using Facts = CompatibilityPanelFacts;

Facts facts(Kind resolution, std::optional<Check> check = std::nullopt, bool requested = false, bool ready = false,
            bool update = false) {
    Facts f;
    f.title = "Files";
    f.peer = "Pixel 8";
    f.target = update ? "Studio Mac" : "Pixel 8";
    f.resolution = resolution;
    f.check = check;
    f.requestedCheck = requested;
    f.ready = ready;
    f.hasUpdate = update;
    return f;
}

TEST(CompatibilityPanelRules, TheFirstMatchingRuleGivesHeadingExplanationAndSteps) {
    const struct {
        Facts in;
        std::string heading, explanation;
        bool steps;
    } cases[] = {
        // Checking wins over every resolution; an update still shows the steps.
        {facts(Kind::update, Check::checking, false, false, true), "Checking Pixel 8…", "Checking the connected app’s feature support.", true},
        {facts(Kind::notAdvertised, Check::unknown, true), "Couldn’t Check Files Support",
         "We didn’t receive a fresh support report. Open Tandril on Pixel 8, then choose Check Again.", true},
        // An unknown check nobody asked for falls through.
        {facts(Kind::notAdvertised, Check::unknown), "Check Files Support",
         "We can’t check which features this Tandril supports. Updating may help.", true},
        {facts(Kind::compatible, Check::reconnectRequired), "Reconnect Pixel 8",
         "Open Tandril on Pixel 8, reconnect the same device, then choose Check Again.", true},
        {facts(Kind::compatible, Check::checked, true, true), "Files is ready", "Pixel 8 now supports it.", false},
        {facts(Kind::compatible, Check::checked, false, true), "Files is ready", "Pixel 8 supports Files.", false},
        {facts(Kind::update, Check::checked, true, false, true), "Still needs an update for Files",
         "Files needs a newer Tandril on Studio Mac.", true},
        {facts(Kind::update, std::nullopt, false, false, true), "Update Tandril on Studio Mac",
         "Files needs a newer Tandril on Studio Mac.", true},
        {facts(Kind::reconnect), "Reconnect Pixel 8", "Open Tandril on Pixel 8, reconnect the same device, then choose Check Again.", false},
        {facts(Kind::compatible), "Check Files Support",
         "The apps support compatible versions of Files. Check its setup and permissions before trying it.", true},
        {facts(Kind::permissionRequired), "Check Files Permissions", "Review the permissions for Files in Device Settings.", false},
        {facts(Kind::disabled), "Files is paused",
         "External Display is paused while we verify that it preserves your Mac monitors’ color and display settings. Updating does not enable it.",
         false},
        {facts(Kind::hardwareUnavailable), "Check Files Support",
         "This device does not currently provide the hardware needed for Files.", true},
        {facts(Kind::checking), "Check Files Support", "We can’t check which features this Tandril supports. Updating may help.", true},
    };
    for (const auto& c : cases) {
        const auto text = CompatibilityPanelRules::text(c.in);
        EXPECT_EQ(text.heading, c.heading);
        EXPECT_EQ(text.explanation, c.explanation) << c.heading;
        EXPECT_EQ(text.installSteps, c.steps) << c.heading;
    }
    EXPECT_EQ(CompatibilityPanelRules::steps("Pixel 8"),
              (std::vector<std::string>{"Install Tandril on Pixel 8 the same way you installed it before.",
                                        "Open Tandril on Pixel 8.", "Choose Check Again."}));
}

class CompatibilityWindowTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureOffscreenApp(); }
    void TearDown() override {
        for (const auto* key : {"peer:managed-files", "peer:camera"})
            if (auto* window = CompatibilityWindows::window(key)) window->close();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    CompatibilityPanelSource source() {
        CompatibilityPanelSource s;
        s.facts = [this] {
            auto f = facts(Kind::update, check.get(), false, false, true);
            return f;
        };
        s.workingText = [] { return std::optional<std::string>("Mirror still works."); };
        s.check = [this] {
            ++checks;
            check = Check::checking;
        };
        s.watch = [this](std::function<void()> changed) {
            std::vector<Connection> c;
            c.push_back(check.observe([changed](const auto&) { changed(); }));
            return c;
        };
        return s;
    }
    static CompatibilityPanel* panel(const char* key) {
        auto* window = CompatibilityWindows::window(key);
        if (!window) return nullptr;
        for (auto* child : window->findChildren<QWidget*>())
            if (auto* found = dynamic_cast<CompatibilityPanel*>(child)) return found;
        return nullptr;
    }
    Published<std::optional<Check>> check;
    int checks = 0;
};

TEST_F(CompatibilityWindowTest, OneWindowPerDeviceAndFeatureKeepingItsStateUntilClosed) {
    CompatibilityWindows::show("peer:managed-files", source());
    auto* first = CompatibilityWindows::window("peer:managed-files");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Tandril Compatibility");
    EXPECT_EQ(first->width(), 500);
    auto* shown = panel("peer:managed-files");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->heading()->text(), "Update Tandril on Studio Mac");
    EXPECT_FALSE(shown->working()->isHidden());  // the working sentence comes with an update

    // Check Again: asked once, disabled while the check runs, and its wording stays for the panel.
    shown->checkAgain()->click();
    EXPECT_EQ(checks, 1);
    EXPECT_TRUE(shown->requestedCheck());
    EXPECT_FALSE(shown->checkAgain()->isEnabled());
    EXPECT_EQ(shown->heading()->text(), "Checking Pixel 8…");
    check = Check::checked;
    EXPECT_EQ(shown->heading()->text(), "Still needs an update for Files");

    CompatibilityWindows::show("peer:managed-files", source());
    EXPECT_EQ(CompatibilityWindows::window("peer:managed-files"), first);
    EXPECT_TRUE(panel("peer:managed-files")->requestedCheck());
    CompatibilityWindows::show("peer:camera", source());
    EXPECT_NE(CompatibilityWindows::window("peer:camera"), first);

    // Not Now closes it; the next show builds a fresh panel.
    shown->notNow()->click();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(CompatibilityWindows::window("peer:managed-files"));
    CompatibilityWindows::show("peer:managed-files", source());
    ASSERT_TRUE(panel("peer:managed-files"));
    EXPECT_FALSE(panel("peer:managed-files")->requestedCheck());
    EXPECT_EQ(panel("peer:managed-files")->heading()->text(), "Update Tandril on Studio Mac");
}

}  // namespace
}  // namespace tandril
