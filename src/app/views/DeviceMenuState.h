#pragma once
// The device menu's own state and the rules that follow from it: the panel's height, the device
// entries (one per physical device, however many identities it has), the selection, which names a
// route rather than a device, how it follows devices as they come, go and start sessions, the
// footer's summary and the forget confirmation. Everything else is read from the source at each call.

#include "app/views/DeviceMenuSource.h"
#include "app/roster/AndroidWait.h"
#include "app/views/RowClaims.h"
#include "app/roster/DeviceRouteSelectionPolicy.h"
#include "app/compatibility/AppCompatibility.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tandril {

class DeviceMenuState {
public:
    struct DeviceEntry {
        std::string id;
        std::string name;
        AndroidDeviceKind kind = AndroidDeviceKind::phone;
        std::optional<std::string> networkID;  // the network row that stands for the device
        std::set<std::string> networkIDs;
        std::optional<std::string> localID;
        std::optional<std::string> usbID;  // the cable that stands for the device
        std::set<std::string> usbIDs;
        bool checkingCable = false;
    };

    static constexpr double panelWidth = 720;
    static constexpr double defaultPanelHeight = 800;
    static constexpr double emptyPanelHeight = 360;
    static double fittedPanelHeight(bool empty, std::optional<double> visibleScreenHeight);

    explicit DeviceMenuState(DeviceMenuSource& source);

    // View state.
    const std::string& page() const { return page_; }
    void setPage(std::string page) { page_ = std::move(page); }
    const std::string& selectedID() const { return selectedID_; }
    // A new selection; a cable route also selects that cable in the model.
    void setSelectedID(const std::string& id);
    bool mayRestoreInitialUSB() const { return mayRestoreInitialUSB_; }
    const std::optional<DeviceRow>& forgetCandidate() const { return forgetCandidate_; }

    bool isEmpty() const;
    double panelHeight(std::optional<double> visibleScreenHeight) const { return fittedPanelHeight(isEmpty(), visibleScreenHeight); }

    std::vector<DeviceEntry> entries() const;
    // One redraw reads the model as it stands: while it runs, the entries are worked out once (for
    // the selection they were worked out for).
    void beginEvaluation() {
        evaluating_ = true;
        cachedEntries_.reset();
    }
    void endEvaluation() {
        evaluating_ = false;
        cachedEntries_.reset();
    }
    std::optional<DeviceEntry> selectedEntry() const;
    std::optional<std::string> usbSelectionID() const;
    std::optional<DeviceMenuCable> selectedUSB() const;
    // The selected device's network row.
    std::optional<DeviceRow> device() const;
    bool isUSB() const { return !device(); }

    // Facts of the selected device.
    struct EntryState {
        std::optional<std::string> text;
        bool active = false;
        bool problem = false;
        bool working = false;
        bool operator==(const EntryState&) const = default;
    };
    std::optional<DeviceRow> localDevice() const;
    std::optional<DeviceRow> networkDevice() const;
    std::string title() const;
    DeviceMenuCableStatus usbState() const { return source_.cableStatus(usbSelectionID()); }
    bool active() const;
    bool mirrorAvailable() const;
    std::string phoneName() const;
    // A start or stop of the selected device is under way.
    bool inFlight() const;
    // One entry's line in the device list.
    EntryState state(const DeviceEntry& entry) const;
    std::size_t activeCount() const;
    bool phoneMicOn(const DeviceEntry& entry) const;
    // The entry's routes: its cables ("usb:" and id) in plain order, then its network ids.
    static std::vector<std::string> routes(const DeviceEntry& entry);
    std::optional<DeviceMenuResume> resumeStatus(const std::optional<DeviceEntry>& entry) const;
    std::optional<SessionOutcome> outcome(const std::optional<DeviceEntry>& entry) const;
    std::optional<SessionCause> cabledCause(const std::optional<DeviceEntry>& entry) const;
    // The mode name sentences use for an outcome's mode number.
    static std::string modeTitle(int rawMode);

    // The route icons of an entry's subtitle: the cable, then Wi‑Fi reachable or not.
    struct RouteIcon {
        std::string symbol;
        std::string tooltip;
        bool operator==(const RouteIcon&) const = default;
    };
    std::vector<RouteIcon> routeIcons(const DeviceEntry& entry) const;
    // The row's one accessibility label.
    static std::string rowAccessibilityLabel(const DeviceEntry& entry, const EntryState& state, bool micOn);
    bool isSelected(const DeviceEntry& entry) const;

    // The detail page.
    std::string detailSubtitle() const;
    std::string statusText() const;
    std::optional<std::string> statusError() const;
    enum class DeviceAction { deviceSettings, messages, toggleConnection, forget };
    struct ActionItem {
        DeviceAction action;
        std::string title;
        std::optional<std::string> deviceID;  // the row it acts on
        bool operator==(const ActionItem&) const = default;
    };
    std::vector<ActionItem> deviceActions() const;
    std::optional<AndroidWait> androidWait() const;

    // Which single line fills the status slot, and its texts.
    struct StatusLine {
        enum class Kind { waiting, resume, outcome, working, cause, plain } kind = Kind::plain;
        std::optional<AndroidWait> wait;
        std::optional<DeviceMenuResume> resume;
        std::optional<SessionOutcome> outcome;
        std::string sentence;                // working, cause and outcome lines
        std::optional<NextStep> step;        // cause and outcome lines
        std::optional<BridgeMode> mode;      // the outcome's mode, which a retry starts
    };
    StatusLine statusLine() const;

    // The mode controls.
    BridgeMode selectedMode() const;
    bool modePaused() const { return source_.modePaused(selectedID()); }
    bool stopping() const;
    std::optional<std::string> flowHint() const;
    std::optional<std::string> mirrorHint() const;
    std::optional<std::string> settingsDeviceID() const;
    static lumo::LumoSymbolName modeSymbol(BridgeMode mode);
    struct ModeOption {
        BridgeMode mode;
        std::string title;
        lumo::LumoSymbolName symbol;
        bool enabled;
        std::string help;
    };
    std::vector<ModeOption> modeOptions() const;
    // The selected segment: the mode while it runs or is paused, else none.
    std::optional<BridgeMode> modeSelection() const;
    bool modeSelectorEnabled() const { return !inFlight() && !modePaused(); }
    bool pauseButtonEnabled() const;
    std::string pauseButtonLabel() const;
    // The caption under the mode row, when one applies.
    std::optional<std::string> modeCaption() const;
    bool showsDisplaySettings() const {
        const auto editor = source_.displayEditor(selectedID());
        return editor && editor->inventory;
    }
    // The display settings page: the editor it shows and under which key its actions go.
    struct DisplayPicker {
        std::string key;
        DisplayModeEditor editor;
        bool pending = false;
    };
    DisplayPicker displayPicker() const;

    // Notices: what keeps a mode or feature from working, with its one-click fix.
    struct PermissionNotice {
        std::string text;
        bool blocking = false;
        std::string fixTitle;
        bool busy = false;
        std::function<void()> fix;
    };
    // Opens the app's settings on its permissions page, at a permission and (when given) a device.
    void setShowPermission(std::function<void(const std::string& permissionID, const std::optional<std::string>& deviceID)> show) {
        showPermission_ = std::move(show);
    }
    std::optional<PermissionNotice> notice(MenuPermissionFeature feature) const;
    std::optional<PermissionNotice> compatibilityNotice(AppCompatibility::Feature feature) const;
    static std::string noticeText(MenuPermissionFeature feature, const DeviceMenuPermission& permission, bool blocking);
    MenuPermissionRoute permissionRoute() const { return isUSB() ? MenuPermissionRoute::usb : MenuPermissionRoute::wifi; }
    std::optional<DeviceMenuPermission> blocked(MenuPermissionFeature feature) const;
    // The camera over Wi‑Fi, whatever the selected route.
    std::optional<DeviceMenuPermission> wifiCameraBlocked() const;
    // The selected device's route keys, cable first.
    std::vector<std::string> noticeRoutes() const;
    std::optional<std::string> continuedNotice() const;
    std::optional<std::string> flowSoundNotice() const;
    // The mode block's notice: sought only while no session runs.
    std::optional<PermissionNotice> modeNotice() const;

    // The camera row.
    std::optional<std::string> cameraDeviceID() const;
    std::string cameraDetail() const;
    std::string cameraPickLine(const DeviceRow& row) const;
    struct CameraControl {
        enum class Kind { enableMacCamera, switchCamera, stopCamera, startCamera, switchUSBCamera, stopUSBCamera, startUSBCamera,
                          inUse, cameraSwitch } kind;
        std::string title;
        bool enabled = true;
        std::optional<std::string> deviceID;  // what it acts on
        bool on = false;                      // the camera switch's value
        bool operator==(const CameraControl&) const = default;
    };
    struct CameraRow {
        std::optional<PermissionNotice> notice;
        std::string detail;
        std::vector<CameraControl> trailing;
    };
    CameraRow cameraRow() const;

    // The feature rows that need a linked phone ask the route claims.
    RowClaims::Routes rowRoutes() const;
    struct CapabilityRow {
        enum class Kind { files, clipboard, camera, microphone, messages, notifications } kind;
        lumo::LumoSymbolName symbol;
        std::string title;
        std::string detail;
        std::optional<std::string> deviceID;  // what the trailing control acts on
        std::optional<std::string> buttonTitle;
        std::optional<bool> switchOn;         // the microphone switch, when the phone advertised one
        // Takes the detail's place; a blocking one also the trailing control's.
        std::optional<PermissionNotice> notice = std::nullopt;
        std::vector<CameraControl> cameraControls = {};  // the camera row's trailing controls
    };
    // Files, Clipboard (only with a sentence), Camera, Phone microphone, Messages, Notifications.
    std::vector<CapabilityRow> capabilities() const;

    // The user chose an entry (a click on its row).
    void select(const DeviceEntry& entry);
    // Arrow keys: +1 down, -1 up; clamped, never wrapping.
    void moveSelection(int delta);
    DeviceRouteSelectionPolicy::Snapshot routeSelectionSnapshot() const;
    // Applies the route policy to a snapshot; a snapshot taken before the selection moved is stale
    // and changes nothing.
    void reconcileRouteSelection(const DeviceRouteSelectionPolicy::Snapshot& snapshot);

    // The header's note: a connection was refused lately, as of now on the wall clock.
    bool refusedNoticeVisible() const { return source_.refusedNotice().visible(wallClock_()); }
    void setWallClock(std::function<RefusedDeviceNotice::Date()> now) { wallClock_ = std::move(now); }

    // The footer's summary, given how many entries are active.
    static std::string summary(std::size_t entries, std::size_t active);

    // The forget confirmation.
    void askToForget(const DeviceRow& row) { forgetCandidate_ = row; }
    std::string forgetTitle() const;
    static const char* forgetMessage();
    void cancelForget() { forgetCandidate_.reset(); }
    void confirmForget();

private:
    std::vector<DeviceEntry> computeEntries() const;

    DeviceMenuSource& source_;
    bool evaluating_ = false;
    mutable std::optional<std::vector<DeviceEntry>> cachedEntries_;
    mutable std::string cachedFor_;
    std::string page_ = "home";
    std::string selectedID_ = DeviceRouteSelectionPolicy::unselected;
    bool mayRestoreInitialUSB_ = true;
    std::optional<DeviceRow> forgetCandidate_;
    std::function<void(const std::string&, const std::optional<std::string>&)> showPermission_;
    std::function<RefusedDeviceNotice::Date()> wallClock_ = [] { return std::chrono::system_clock::now(); };
};

}  // namespace tandril
