#pragma once
// A frameless window's own title strip and edges, moved and resized by the window manager as its
// frame would be: a press only remembers where it went down, and the window manager takes over once
// the pointer has travelled past the drag distance with the button held. A quick click therefore
// never hands the window manager a move whose button is already up (it would keep the pointer and
// the keyboard, and the window would follow the pointer).

#include <QPoint>
#include <QWidget>

#include <optional>

namespace tandril::lumo {

class LumoWindowGesture {
public:
    // A left press at `global` (screen) on `edges` of the window, or on its move strip where none:
    // a press on the strip brings the window forward, and nothing more until the pointer travels.
    void press(QWidget& window, QPoint global, Qt::Edges edges = {});
    // The pointer at `global` with `buttons` held: past the drag distance it starts the move or the
    // resize from the press point. Returns whether the window manager took it (the gesture is over
    // then either way, as it is when the button is no longer held).
    bool follow(QWidget& window, QPoint global, Qt::MouseButtons buttons);
    // The same test for a caller that starts the gesture its own way: the press point once the
    // pointer is past the drag distance (the gesture is over then), else nothing.
    std::optional<QPoint> due(QPoint global, Qt::MouseButtons buttons);
    void release() { press_.reset(); }
    bool pending() const { return press_.has_value(); }

private:
    struct Press {
        QPoint from;
        Qt::Edges edges;
    };
    std::optional<Press> press_;
};

// Asks the window manager to move `window` (no edges) or resize it by `edges`, as though the
// pointer were still where it was pressed, `globalPress`: the window keeps its place under the
// pointer however far it travelled before the gesture was known. False where no window manager
// moves windows for it.
bool lumoStartWindowGesture(QWidget& window, QPoint globalPress, Qt::Edges edges);

}  // namespace tandril::lumo
