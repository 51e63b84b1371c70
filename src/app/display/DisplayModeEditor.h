#pragma once
#include <optional>
#include <string>

#include "app/display/DisplayMode.h"
#include "app/display/DisplayModeInventory.h"

namespace tandril {

// One device's External Display mode: the last accepted report, the user's choice, the confirmed mode
// and the progress of an apply (which always restarts External Display). A value: the central model
// calls these operations as events arrive and performs what they ask for itself.
class DisplayModeEditor {
public:
    static constexpr const char* unavailableChoice =
        "This choice is unavailable for the device\u2019s current posture or connection. Choose a supported mode; "
        "no substitute was applied.";
    static constexpr const char* notConfirmed = "The Mac did not confirm the selected display mode.";

    std::optional<DisplayModeInventory> inventory;
    std::optional<DisplayModeChoice> selected;
    std::optional<DisplayModeChoice> applied;
    bool pending = false;
    std::optional<std::string> error;
    std::optional<DisplayModeSelection> request;

    void receive(const DisplayModeInventory& report);
    void choose(const DisplayModeChoice& choice);
    // True when External Display should now restart with `request`.
    bool prepareApply(const std::optional<std::string>& sessionID);
    // True when External Display should now restart because the device asked for it.
    bool preparePeerRestart(const std::string& sessionID);
    void started();
    void configured(const DisplayModeChoice& choice);
    // True when this end is the expected first half of a restart.
    bool ended(const std::string& sessionID, const std::string& message);
    void cancel();
    void rejectApply(const std::string& message);
    void failed(const std::string& message);

    const std::optional<std::string>& restartSessionID() const { return restartSessionID_; }

private:
    bool offers(const DisplayModeChoice& mode) const;
    std::optional<std::string> restartSessionID_;
};

}  // namespace tandril
