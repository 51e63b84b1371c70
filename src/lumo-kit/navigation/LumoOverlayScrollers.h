#pragma once
// Overlay scrollers: a scroll area whose scroll bar can float over the content and hide while idle,
// and the invisible hook that brings the enclosing scroll area into line with the user's setting.
// The setting is the "AppleShowScrollBars" key of the app's defaults: "Always" (exactly) keeps the
// scroll area as it was configured; anything else, or no value, asks for overlay scrollers. Without
// the key, GTK_OVERLAY_SCROLLING=0 in the environment (the desktop's own switch) counts as "Always".
// Main thread only.

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <memory>

namespace tandril {
class UserDefaults;
}

namespace tandril::lumo {

enum class LumoScrollerStyle { legacy, overlay };

// True unless the defaults' "AppleShowScrollBars" string is exactly "Always".
bool lumoWantsOverlayScrollers(const UserDefaults& defaults);

// Where the hooks read the setting, and the notice that it changed.
struct LumoScrollerPreference {
    // The defaults the hooks read (null: the app's standard defaults).
    static void setDefaults(std::shared_ptr<UserDefaults> defaults);
    static bool wantsOverlay();
    // The preferred scroller style changed: every hook re-applies, each in its own queued call.
    static void notifyChanged();
    // How many hooks observe the notice.
    static int observerCount();
};

class LumoOverlayScrollbar;

// A scroll area with a scroller style: legacy shows the usual scroll bars as needed; overlay draws
// a thin bar over the content, hidden while idle when autohiding is on.
class LumoScrollArea : public QScrollArea {
public:
    explicit LumoScrollArea(QWidget* parent = nullptr);

    LumoScrollerStyle scrollerStyle() const { return style_; }
    void setScrollerStyle(LumoScrollerStyle style);
    bool autohidesScrollers() const { return autohides_; }
    void setAutohidesScrollers(bool on);
    // Property writes so far (tests check that a hook writes only what differs).
    int propertyWrites() const { return writes_; }
    // Whether the overlay bar shows now (overlay style, content taller than the view, and not idle
    // under autohiding).
    bool overlayBarVisible() const;

protected:
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void refresh();

    LumoScrollerStyle style_ = LumoScrollerStyle::legacy;
    bool autohides_ = false;
    int writes_ = 0;
    LumoOverlayScrollbar* bar_ = nullptr;
};

// The invisible 0 × 0 hook; placed inside a scroll area's content, it applies the setting to the
// nearest enclosing LumoScrollArea when it lands in a window, when it is updated and after each
// change notice.
class LumoOverlayScrollerHook : public QWidget {
public:
    explicit LumoOverlayScrollerHook(QWidget* parent);
    ~LumoOverlayScrollerHook() override;
    void apply();
    LumoScrollArea* enclosingScrollArea() const;
    bool observing() const { return observing_; }

protected:
    bool event(QEvent*) override;

private:
    bool observing_ = false;
};

// Places a hook inside content (which must lie in a LumoScrollArea to have any effect); content's
// size and drawing are unchanged.
LumoOverlayScrollerHook* lumoOverlayScrollers(QWidget* content);

}  // namespace tandril::lumo
