#pragma once
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lumo-kit/controls/LumoWindowGesture.h"

class QTimer;

namespace tandril::mirror {

struct MirrorKeyPress;
class MirrorWindowButtons;
class MirrorWindowDestroyWatch;

// Every window that shows the device's screen: frameless, black, with its own close, minimise and
// zoom buttons (shown while the pointer is over it), resized from its edges, the content aspect
// ratio as a window-manager hint no larger than the screen, and the two key equivalents of any window: Ctrl+W closes it and Ctrl+` moves to the next
// mirror window. Not deleted when closed; its owner keeps it. Main thread only.
class MirrorWindow final : public QWidget {
public:
    explicit MirrorWindow(QRect contentRect);
    ~MirrorWindow() override;

    // The windows Ctrl+` walks through; this window alone when unset.
    std::function<std::vector<MirrorWindow*>()> cycleWindows;
    // Asked before every close (button, keyboard or window manager); true lets the window close.
    std::function<bool(MirrorWindow&)> shouldClose;
    // After the window closed.
    std::function<void(MirrorWindow&)> onClosed;
    // The window was minimised (true) or restored (false).
    std::function<void(bool)> onMiniaturize;
    // The pointer entered (true) or left (false) the window.
    std::function<void(bool)> onHover;

    // Asks the window manager for this frame. The window's own check that it stays on its screen
    // waits until the X server has the newest frame asked, so a correction made from an older place
    // never lands after it. These hide QWidget's own, so that every ask through a MirrorWindow is
    // counted.
    void setGeometry(const QRect& frame);
    void setGeometry(int x, int y, int width, int height) { setGeometry(QRect(x, y, width, height)); }

    void setContentView(QWidget* content);
    QWidget* contentView() const { return content_; }
    // Keeps resizes at this width to height ratio (a window-manager hint; kept by our own resizes too),
    // no larger than that shape fitted to the screen.
    void setContentAspectRatio(QSize ratio);
    // The content's shape fitted to the available area of the window's screen; invalid without a shape.
    QSize largestSize() const;
    // The same in the screen's device pixels, as the window-manager hints give it.
    QSize largestDeviceSize() const;
    // The largest size of `aspect` within a screen area of `area` logical points at `ratio`, in
    // device pixels: no more pixels than the screen has (a logical size Qt rounded counts down),
    // and a whole number of logical points, so a window that size draws no column past its edge.
    static QSize fitToArea(QSize area, double ratio, QSize aspect, QSize leastDevice);
    QSize contentAspectRatio() const { return aspect_; }
    void setClosable(bool closable) { closable_ = closable; }
    bool closable() const { return closable_; }
    // Shows or hides the window buttons (the chrome's hover state).
    void setButtonsVisible(bool visible);
    bool buttonsVisible() const;
    // The close, minimise and zoom buttons, in window coordinates from the top-left corner.
    std::vector<QRect> buttonRects() const;

    bool performKeyEquivalent(const MirrorKeyPress& press);
    void closeFromKeyboard();
    // Another client destroyed the window: it ends as a close does.
    void destroyedByAnotherClient();
    void zoom();
    // Moves the window as the drag strip asks: through the window manager when there is one,
    // else by following the pointer from `globalPress`, from where it is now (`globalNow`) on.
    void beginMove(QPoint globalPress, QPoint globalNow);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void cycle(bool backwards);
    void applyNormalHints();
    double pixelRatio() const;
    QSize toDevice(QSize logical) const;
    void keepWithinScreen();
    // Moves the window back onto its screen's free area where a resize in the picture's shape
    // carried it past an edge (a wider window is taller too); hidden, maximised and full-screen
    // windows are left where they are, and so is a window moved since (a place the window itself
    // neither asked nor gave is its mover's), until its size changes again or a frame asked lands.
    // False while a frame asked is not yet where the X server has the window: nothing was checked.
    bool keepOnScreen();
    Qt::Edges edgesAt(QPoint at) const;
    bool edgeGesture(QObject* watched, QEvent* event);

    // How far in from an edge a press resizes: the picture reaches the edges, so only a sliver.
    static constexpr int edgeGrip = 4;
    lumo::LumoWindowGesture edgePress_;
    // The press on an edge, handed on if it turns out a click.
    std::unique_ptr<QMouseEvent> gripPress_;
    QPointer<QWidget> gripTarget_;
    bool replayingGripPress_ = false;

    QWidget* content_ = nullptr;
    MirrorWindowButtons* buttons_ = nullptr;
    QSize aspect_;
    bool closable_ = true;
    bool manualMove_ = false;
    QTimer* onScreen_ = nullptr;  // checks the place again for a moment after a resize
    int onScreenTries_ = 0;
    QRect asked_;  // the newest frame asked, until the X server has it
    QRect seen_;  // where the last check found the window
    std::optional<QPoint> correcting_;  // the place a check moved the window to, until it is there
    // The places corrections moved the window away from since its place was last someone else's or
    // a frame asked landed: a window manager ending a resize it drove may set all of that resize's
    // corrections aside at once, back to where the resize began, the place the first was made from.
    std::vector<QPoint> correctedFrom_;
    bool movedByOthers_ = false;  // its place since its last resize is its mover's
    std::chrono::steady_clock::time_point askedAt_;
    QPoint moveOffset_;
    std::unique_ptr<MirrorWindowDestroyWatch> destroyWatch_;
};

// The factory of every mirror window: not shown yet; the caller adds the rest.
MirrorWindow* makeMirrorWindow(QRect contentRect);

}  // namespace tandril::mirror
