#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/display/DisplayMode.h"
#include "app/display/DisplayModeInventory.h"

namespace tandril {

// The feedback state of a confirm-in-place control: idle, or working, done or failed with a text.
// Kept free of Qt so the model stays a plain value; the picker view maps it onto LumoConfirmState.
struct ConfirmState {
    enum class Kind { idle, working, done, failed };
    Kind kind = Kind::idle;
    std::string text;
    static ConfirmState idle() { return {}; }
    static ConfirmState working(std::string text) { return {Kind::working, std::move(text)}; }
    static ConfirmState done(std::string text) { return {Kind::done, std::move(text)}; }
    static ConfirmState failed(std::string text) { return {Kind::failed, std::move(text)}; }
    bool operator==(const ConfirmState&) const = default;
};

// What the display mode picker shows for one device, and what its controls hand to the caller's
// `choose` action: everything the view decides, as plain values, so the widget only paints it.
struct DisplayModePickerModel {
    enum class Content { modeGroup, reading, startHint, updateHint };
    struct Option {
        std::string id;     // the option's identity
        std::string label;  // what the option shows
        std::string tag;    // what the pop-up's selection compares
    };

    std::optional<DisplayModeInventory> inventory;
    std::optional<DisplayModeChoice> selected;
    std::optional<DisplayModeChoice> applied;
    bool pending = false;
    std::optional<std::string> error;

    static std::string rateText(std::int64_t rate);

    Content content() const;
    // The single line shown in place of the mode group; empty for the mode group.
    std::string message() const;
    // The whole mode group is disabled while pending.
    bool groupEnabled() const { return !pending; }

    std::string resolutionLabel() const;
    std::vector<Option> resolutionOptions() const;
    std::string rateLabel() const;
    std::vector<Option> rateOptions() const;
    bool showsUseCurrentRow() const;
    bool showsApplyRow(const ConfirmState& confirmation) const;
    std::string applyRowTitle() const;
    ConfirmState applyState(const ConfirmState& confirmation) const;
    bool applyButtonEnabled() const;
    std::string footer() const;

    // The mode to hand to `choose` for each control; none changes nothing.
    std::optional<DisplayModeChoice> pickResolution(const std::string& resolution) const;
    std::optional<DisplayModeChoice> pickRate(std::int64_t rate) const;
    std::optional<DisplayModeChoice> useCurrent() const;

private:
    bool offersSelected() const;
};

// The picker's own state: the apply control's feedback after an apply ends.
class DisplayModePickerFeedback {
public:
    const ConfirmState& confirmation() const { return confirmation_; }
    // Call with the model as it is after `pending` changed from `wasPending`.
    void pendingChanged(bool wasPending, const DisplayModePickerModel& now);
    // The control's hold after "done" ended.
    void holdEnded() { confirmation_ = ConfirmState::idle(); }
    // "Try Again": back to idle; the caller then calls `apply`.
    void retry() { confirmation_ = ConfirmState::idle(); }

private:
    ConfirmState confirmation_;
};

}  // namespace tandril
