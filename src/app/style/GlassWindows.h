#pragma once
// The app's window shapes: a fixed-width glass panel whose height follows its content, fitting a
// window to a content height with its top edge kept, and a window whose own title-bar buttons sit
// inset inside a sidebar pane.

#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;

namespace tandril {

// Sets the window's height to the content height rounded up to a whole point, keeping its top
// edge; a height that is not positive changes nothing, nor does one within half a point.
void fitGlassPanel(QWidget& window, double height);

// A fixed-width panel window (not resizable) over `content`, 240 points high until its content
// reports its height; the content sits 32 points below the top, clear of the title area. Not yet
// shown or placed: callers centre and show it.
class GlassPanelWindow : public QWidget {
public:
    static constexpr double initialHeight = 240;
    GlassPanelWindow(const QString& title, double width, QWidget* content);
    QWidget* content() const { return content_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void reportHeight();
    QWidget* content_;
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

// A frameless window with close, minimise and zoom buttons of its own, placed inset over a sidebar
// pane after every layout pass.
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
