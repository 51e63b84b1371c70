#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/files/ManagedFileItem.h"

namespace tandril {

class UserDefaults;

// The five settings every files window shares, kept in the app's defaults. A change made through
// one window reaches every other window open at the time.
class FilesSettings {
public:
    static constexpr const char* modeKey = "files.viewMode";
    static constexpr const char* groupByDateKey = "files.groupByDate";

    struct Values {
        std::string mode = "list";
        bool groupByDate = true;
        std::string sortKey = "name";
        bool sortAscending = true;
        bool foldersOnTop = true;
        bool operator==(const Values&) const = default;
        // A stored key that names no field sorts by name.
        ManagedFileSort sorting() const { return ManagedFileSort::fromPreferences(sortKey, sortAscending, foldersOnTop); }
        bool icons() const { return mode == "icons"; }
    };

    explicit FilesSettings(std::shared_ptr<UserDefaults> defaults);
    const Values& values() const { return values_; }
    void setMode(const std::string& mode);
    void setGroupByDate(bool on);
    // Writes the three sort settings, key first.
    void applySort(const ManagedFileSort& sort);
    // Called after every change; the returned handle ends the observation when destroyed.
    std::shared_ptr<void> observe(std::function<void()> changed);

private:
    void store();
    void reload();

    std::shared_ptr<UserDefaults> defaults_;
    Values values_;
    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> observers_;
};

// The view's layout and texts, from its state alone.
namespace ManagedFilesViewState {

double sidebarWidth(double windowWidth);
double detailWidth(double windowWidth);
// Copy to Mac carries a text label.
bool labelsCopy(double windowWidth);
// The search field folds into a button.
bool foldsSearch(double windowWidth);

// The entries shown: names containing the query, ignoring case, in the chosen order.
std::vector<ManagedFileItem> visible(const std::vector<ManagedFileItem>& items, const std::string& query,
                                     const ManagedFileSort& sort);
// The selected entries in the folder's order, also those the search hides.
std::vector<ManagedFileItem> chosen(const std::vector<ManagedFileItem>& items, const std::set<std::string>& selection);

enum class Edit { rename, create };
std::string editTitle(std::optional<Edit> edit);
std::string editAction(std::optional<Edit> edit);
std::string deleteTitle(const std::vector<ManagedFileItem>& candidates);
std::string deleteMessage(std::size_t candidates, const std::string& deviceName, int skipped);

}  // namespace ManagedFilesViewState

}  // namespace tandril
