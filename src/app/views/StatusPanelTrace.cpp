#include "app/views/StatusPanelTrace.h"

#include <atomic>
#include <string>

#include "app/diagnostics/AppDiagnostics.h"

namespace tandril::StatusPanelTrace {

namespace {
std::atomic<int> left{capacity};
}

std::string_view rawValue(Event event) {
    switch (event) {
        case Event::modelReady: return "modelReady";
        case Event::controllerReady: return "controllerReady";
        case Event::statusButtonReady: return "statusButtonReady";
        case Event::statusButtonMissing: return "statusButtonMissing";
        case Event::reopenVisibleWindows: return "reopenVisibleWindows";
        case Event::reopenNoVisibleWindows: return "reopenNoVisibleWindows";
        case Event::reopenNoController: return "reopenNoController";
        case Event::buttonToggle: return "buttonToggle";
        case Event::showRequested: return "showRequested";
        case Event::openRequested: return "openRequested";
        case Event::openNoButton: return "openNoButton";
        case Event::openNoButtonWindow: return "openNoButtonWindow";
        case Event::buttonWindowVisible: return "buttonWindowVisible";
        case Event::buttonWindowHidden: return "buttonWindowHidden";
        case Event::permissionsRefreshReturned: return "permissionsRefreshReturned";
        case Event::geometryIntersectsScreen: return "geometryIntersectsScreen";
        case Event::geometryOutsideScreen: return "geometryOutsideScreen";
        case Event::orderedVisible: return "orderedVisible";
        case Event::orderedHidden: return "orderedHidden";
        case Event::settledVisible: return "settledVisible";
        case Event::settledHidden: return "settledHidden";
        case Event::settledKey: return "settledKey";
        case Event::settledNotKey: return "settledNotKey";
        case Event::settledOnActiveSpace: return "settledOnActiveSpace";
        case Event::settledOffActiveSpace: return "settledOffActiveSpace";
        case Event::settledUnoccluded: return "settledUnoccluded";
        case Event::settledOccluded: return "settledOccluded";
        case Event::settledAlphaVisible: return "settledAlphaVisible";
        case Event::settledAlphaZero: return "settledAlphaZero";
        case Event::outsideClick: return "outsideClick";
        case Event::resignedKey: return "resignedKey";
        case Event::closeRequested: return "closeRequested";
        case Event::closeAlreadyHidden: return "closeAlreadyHidden";
        case Event::closed: return "closed";
        case Event::escapeOrderedOut: return "escapeOrderedOut";
        case Event::windowWillClose: return "windowWillClose";
    }
    return "unknown";
}

void record(Event event) {
    int now = left.load();
    while (now > 0 && !left.compare_exchange_weak(now, now - 1)) {
    }
    if (now <= 0) return;
    AppDiagnostics::record("status-panel", std::string(rawValue(event)));
}

int remaining() { return left.load(); }

}  // namespace tandril::StatusPanelTrace
