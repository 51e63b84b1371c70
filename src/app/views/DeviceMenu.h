#pragma once
// The status panel's device menu: the header (app mark, busy indicator, refused-connection note,
// pairing and report buttons), the device list on the left, the selected device's page on the right
// and the footer (summary, Settings with its update badge, Quit). It keeps only its own view state
// (DeviceMenuState) and redraws from the model once per turn of the event loop after any change.

#include "app/views/DeviceMenuSource.h"
#include "app/display/DisplayModePickerModel.h"
#include "app/views/DeviceMenuState.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>

class QAbstractButton;
class QBoxLayout;
class QHBoxLayout;
class QDialog;
class QScrollArea;
class QVBoxLayout;

namespace tandril {

class DeviceMenuList;

// Windows the menu opens; each runs on the main thread.
struct DeviceMenuActions {
    std::function<void()> showPairing;                                      // "Show Pairing QR"
    std::function<void()> showFeedback;                                     // "Report"
    std::function<void(const std::optional<std::string>& deviceID)> showSettings;  // Settings, a device's page
    // Settings on its permissions page, at a permission and (when given) a device.
    std::function<void(const std::string& permissionID, const std::optional<std::string>& deviceID)> showPermission;
    std::function<void()> quit;
};

class DeviceMenu final : public QWidget {
public:
    DeviceMenu(std::shared_ptr<DeviceMenuSource> source, DeviceMenuActions actions, QWidget* parent = nullptr);
    ~DeviceMenu() override;

    DeviceMenuState& state() { return state_; }
    // Rebuilds from the model now (the panel calls it before it opens).
    void refresh();
    QSize sizeHint() const override;

    // What the tests look at: the list's column (it takes the keyboard) and its rows.
    QWidget* deviceList() const { return list_; }
    DeviceMenuList* deviceRows() const { return rows_; }
    QDialog* forgetConfirmation() const { return confirmation_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRefresh();
    void reconcile();
    void buildHeader();
    void buildSidebar();
    void buildDetail();
    void buildFooter();
    QWidget* buildStatusLine();
    QWidget* buildModes();
    QWidget* buildDisplaySettings();
    QWidget* buildCapability(const DeviceMenuState::CapabilityRow& capability);
    QWidget* noticeLine(const std::optional<DeviceMenuState::PermissionNotice>& notice, const std::optional<std::string>& fallback);
    QAbstractButton* fixButton(const DeviceMenuState::PermissionNotice& notice);
    QWidget* cameraControls(const std::vector<DeviceMenuState::CameraControl>& controls);
    QWidget* causeLine(const std::string& sentence, const std::optional<NextStep>& step, std::optional<BridgeMode> mode,
                       std::function<void()> dismiss);
    void showActions(QWidget* anchor);
    void showForgetConfirmation();

    std::shared_ptr<DeviceMenuSource> source_;
    DeviceMenuActions actions_;
    DeviceMenuState state_;
    bool scheduled_ = false;
    std::optional<DeviceRouteSelectionPolicy::Snapshot> lastSnapshot_;
    QWidget* header_ = nullptr;
    QWidget* sidebar_ = nullptr;
    QWidget* list_ = nullptr;
    QWidget* detail_ = nullptr;
    QWidget* footer_ = nullptr;
    QHBoxLayout* middle_ = nullptr;
    DeviceMenuList* rows_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    bool revealSelection_ = false;  // the arrow keys moved the selection
    bool opening_ = false;          // shown, and the keyboard not yet placed
    QDialog* confirmation_ = nullptr;
    // The apply control's feedback outlives each redraw of the display settings page.
    std::map<std::string, DisplayModePickerFeedback> pickerFeedback_;
    std::map<std::string, bool> lastPending_;
    // How far the detail page was scrolled, and which page of which device that was: a redraw of
    // the same page stays where the person scrolled it.
    std::string detailScrollKey_;
    int detailScrollValue_ = 0;
};

}  // namespace tandril
