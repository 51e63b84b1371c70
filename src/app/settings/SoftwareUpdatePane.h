#pragma once
// The Software Update page: a status card with the app's icon, title, the update state's line,
// download bar, busy indicator and its one action; the automatic-update switch; and the release
// notes of the version the update centre knows about. It changes nothing but through the centre's
// two operations. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/settings/SettingsBlocks.h"
#include "app/updates/UpdateCenter.h"
#include "app/updates/UpdateState.h"

class QLabel;

namespace tandril {

namespace lumo {
class LumoDesktopButton;
class LumoDesktopSwitch;
class LumoProgressBar;
}  // namespace lumo

// One drawing's worth of the update centre, read once so its parts never disagree.
struct SoftwareUpdateFacts {
    UpdatePresentation presentation;
    std::string title;
    std::string notes;
    std::optional<std::string> notesVersion;
    bool automatic = true;
    bool automaticAvailable = true;  // false in a build that cannot update
    static SoftwareUpdateFacts of(const UpdateCenter& center);
};

struct SoftwareUpdateActions {
    std::function<void(UpdatePresentation::Action)> perform;
    std::function<void(bool)> setAutomatic;
};

class SoftwareUpdatePane : public SettingsScroll {
public:
    static constexpr const char* footer = "Updates download in the background and install when nothing is running. Your settings, pairings and permissions stay.";
    static constexpr const char* automaticTitle = "Automatically keep Tandril up to date";
    static constexpr const char* whatsNew = "What’s New";
    static constexpr const char* whatsNewIn = "What’s New in ";
    static constexpr int barWidth = 240;

    // Follows the centre, which must outlive the page.
    SoftwareUpdatePane(UpdateCenter& center, bool allowActions = true, QWidget* parent = nullptr);
    SoftwareUpdatePane(SoftwareUpdateActions actions, bool allowActions = true, QWidget* parent = nullptr);

    void present(const SoftwareUpdateFacts& facts);
    static QString notesTitle(const std::optional<std::string>& version);

    std::vector<SettingsGroup*> groups() const { return groups_; }
    QLabel* statusLine() const { return line_; }
    lumo::LumoProgressBar* progressBar() const { return bar_; }
    QWidget* busyIndicator() const { return busy_; }
    lumo::LumoDesktopButton* actionButton() const { return button_; }
    lumo::LumoDesktopSwitch* automaticSwitch() const { return switch_; }
    QLabel* notesText() const { return notes_; }

private:
    SoftwareUpdateActions actions_;
    bool allowActions_;
    std::vector<SettingsGroup*> groups_;
    QLabel* line_ = nullptr;
    lumo::LumoProgressBar* bar_ = nullptr;
    QWidget* busy_ = nullptr;
    lumo::LumoDesktopButton* button_ = nullptr;
    lumo::LumoDesktopSwitch* switch_ = nullptr;
    QLabel* notes_ = nullptr;
    std::vector<Connection> watches_;
};

}  // namespace tandril
