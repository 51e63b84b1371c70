#pragma once
#include <set>

namespace tandril {

// Decides, event by event, whether a press of the mouse's back or forward side button navigates,
// is swallowed or passes on. A press that navigated swallows its own release.
class ManagedFilesMouseNavigation {
public:
    enum class Action { pass, consume, back, forward };
    enum class Event { otherDown, otherUp, other };
    static constexpr int backButton = 3;
    static constexpr int forwardButton = 4;

    static bool accepts(bool windowMatches, bool isKey, bool isVisible, bool hasSheet, bool hasModal) {
        return windowMatches && isKey && isVisible && !hasSheet && !hasModal;
    }
    Action route(Event type, int button, bool eligible, bool canGoBack, bool canGoForward);
    void reset() { pressed_.clear(); }

private:
    std::set<int> pressed_;
};

}  // namespace tandril
