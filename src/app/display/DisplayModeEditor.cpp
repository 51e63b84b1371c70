#include "app/display/DisplayModeEditor.h"

#include <algorithm>

namespace tandril {

bool DisplayModeEditor::offers(const DisplayModeChoice& mode) const {
    return inventory && std::find(inventory->modes.begin(), inventory->modes.end(), mode) != inventory->modes.end();
}

void DisplayModeEditor::receive(const DisplayModeInventory& report) {
    inventory = report;
    if (!pending) selected = report.selected;
    if (request && (request->deviceID != report.deviceID || !offers(request->mode))) error = unavailableChoice;
}

void DisplayModeEditor::choose(const DisplayModeChoice& choice) {
    if (pending || !inventory || !inventory->canChoose() || !offers(choice)) return;
    selected = choice;
    error.reset();
}

bool DisplayModeEditor::prepareApply(const std::optional<std::string>& sessionID) {
    if (pending) return false;
    if (!inventory || inventory->version != 5) return false;
    if (!selected || !offers(*selected)) return false;
    if (applied && *selected == inventory->selected) return false;
    if (inventory->zoom == 200 && (selected->width % 4 != 0 || selected->height % 4 != 0)) return false;
    request = DisplayModeSelection{inventory->deviceID, *selected};
    restartSessionID_ = sessionID;
    pending = true;
    error.reset();
    return true;
}

bool DisplayModeEditor::preparePeerRestart(const std::string& sessionID) {
    if (pending) return false;
    request.reset();
    restartSessionID_ = sessionID;
    pending = true;
    error.reset();
    return true;
}

void DisplayModeEditor::started() { applied.reset(); }

void DisplayModeEditor::configured(const DisplayModeChoice& choice) {
    const bool accepted =
        inventory && inventory->confirmed &&
        (inventory->selected == choice ||
         (applied && inventory->selected.fps == choice.fps && inventory->selected.profile == choice.profile)) &&
        (!request || *request == DisplayModeSelection{inventory->deviceID, choice});
    if (!accepted) {
        error = notConfirmed;
        return;
    }
    applied = choice;
    selected = inventory->selected;
    request.reset();
    pending = false;
    error.reset();
}

bool DisplayModeEditor::ended(const std::string& sessionID, const std::string& message) {
    applied.reset();
    if (restartSessionID_ && *restartSessionID_ == sessionID) {
        restartSessionID_.reset();
        return true;
    }
    if (pending && !error) error = message;
    request.reset();
    pending = false;
    return false;
}

void DisplayModeEditor::cancel() {
    restartSessionID_.reset();
    request.reset();
    pending = false;
}

void DisplayModeEditor::rejectApply(const std::string& message) { error = message; }

void DisplayModeEditor::failed(const std::string& message) {
    cancel();
    applied.reset();
    error = message;
}

}  // namespace tandril
