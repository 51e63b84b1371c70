#pragma once
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "mirror/input/MirrorInput.h"
#include "mirror/input/MirrorKeys.h"
#include "mirror/media/MirrorVideoLayer.h"
#include "platform/common/Bytes.h"

namespace tandril::mirror {

class MirrorVideoView;

// One key press in the terms the view decides on: the Mac key code, the Mac modifier flags, the
// layout-independent shortcut key, the editing selector of the key bindings and the typed text.
struct MirrorKeyPress {
    std::uint16_t keyCode = 0xFFFF;
    std::uint32_t flags = 0;
    std::optional<std::string> shortcutKey;
    std::optional<std::string> selector;
    QString text;

    static MirrorKeyPress from(const QKeyEvent& event);
};

// The view that shows the device's screen and turns the desktop's pointer, wheel, keyboard and
// input-method input into input commands. It hosts the display layer's picture at the placement of
// `videoFrame` (a crop is geometry plus this view's clipping), never queues or retries a command
// (every command leaves through `onInput`), and resets pending input whenever its picture, size,
// window or focus changes. Main thread only.
class MirrorView final : public QWidget {
public:
    // Why input was reset; the reset is the same for every cause.
    enum ResetCause {
        direct = 0, cropChanged, sourceChanged, lostFocus, movedWindow, windowResignedKey, resized,
        targetChanged, compositionLost, cancelled
    };

    explicit MirrorView(std::shared_ptr<MirrorVideoLayer> video, QWidget* parent = nullptr);
    ~MirrorView() override;

    const std::shared_ptr<MirrorVideoLayer>& video() const { return video_; }
    // Releases the display layer (a pane window that is dropped); the view then shows black.
    void dropVideo();
    MirrorRectF crop() const { return crop_; }
    void setCrop(MirrorRectF crop);
    MirrorSizeF sourceSize() const { return sourceSize_; }
    void setSourceSize(MirrorSizeF size);
    // Where the whole picture lies now, in this view's coordinates, its edges on whole device pixels:
    // where it is painted and what points are mapped through.
    QRectF videoRect() const;

    std::function<bool(ByteView command, std::uint64_t session)> onInput;
    std::function<void()> onResetInput;
    std::function<void(const QString&)> onNote;
    // The desktop clipboard's text (none when it holds none); the system pasteboard by default.
    std::function<std::optional<std::string>()> pasteboardString;
    // The warning sound; the desktop's bell by default.
    std::function<void()> beep;
    // Stands in for "the window is key and this view has the keyboard" (the keyboard self-check's
    // test window); unset, the real focus counts.
    std::function<bool()> focusOverride;

    void updateInput(const MirrorInputPresentation& presentation);
    const MirrorInputPresentation& inputState() const { return inputState_; }
    const std::optional<MirrorInputFeatures>& features() const { return inputState_.features; }
    void navigate(std::uint8_t action);
    void showReviewImage(const QImage& image);

    bool focused() const;
    std::optional<std::uint32_t> inputEpoch() const;
    bool send(ByteView command);
    void resetInput(int cause = direct);
    void releaseHeldTouch();
    void discardComposition();
    void clearMarked();
    void presentMarkedText();
    bool hasMarkedText() const { return !marked_.isEmpty(); }

    // The keyboard half, also driven directly by the keyboard self-check.
    bool performKeyEquivalent(const MirrorKeyPress& press);
    void keyDown(const MirrorKeyPress& press);
    bool performSendShortcut(std::uint16_t keyCode, std::uint32_t macFlags);
    bool commit(const QString& text);
    void doCommand(const std::string& selector);
    void insertText(const QString& text);
    void setMarkedText(const QString& text, MirrorTextRange selection, MirrorTextRange replacement);
    void unmarkText();
    MirrorTextRange markedRange() const;
    MirrorTextRange selectedRange() const { return markedSelection_; }
    std::optional<QString> attributedSubstring(MirrorTextRange range, MirrorTextRange* actual) const;
    QRect firstRect(MirrorTextRange range, MirrorTextRange* actual) const;

    const QString& marked() const { return marked_; }
    bool remoteComposing() const { return remoteComposing_; }
    const QLabel& composition() const { return *composition_; }
    bool pointerHeld() const { return heldTouch_.has_value(); }
    bool gesturePending() const { return dragStart_.has_value(); }

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    struct DragStart {
        MirrorInputPoint point;
        QPointF local;
        double time = 0;
        std::uint32_t epoch = 0;
        bool secondary = false;
    };
    struct HeldTouch {
        std::uint32_t epoch = 0;
        MirrorInputPoint last;
        double lastSent = 0;
    };

    MirrorRectF bounds() const;
    MirrorRectF pictureFrame() const;
    QPointF exactPosition(const QSinglePointEvent& event) const;
    std::optional<MirrorInputPoint> point(QPointF local) const;
    std::optional<MirrorInputPoint> clampedPoint(QPointF local) const;
    void beginPointer(QMouseEvent* event, bool secondary);
    void endPointer(QMouseEvent* event);
    void placeVideo();
    void warn();
    std::optional<std::string> readPasteboard() const;
    bool sizesMatch() const;

    std::shared_ptr<MirrorVideoLayer> video_;
    MirrorVideoView* videoView_ = nullptr;
    QLabel* review_ = nullptr;
    MirrorRectF crop_ = mirrorFullCrop;
    MirrorSizeF sourceSize_{1, 1};
    MirrorInputPresentation inputState_;
    std::optional<DragStart> dragStart_;
    std::optional<HeldTouch> heldTouch_;
    QString marked_;
    MirrorTextRange markedSelection_{0, 0};
    bool discardingMarked_ = false;
    bool remoteComposing_ = false;
    QLabel* composition_ = nullptr;
    std::uint32_t currentKeyModifiers_ = 0;
    QWidget* attachedWindow_ = nullptr;
};

}  // namespace tandril::mirror
