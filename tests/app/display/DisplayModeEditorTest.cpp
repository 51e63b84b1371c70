#include <gtest/gtest.h>

#include "app/display/DisplayModeEditor.h"
#include "app/display/DisplayModePickerModel.h"

namespace tandril {
namespace {

const DisplayModeChoice native{2400, 1080, 60, "high"};
const DisplayModeChoice fast{2400, 1080, 120, "high"};
const DisplayModeChoice small{1920, 1080, 60, "high"};
const DisplayModeChoice portrait{1080, 2400, 60, "high"};
const std::string device = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";

DisplayModeInventory inventory(DisplayModeChoice selected = native, bool confirmed = false, std::int64_t version = 5) {
    DisplayModeInventory inv;
    inv.version = version;
    inv.deviceID = device;
    inv.nativeWidth = 2400;
    inv.nativeHeight = 1080;
    inv.zoom = 100;
    inv.cable = true;
    inv.modes = {native, fast, small, portrait};
    inv.selected = selected;
    inv.confirmed = confirmed;
    return inv;
}

TEST(DisplayModeEditor, ChooseOnlyWhenAllowed) {
    DisplayModeEditor editor;
    editor.choose(fast);
    EXPECT_FALSE(editor.selected);
    editor.receive(inventory(native, false, 4));
    editor.error = "kept";
    editor.choose(fast);
    EXPECT_EQ(editor.selected, native);
    EXPECT_EQ(editor.error, "kept");
    editor.receive(inventory());
    editor.choose({1280, 720, 60, "high"});
    EXPECT_EQ(editor.selected, native);
    editor.choose(fast);
    EXPECT_EQ(editor.selected, fast);
    EXPECT_FALSE(editor.error);
    ASSERT_TRUE(editor.prepareApply(std::string("s1")));
    editor.choose(small);
    EXPECT_EQ(editor.selected, fast);
}

TEST(DisplayModeEditor, UserApplyRunsThroughRestart) {
    DisplayModeEditor editor;
    editor.receive(inventory());
    EXPECT_TRUE(DisplayModeEditor(editor).prepareApply(std::nullopt));  // nothing applied yet
    editor.choose(fast);
    ASSERT_TRUE(editor.prepareApply(std::string("s1")));
    EXPECT_EQ(editor.request, (DisplayModeSelection{device, fast}));
    EXPECT_FALSE(editor.prepareApply(std::string("s1")));
    EXPECT_FALSE(editor.preparePeerRestart("s1"));

    EXPECT_TRUE(editor.ended("s1", "bye"));  // the expected first half
    EXPECT_TRUE(editor.pending);
    editor.started();
    editor.receive(inventory(fast));
    EXPECT_EQ(editor.selected, fast);  // pending keeps the user's choice either way
    editor.configured(fast);  // phase offered: not confirmed
    EXPECT_EQ(editor.error, DisplayModeEditor::notConfirmed);
    EXPECT_TRUE(editor.pending);
    editor.receive(inventory(fast, true));
    editor.configured(fast);
    EXPECT_FALSE(editor.pending);
    EXPECT_FALSE(editor.request);
    EXPECT_FALSE(editor.error);
    EXPECT_EQ(editor.applied, fast);
    EXPECT_FALSE(editor.prepareApply(std::string("s2")));  // already applied

    editor.cancel();
    EXPECT_EQ(editor.applied, fast);
    editor.failed("gone");
    EXPECT_FALSE(editor.applied);
    EXPECT_EQ(editor.error, "gone");
}

TEST(DisplayModeEditor, ApplyGuards) {
    DisplayModeEditor zoomed;
    auto inv = inventory();
    inv.zoom = 200;
    inv.modes.push_back({2402, 1080, 60, "high"});
    zoomed.receive(inv);
    zoomed.selected = DisplayModeChoice{2402, 1080, 60, "high"};
    EXPECT_FALSE(zoomed.prepareApply(std::nullopt));
    zoomed.selected = native;
    EXPECT_TRUE(zoomed.prepareApply(std::nullopt));
    EXPECT_FALSE(zoomed.restartSessionID());
    EXPECT_FALSE(zoomed.ended("any", "ended early"));  // no restart id: any end ends the apply
    EXPECT_FALSE(zoomed.pending);
    EXPECT_EQ(zoomed.error, "ended early");

    DisplayModeEditor offered;
    offered.receive(inventory());
    offered.choose(fast);
    ASSERT_TRUE(offered.prepareApply(std::string("s")));
    auto without = inventory();
    without.modes = {native};
    offered.receive(without);
    EXPECT_EQ(offered.error, DisplayModeEditor::unavailableChoice);
    EXPECT_TRUE(offered.pending);
    EXPECT_TRUE(offered.request);
}

TEST(DisplayModeEditor, PeerRestartAndRotatedConfirmation) {
    DisplayModeEditor editor;
    EXPECT_TRUE(editor.preparePeerRestart("s1"));
    EXPECT_FALSE(editor.preparePeerRestart("s1"));
    EXPECT_TRUE(editor.ended("s1", "restart"));
    EXPECT_FALSE(editor.ended("s2", "lost"));
    EXPECT_FALSE(editor.pending);
    EXPECT_EQ(editor.error, "lost");

    // The device reports its portrait mode while the helper configured landscape: accepted only while
    // a mode is applied.
    DisplayModeEditor rotated;
    rotated.receive(inventory(portrait, true));
    rotated.configured(native);
    EXPECT_EQ(rotated.error, DisplayModeEditor::notConfirmed);
    rotated.applied = portrait;
    rotated.configured(native);
    EXPECT_EQ(rotated.applied, native);
    EXPECT_EQ(rotated.selected, portrait);
    rotated.started();
    rotated.configured(fast);
    EXPECT_EQ(rotated.error, DisplayModeEditor::notConfirmed);

    DisplayModeEditor idle;
    idle.applied = native;
    idle.error = "old";
    EXPECT_FALSE(idle.ended("x", "m"));
    EXPECT_FALSE(idle.applied);
    EXPECT_EQ(idle.error, "old");
}

DisplayModePickerModel picker(DisplayModeInventory inv, std::optional<DisplayModeChoice> selected) {
    DisplayModePickerModel model;
    model.inventory = std::move(inv);
    model.selected = selected;
    return model;
}

TEST(DisplayModePicker, ContentStates) {
    DisplayModePickerModel none;
    EXPECT_EQ(none.content(), DisplayModePickerModel::Content::startHint);
    EXPECT_EQ(none.message(), "Start External Display to read this device\u2019s supported resolutions and refresh rates.");
    none.pending = true;
    EXPECT_EQ(none.content(), DisplayModePickerModel::Content::reading);
    EXPECT_EQ(none.message(), "Reading the modes this device supports\u2026");
    auto old = picker(inventory(native, false, 4), native);
    old.pending = true;
    EXPECT_EQ(old.content(), DisplayModePickerModel::Content::updateHint);
    EXPECT_EQ(old.message(), "Update Tandril on Android to change display settings from this Mac.");
    EXPECT_EQ(picker(inventory(), std::nullopt).content(), DisplayModePickerModel::Content::updateHint);
    EXPECT_EQ(picker(inventory(), native).content(), DisplayModePickerModel::Content::modeGroup);
}

TEST(DisplayModePicker, RatesFooterAndRows) {
    EXPECT_EQ(DisplayModePickerModel::rateText(60), "60 Hz (Recommended)");
    EXPECT_EQ(DisplayModePickerModel::rateText(59), "59 Hz");
    EXPECT_EQ(DisplayModePickerModel::rateText(61), "61 Hz");

    auto model = picker(inventory(), native);
    EXPECT_EQ(model.footer(), "Not connected.");
    EXPECT_TRUE(model.showsApplyRow(ConfirmState::idle()));  // nothing applied yet
    model.applied = native;
    EXPECT_EQ(model.footer(), "Showing 2400 \u00d7 1080 (Default) \u00b7 60 Hz now.");
    EXPECT_FALSE(model.showsApplyRow(ConfirmState::idle()));
    EXPECT_TRUE(model.showsApplyRow(ConfirmState::done("Applied")));
    model.selected = fast;
    EXPECT_EQ(model.footer(), "Showing 2400 \u00d7 1080 (Default) \u00b7 60 Hz now. Higher refresh rates may be less stable.");
    EXPECT_EQ(model.applyRowTitle(), "Apply 2400 \u00d7 1080 (Default) \u00b7 120 Hz");
    EXPECT_EQ(model.rateLabel(), "120 Hz");
    ASSERT_EQ(model.rateOptions().size(), 2u);
    EXPECT_EQ(model.rateOptions()[0].label, "60 Hz (Recommended)");
    model.inventory->cable = false;
    model.selected = DisplayModeChoice{1920, 1080, 30, "high"};
    EXPECT_EQ(model.footer(), "Showing 2400 \u00d7 1080 (Default) \u00b7 60 Hz now. Wi\u2011Fi supports up to 60 Hz.");

    // A selection the device no longer offers.
    EXPECT_TRUE(model.showsUseCurrentRow());
    EXPECT_FALSE(model.applyButtonEnabled());
    EXPECT_EQ(model.useCurrent(), native);
    model.selected = small;
    EXPECT_FALSE(model.showsUseCurrentRow());
    EXPECT_TRUE(model.applyButtonEnabled());
}

TEST(DisplayModePicker, PicksAndApplyFeedback) {
    auto model = picker(inventory(), fast);
    EXPECT_EQ(model.pickResolution("1920 \u00d7 1080"), small);
    EXPECT_FALSE(model.pickResolution("1280 \u00d7 720"));
    EXPECT_EQ(model.pickRate(60), native);
    EXPECT_FALSE(model.pickRate(90));
    ASSERT_EQ(model.resolutionOptions().size(), 3u);
    EXPECT_EQ(model.resolutionOptions()[0].tag, "2400 \u00d7 1080");

    DisplayModePickerFeedback feedback;
    model.pending = true;
    EXPECT_EQ(model.applyState(feedback.confirmation()).kind, ConfirmState::Kind::working);
    EXPECT_EQ(model.applyState(feedback.confirmation()).text, "Reconnecting with 2400 \u00d7 1080 (Default) \u00b7 120 Hz");
    feedback.pendingChanged(false, model);  // false to true
    EXPECT_EQ(feedback.confirmation(), ConfirmState::idle());
    model.pending = false;
    model.applied = native;  // not what was selected
    feedback.pendingChanged(true, model);
    EXPECT_EQ(feedback.confirmation(), ConfirmState::idle());
    model.applied = fast;
    feedback.pendingChanged(true, model);
    EXPECT_EQ(feedback.confirmation(), ConfirmState::done("Applied"));
    feedback.holdEnded();
    model.error = "It failed.";
    EXPECT_EQ(model.applyState(feedback.confirmation()), ConfirmState::failed("It failed."));
    feedback.pendingChanged(true, model);
    EXPECT_EQ(feedback.confirmation(), ConfirmState::failed("It failed."));
    feedback.retry();
    EXPECT_EQ(feedback.confirmation(), ConfirmState::idle());

    DisplayModePickerFeedback noInventory;
    DisplayModePickerModel empty;
    empty.error = "x";
    noInventory.pendingChanged(true, empty);
    EXPECT_EQ(noInventory.confirmation(), ConfirmState::idle());
}

}  // namespace
}  // namespace tandril
