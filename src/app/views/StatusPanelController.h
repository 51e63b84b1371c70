#pragma once
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/views/DeviceMenu.h"
#include "platform/observable/Signal.h"

class QPropertyAnimation;
class QSystemTrayIcon;

namespace tandril {

class StatusNotifierItem;

class BridgeModel;
class DeviceMenu;
class StatusPanelController;

// The floating panel: a frameless tool window that closes on Esc at once and tells its controller
// when it loses activation.
class KeyablePanel final : public QWidget {
public:
    explicit KeyablePanel(StatusPanelController& controller);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    StatusPanelController& controller_;
};

// The panel factory: the panel with the device menu as its content, and the size the menu wants.
// The windows the device menu opens.
struct MenuWindows {
    DeviceMenuActions actions;  // its showPairing, showFeedback, showSettings and showPermission
    std::function<void(const std::optional<std::string>& deviceID)> notificationSettings;
    // Whether the update service has an update to show, and a signal at each change of its state;
    // both empty where the app runs no update service.
    std::function<bool()> updateNeedsAttention;
    Signal<>* updatesChanged = nullptr;
};

namespace DeviceMenuWindow {
struct Made {
    KeyablePanel* panel;
    DeviceMenu* host;
};
// `windows` opens the pairing, report and settings windows and the notification settings; what it
// leaves empty only logs that the window is not part of this build.
Made make(StatusPanelController& controller, std::shared_ptr<BridgeModel> model, const MenuWindows& windows = {});
QSize size(const DeviceMenu& host);
}  // namespace DeviceMenuWindow

// The status item and its device panel. Clicking the item opens the panel under it (or above it
// when the bar is at the bottom of the screen), clicking it again, pressing Esc, activating
// another window or clicking the desktop closes it. Without a tray, `show` opens the menu as a window of its own. Where a
// StatusNotifierItem tray runs, the item is one of our own (`StatusNotifierItem`): a symbolic icon
// the tray draws in its bar's colour, and the click's place to hang the panel from.
class StatusPanelController final : public QObject {
public:
    static constexpr int motionMilliseconds = 160;
    static constexpr int slide = 8;

    explicit StatusPanelController(std::shared_ptr<BridgeModel> model, const MenuWindows& windows = {});
    ~StatusPanelController() override;

    void toggle();
    void show();
    bool panelVisible() const;
    QWidget* panel() const;
    QSystemTrayIcon* statusItem() const { return statusItem_.get(); }
    // Whether the item is a StatusNotifierItem of our own.
    bool notifierItem() const { return notified_; }
    // Whether the item shows that the phone's microphone is on, and the notifier item's icon then.
    bool showsMicrophone() const { return microphoneOn_; }
    static std::string microphoneIconName();
    // The frame the last open() placed the panel at.
    QRect placedFrame() const { return placed_; }

    // Panel callbacks.
    void escapePressed();
    void resignedKey();
    void willClose();

private:
    void open();
    void openWindow();
    void close();
    void cleanUp();
    std::optional<QRect> itemRectangle() const;
    bool hasItem() const;
    // The bar's rectangle under a click at `point`: from the screen's edge to its available area.
    static QRect barUnder(QPoint point);
    static QPoint onTheScreens(QPoint point);
    void matchTrayBackground(int attempt = 0, std::optional<QRect> first = std::nullopt);
    void trayAnswered(bool watched);
    void watchMicrophone();
    void showMicrophone(bool on);
    void paintItem();

    std::shared_ptr<BridgeModel> model_;
    std::unique_ptr<QSystemTrayIcon> statusItem_;
    QColor tint_;
    std::unique_ptr<KeyablePanel> panel_;
    DeviceMenu* host_ = nullptr;
    QPointer<QPropertyAnimation> animation_;
    QRect placed_;
    bool highlighted_ = false;
    bool windowed_ = false;  // shown as a window of its own, for want of a tray
    std::optional<QPoint> clicked_;  // where the notifier item was last clicked
    bool notified_ = false;          // a StatusNotifierItem tray took our item
    // Under the panel while it hangs from a notifier tray on a Wayland desktop, where the shell tells
    // no window of a click on the desktop: a clear window over the screen's area that closes the
    // panel when clicked.
    std::unique_ptr<QWidget> outsideClicks_;
    bool microphoneOn_ = false;
    Connection microphoneWatch_;
    std::unique_ptr<StatusNotifierItem> notifier_;  // last: gone first, so no click comes after
};

}  // namespace tandril
