#pragma once
// The app's window shapes: a fixed-width glass panel whose height follows its content, fitting a
// window to a content height with its top edge kept, a window whose own title-bar buttons sit
// inset inside a sidebar pane, and the chrome every window shares (keys that close it, the strip
// that moves it, where it opens).

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QDialog;
class QMenu;

namespace tandril {

// What every window of the app shares: Ctrl+W closes it, and so does Escape where it is a panel or a
// sheet. A frameless window is moved by a drag from its top strip that no control takes (the window
// manager's move, as a title bar would) and resized by a drag from an edge whose size is not fixed.
struct WindowChrome {
    static constexpr double stripHeight = 32;  // the plain title area
    static constexpr int edgeGrip = 6;         // how far in from an edge a press resizes
    bool escapeCloses = false;
    static void apply(QWidget& window, WindowChrome chrome);
};

// For a Tab stop that is no control of its own (a list or a column that steps with the arrow keys):
// a 2-point ring in the key indicator colour `inset` points inside its edge while the keyboard has
// brought the focus to it, so the stop shows where the focus went.
void showKeyboardFocus(QWidget& stop, double radius, double inset = 0);
// A Tab stop drawing a keyboard ring (its own or the one above) holds this property true while
// the ring shows, so a window that rebuilds its controls can bring the ring back on the new one.
inline constexpr const char* keyboardFocusProperty = "keyboardFocusShown";
bool keyboardFocusShown(const QWidget& stop);

// A menu in the house's inks rather than the toolkit's stock ones: the floating sheet's colour, the
// theme's ink and rim, the design type, the hover wash on the item under the pointer. The colours
// are read again each time the menu opens, so it follows the appearance.
void houseMenu(QMenu& menu);
// A dialog in the house's chrome: the window glass behind it, Ctrl+W and Escape close it.
void houseDialog(QDialog& dialog);

// Shows `window` in front with the keyboard, as a menu item or shortcut that opens it asks: a window
// minimised (by its own button or by the window manager) is restored first, keeping whether it was
// maximised, since showing, raising and activating leave a minimised window where it is.
void bringForward(QWidget& window);

// Places `window` centred on the screen under the pointer (the primary screen where none is), fully
// on that screen's free area: a window larger than it is shrunk to fit.
void centreOnPointerScreen(QWidget& window);

// Sets the window's height to the content height rounded up to a whole point, keeping its top
// edge unless a shown window would then reach past the bottom of its screen's free area: then it
// moves up just enough (no higher than the area's top). A height that is not positive changes
// nothing, nor does one within half a point.
void fitGlassPanel(QWidget& window, double height);

// A fixed-width panel window (not resizable) over `content`, 240 points high until its content
// reports its height; the content sits 32 points below the top, clear of the title area, where the
// panel's close button sits. Escape and Ctrl+W close it too. Not yet shown or placed: callers
// centre and show it.
class GlassPanelWindow : public QWidget {
public:
    static constexpr double initialHeight = 240;
    GlassPanelWindow(const QString& title, double width, QWidget* content);
    QWidget* content() const { return content_; }
    QAbstractButton* closeButton() const { return close_; }
    // Takes its content's height now rather than on a later turn: before the panel is first
    // placed, so it is centred at the height it shows.
    void fitToContent();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void reportHeight();
    double measuredHeight() const;
    QWidget* content_;
    QAbstractButton* close_;
    double width_;
};
GlassPanelWindow* makeGlassPanelWindow(const QString& title, double width, QWidget* content);

// Where a window's own title-bar buttons go: the first button's top-left corner 20 points in from
// the container's left edge and 20 down from its top, the others keeping their distances to it; the
// bar is at least 20 + the button's height + 4 high. Buttons within half a point of their place stay.
struct WindowControlsPlacement {
    double barHeight = 0;
    std::vector<QRectF> buttons;
    bool moved = false;
    static WindowControlsPlacement place(const std::vector<QRectF>& buttons, double currentBarHeight);
};

// A frameless window with close, minimise and zoom buttons of its own, all of one size, placed inset
// over a sidebar pane after every layout pass; the bar holding them covers only the buttons, so the
// content around them keeps the pointer. Its backdrop is the window glass (the opaque page colour
// where no compositor runs), and it wears the shared chrome.
class InsetSidebarWindow : public QWidget {
public:
    explicit InsetSidebarWindow(QWidget* parent = nullptr);
    const std::vector<QAbstractButton*>& windowButtons() const { return buttons_; }
    QWidget* titleBar() const { return bar_; }

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;

private:
    void placeWindowControls();
    QWidget* bar_;
    std::vector<QAbstractButton*> buttons_;
};

}  // namespace tandril
