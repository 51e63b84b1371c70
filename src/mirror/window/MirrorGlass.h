#pragma once
#include <QImage>
#include <QWidget>
#include <memory>

class QPainter;

namespace tandril::lumo {
class LumoAnimatedValue;
}

namespace tandril::mirror {

// A chrome element that fades: the whole subtree paints at the element's own alpha, so pictures
// made with QWidget::render show what the screen shows, and a faded element stays in the widget
// (and accessibility) tree. Below 0.5 it lets clicks through to what lies beneath. Main thread only.
class MirrorFadeView : public QWidget {
public:
    explicit MirrorFadeView(QWidget* parent = nullptr);
    ~MirrorFadeView() override;

    // Moves to alpha with the current motion transaction's animation, or at once without one.
    void setAlpha(double alpha);
    // The alpha the element moves to (what hit testing follows) and the one painted now.
    double alpha() const;
    double paintedAlpha() const;

protected:
    // What the view draws itself, below its children; the painter already carries the alpha.
    virtual void paintContent(QPainter&) {}
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void watch(QObject* object);
    void changed();

    std::unique_ptr<lumo::LumoAnimatedValue> alpha_;
    bool layering_ = false;
};

// A container that holds the library's glass (floating, at rest, no fill) and above it `content`,
// whose size it takes: a capsule, or a rounded rectangle of the desktop group radius.
MirrorFadeView* mirrorGlass(bool capsule, QWidget* content, QWidget* parent = nullptr);

}  // namespace tandril::mirror
