#pragma once
// Overlay scrollers: a scroll area whose scroll bar can float over the content and hide while idle,
// and the invisible hook that brings the enclosing scroll area into line with the user's setting.
// The setting is the "AppleShowScrollBars" key of the app's defaults: "Always" (exactly) keeps the
// scroll area as it was configured; anything else, or no value, asks for overlay scrollers. Without
// the key, GTK_OVERLAY_SCROLLING=0 in the environment (the desktop's own switch) counts as "Always".
// Main thread only.

#include <QAbstractScrollArea>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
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

// The scroller of one scroll area: a LumoScrollArea, or a view that scrolls itself (a list, a
// table, a grid drawn on its viewport). Legacy leaves the area's vertical bar as the area had it;
// overlay hides that bar and draws a thin one over the viewport's trailing edge, hidden while idle
// when autohiding is on. While it shows, its thumb can be dragged and a click on its track turns a
// page; it stays while the pointer rests on it or holds it.
class LumoOverlayScroller : public QObject {
public:
    // The area's scroller, made on first use; the area owns it.
    static LumoOverlayScroller* of(QAbstractScrollArea* area);
    // The area's scroller, or null when it has none.
    static LumoOverlayScroller* find(const QAbstractScrollArea* area);

    QAbstractScrollArea* area() const { return area_; }
    LumoScrollerStyle scrollerStyle() const { return style_; }
    void setScrollerStyle(LumoScrollerStyle style);
    bool autohidesScrollers() const { return autohides_; }
    void setAutohidesScrollers(bool on);
    // Property writes so far (tests check that a hook writes only what differs).
    int propertyWrites() const { return writes_; }
    // Whether the overlay bar shows now (overlay style, content taller than the view, and not idle
    // under autohiding).
    bool overlayBarVisible() const;
    // Where the bar lies in the area, shown or not.
    QRect barGeometry() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    explicit LumoOverlayScroller(QAbstractScrollArea* area);
    void refresh();

    QAbstractScrollArea* area_;
    // Kept from the start: while the area is torn down its own accessors are no longer safe to call.
    QPointer<QWidget> viewport_;
    QPointer<QScrollBar> vertical_;
    LumoOverlayScrollbar* bar_ = nullptr;
    Qt::ScrollBarPolicy legacyPolicy_;
    LumoScrollerStyle style_ = LumoScrollerStyle::legacy;
    bool autohides_ = false;
    int writes_ = 0;
};

// A scroll area with the scroller above: legacy shows the usual scroll bar as needed.
class LumoScrollArea : public QScrollArea {
public:
    explicit LumoScrollArea(QWidget* parent = nullptr);

    LumoOverlayScroller* scroller() const { return scroller_; }
    LumoScrollerStyle scrollerStyle() const { return scroller_->scrollerStyle(); }
    void setScrollerStyle(LumoScrollerStyle style) { scroller_->setScrollerStyle(style); }
    bool autohidesScrollers() const { return scroller_->autohidesScrollers(); }
    void setAutohidesScrollers(bool on) { scroller_->setAutohidesScrollers(on); }
    int propertyWrites() const { return scroller_->propertyWrites(); }
    bool overlayBarVisible() const { return scroller_->overlayBarVisible(); }

private:
    LumoOverlayScroller* scroller_ = nullptr;
};

// The invisible 0 × 0 hook; placed inside a scroll area's content, it applies the setting to the
// nearest enclosing area that has a scroller (a LumoScrollArea, or a view given one by
// lumoViewOverlayScrollers) when it lands in a window, when it is updated and after each change
// notice.
class LumoOverlayScrollerHook : public QWidget {
public:
    explicit LumoOverlayScrollerHook(QWidget* parent);
    ~LumoOverlayScrollerHook() override;
    void apply();
    LumoOverlayScroller* enclosingScroller() const;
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

// Gives a view that scrolls itself (a list, a table, a custom scroll area) the overlay scroller and
// a hook that keeps it in line with the setting; the hook sits on the view, outside its viewport.
LumoOverlayScrollerHook* lumoViewOverlayScrollers(QAbstractScrollArea* view);

}  // namespace tandril::lumo
