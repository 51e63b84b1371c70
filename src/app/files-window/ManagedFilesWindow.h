#pragma once
#include <QAbstractTableModel>
#include <QList>
#include <QDialog>
#include <QElapsedTimer>
#include <QTimer>
#include <QPointer>
#include <QUrl>
#include <QWidget>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "app/files-window/ManagedFilesMenu.h"
#include "app/files-window/ManagedFilesMouseNavigation.h"
#include "app/files-window/ManagedFilesViewState.h"
#include "platform/observable/Signal.h"

class QAbstractButton;
class QLabel;
class QMenu;
class QPushButton;
class QLineEdit;
class QTableView;
class QToolButton;

namespace tandril {

class FilesEmptyState;
class FilesNotices;
class FilesPermissionPanel;
class FilesStatusBar;
class FilesTransferControl;
class ManagedFilesGrid;
class ManagedFilesSession;
class ManagedFilesSidebar;
namespace lumo {
class LumoDesktopToolbarGroup;
class LumoDesktopToolbarItem;
class LumoFocusRing;
}  // namespace lumo

// The current folder's entries as the list's rows: Name, Date Modified, Size and Kind. The rows
// are already in the chosen order; a header click asks for a new order through `onSort`.
class ManagedFilesListModel : public QAbstractTableModel {
public:
    static constexpr const char* keyPaths[4] = {"name", "modifiedSort", "sizeSort", "kind"};

    void setRows(std::vector<ManagedFileItem> rows);
    const std::vector<ManagedFileItem>& rows() const { return rows_; }
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order) override;

    std::function<void(const std::string& keyPath, bool forward)> onSort;
    // The drag of the given rows' entries; none when nothing may be dragged.
    std::function<QMimeData*(const std::vector<ManagedFileItem>&)> makeDrag;

    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    std::vector<ManagedFileItem> rows_;
};

// The browser window of one device's storage. Closing hides it; the model shows it again.
class ManagedFilesWindow : public QWidget {
public:
    static constexpr int width = 920;
    static constexpr int height = 580;
    static constexpr int minimumWidth = 680;
    static constexpr int minimumHeight = 420;
    static constexpr const char* frameName = "Pellion Files";
    static constexpr const char* newFolderName = "untitled folder";

    ManagedFilesWindow(const std::shared_ptr<ManagedFilesSession>& session, const std::string& title,
                       std::shared_ptr<FilesSettings> settings, std::shared_ptr<UserDefaults> defaults = {});
    ~ManagedFilesWindow() override;

    std::shared_ptr<ManagedFilesSession> session() const { return session_.lock(); }
    QTableView* table() const { return table_; }
    ManagedFilesGrid* grid() const { return grid_; }
    ManagedFilesSidebar* sidebar() const { return sidebar_; }
    lumo::LumoDesktopToolbarItem* iconsButton() const { return icons_; }
    lumo::LumoDesktopToolbarItem* listButton() const { return list_; }
    lumo::LumoDesktopToolbarItem* backButton() const { return back_; }
    lumo::LumoDesktopToolbarItem* forwardButton() const { return forward_; }
    lumo::LumoDesktopToolbarItem* newFolderButton() const { return newFolder_; }
    lumo::LumoDesktopToolbarItem* uploadButton() const { return upload_; }
    lumo::LumoDesktopToolbarItem* refreshButton() const { return refresh_; }
    // Copy to Mac: the glyph alone, or with its label while the window is wide enough.
    QAbstractButton* copyButton() const { return copy_; }
    bool copyLabelled() const;
    lumo::LumoDesktopToolbarItem* searchButton() const { return searchButton_; }
    // The current folder's name over the device's; a menu of the enclosing folders below the root.
    QPushButton* titleBlock() const { return title_; }
    QMenu* pathMenu() const { return pathMenu_; }
    // The search field's capsule, in the title's place while folded and open.
    QWidget* searchGroup() const { return searchGroup_; }
    bool searchExpanded() const { return searchExpanded_; }
    lumo::LumoDesktopToolbarItem* sortButton() const { return sort_; }
    FilesTransferControl* transferControl() const { return transfer_; }
    // The sort menu's items, built afresh each time it opens.
    QMenu* sortMenu() const { return sortMenu_; }
    ManagedFilesListModel& model() { return model_; }
    QLineEdit* searchField() const { return search_; }
    FilesStatusBar* statusBar() const { return status_; }
    FilesNotices* notices() const { return notices_; }
    FilesPermissionPanel* permissionPanel() const { return permission_; }
    FilesEmptyState* emptyState() const { return empty_; }
    // The frame over the content while a drag of files hovers over the window.
    QWidget* dropHighlight() const { return dropHighlight_; }

    // The commands of the window, each guarded as the session allows.
    void openItems(const std::vector<ManagedFileItem>& items);
    bool beginRename();
    void beginCreate();
    // Renames one entry through the naming prompt, as the session allows.
    void renameItem(const ManagedFileItem& item);
    // The context menu of the given entries; with none, the folder's own.
    std::vector<FilesMenuEntry> menuFor(const std::vector<ManagedFileItem>& items);
    void showMenu(const std::vector<ManagedFileItem>& items, QPoint global);
    // Asks for local files and sends them to the current folder.
    void chooseUploads();
    // Asks for a local folder and copies the entries (folders with their contents) into it.
    void chooseDownloadFolder(const std::vector<ManagedFileItem>& items);
    // Shows an entry's details in a sheet.
    void showInfo(const ManagedFileItem& item);
    QDialog* infoPanel() const { return info_; }
    void askDelete(const std::vector<ManagedFileItem>& items);
    void selectAll();
    void escape();
    // Space: previews the first chosen file in the shared preview panel, or closes the panel.
    void togglePreview();
    // Sends local files to the current folder; only file URLs count, and only while uploads may run.
    bool uploadURLs(const QList<QUrl>& urls);
    // The entries of the given handles that can be dragged out, in the given order: none while the
    // device cannot be read, and handles no longer listed are skipped.
    std::vector<ManagedFileItem> dragged(const std::vector<std::string>& ids) const;
    // The drag of those entries, their copies already started; null when there is nothing to drag.
    QMimeData* dragData(const std::vector<ManagedFileItem>& items);
    // How a drop target's request for the copies waits for them.
    std::function<bool(const std::function<bool()>& done)> dragWait;
    // Runs a drag out of the window (a system drag; tests take the data instead).
    std::function<void(QMimeData* data)> startDrag;
    bool previewOpen() const;
    // Where the entries opened and previewed from this window are copied.
    const std::filesystem::path& openRoot() const { return openRoot_; }
    const std::filesystem::path& previewRoot() const { return previewRoot_; }
    std::vector<ManagedFileItem> chosen() const;

    // The naming prompt and delete confirmation call these when answered; tests answer directly.
    std::function<std::optional<std::string>(const std::string& title, const std::string& action,
                                             const std::string& draft)>
        askName;
    std::function<bool(const std::string& title, const std::string& message)> confirmDelete;
    // The choosers, given their message; tests answer directly.
    std::function<std::optional<std::filesystem::path>(const QString& message)> askDownloadFolder;
    std::function<QList<QUrl>(const QString& message)> askUploads;

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    // Follows the session on the next turn of the event loop; `listing`: its rows changed too.
    void refresh(bool listing = false);
    // Follows the session and the rows now.
    void refreshAtOnce();
    // `mayWait`: rows arriving page by page may wait for the next few of them.
    void refreshNow(bool mayWait = true);
    void refreshListing();
    void refreshChrome();
    void fitColumns();
    void fillSortMenu();
    void placeEmptyState();
    void showSelection();
    void selectionFromTable();
    void storeFrame();
    void layoutForWidth();
    void refreshToolbar();
    void closeSearch();
    void elideTitle();
    void fitToolbar();
    void openWhenReady(const std::filesystem::path& folder);
    void sweep();
    void showPreview();
    // The shown preview follows the selection: its first file in the order shown, or closes.
    void followSelectionInPreview();
    std::vector<ManagedFileItem> previewItems() const;

    std::weak_ptr<ManagedFilesSession> session_;
    std::shared_ptr<FilesSettings> settings_;
    std::shared_ptr<UserDefaults> defaults_;
    std::shared_ptr<void> settingsObservation_;
    std::vector<Connection> connections_;
    ManagedFilesListModel model_;
    ManagedFilesMouseNavigation mouse_;
    QTableView* table_ = nullptr;
    ManagedFilesGrid* grid_ = nullptr;
    ManagedFilesSidebar* sidebar_ = nullptr;
    lumo::LumoDesktopToolbarItem* icons_ = nullptr;
    lumo::LumoDesktopToolbarItem* list_ = nullptr;
    lumo::LumoDesktopToolbarItem* refresh_ = nullptr;
    QAbstractButton* copy_ = nullptr;
    lumo::LumoDesktopToolbarItem* searchButton_ = nullptr;
    lumo::LumoDesktopToolbarGroup* searchButtonGroup_ = nullptr;
    QWidget* searchGroup_ = nullptr;
    QWidget* searchRow_ = nullptr;
    lumo::LumoFocusRing* searchRing_ = nullptr;
    QWidget* titleBox_ = nullptr;  // the title and the flexible space after it
    QWidget* toolbar_ = nullptr;
    QPushButton* title_ = nullptr;
    QLabel* titleName_ = nullptr;
    QLabel* titleDevice_ = nullptr;
    QMenu* pathMenu_ = nullptr;
    bool searchExpanded_ = false;
    QWidget* dropHighlight_ = nullptr;
    QPointer<QDialog> info_;
    lumo::LumoDesktopToolbarItem* sort_ = nullptr;
    QMenu* sortMenu_ = nullptr;
    FilesTransferControl* transfer_ = nullptr;  // closed sheets delete themselves
    QLineEdit* search_ = nullptr;
    FilesStatusBar* status_ = nullptr;
    FilesNotices* notices_ = nullptr;
    FilesPermissionPanel* permission_ = nullptr;
    FilesEmptyState* empty_ = nullptr;
    lumo::LumoDesktopToolbarItem* back_ = nullptr;
    lumo::LumoDesktopToolbarItem* forward_ = nullptr;
    lumo::LumoDesktopToolbarItem* newFolder_ = nullptr;
    lumo::LumoDesktopToolbarItem* upload_ = nullptr;
    bool applyingSelection_ = false;
    bool refreshQueued_ = false;
    bool listingDirty_ = false;
    bool gridListed_ = false;  // the grid holds the rows the list shows
    static constexpr double listingInterval = 0.25;
    QElapsedTimer listingClock_;
    double lastListing_ = 0;
    double lastListingCost_ = 0;  // what the last pass over the rows took, in seconds
    QTimer listingTimer_;
    static constexpr int maximumKindWidth = 220;
    static constexpr int titleInset = 4;  // the title's lines inside its focus ring  // a longer kind is cut rather than the names
    int fittedSize_ = 0;
    int fittedKind_ = 0;
    std::filesystem::path openRoot_;
    std::filesystem::path previewRoot_;
    // Downloads waiting for the session's transfer to end, then opened.
    std::vector<std::filesystem::path> pendingOpens_;
    std::map<std::string, std::filesystem::path> previews_;  // entry id to its copied file
    std::optional<std::string> previewing_;                  // the entry whose copy is on its way
    std::optional<QString> previewTitle_;    // the title the panel shows for an item without a file
    std::optional<std::string> previewCurrent_;  // the entry the panel shows among the selected ones
};

}  // namespace tandril
