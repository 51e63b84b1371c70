#pragma once
// The first-run setup window: five stages (Welcome, Connect, Allow, Try It, Done) on a pager with
// page dots and arrow keys, and the dock beneath with the stage's buttons, what setup waits for
// and the try-it control. Pages keep no state: they are drawn from setup's checklist model and the
// window's own stage, route and chosen mode, and drawn again whenever those change. Main thread.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include "app/onboarding/OnboardingText.h"
#include "app/permissions/MacSetup.h"
#include "platform/observable/Signal.h"

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tandril {

class OnboardingPages;

namespace lumo {
class LumoConfirmInPlace;
class LumoDesktopButton;
class LumoPager;
}  // namespace lumo

class OnboardingWindow : public QWidget {
public:
    static constexpr int windowWidth = 1000;
    static constexpr int windowHeight = 600;
    static constexpr double dockHeight = 60;
    static constexpr const char* setupTitle = "Tandril Setup";
    static constexpr const char* skipHelp = "Close setup. Settings › General › Set Up Tandril opens it again.";
    static bool externalDisplayAvailable();

    // `onFinish` runs for Skip and Done; `onClose` after any close of the window.
    OnboardingWindow(MacSetup& setup, OnboardingStage stage, bool wifi, std::function<void()> onFinish,
                     std::function<void()> onClose = {}, QWidget* parent = nullptr);
    ~OnboardingWindow() override;

    MacSetup& setup() const { return setup_; }
    OnboardingStage stage() const { return stage_; }
    void setStage(OnboardingStage stage);
    // A page request (swipe, arrow key, dot): lands where the stage rules allow.
    void requestPage(int requested);
    int route() const { return route_; }
    // The person's choice of route: from then on the route no longer follows the device.
    void setRoute(int route);
    BridgeMode trying() const { return trying_; }
    // A mode tile: a run that is not running is forgotten.
    void choose(BridgeMode mode);

    int macNeededRemaining() const;
    bool setupComplete() const;
    OnboardingText::DockFacts dockFacts() const;

    lumo::LumoPager* pager() const { return pager_; }
    QWidget* dock() const { return dock_; }
    // A stage's drawn content; none while the stage is more than one page from the current one, nor
    // for the current page's neighbours before the turn after the window's first paint.
    QWidget* page(OnboardingStage stage) const;
    lumo::LumoConfirmInPlace* startControl() const { return confirm_; }
    QLabel* startFailure() const { return failure_; }
    // Draws every page and the dock again now (normally done on the next turn after a change).
    void redraw();
    // Runs once, after the window's first paint has completed.
    std::function<void()> onFirstPaint;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void scheduleRedraw();
    void followPairing();
    void followDeviceRoute();
    void drawPage(OnboardingStage stage);
    // Draws the current page's neighbours that are not drawn yet.
    void drawNeighbours();
    void drawDock();
    bool pressDefault();

    MacSetup& setup_;
    std::function<void()> onFinish_;
    std::function<void()> onClose_;
    OnboardingStage stage_;
    int route_;
    // Until the person picks a route, it is the one the followed device is reached by.
    bool routeChosen_ = false;
    BridgeMode trying_ = BridgeMode::mirror;

    lumo::LumoPager* pager_ = nullptr;
    std::vector<QWidget*> pages_;
    std::vector<QPointer<QWidget>> pageContent_;
    QWidget* dock_ = nullptr;
    QHBoxLayout* dockLayout_ = nullptr;
    std::optional<OnboardingText::DockRow> drawnDock_;
    lumo::LumoConfirmInPlace* confirm_ = nullptr;
    QLabel* failure_ = nullptr;  // why the last start failed, beside its control
    lumo::LumoDesktopButton* startButton_ = nullptr;
    // The stages' content, drawn from setup and this window's stage, route and chosen mode; it
    // keeps the button Return presses on the current page.
    std::unique_ptr<OnboardingPages> stagePages_;
    QPointer<QAbstractButton> dockDefault_;

    Connection setupWatch_;
    std::vector<Connection> pairingWatches_;
    const void* followedPairing_ = nullptr;
    bool redrawPending_ = false;
    bool painted_ = false;
    bool closed_ = false;
};

}  // namespace tandril
