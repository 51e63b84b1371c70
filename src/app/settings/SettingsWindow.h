#pragma once
// The settings window: a sidebar of the app's pages and the devices, beside the page the
// navigator names under its title. One window at a time; asking again fronts it. The navigator
// and the permission focus outlive it. Main thread only.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include "app/settings/SettingsRules.h"
#include "app/style/GlassWindows.h"
#include "platform/observable/Signal.h"

class QLabel;
class QVBoxLayout;

namespace tandril {

class SettingsScroll;
namespace lumo {
class LumoSidebarRow;
}

// What the window reads and calls; the central model's callers fill it in.
struct SettingsContext {
    std::function<std::vector<SettingsDevice>()> devices;
    std::function<QString(const SettingsDevice&)> deviceStatus;
    std::function<long long()> outstandingPermissions;
    std::function<long long()> updateBadge;
    std::function<void()> showPairing;
    // The page's view, a page column; none gives an empty page.
    std::function<SettingsScroll*(const SettingsPage& page, bool allowActions)> makePage;
    std::function<void()> refreshPermissions;
    // The permission refresh that runs while the window is open.
    std::function<void()> startSetup, stopSetup;
    // Subscribes to what the sidebar, badges and title are read from; each change calls the
    // callback. None leaves the window as it was drawn.
    std::function<std::vector<Connection>(std::function<void()>)> watch;
};

class SettingsRoot : public QWidget {
public:
    SettingsRoot(SettingsNavigator& navigator, PermissionFocus& focus, SettingsContext context,
                 bool allowActions = true, std::function<void(double)> onHeight = {}, QWidget* parent = nullptr);
    ~SettingsRoot() override;

    // Reads the devices, badges and page again (the model changed).
    void refresh();
    SettingsPage shownPage() const;
    QWidget* sidebar() const { return sidebar_; }
    QLabel* header() const { return header_; }
    SettingsScroll* page() const { return page_; }
    // The sidebar's rows, top to bottom (the "Devices" label included).
    std::vector<QWidget*> sidebarRows() const;
    // Moves to the previous or next page of the sidebar order; false at either end.
    bool step(bool up);
    // The sidebar is one Tab stop, a list: Up and Down step through its pages, Down past the last
    // page rests on Pair Android… and Up leaves it again; Return or Space there opens pairing.
    void sidebarKey(bool up);
    bool pressSidebarCursor();
    void leaveSidebar();
    bool pairCursor() const { return pairCursor_; }
    // Called after every refresh (the window keeps its title with it).
    void setOnRefresh(std::function<void()> onRefresh) { onRefresh_ = std::move(onRefresh); }

private:
    void rebuildSidebar();
    void rebuildPage();
    void reportHeight(double content);

    SettingsNavigator& navigator_;
    PermissionFocus& focus_;
    SettingsContext context_;
    bool allowActions_;
    std::function<void(double)> onHeight_;
    QWidget* sidebar_;
    QWidget* rows_ = nullptr;
    QVBoxLayout* rowsLayout_;
    QLabel* header_;
    QVBoxLayout* detail_;
    SettingsScroll* page_ = nullptr;
    std::optional<SettingsPage> built_;
    SettingsPage lastPage_;
    Connection pageWatch_, heightWatch_, highlightWatch_;
    std::optional<PermissionID> builtHighlight_;  // the highlight the shown page was built with
    std::vector<Connection> watches_;
    bool refreshPending_ = false;
    // What the sidebar was last drawn from.
    struct SidebarFacts {
        std::vector<SettingsDevice> devices;
        std::vector<QString> statuses;
        SettingsPage shown;
        long long outstanding = 0, updateBadge = 0;
        bool operator==(const SidebarFacts&) const = default;
    };
    std::optional<SidebarFacts> sidebarFacts_;
    std::function<void()> onRefresh_;
    void setPairCursor(bool on);
    lumo::LumoSidebarRow* pairRow_ = nullptr;
    bool pairCursor_ = false;
};

class SettingsWindow : public InsetSidebarWindow {
public:
    SettingsWindow(SettingsNavigator& navigator, PermissionFocus& focus, SettingsContext context);
    SettingsRoot* root() const { return root_; }
    // Centres the window on the pointer's screen, and again at the height its page reports as it
    // opens; later heights keep the top edge.
    void centreWhileOpening();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    SettingsRoot* root_;
    bool centring_ = false;
    SettingsContext context_;
    Connection titleWatch_;
};

struct SettingsWindows {
    static SettingsNavigator& navigator();
    static PermissionFocus& focus();
    // Opens or fronts the settings window on the page the pane code, permission and device name.
    static void show(const SettingsContext& context, int pane = 0, std::optional<PermissionID> permission = std::nullopt,
                     std::optional<std::string> deviceID = std::nullopt);
    static void showPermission(PermissionID permission, std::optional<std::string> deviceID,
                               const SettingsContext& context);
    static SettingsWindow* window();
};

}  // namespace tandril
