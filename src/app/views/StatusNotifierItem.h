#pragma once
#include <functional>
#include <memory>
#include <string>

namespace tandril::dbus {
class Connection;
}

namespace tandril {

// The status item as a StatusNotifierItem of its own on the session bus, for a tray that speaks
// that protocol (GNOME's AppIndicator extension, KDE's panel): its picture is a themed symbolic icon
// the tray draws in its bar's own colour, whatever that is, and a click says where it was (Qt's
// QSystemTrayIcon shows only a picture it tinted and drops the click's place). The tray is told
// once its watcher comes, also after the start (a tray started later), and again whenever it comes
// back (a restarted shell).
class StatusNotifierItem {
public:
    struct Look {
        std::string id;             // the application's id
        std::string title;          // and its name, also the tooltip's title
        std::string iconName;       // a symbolic icon ("...-symbolic") in
        std::string iconThemePath;  // this icon folder (with hicolor/scalable/apps inside)
    };
    // Where a primary click was, in the desktop's pixels; on the bus's thread.
    using Activated = std::function<void(int x, int y)>;
    // Whether a tray watches for such items and took this one, on a thread of the item's own: once
    // at the start, and after an answer of none, once more (true) when a tray comes later.
    using Answered = std::function<void(bool watched)>;

    // Returns at once; the session bus is reached on a thread of the item's own, which asks
    // whether a tray watches for such items (its watcher's name has an owner) and shows the item
    // there when one does or once one does. No answer within `seconds` (a bus that says nothing)
    // counts as no tray, until one comes.
    static std::unique_ptr<StatusNotifierItem> start(Look look, Activated activated, Answered answered,
                                                     double seconds = 2);
    // What the item shows from now on: its themed icon (in the look's folder), its title (the name a
    // tray reads out) and its tooltip. The tray is told of each change. Any thread.
    void show(const std::string& iconName, const std::string& title, const std::string& toolTip);

    // Gone from the tray, and no click or answer reaches its callbacks after this returns.
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    static constexpr const char* watcherName = "org.kde.StatusNotifierWatcher";
    // What Activate answers once it has taken the click (see the handler for why an error).
    static std::string clickTakenError();
    static constexpr const char* objectPath = "/StatusNotifierItem";

    struct State;

private:
    explicit StatusNotifierItem(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace tandril
