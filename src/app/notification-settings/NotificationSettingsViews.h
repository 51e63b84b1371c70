#pragma once
// The notification settings views over a NotificationSettingsSource. Each rebuilds its rows from
// the source after every change it publishes (on the next turn of the event loop, so a control is
// never deleted under its own click), keeping the app list, which follows the new snapshot; their
// only own state is the disclosure flags, the package entry and the app search. Main thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <QScrollArea>
#include <QWidget>

#include "app/notification-settings/NotificationAppRows.h"
#include "app/notification-settings/NotificationSettingsSource.h"
#include "lumo-kit/navigation/LumoOverlayScrollers.h"

class QVBoxLayout;

namespace tandril::lumo {
class LumoDesktopButton;
class LumoTextField;
}  // namespace tandril::lumo

namespace tandril {

// One device's apps: a search field, then the apps as a view over their model, each row with its
// switch. Only the rows in sight are painted; the icons are decoded once the list has painted, the
// rows in sight first, and fill in as they come, so a long list opens at once.
class NotificationAppList : public QWidget {
public:
    NotificationAppList(std::shared_ptr<NotificationSettingsSource> source, std::string id,
                        NotificationSettingsSource::Device device, QString search = {},
                        std::function<void(const QString&)> searchChanged = {}, QWidget* parent = nullptr);
    QString search() const { return search_; }
    void setSearch(const QString& search);
    // A newer snapshot of the device: the rows follow it; the search and the decoded icons stay.
    void setDevice(NotificationSettingsSource::Device device);
    // Every icon shown.
    bool complete() const { return model_->iconsComplete(); }
    NotificationAppModel* model() const { return model_; }
    NotificationAppRows* rows() const { return rows_; }

private:
    void refresh();

    NotificationSettingsSource::Device device_;
    QString search_;
    std::function<void(const QString&)> searchChanged_;
    NotificationAppModel* model_;
    lumo::LumoTextField* field_;
    QLabel* empty_;
    NotificationAppRows* rows_;
    QLabel* firstApps_;
};

// The rows with which the user decides whether and how one device's notifications reach this
// desktop: the on/off row, "Privacy & apps" with its section, and the any-app messages row. The
// embedding page decides the container (the rows stack flat inside this widget).
class NotificationDeviceControls : public QWidget {
public:
    NotificationDeviceControls(std::shared_ptr<NotificationSettingsSource> source, std::string id,
                               bool expanded = false, QWidget* parent = nullptr);

    bool disclosure() const { return disclosure_; }
    bool showApps() const { return showApps_; }
    QString package() const { return package_; }
    // The next show is the same rows moved within a visible page, not their coming into view.
    void keepDisclosureOnNextShow() { keepOnShow_ = true; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRebuild();
    void rebuild();
    QWidget* privacy(const NotificationSettingsSource::Device& device);
    // The app list button's click: the list shows or hides in place, the rest of the section stays.
    void toggleAppList();
    void showAppList(QVBoxLayout* column, int at, const NotificationSettingsSource::Device& device);

    std::shared_ptr<NotificationSettingsSource> source_;
    std::string id_;
    bool expanded_;
    bool disclosure_ = false;
    bool showApps_ = false;
    QString package_;
    QString search_;
    bool listShown_ = false;
    bool keepOnShow_ = false;
    bool pending_ = false;
    QVBoxLayout* layout_;
    // The open section's column and its app list button; the list, kept across rebuilds.
    QPointer<QVBoxLayout> column_;
    QPointer<lumo::LumoDesktopButton> listButton_;
    QPointer<NotificationAppList> list_;
    std::vector<Connection> connections_;
};

// Every device's (or one device's) notification controls under one title, as a window's content,
// scrolled with the design system's overlay scroller.
class NotificationSetupView : public lumo::LumoScrollArea {
public:
    NotificationSetupView(std::shared_ptr<NotificationSettingsSource> source,
                          std::optional<std::string> selected = std::nullopt, QWidget* parent = nullptr);
    static constexpr int minimumSide = 340;

private:
    void scheduleRebuild();
    void rebuild();

    std::shared_ptr<NotificationSettingsSource> source_;
    std::optional<std::string> selected_;
    // Each device's controls, kept across rebuilds so their disclosure and entries survive.
    std::map<std::string, NotificationDeviceControls*> controls_;
    bool pending_ = false;
    QVBoxLayout* layout_;
    std::vector<Connection> connections_;
};

// The setup page in a window of its own (for the notifications row when no device is chosen): one
// window, fronted when asked again; the page shows the device chosen at its first opening.
class NotificationSetupWindow : public QWidget {
public:
    static constexpr int initialWidth = 520;
    static constexpr int initialHeight = 600;
    static NotificationSetupWindow* show(std::shared_ptr<NotificationSettingsSource> source,
                                         std::optional<std::string> selected = std::nullopt);
    static NotificationSetupWindow* current();
    NotificationSetupView* page() const { return page_; }

private:
    NotificationSetupWindow(std::shared_ptr<NotificationSettingsSource> source, std::optional<std::string> selected);
    NotificationSetupView* page_;
};

}  // namespace tandril
