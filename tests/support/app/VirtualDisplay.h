#pragma once
#include <QImage>
#include <QRect>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/process/ChildProcess.h"
#include "support/XServer.h"

// A private X server for GUI tests (Xvfb on a display number of the test's own, `DisplayNumber`,
// never the machine's own display), a minimal system tray on it, and the tools a test needs to look and click.
namespace tandril::test {

// The part `area` of the root window of the X server at `name` (":N"), clipped to the screen; any
// X server, the dummy-driver Xorg included. An empty image when the server cannot be reached.
QImage screenshotOf(const std::string& name, QRect area);

class VirtualDisplay {
public:
    // 1280 by 800, 24-bit, black root window. Throws std::runtime_error when Xvfb cannot start.
    VirtualDisplay(int width = 1280, int height = 800);
    ~VirtualDisplay();

    const std::string& name() const { return name_; }  // ":N"
    int width() const { return width_; }
    int height() const { return height_; }

    // The whole screen as the X server holds it.
    QImage screenshot() const;
    // Moves the pointer there and clicks the left button (xdotool).
    bool click(int x, int y) const;

    // The topmost mapped top-level window at a point of the screen, as the server stacks them (on a
    // display with no window manager these are the clients' own windows): where it stands, its
    // title and the opacity its client asks for (1 when it asks for none).
    struct ShownWindow {
        QRect frame;
        std::string title;
        double opacity = 1;
    };
    std::optional<ShownWindow> windowAt(QPoint point) const;

private:
    std::optional<DisplayNumber> number_;  // let go after the server ended
    std::unique_ptr<process::ChildProcess> server_;
    std::string name_;
    int width_;
    int height_;
};

// A system tray host of the XEmbed kind: owns _NET_SYSTEM_TRAY_S0, docks every icon that asks
// into its own window at `area`, one icon slot of `iconSize` after the other.
class TrayHost {
public:
    // `background` is the bar's colour (0xRRGGBB): dark like most bars unless a test asks otherwise.
    TrayHost(const std::string& display, QRect area, int iconSize = 24, unsigned long background = 0x303030);
    ~TrayHost();
    // How many icons docked so far; each docks in the first slot, as one app at a time runs.
    int docked() const { return docked_.load(); }
    QRect iconRect(int index) const;

private:
    void run();
    std::string display_;
    QRect area_;
    int iconSize_;
    unsigned long background_;
    std::atomic<int> docked_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> ready_{false};
    std::thread thread_;
};

}  // namespace tandril::test
