#pragma once
#include <string_view>

namespace tandril {

// A bounded trace of how the status panel behaves: at most 128 "status-panel" lines per run in the
// diagnostic log.
namespace StatusPanelTrace {

enum class Event {
    modelReady,
    controllerReady,
    statusButtonReady,
    statusButtonMissing,
    reopenVisibleWindows,
    reopenNoVisibleWindows,
    reopenNoController,
    buttonToggle,
    showRequested,
    openRequested,
    openNoButton,
    openNoButtonWindow,
    buttonWindowVisible,
    buttonWindowHidden,
    permissionsRefreshReturned,
    geometryIntersectsScreen,
    geometryOutsideScreen,
    orderedVisible,
    orderedHidden,
    settledVisible,
    settledHidden,
    settledKey,
    settledNotKey,
    settledOnActiveSpace,
    settledOffActiveSpace,
    settledUnoccluded,
    settledOccluded,
    settledAlphaVisible,
    settledAlphaZero,
    outsideClick,
    resignedKey,
    closeRequested,
    closeAlreadyHidden,
    closed,
    escapeOrderedOut,
    windowWillClose,
};

inline constexpr int capacity = 128;

std::string_view rawValue(Event event);
void record(Event event);
// Records left in this run.
int remaining();

}  // namespace StatusPanelTrace

}  // namespace tandril
