#pragma once
// The status row a window shows while the user must act on a device, and the result afterwards: the
// device in a spinning ring with what to do (title, detail, a code) and Cancel; then a check mark
// that draws itself (and tells the owner 1.5 seconds later), or a warning with Retry. The caller owns
// the state and passes every change through update(); the view animates, announces each change of
// state and calls the actions back. Main thread only; the done delay runs on the frame clock.

#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/glyphs/LumoSymbolName.h"
#include "lumo-kit/views/LumoArcCoverage.h"
#include "lumo-kit/views/LumoWaitingDevice.h"
#include "lumo-kit/views/LumoWaitingFrames.h"

#include <QBrush>
#include <QColor>
#include <QImage>
#include <QPainterPath>
#include <QTransform>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QPainter;

namespace tandril::lumo {

class LumoDesktopButton;
class LumoDesktopRoundButton;

enum class LumoWaitingState { waiting, done, declined, timedOut, failed };

LumoSymbolName lumoWaitingSymbol(LumoWaitingDevice device);
inline bool lumoIsFailure(LumoWaitingState s) {
    return s == LumoWaitingState::declined || s == LumoWaitingState::timedOut || s == LumoWaitingState::failed;
}
// title + ". " + detail, then " Code " + code when a code is given; joined as they are.
QString lumoWaitingLabel(const QString& title, const std::optional<QString>& detail, const std::optional<QString>& code);

// Where announcements go. Qt 6.4 has no announcement event of its own, so the view renames its
// status element (which assistive technologies read out) and hands each announcement to the sink.
struct LumoAnnouncer {
    enum Priority { medium = 50, high = 90 };
    using Sink = std::function<void(const QString& text, int priority)>;
    static void setSink(Sink sink);
    static void announce(QWidget* element, const QString& text, int priority);
};

class LumoWaitingOn : public QWidget, public LumoAccessibleInfo {
public:
    struct Model {
        LumoWaitingDevice device = LumoWaitingDevice::phone;
        QString title;
        std::optional<QString> detail = {};
        std::optional<QString> code = {};
        LumoWaitingState state = LumoWaitingState::waiting;
        std::optional<QString> outcomeTitle = {};
        std::optional<QString> outcomeLabel = {};
        std::function<void()> onRetry = {};
        QString retryLabel = QObject::tr("Try Again");
        std::function<void()> onCancel = {};
        QString cancelLabel = QObject::tr("Cancel");
        std::function<void()> onDone = {};
    };
    static constexpr double ringStroke = 4;
    static constexpr double well = 34 - 2 * (ringStroke + 4);
    static constexpr double doneDelay = 1.5;

    explicit LumoWaitingOn(Model model, QWidget* parent = nullptr);
    ~LumoWaitingOn() override;
    // The caller's new values; a changed state is announced, the first one never.
    void update(Model model);
    const Model& model() const { return model_; }

    QString headline() const;
    QString spokenLabel() const;
    bool showsDetail() const { return model_.state == LumoWaitingState::waiting && model_.detail.has_value(); }
    bool showsCode() const { return model_.state == LumoWaitingState::waiting && model_.code.has_value(); }
    LumoDesktopButton* cancelButton() const { return cancel_; }
    LumoDesktopRoundButton* retryButton() const { return retry_; }
    // The spinner arc's rotation in degrees (−90 at rest) and how much of the check mark shows.
    double arcRotation() const;
    // The rotation the arc was last drawn at: the nearest step of half a pixel of its ends' path.
    double drawnRotation() const;
    double checkDrawn() const;
    // Called after each frame of the turn has been drawn, whichever way it went to the screen.
    void setOnFrameShown(std::function<void()> shown) { onFrameShown_ = std::move(shown); }
    // Frames of the turn sent straight to the window, without a paint of it.
    long framesPresentedStraight() const { return frames_.presented(); }

    QSize sizeHint() const override;
    // The height its text needs at a width: it wraps at the width it is given, not the one it had.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QAccessible::Role lumoRole() const override;
    QString lumoValue() const override { return {}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void enterState(bool first);
    void place();
    double textWidth() const { return textWidth(width()); }
    double textWidth(double width) const;
    // The least move of the arc's ends along their path worth a frame, in device pixels: a smaller
    // one is not a step anyone sees.
    static constexpr double arcStep = 0.5;
    // The least time between frames of the turn: at thirty a second a ring this small sweeps as
    // smoothly as at sixty, and the loop wakes half as often.
    static constexpr double turnFrameGap = 1.0 / 30;
    static constexpr double arcRadius = (34 - ringStroke) / 2;
    // The arc's angles on the step grid at a pixel ratio: steps a turn (a multiple of four, so that
    // the arc at rest lies on it, each step a whole number of sixteenths of a degree), and the
    // drawn angle (sixteenths of a degree, within one turn from nought) nearest a rotation.
    static int arcSteps(double ratio);
    static int snappedArc(double rotation, double ratio);
    // The square the spinner and the check mark move in: the only part a frame of motion repaints.
    QRect markRect() const;
    // The track and the well with the device (drawn again for a new look), then the arc at its
    // drawn angle when asked, over what is there.
    void paintTurningRing(QPainter& p, bool lookChanged, bool withArc);
    void paintArc(QPainter& p);
    // The arc filled at its drawn angle, `at` being the painter's transform at the widget's origin.
    void fillArc(QPainter& p, QTransform at);
    // The same on frame_ at the drawn angle's step, through the arc's kept coverage there.
    void fillArcStep(QTransform at, const QRect& square, double ratio);
    // The arc's outline about the circle's centre, and where `at` lays it at the drawn angle.
    const QPainterPath& arcOutline();
    QTransform arcTransform(QTransform at) const;
    // One frame of the turn made over the kept backdrop and put straight onto the window; false
    // where it cannot go that way.
    bool presentFrame(int arc, double ratio);
    // The window's device pixel ratio, read from its window where it has one: a frame of the turn
    // asks for it each time.
    double frameRatio() const;
    // The square about the arc's outline at a drawn angle (sixteenths of a degree).
    QRect arcBounds(int arc) const;
    // The arc's angle as drawn (sixteenths of a degree); a frame that would not move it paints nothing.
    int drawnArc_ = 0;
    // The ring's track, the well and the device glyph stand still while the arc turns over them:
    // drawn once for a look (the environment, device, pixel ratio) and copied at each frame of the
    // turn, over which the arc's outline is filled in its ink.
    QImage stillRing_;
    LumoEnvironmentCache environment_;
    int stillRingDevice_ = -1;
    double stillRingScale_ = 0;
    QPainterPath arcOutline_;
    QBrush arcInk_;
    // What lies behind the mark's square in the window (device pixels), and where the view was in
    // the window when it was kept. Null until a frame's paint keeps it and after any other paint of
    // the square.
    QImage backdrop_;
    QPoint backdropAt_;
    // The backdrop with the ring's still layers over it, and the frame made from it each time.
    QImage stillFrame_;
    QImage frame_;
    // The arc's coverage at each step of the turn in frame_, made the first time a frame draws
    // it there, for the square and ratio it was made for.
    std::vector<LumoArcCoverage> arcCoverage_;
    QRect arcCoverageSquare_;
    double arcCoverageRatio_ = 0;
    // Open on frame_ from one frame to the next, so that a frame only sets where the arc lies and
    // fills it.
    std::unique_ptr<QPainter> framePainter_;
    bool keepBackdrop_ = false;
    LumoWaitingFrames frames_;
    std::function<void()> onFrameShown_;
    Model model_;
    LumoDesktopButton* cancel_ = nullptr;
    LumoDesktopRoundButton* retry_ = nullptr;
    LumoAnimatedValue turn_;
    LumoAnimatedValue drawn_;
    LumoAnimatedValue doneWait_;
    bool doneCalled_ = false;
    QString doneKey_;
};

}  // namespace tandril::lumo
