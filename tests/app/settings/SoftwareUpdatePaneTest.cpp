#include <gtest/gtest.h>

#include <QLabel>

#include "app/settings/SoftwareUpdatePane.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

using A = UpdatePresentation::Action;
using Kind = lumo::LumoDesktopButton::Kind;

class SoftwareUpdatePaneTest : public ::testing::Test {
protected:
    void SetUp() override { test::ensureOffscreenApp(); }
    SoftwareUpdateActions actions() {
        return {[this](A a) { performed.push_back(a); }, [this](bool on) { automatic.push_back(on); }};
    }
    std::vector<A> performed;
    std::vector<bool> automatic;
};

TEST_F(SoftwareUpdatePaneTest, CardFollowsOnePresentation) {
    struct Row {
        const char* what;
        UpdatePresentation shown;
        bool allow;
        std::optional<Kind> button;  // none: no button
        bool enabled;
    };
    const std::vector<Row> rows = {
        {"check", {"Checked just now.", A::checkForUpdates, true, std::nullopt, false, std::nullopt}, true, Kind::glass, true},
        {"update", {"Version 2 is ready.", A::updateNow, true, std::nullopt, false, std::nullopt}, true, Kind::primary, true},
        {"restart", {"Ready.", A::restart, true, std::nullopt, false, "mirroring"}, true, Kind::primary, true},
        {"not now", {"Busy.", A::updateNow, false, std::nullopt, false, std::nullopt}, true, Kind::primary, false},
        {"actions off", {"Ready.", A::updateNow, true, std::nullopt, false, std::nullopt}, false, Kind::primary, false},
        {"no action", {"Downloading…", std::nullopt, false, 0.5, true, std::nullopt}, true, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SoftwareUpdatePane pane(actions(), row.allow);
        pane.present({row.shown, "Tandril 2.0 (200)", "", std::nullopt, true});
        ASSERT_TRUE(pane.statusLine()) << row.what;
        EXPECT_EQ(pane.statusLine()->text().toStdString(), row.shown.line) << row.what;
        EXPECT_EQ(pane.progressBar() != nullptr, row.shown.progress.has_value()) << row.what;
        EXPECT_EQ(pane.busyIndicator() != nullptr, row.shown.busy) << row.what;
        ASSERT_EQ(pane.actionButton() != nullptr, row.button.has_value()) << row.what;
        if (!row.button) continue;
        EXPECT_EQ(pane.actionButton()->kind(), *row.button) << row.what;
        EXPECT_EQ(pane.actionButton()->isEnabled(), row.enabled) << row.what;
        EXPECT_EQ(pane.actionButton()->text().toStdString(), *row.shown.buttonTitle()) << row.what;
        EXPECT_EQ(pane.automaticSwitch()->isEnabled(), row.allow) << row.what;
    }
    SoftwareUpdatePane restart(actions());
    restart.present({{"Ready.", A::restart, true, std::nullopt, false, "mirroring"}, "Tandril", "", std::nullopt, false});
    restart.actionButton()->click();
    restart.automaticSwitch()->click();
    EXPECT_EQ(performed, std::vector<A>{A::restart});
    EXPECT_EQ(automatic, std::vector<bool>{true});
}

TEST_F(SoftwareUpdatePaneTest, NotesGroupOnlyWithNotes) {
    SoftwareUpdatePane pane(actions());
    UpdatePresentation shown{"Up to date.", A::checkForUpdates, true, 1.0, true, std::nullopt};
    pane.present({shown, "Tandril", "", "2.0", true});
    EXPECT_EQ(pane.groups().size(), 2u);
    EXPECT_FALSE(pane.notesText());
    EXPECT_LE(pane.progressBar()->maximumWidth(), 240);
    EXPECT_EQ(pane.progressBar()->value(), 1.0);

    pane.present({shown, "Tandril", "Faster pairing.", "2.0", true});
    ASSERT_EQ(pane.groups().size(), 3u);
    EXPECT_EQ(pane.groups()[2]->header()->text(), "What\u2019s New in 2.0");
    EXPECT_EQ(pane.notesText()->text(), "Faster pairing.");
    EXPECT_EQ(SoftwareUpdatePane::notesTitle(std::nullopt), "What\u2019s New");
    EXPECT_EQ(pane.groups()[1]->footer()->text().toStdString(), SoftwareUpdatePane::footer);
}

}  // namespace
}  // namespace tandril
