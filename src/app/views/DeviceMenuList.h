#pragma once
// The device menu's list of devices as one view over plain rows: each row's picture, name, route
// icons, state line (with its warning glyph or spinner) and, while the phone's microphone is on,
// the microphone line, painted over the row's highlight (selected, hovered, pressed). It answers
// the pointer (a click chooses the row), tooltips (each route icon's, a problem's state line) and
// assistive technologies (one push button per row). A redraw hands it the rows again; only rows
// that changed are painted again. Main thread only.

#include "app/views/DeviceMenuState.h"

#include "lumo-kit/motion/LumoAnimator.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "app/views/MenuWidgets.h"

#include <QPixmap>
#include <QWidget>

#include <map>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tandril {

class DeviceMenuList final : public QWidget {
public:
    struct Row {
        DeviceMenuState::DeviceEntry entry;  // what a click chooses
        std::vector<DeviceMenuState::RouteIcon> icons;
        DeviceMenuState::EntryState state;
        bool mic = false;
        bool selected = false;
        // What the row shows and says; a redraw compares these, not the whole entry.
        bool looksLike(const Row& other) const;
    };
    // Where a row's parts lie, in the view's coordinates.
    struct Parts {
        QRectF row;
        QRectF tile;
        QRectF name;
        std::vector<QRectF> icons;
        std::optional<QRectF> warning;
        std::optional<QRectF> spinner;
        QRectF status;
        std::optional<QRectF> micIcon;
        std::optional<QRectF> micText;
    };

    explicit DeviceMenuList(std::function<void(const DeviceMenuState::DeviceEntry&)> chosen, QWidget* parent = nullptr);
    ~DeviceMenuList() override;

    void setRows(std::vector<Row> rows);
    int count() const { return int(rows_.size()); }
    const Row& row(int index) const { return rows_[std::size_t(index)]; }
    std::optional<int> indexOf(const std::string& id) const;
    // The spoken name of a row, and what its state line reads.
    QString accessibleName(int index) const;
    QString statusText(int index) const;

    QRect rowRect(int index) const;
    Parts parts(int index) const;
    std::optional<int> rowAt(QPoint point) const;
    // The highlight a row wears now: transparent when none shows.
    QColor fillOf(int index) const;
    // While the list's column has the keyboard: a ring around the selected row (the first row
    // when none is selected).
    void setFocusRing(bool shown);
    bool focusRing() const { return ring_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void paintRow(QPainter& p, int index, const lumo::LumoEnvironment& env);
    // Of a row only what lies in its spinner's square: the highlight and the spinner.
    void paintSpinner(QPainter& p, int index, const lumo::LumoEnvironment& env);
    void layOut();
    void hover(std::optional<int> index);
    void followSpinners();
    void updateRow(const std::string& id);
    // The device's picture on its tile, drawn once for its look and copied into each row.
    const QPixmap& tile(AndroidDeviceKind kind, const lumo::LumoEnvironment& env, double scale);

    std::function<void(const DeviceMenuState::DeviceEntry&)> chosen_;
    std::vector<Row> rows_;
    std::vector<int> tops_;     // each row's top
    std::vector<int> heights_;  // and its height
    // The pointer's row fades its highlight in, the row it left fades out; the pressed row is held
    // while the button is down and the pointer is over it.
    std::string hovered_, leaving_, pressed_;
    bool pressInside_ = false;
    lumo::LumoAnimatedValue hoverIn_, hoverOut_;
    bool spinning_ = false;
    // The spinners' squares turn straight onto the window, a row's index their key.
    SpinnerSquares squares_;
    // One step of the spinners in sight: straight where a square's backdrop is kept, the rest in
    // one paint that keeps theirs.
    void turnSpinners();
    bool ring_ = false;
    std::map<std::string, QPixmap> tiles_;
};

}  // namespace tandril
