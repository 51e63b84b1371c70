#pragma once
// The External Display section of a device's settings page: the display modes the device last
// reported, the choice of resolution and refresh rate, and applying it by reconnecting External
// Display. `DeviceDisplayRules` says what shows for one editor as plain values; the section draws
// them and hands every choice to the caller. It keeps no state of its own. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/display/DisplayModeEditor.h"

class QAbstractButton;
class QLabel;

namespace tandril {

namespace lumo {
class LumoDesktopPopUp;
}
class SettingsGroup;
class SettingsRow;

// The section's texts.
struct DisplaySectionTexts {
    static constexpr const char* group = "External Display";
    static constexpr const char* placeholderTitle = "Resolution and Refresh Rate";
    static constexpr const char* reading = "Reading the modes this device supports…";
    static constexpr const char* guidance = "Start External Display to read this device’s supported resolutions and refresh rates.";
    static constexpr const char* resolution = "Resolution";
    static constexpr const char* refreshRate = "Refresh Rate";
    static constexpr const char* ratesPrefix = "Rates ";
    static constexpr const char* ratesSuffix = " supports on this connection.";
    static constexpr const char* reconnectingPrefix = "Reconnecting with ";
    static constexpr const char* ellipsis = "…";
    static constexpr const char* applyPrefix = "Apply ";
    static constexpr const char* applyDetail = "External Display reconnects briefly.";
    static constexpr const char* displayMode = "Display Mode";
    static constexpr const char* updateAndroid = "Update Tandril on Android to choose its resolution and refresh rate here.";
    static constexpr const char* native = " (Native)";
    static constexpr const char* recommended = "60 Hz (Recommended)";
    static constexpr const char* hz = " Hz";
    static constexpr const char* showingPrefix = "Showing ";
    static constexpr const char* showingSuffix = " now.";
    static constexpr const char* notShowing = "Not showing right now.";
    static constexpr const char* wifiLimit = "Wi‑Fi supports up to 60 Hz; the resolution stays as chosen.";
    static constexpr const char* lessStable = "Higher refresh rates may be less stable.";
    static constexpr const char* applyButton = "Apply and Reconnect";
};

// What the section shows for one device's editor (none when the device has no editor key or the
// key no editor) and which mode each control chooses.
struct DeviceDisplayRules {
    enum class State { noModes, reading, olderApp, idle, waiting, reconnecting };
    // The row below the two pop-ups.
    enum class Extra { none, reconnecting, apply };
    struct Entry {
        std::string value;
        std::string text;
        bool operator==(const Entry&) const = default;
    };

    std::optional<DisplayModeEditor> editor;

    // The full group needs an editor with a report and a selected mode; else the placeholder.
    bool full() const { return editor && editor->inventory && editor->selected; }
    State state() const;
    // The placeholder row's detail.
    std::string placeholderDetail() const;
    // The full group's footer; empty for the placeholder.
    std::string footer() const;
    static std::string footer(const DisplayModeInventory& inventory, const DisplayModeEditor& editor);
    static std::string rateText(std::int64_t rate);

    // The resolution pop-up: its entries (value: the resolution text), the text on its button and
    // the selected value.
    std::vector<Entry> resolutionEntries() const;
    std::string resolutionButton() const;
    std::string resolutionSelection() const;
    // The refresh-rate pop-up (value: the rate) and the row's detail.
    std::vector<Entry> rateEntries() const;
    std::string rateButton() const;
    std::string rateDetail() const;
    // The row below the pop-ups and its texts.
    Extra extra() const;
    std::string extraTitle() const;
    std::string extraDetail() const;
    // The selected mode's label, shown alone for a report from an older device app.
    std::string modeLabel() const;
    bool popUpsEnabled(bool allowActions) const { return allowActions && !(editor && editor->pending); }
    // Apply only a selection the current report offers.
    bool applyEnabled(bool allowActions) const;
    // The error line below the group, in every state.
    std::optional<std::string> error() const { return editor ? editor->error : std::nullopt; }

    // The mode to choose for a picked resolution text or rate; none changes nothing.
    std::optional<DisplayModeChoice> pickResolution(const std::string& resolution) const;
    std::optional<DisplayModeChoice> pickRate(std::int64_t rate) const;
};

// The section: the "External Display" group, and below it the editor's error while it holds one.
class DeviceDisplaySection : public QWidget {
public:
    DeviceDisplaySection(DeviceDisplayRules rules, bool allowActions, std::function<void(const DisplayModeChoice&)> choose,
                         std::function<void()> apply, QWidget* parent = nullptr);

    const DeviceDisplayRules& rules() const { return rules_; }
    SettingsGroup* group() const { return group_; }
    // Every row of the group, top to bottom.
    const std::vector<SettingsRow*>& rows() const { return rows_; }
    lumo::LumoDesktopPopUp* resolutionPopUp() const { return resolution_; }
    lumo::LumoDesktopPopUp* ratePopUp() const { return rate_; }
    QAbstractButton* applyButton() const { return apply_; }
    QWidget* progress() const { return progress_; }
    QLabel* modeText() const { return modeText_; }
    QLabel* errorLine() const { return error_; }

private:
    DeviceDisplayRules rules_;
    SettingsGroup* group_ = nullptr;
    std::vector<SettingsRow*> rows_;
    lumo::LumoDesktopPopUp* resolution_ = nullptr;
    lumo::LumoDesktopPopUp* rate_ = nullptr;
    QAbstractButton* apply_ = nullptr;
    QWidget* progress_ = nullptr;
    QLabel* modeText_ = nullptr;
    QLabel* error_ = nullptr;
};

}  // namespace tandril
