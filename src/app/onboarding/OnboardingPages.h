#pragma once
// The setup window's five pages and their pieces, drawn from setup's checklist model and what the
// window says of itself (its stage, route and chosen mode). The route switch and the mode tiles act
// through the window; the pages keep no state but the button Return presses on the current page.
// Main thread.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QPointer>
#include <QString>

#include "app/permissions/MacSetup.h"
#include "app/permissions/OnboardingFlow.h"
#include "app/sessions/BridgeMode.h"

class QWidget;

namespace tandril {

class OnboardingPages {
public:
    // What the pages read of the window and what their controls ask of it.
    struct Window {
        std::function<OnboardingStage()> stage;
        std::function<int()> route;  // 0: the cable, 1: Wi-Fi
        std::function<BridgeMode()> trying;
        std::function<void(int route)> setRoute;
        std::function<void(BridgeMode mode)> choose;
    };

    // The room beside a scrolled page's column that its cards' shadows take.
    static constexpr double shadowRoom = 16;

    OnboardingPages(MacSetup& setup, Window window);

    // Whether External Display may be tried in this version.
    static bool externalDisplayAvailable();
    // A stage's content, drawn now from the current facts.
    QWidget* draw(OnboardingStage stage);
    // The button Return presses on the current page (a pairing control's), if any; the window
    // clears it before it draws the pages again.
    QPointer<QAbstractButton> pageDefault;

private:
    QWidget* welcome();
    QWidget* connect();
    QWidget* cableSteps();
    QWidget* wifiSteps();
    QWidget* installCode();
    QWidget* wifiInstructions();
    QWidget* allow();
    QWidget* tryIt();
    QWidget* done();
    QWidget* card(const std::vector<QWidget*>& rows);
    QWidget* checkRow(int number, const QString& title, const std::optional<QString>& detail, bool done, QWidget* extra);
    QWidget* cablePairStep(bool plugged, bool active);
    QWidget* wifiPairing(bool active);

    MacSetup& setup_;
    Window window_;
    // The phones seen paired while on the cable, by network id, while the window is open: their
    // cable pairing stays done once they are unplugged.
    std::set<std::string> pairedOnCable_;
};

}  // namespace tandril
