// The External Display section of a device's page: what shows for each state of the device's
// display-mode editor, which mode each pop-up chooses, and the section on a page over the real
// display-modes area, where choosing and applying go through the area and the page follows it.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>

#include "app/orchestration/display-modes/DisplayModes.h"
#include "support/areas/DisplayModesWorld.h"
#include "app/settings/DeviceDisplaySection.h"
#include "app/settings/DeviceSettingsPane.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/MainQueue.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril {
namespace {

using T = DisplaySectionTexts;
using State = DeviceDisplayRules::State;
using Extra = DeviceDisplayRules::Extra;

DisplayModeChoice mode(std::int64_t w, std::int64_t h, std::int64_t fps) { return {w, h, fps, "high"}; }

// A cable report of 2400 × 1080 at 60 and 120 Hz and 1600 × 720 at 60 Hz, native 2400 × 1080.
DisplayModeInventory report(std::int64_t version = 5, bool cable = true) {
    DisplayModeInventory inventory;
    inventory.version = version;
    inventory.deviceID = "device";
    inventory.nativeWidth = 2400;
    inventory.nativeHeight = 1080;
    inventory.zoom = 100;
    inventory.cable = cable;
    inventory.modes = {mode(2400, 1080, 60), mode(2400, 1080, 120), mode(1600, 720, 60)};
    inventory.selected = mode(2400, 1080, 60);
    inventory.confirmed = true;
    return inventory;
}

DisplayModeEditor editorOf(DisplayModeInventory inventory) {
    DisplayModeEditor editor;
    editor.selected = inventory.selected;
    editor.inventory = std::move(inventory);
    return editor;
}

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const auto part : parts) out += part;
    return out;
}

const std::string wide60 = "2400 \u00d7 1080 \u00b7 60 Hz";
const std::string wide120 = "2400 \u00d7 1080 \u00b7 120 Hz";
const std::string small = "1600 \u00d7 720";

TEST(DeviceDisplayRules, WhatShowsForEachStateOfTheEditor) {
    const auto with = [](auto change) {
        auto editor = editorOf(report());
        change(editor);
        return std::optional<DisplayModeEditor>(editor);
    };
    const auto applied = [](DisplayModeEditor& e) { e.applied = e.inventory->selected; };
    struct Case {
        const char* what;
        std::optional<DisplayModeEditor> editor;
        State state;
        std::string detailOrFooter;  // the placeholder's detail, else the footer
        Extra extra;
        std::string extraTitle;
    };
    const std::vector<Case> cases = {
        {"no editor", std::nullopt, State::noModes, T::guidance, Extra::none, ""},
        {"an editor without a report", DisplayModeEditor{}, State::noModes, T::guidance, Extra::none, ""},
        {"pending before any report", with([](auto& e) {
             e.inventory.reset();
             e.pending = true;
         }),
         State::reading, T::reading, Extra::none, ""},
        {"a report without a selected mode", with([](auto& e) { e.selected.reset(); }), State::noModes, T::guidance,
         Extra::none, ""},
        {"an older device app", std::optional(editorOf(report(4))), State::olderApp, T::notShowing, Extra::none, ""},
        {"nothing showing and the report's own selection", with([](auto&) {}), State::waiting, T::notShowing, Extra::apply,
         cat({T::applyPrefix, wide60})},
        {"showing the report's selection", with(applied), State::idle, cat({T::showingPrefix, wide60, T::showingSuffix}),
         Extra::none, ""},
        {"showing, another mode chosen", with([&](auto& e) {
             applied(e);
             e.selected = mode(2400, 1080, 120);
         }),
         State::waiting, cat({T::showingPrefix, wide60, T::showingSuffix, " ", T::lessStable}), Extra::apply,
         cat({T::applyPrefix, wide120})},
        {"reconnecting", with([](auto& e) {
             e.selected = mode(2400, 1080, 120);
             e.pending = true;
         }),
         State::reconnecting, cat({T::notShowing, " ", T::lessStable}), Extra::reconnecting,
         cat({T::reconnectingPrefix, wide120, T::ellipsis})},
        {"over Wi-Fi with nothing showing", std::optional(editorOf(report(5, false))), State::waiting,
         cat({T::notShowing, " ", T::wifiLimit}), Extra::apply, cat({T::applyPrefix, wide60})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceDisplayRules rules{c.editor};
        EXPECT_EQ(rules.state(), c.state);
        EXPECT_EQ(rules.full() ? rules.footer() : rules.placeholderDetail(), c.detailOrFooter);
        if (!rules.full()) {
            EXPECT_EQ(rules.footer(), "");
        }
        EXPECT_EQ(rules.extra(), c.extra);
        EXPECT_EQ(rules.extraTitle(), c.extraTitle);
        EXPECT_EQ(rules.extraDetail(), c.extra == Extra::apply ? T::applyDetail : "");
    }
    // The older app's row shows the selected mode's label alone.
    EXPECT_EQ(DeviceDisplayRules{editorOf(report(4))}.modeLabel(), wide60);
    // The footer's stability sentence counts 60 for an editor without a selection.
    auto unselected = editorOf(report());
    unselected.selected.reset();
    EXPECT_EQ(DeviceDisplayRules::footer(report(), unselected), T::notShowing);
}

TEST(DeviceDisplayRules, PopUpsListTheReportAndPickOfferedModes) {
    auto editor = editorOf(report());
    editor.selected = mode(2400, 1080, 120);
    const DeviceDisplayRules rules{editor};
    using E = DeviceDisplayRules::Entry;
    const std::string wide = "2400 \u00d7 1080";
    EXPECT_EQ(rules.resolutionEntries(), (std::vector<E>{{wide, cat({wide, T::native})}, {small, small}}));
    EXPECT_EQ(rules.resolutionButton(), cat({wide, T::native}));
    EXPECT_EQ(rules.rateEntries(), (std::vector<E>{{"60", T::recommended}, {"120", "120 Hz"}}));
    EXPECT_EQ(rules.rateButton(), "120 Hz");
    EXPECT_EQ(rules.rateDetail(), cat({T::ratesPrefix, wide, T::ratesSuffix}));
    // A new resolution keeps the rate where it is offered, else takes 60 Hz.
    EXPECT_EQ(rules.pickResolution(small), mode(1600, 720, 60));
    EXPECT_EQ(rules.pickRate(60), mode(2400, 1080, 60));
    EXPECT_EQ(rules.pickRate(90), std::nullopt);
    EXPECT_EQ(rules.pickResolution("800 \u00d7 600"), std::nullopt);
    EXPECT_TRUE(rules.applyEnabled(true));
    EXPECT_FALSE(rules.applyEnabled(false));
    EXPECT_TRUE(rules.popUpsEnabled(true));
    EXPECT_FALSE(rules.popUpsEnabled(false));

    // A selection the report no longer offers: no native mark, and it cannot be applied.
    editor.selected = mode(1280, 720, 60);
    const DeviceDisplayRules gone{editor};
    EXPECT_EQ(gone.resolutionButton(), "1280 \u00d7 720");
    EXPECT_EQ(gone.extra(), Extra::apply);
    EXPECT_FALSE(gone.applyEnabled(true));
    editor.pending = true;
    EXPECT_FALSE(DeviceDisplayRules{editor}.popUpsEnabled(true));
}

// A device's page over the real display-modes area, on a main queue of its own.
class DevicePageDisplay : public ::testing::Test, protected test::DisplayModesWorld {
protected:
    DevicePageDisplay() : DisplayModesWorld("device-page-display-test") {}
    void SetUp() override { test::ensureOffscreenApp(); }

    std::shared_ptr<DisplayModes> makeArea() {
        cables.listedIDs = {"3-1"};
        cables.attached = {"3-1"};
        return makeDisplayModes();
    }
    // The cables External Display was started on again.
    std::vector<std::string> started() const {
        std::vector<std::string> ids;
        for (const auto& call : modes.calls)
            if (call.starts_with("enable-usb ")) ids.push_back(call.substr(11));
        return ids;
    }
    // The page's display modes, answered by the area.
    struct Modes final : DeviceDisplayModes {
        explicit Modes(DisplayModes& area) : area(area) {}
        DisplayModes& area;
        std::optional<std::string> key(const PermissionDevice& d) const override {
            return area.displayEditorKey(d.networkID, d.usbID);
        }
        std::optional<DisplayModeEditor> editor(const std::string& key) const override {
            const auto found = area.editors()->find(key);
            return found == area.editors()->end() ? std::nullopt : std::optional(found->second);
        }
        void choose(const std::string& key, const DisplayModeChoice& m) override { area.chooseDisplayMode(key, m); }
        void apply(const std::string& key) override { area.applyDisplayMode(key); }
    };
    DevicePageSource source() {
        DevicePageSource s;
        s.display = std::make_shared<Modes>(*area);
        s.watch = [this](std::function<void()> changed) {
            std::vector<Connection> connections;
            connections.push_back(area->editors().observe([changed](const auto&) { changed(); }));
            return connections;
        };
        return s;
    }
    static void pick(lumo::LumoDesktopPopUp* popUp, const QString& title) {
        for (QAction* action : popUp->menu()->actions())
            if (action->text() == title) return action->trigger();
        ADD_FAILURE() << "no entry " << title.toStdString();
    }
    static std::vector<std::string> rowTexts(const DeviceDisplaySection* section) {
        std::vector<std::string> texts;
        for (auto* row : section->rows()) texts.push_back(row->listRow()->accessibleName().toStdString());
        return texts;
    }

    std::shared_ptr<DisplayModes> area = makeArea();
    PermissionDevice device{"dev", "Pixel", std::nullopt, std::string("3-1"), AndroidDeviceKind::phone};
};

TEST_F(DevicePageDisplay, ChoosingAndApplyingGoThroughTheAreaAndThePageFollows) {
    DeviceSettingsPane page(device, source(), std::nullopt);
    // Nothing reported yet on the cable's route: the guidance row, no footer, no error line.
    ASSERT_TRUE(page.display());
    EXPECT_EQ(rowTexts(page.display()), std::vector<std::string>{cat({T::placeholderTitle, ", ", T::guidance})});
    EXPECT_FALSE(page.display()->group()->footer());
    EXPECT_FALSE(page.display()->errorLine());
    // Waiting for the first report, with an error from the last attempt below the row.
    area->edit("usb:3-1", [](DisplayModeEditor& e) {
        e.pending = true;
        e.error = DisplayModeEditor::notConfirmed;
    });
    EXPECT_EQ(rowTexts(page.display()), std::vector<std::string>{cat({T::placeholderTitle, ", ", T::reading})});
    ASSERT_TRUE(page.display()->errorLine());
    EXPECT_EQ(page.display()->errorLine()->text().toStdString(), DisplayModeEditor::notConfirmed);

    area->edit("usb:3-1", [](DisplayModeEditor& e) {
        e = DisplayModeEditor{};
        e.receive(report());
        e.applied = report().selected;
    });
    ASSERT_TRUE(page.display()->resolutionPopUp());
    EXPECT_FALSE(page.display()->applyButton());  // showing what the report selects
    EXPECT_EQ(page.display()->group()->footer()->text().toStdString(), cat({T::showingPrefix, wide60, T::showingSuffix}));

    pick(page.display()->resolutionPopUp(), QString::fromStdString(small));
    EXPECT_EQ(area->editors()->at("usb:3-1").selected, mode(1600, 720, 60));
    EXPECT_EQ(page.display()->resolutionPopUp()->current().toStdString(), small);
    EXPECT_EQ(page.display()->ratePopUp()->current().toStdString(), T::recommended);
    ASSERT_TRUE(page.display()->applyButton());
    EXPECT_EQ(rowTexts(page.display()).back(), cat({T::applyPrefix, small, " \u00b7 60 Hz, ", T::applyDetail}));

    // Applying with nothing running starts External Display on the cable and waits for it.
    page.display()->applyButton()->click();
    EXPECT_EQ(started(), std::vector<std::string>{"3-1"});
    EXPECT_TRUE(area->editors()->at("usb:3-1").pending);
    EXPECT_FALSE(page.display()->resolutionPopUp()->isEnabled());
    EXPECT_FALSE(page.display()->ratePopUp()->isEnabled());
    EXPECT_FALSE(page.display()->applyButton());
    EXPECT_TRUE(page.display()->progress());
    EXPECT_EQ(rowTexts(page.display()).back(), cat({T::reconnectingPrefix, small, " \u00b7 60 Hz", T::ellipsis}));

    // The restart that cannot be made is said below the group.
    area->edit("usb:3-1", [](DisplayModeEditor& e) { e.cancel(); });
    host.sleeping = true;
    page.display()->applyButton()->click();
    ASSERT_TRUE(page.display()->errorLine());
    EXPECT_EQ(page.display()->errorLine()->text(), "Reconnect when this Mac is awake.");
    EXPECT_EQ(page.display()->errorLine()->textFormat(), Qt::PlainText);
}

TEST_F(DevicePageDisplay, WithoutActionsOnlyTheTextsShow) {
    area->edit("usb:3-1", [](DisplayModeEditor& e) { e.receive(report()); });
    DeviceSettingsPane page(device, source(), std::nullopt, false);
    ASSERT_TRUE(page.display()->applyButton());
    EXPECT_FALSE(page.display()->resolutionPopUp()->isEnabled());
    EXPECT_FALSE(page.display()->ratePopUp()->isEnabled());
    EXPECT_FALSE(page.display()->applyButton()->isEnabled());
    EXPECT_EQ(rowTexts(page.display()).back(), cat({T::applyPrefix, wide60, ", ", T::applyDetail}));

    // A report from an older device app: its mode as text, nothing to choose.
    area->edit("usb:3-1", [](DisplayModeEditor& e) { e.receive(report(4)); });
    ASSERT_TRUE(page.display()->modeText());
    EXPECT_EQ(page.display()->modeText()->text().toStdString(), wide60);
    EXPECT_FALSE(page.display()->resolutionPopUp());
    EXPECT_EQ(rowTexts(page.display()), std::vector<std::string>{cat({T::displayMode, ", ", T::updateAndroid})});
}

}  // namespace
}  // namespace tandril
