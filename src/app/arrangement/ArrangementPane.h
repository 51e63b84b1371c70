#pragma once
// The Arrangement page: the canvas of screens and remembered device displays, and the device list
// with a Remove button per device. See README.md.

#include "app/arrangement/ArrangementMapping.h"
#include "app/settings/SettingsBlocks.h"
#include "extend/DisplayArrangement.h"
#include "lumo-kit/motion/LumoAnimator.h"

#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tandril {

class UserDefaults;
namespace display {
class DisplaySystem;
}

class ArrangementPane;

// The picture of the desk: screens, device displays (dragged with the ones hanging on them) and
// the marks where they touch.
class ArrangementCanvas : public QWidget {
public:
    static constexpr int height = 380;
    static constexpr double dragThreshold = 10;

    explicit ArrangementCanvas(ArrangementPane& pane, QWidget* parent = nullptr);
    // The layout of every listed device display, by lower-cased id, once per pass.
    std::map<std::string, DisplayArrangement::Rect> frames() const;
    ArrangementMapping mapping() const;
    // Where a device's tile rests, in canvas points: its laid-out place, plus the drag's offset
    // while it moves (none without a frame).
    std::optional<QRectF> tileRect(const std::string& deviceID) const;
    // Where it is drawn at this moment: on its way to tileRect while the drop motion runs.
    std::optional<QRectF> drawnRect(const std::string& deviceID) const;
    bool gliding() const { return progress_.animating(); }
    std::vector<QRectF> marks() const;
    // Follows the pane's state: when the laid-out frames changed, every tile glides from where it
    // is drawn to its new place with the drop motion; a change made inside a motion transaction
    // (the end of a drag) glides with that motion; anything else (the drag's own moves, a resize)
    // jumps.
    void retarget();

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::optional<std::string> deviceAt(QPointF point) const;
    // Every tile's resting place, screens under "screen:" + uuid, devices under "device:" + id.
    std::map<std::string, QRectF> resting() const;
    std::optional<QRectF> drawn(const std::string& key) const;

    ArrangementPane& pane_;
    // The glide: each tile between its place when the change came and its new resting place.
    std::map<std::string, DisplayArrangement::Rect> lastFrames_;
    std::map<std::string, QRectF> from_;
    std::map<std::string, QRectF> to_;
    // Tiles of devices no longer listed fade out where they were drawn.
    std::vector<std::pair<QRectF, QString>> leaving_;
    std::map<std::string, QString> names_;  // the listed devices' names, by key
    lumo::LumoAnimatedValue progress_{1};
    std::optional<std::string> pressed_;  // the device under the press, before the drag starts
    QPointF pressAt_;
    double pressScale_ = 1;
};

// The page itself is the settings window's scrolling page column.
class ArrangementPane : public SettingsScroll {
public:
    struct Device {
        std::string deviceID;
        std::string name;
        DisplayArrangement::Size size;
        bool operator==(const Device&) const = default;
    };
    struct Drag {
        std::string id;  // as listed
        QPointF offset;  // canvas points since the drag began
    };
    struct Services {
        std::shared_ptr<UserDefaults> standard;  // the app's standard defaults
        std::shared_ptr<UserDefaults> store;     // the arrangement store (null: its halves do nothing)
        std::shared_ptr<display::DisplaySystem> system;  // none: no screens
        // A screen's name by its display number; none gives "Display".
        std::function<std::optional<QString>(std::uint32_t displayID)> screenName;
        // On a desktop whose compositor places every display (GNOME on Wayland): asks where it
        // placed the device displays, in points from the main screen's corner; the answer may come
        // on any thread. Empty: the arrangement places device displays, and they are dragged here.
        std::function<void(std::function<void(std::vector<DisplayArrangement::Rect>)>)> compositorDisplays;
        // On the same desktop: the names its display settings give the screens, with where they
        // are (points from the main screen's corner); the answer may come on any thread.
        using NamedScreens = std::vector<std::pair<DisplayArrangement::Rect, std::string>>;
        std::function<void(std::function<void(NamedScreens)>)> compositorNames;
    };

    explicit ArrangementPane(Services services, QWidget* parent = nullptr);

    const std::vector<DisplayArrangement::Screen>& screens() const { return screens_; }
    const std::vector<Device>& devices() const { return devices_; }
    const std::optional<Drag>& drag() const { return drag_; }
    ArrangementCanvas* canvas() const { return canvas_; }
    // The device rows' titles and details as shown, and the Remove buttons' labels.
    std::vector<std::pair<QString, QString>> rows() const;
    QWidget* removeButton(const std::string& deviceID) const;

    void reload();
    void remove(const std::string& deviceID);
    std::optional<DisplayArrangement::Record> record(const std::string& deviceID) const;
    std::set<std::string> carried(const std::string& deviceID) const;
    std::set<std::string> moving() const;
    // A drop: the dropped frame becomes a saved place, moving the live display when it sits against
    // a screen; the drag ends either way.
    void place(const std::string& deviceID, const DisplayArrangement::Rect& dropped,
               const std::map<std::string, DisplayArrangement::Rect>& placed, QPointF shift);
    void setDrag(std::optional<Drag> drag);
    QString screenName(std::uint32_t displayID) const;
    // Whether the desktop places the displays (device tiles are then the screens it shows).
    bool compositorPlaces() const { return bool(services_.compositorDisplays); }
    // The device whose display a screen is, where the desktop placed it: its name.
    std::optional<QString> deviceOnScreen(const DisplayArrangement::Screen& screen) const;
    // The page's explanation under the canvas, as shown.
    QString explanation() const;

    // The size detail of a row: whole width × whole height.
    static QString sizeText(DisplayArrangement::Size size);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void rebuildList();

    Services services_;
    std::vector<DisplayArrangement::Screen> screens_;
    std::vector<Device> devices_;
    std::vector<Device> listed_;  // what the list shows now
    std::optional<Drag> drag_;
    ArrangementCanvas* canvas_;
    QWidget* listHolder_;
    QVBoxLayout* listLayout_;
    QWidget* list_ = nullptr;
    std::map<std::string, QWidget*> removeButtons_;
    std::vector<std::pair<QString, QString>> rows_;
    QTimer refresh_;
    std::vector<DisplayArrangement::Rect> placedByDesktop_;  // the device displays, as the desktop placed them
    Services::NamedScreens namedByDesktop_;
    std::shared_ptr<char> alive_ = std::make_shared<char>();  // answers from the bus check it on the main thread
};

}  // namespace tandril
