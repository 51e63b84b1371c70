#pragma once
#include <QLabel>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mirror/input/MirrorInput.h"

class QPushButton;

namespace tandril {
class UserDefaults;
}

namespace tandril::lumo {
class LumoDesktopToolbarGroup;
}

namespace tandril::mirror {

class MirrorFadeView;

// The toolbar's state, written by the chrome only; every write rebuilds the toolbar.
struct MirrorToolbarState {
    bool navAvailable = false;
    bool soundAvailable = false;
    bool muted = false;
    bool tipAvailable = false;
    bool splitEnabled = true;
    std::optional<std::string> splitReason;
    friend bool operator==(const MirrorToolbarState&, const MirrorToolbarState&) = default;
};

// A spinning indicator, 16 points wide.
class MirrorSpinner;

// The transparent layer over a mirror view: the drag strip along the top, the toolbar capsule at
// the top right and the window buttons (while the pointer is over the window), the status pill in
// the middle (short status texts and transient notes, a spinner beside the busy ones) and the input
// hint at the bottom with its "How?" steps. Clicks anywhere but on a visible control go through to
// the mirror view below (`setBelow`). Main thread only.
class MirrorChromeView final : public QWidget {
public:
    enum class Action { split, back, home, recents, sound };
    static constexpr const char* typingTipKey = "mirror.typingTipShown";

    MirrorChromeView(QRect frame, bool pane, std::shared_ptr<UserDefaults> defaults, QWidget* parent = nullptr);
    ~MirrorChromeView() override;

    std::function<void(Action)> onAction;
    // The view clicks go to where the chrome shows nothing.
    void setBelow(QWidget* below) { below_ = below; }

    void setInput(const MirrorInputPresentation& presentation);
    void setStatus(const std::optional<std::string>& text);
    void note(const QString& text);
    void setSplit(bool available, const std::optional<std::string>& reason);
    void setSound(bool available, bool muted);
    void setHovering(bool hovering, bool animated = true);
    bool hovering() const { return hovering_; }
    // Makes a hint show now as if it had just arrived, or only while hovering (the past).
    void setHintShownUntil(double uptime) { hintShownUntil_ = uptime; }

    struct TipState {
        QString pill;
        bool button = false;
    };
    TipState tipState() const;
    struct StatusGeometry {
        QRectF pill;
        QRectF text;
    };
    StatusGeometry statusGeometry();
    const MirrorToolbarState& toolbar() const { return toolbar_; }
    MirrorFadeView* capsule() const;
    MirrorFadeView* statusPill() const { return statusPill_; }
    MirrorFadeView* hintPill() const { return hintPill_; }
    QString statusText() const;
    bool statusShown() const;
    bool hintShown() const;
    // The three accessibility checks of the hint: whether each element is exposed.
    bool hintExposed() const;
    bool hintWithheld() const;
    void showTip();
    void showHow();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    class DragStrip;
    class Pill;

    void showStatus(const std::optional<std::string>& text);
    void applyVisibility(bool animated);
    void rebuildToolbar();
    void layoutPieces();
    void forward(QEvent* event);
    void presentHow(QWidget* from, bool below);
    void setAlpha(MirrorFadeView* view, double alpha);

    bool pane_;
    std::shared_ptr<UserDefaults> defaults_;
    QPointer<QWidget> below_;
    DragStrip* dragStrip_ = nullptr;
    MirrorFadeView* capsuleHost_ = nullptr;
    QWidget* toolbarBody_ = nullptr;
    lumo::LumoDesktopToolbarGroup* group_ = nullptr;
    MirrorToolbarState toolbar_;
    std::unique_ptr<Pill> statusPillRow_;
    MirrorFadeView* statusPill_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    MirrorSpinner* spinner_ = nullptr;
    std::unique_ptr<Pill> hintPillRow_;
    MirrorFadeView* hintPill_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QPushButton* howButton_ = nullptr;
    std::optional<std::string> hintSteps_;
    std::optional<std::string> tipTitle_;
    QPointer<QLabel> popover_;
    bool hovering_ = false;
    double hintShownUntil_ = -1e300;
    std::int64_t noteGeneration_ = 0;
    std::optional<QString> statusBeforeNote_;
    bool hintVisible_ = false;
};

}  // namespace tandril::mirror
