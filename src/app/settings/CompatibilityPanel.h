#pragma once
// The compatibility panel: a small glass window about one feature on one paired device, saying
// whether it works, and if not why, what to update and how, with a button that asks the device
// again. One window per device and feature; asking again fronts it. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "app/compatibility/AppCompatibilityPolicy.h"
#include "platform/observable/Signal.h"

class QLabel;

namespace tandril {

class GlassPanelWindow;
class SettingsSpinner;
namespace lumo {
class LumoDesktopButton;
}

// The facts one drawing of the panel reads.
struct CompatibilityPanelFacts {
    enum class Check { checking, checked, unknown, reconnectRequired };
    std::string title;   // the feature's title
    std::string peer;    // the device's name, "Android phone" without a row
    std::string target;  // the side to update, the device's name without an update
    std::optional<Check> check;
    bool requestedCheck = false;
    bool ready = false;
    AppCompatibilityPolicy::Resolution::Kind resolution = AppCompatibilityPolicy::Resolution::Kind::checking;
    bool hasUpdate = false;
};

struct CompatibilityPanelText {
    std::string heading;
    std::string explanation;
    bool installSteps = false;  // the box of install steps shows
    bool operator==(const CompatibilityPanelText&) const = default;
};

struct CompatibilityPanelRules {
    static constexpr const char* checkingPrefix = "Checking ";
    static constexpr const char* ellipsis = "…";
    static constexpr const char* checkingText = "Checking the connected app’s feature support.";
    static constexpr const char* couldntCheck = "Couldn’t Check ";
    static constexpr const char* supportSuffix = " Support";
    static constexpr const char* noReportPrefix = "We didn’t receive a fresh support report. Open Tandril on ";
    static constexpr const char* thenCheckAgain = ", then choose Check Again.";
    static constexpr const char* reconnect = "Reconnect ";
    static constexpr const char* openOn = "Open Tandril on ";
    static constexpr const char* reconnectSame = ", reconnect the same device, then choose Check Again.";
    static constexpr const char* isReady = " is ready";
    static constexpr const char* nowSupports = " now supports it.";
    static constexpr const char* supports = " supports ";
    static constexpr const char* period = ".";
    static constexpr const char* stillNeeds = "Still needs an update for ";
    static constexpr const char* needsNewer = " needs a newer Tandril on ";
    static constexpr const char* updateOn = "Update Tandril on ";
    static constexpr const char* check = "Check ";
    static constexpr const char* compatiblePrefix = "The apps support compatible versions of ";
    static constexpr const char* compatibleSuffix = ". Check its setup and permissions before trying it.";
    static constexpr const char* permissions = " Permissions";
    static constexpr const char* reviewPrefix = "Review the permissions for ";
    static constexpr const char* reviewSuffix = " in Device Settings.";
    static constexpr const char* isPaused = " is paused";
    static constexpr const char* pausedText = "External Display is paused while we verify that it preserves your Mac monitors’ color and display settings. Updating does not enable it.";
    static constexpr const char* hardwarePrefix = "This device does not currently provide the hardware needed for ";
    static constexpr const char* cantCheck = "We can’t check which features this Tandril supports. Updating may help.";
    static constexpr const char* windowTitle = "Tandril Compatibility";
    static constexpr const char* noDownload = "A download isn’t available from this Mac yet.";
    static constexpr const char* installOn = "Install Tandril on ";
    static constexpr const char* sameWay = " the same way you installed it before.";
    static constexpr const char* chooseCheckAgain = "Choose Check Again.";
    static constexpr const char* notNow = "Not Now";
    static constexpr const char* checkAgain = "Check Again";
    static constexpr const char* androidPhone = "Android phone";
    // The heading and explanation the first matching rule gives, and whether the steps show.
    static CompatibilityPanelText text(const CompatibilityPanelFacts& facts);
    // The three install steps for `target`.
    static std::vector<std::string> steps(const std::string& target);
};

// What the panel reads of the model and calls.
struct CompatibilityPanelSource {
    std::function<CompatibilityPanelFacts()> facts;  // without requestedCheck, which the panel keeps
    // The sentence on what still works, shown only with an update.
    std::function<std::optional<std::string>()> workingText;
    std::function<void()> check;
    std::function<std::vector<Connection>(std::function<void()>)> watch;
};

class CompatibilityPanel : public QWidget {
public:
    CompatibilityPanel(CompatibilityPanelSource source, std::function<void()> dismiss, QWidget* parent = nullptr);

    // What the tests look at.
    QLabel* heading() const { return heading_; }
    QLabel* explanation() const { return explanation_; }
    QLabel* working() const { return working_; }
    QWidget* installSteps() const { return steps_; }
    lumo::LumoDesktopButton* checkAgain() const { return checkAgain_; }
    lumo::LumoDesktopButton* notNow() const { return notNow_; }
    bool requestedCheck() const { return requestedCheck_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void redraw();

    CompatibilityPanelSource source_;
    std::function<void()> dismiss_;
    std::vector<Connection> watches_;
    bool requestedCheck_ = false;
    QLabel* glyph_ = nullptr;
    QLabel* heading_ = nullptr;
    QLabel* explanation_ = nullptr;
    QLabel* working_ = nullptr;
    SettingsSpinner* progress_ = nullptr;
    QWidget* steps_ = nullptr;
    std::vector<QLabel*> stepLabels_;
    lumo::LumoDesktopButton* checkAgain_ = nullptr;
    lumo::LumoDesktopButton* notNow_ = nullptr;
};

struct CompatibilityWindows {
    static constexpr double width = 500;
    // Opens or fronts the panel for the key (the device's id, ":", the feature's wire name).
    static void show(const std::string& key, CompatibilityPanelSource source);
    static GlassPanelWindow* window(const std::string& key);
};

}  // namespace tandril
