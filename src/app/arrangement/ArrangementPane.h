#pragma once
// The Arrangement page: the canvas of screens and remembered device displays, and the device list
// with a Remove button per device. See README.md.

#include "app/arrangement/ArrangementMapping.h"
#include "app/settings/SettingsBlocks.h"
#include "extend/DisplayArrangement.h"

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
    // Where a device's tile is drawn now, in canvas points (none without a frame).
    std::optional<QRectF> tileRect(const std::string& deviceID) const;
    std::vector<QRectF> marks() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    std::optional<std::string> deviceAt(QPointF point) const;

    ArrangementPane& pane_;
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
};

}  // namespace tandril
