#include "app/files-window/ManagedFilesMouseNavigation.h"

namespace tandril {

ManagedFilesMouseNavigation::Action ManagedFilesMouseNavigation::route(Event type, int button, bool eligible,
                                                                       bool canGoBack, bool canGoForward) {
    if (!eligible) {
        reset();
        return Action::pass;
    }
    if (button != backButton && button != forwardButton) return Action::pass;
    if (type == Event::otherUp) return pressed_.erase(button) ? Action::consume : Action::pass;
    if (type != Event::otherDown) return Action::pass;
    if (pressed_.contains(button)) return Action::consume;
    if (button == backButton && canGoBack) {
        pressed_.insert(button);
        return Action::back;
    }
    if (button == forwardButton && canGoForward) {
        pressed_.insert(button);
        return Action::forward;
    }
    return Action::pass;
}

}  // namespace tandril
