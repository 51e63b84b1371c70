#include "app/display/DisplayModePickerModel.h"

#include <algorithm>

namespace tandril {

std::string DisplayModePickerModel::rateText(std::int64_t rate) {
    return rate == 60 ? "60 Hz (Recommended)" : std::to_string(rate) + " Hz";
}

DisplayModePickerModel::Content DisplayModePickerModel::content() const {
    if (inventory && selected && inventory->canChoose()) return Content::modeGroup;
    if (!inventory && pending) return Content::reading;
    if (!inventory) return Content::startHint;
    return Content::updateHint;
}

std::string DisplayModePickerModel::message() const {
    switch (content()) {
    case Content::modeGroup: return {};
    case Content::reading: return "Reading the modes this device supports\u2026";
    case Content::startHint:
        return "Start External Display to read this device\u2019s supported resolutions and refresh rates.";
    case Content::updateHint: return "Update Tandril on Android to change display settings from this Mac.";
    }
    return {};
}

bool DisplayModePickerModel::offersSelected() const {
    return inventory && selected &&
           std::find(inventory->modes.begin(), inventory->modes.end(), *selected) != inventory->modes.end();
}

std::string DisplayModePickerModel::resolutionLabel() const {
    return inventory && selected ? inventory->displayLabel(*selected) : std::string();
}

std::vector<DisplayModePickerModel::Option> DisplayModePickerModel::resolutionOptions() const {
    std::vector<Option> options;
    if (!inventory) return options;
    for (const auto& mode : inventory->resolutions())
        options.push_back({mode.id(), inventory->displayLabel(mode), mode.resolution()});
    return options;
}

std::string DisplayModePickerModel::rateLabel() const { return selected ? rateText(selected->fps) : std::string(); }

std::vector<DisplayModePickerModel::Option> DisplayModePickerModel::rateOptions() const {
    std::vector<Option> options;
    if (!inventory || !selected) return options;
    for (auto rate : inventory->rates(*selected)) options.push_back({std::to_string(rate), rateText(rate), std::to_string(rate)});
    return options;
}

bool DisplayModePickerModel::showsUseCurrentRow() const { return inventory && selected && !offersSelected(); }

bool DisplayModePickerModel::showsApplyRow(const ConfirmState& confirmation) const {
    if (!inventory || !selected) return false;
    return pending || confirmation.kind != ConfirmState::Kind::idle || !applied || *selected != inventory->selected ||
           error.has_value();
}

std::string DisplayModePickerModel::applyRowTitle() const {
    return inventory && selected ? "Apply " + inventory->statusSummary(*selected) : std::string();
}

ConfirmState DisplayModePickerModel::applyState(const ConfirmState& confirmation) const {
    if (pending)
        return ConfirmState::working("Reconnecting with " + (inventory && selected ? inventory->statusSummary(*selected) : ""));
    if (confirmation.kind == ConfirmState::Kind::idle)
        return error ? ConfirmState::failed(*error) : ConfirmState::idle();
    return confirmation;
}

bool DisplayModePickerModel::applyButtonEnabled() const { return offersSelected(); }

std::string DisplayModePickerModel::footer() const {
    if (!inventory) return {};
    std::string text = applied ? "Showing " + inventory->statusSummary(*applied) + " now." : "Not connected.";
    if (inventory->cable) {
        if (selected && selected->fps > 60) text += " Higher refresh rates may be less stable.";
    } else {
        text += " Wi\u2011Fi supports up to 60 Hz.";
    }
    return text;
}

std::optional<DisplayModeChoice> DisplayModePickerModel::pickResolution(const std::string& resolution) const {
    if (!inventory || !selected) return std::nullopt;
    for (const auto& entry : inventory->resolutions())
        if (entry.resolution() == resolution) return inventory->changingResolution(entry, *selected);
    return std::nullopt;
}

std::optional<DisplayModeChoice> DisplayModePickerModel::pickRate(std::int64_t rate) const {
    if (!inventory || !selected) return std::nullopt;
    return inventory->choice(selected->width, selected->height, rate);
}

std::optional<DisplayModeChoice> DisplayModePickerModel::useCurrent() const {
    if (!inventory || pending) return std::nullopt;
    return inventory->selected;
}

void DisplayModePickerFeedback::pendingChanged(bool wasPending, const DisplayModePickerModel& now) {
    if (!wasPending || now.pending || !now.inventory) return;
    if (now.error)
        confirmation_ = ConfirmState::failed(*now.error);
    else if (now.applied && now.selected && *now.applied == *now.selected)
        confirmation_ = ConfirmState::done("Applied");
}

}  // namespace tandril
