#include "app/files-window/ManagedFilesViewState.h"

#include <QString>

#include "app/files-window/FilesMetrics.h"
#include "platform/defaults/SettingSaves.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

FilesSettings::FilesSettings(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) { reload(); }

void FilesSettings::reload() {
    if (!defaults_) return;
    values_ = Values{};
    if (auto v = defaults_->string(modeKey)) values_.mode = *v;
    if (auto v = defaults_->boolValue(groupByDateKey)) values_.groupByDate = *v;
    if (auto v = defaults_->string(ManagedFileSort::keyPreference)) values_.sortKey = *v;
    if (auto v = defaults_->boolValue(ManagedFileSort::ascendingPreference)) values_.sortAscending = *v;
    if (auto v = defaults_->boolValue(ManagedFileSort::foldersPreference)) values_.foldersOnTop = *v;
}

void FilesSettings::store() {
    if (defaults_) {
        // One write: a sort is never stored with its key but not its direction.
        const auto stored = defaults_->setAll({{modeKey, values_.mode},
                                               {groupByDateKey, values_.groupByDate},
                                               {ManagedFileSort::keyPreference, values_.sortKey},
                                               {ManagedFileSort::ascendingPreference, values_.sortAscending},
                                               {ManagedFileSort::foldersPreference, values_.foldersOnTop}});
        // The window shows what is stored, never a change the disk refused.
        if (!SettingSaves::stored(stored, "files view")) reload();
    }
    std::erase_if(observers_, [](const auto& o) { return o.first.expired(); });
    const auto observers = observers_;
    for (const auto& [alive, changed] : observers) {
        if (!alive.expired()) changed();
    }
}

void FilesSettings::setMode(const std::string& mode) {
    values_.mode = mode;
    store();
}

void FilesSettings::setGroupByDate(bool on) {
    values_.groupByDate = on;
    store();
}

void FilesSettings::applySort(const ManagedFileSort& sort) {
    values_.sortKey = ManagedFileSort::rawValue(sort.field);
    values_.sortAscending = sort.ascending();
    values_.foldersOnTop = sort.foldersFirst;
    store();
}

std::shared_ptr<void> FilesSettings::observe(std::function<void()> changed) {
    auto handle = std::make_shared<int>(0);
    observers_.emplace_back(handle, std::move(changed));
    return handle;
}

namespace ManagedFilesViewState {

double sidebarWidth(double windowWidth) {
    return windowWidth < 800 ? FilesMetrics::compactSidebarWidth : FilesMetrics::sidebarWidth;
}

double detailWidth(double windowWidth) {
    return windowWidth - sidebarWidth(windowWidth) - lumo::LumoLayout::windowPaneInset;
}

bool labelsCopy(double windowWidth) { return detailWidth(windowWidth) >= 780; }
bool foldsSearch(double windowWidth) { return detailWidth(windowWidth) < 600; }

std::vector<ManagedFileItem> visible(const std::vector<ManagedFileItem>& items, const std::string& query,
                                     const ManagedFileSort& sort) {
    std::vector<ManagedFileItem> kept;
    if (query.empty()) {
        kept = items;
    } else {
        const QString needle = QString::fromStdString(query);
        for (const auto& item : items) {
            if (QString::fromStdString(item.name).contains(needle, Qt::CaseInsensitive)) kept.push_back(item);
        }
    }
    return sort.sorted(std::move(kept));
}

std::vector<ManagedFileItem> chosen(const std::vector<ManagedFileItem>& items, const std::set<std::string>& selection) {
    std::vector<ManagedFileItem> out;
    for (const auto& item : items) {
        if (selection.contains(item.id)) out.push_back(item);
    }
    return out;
}

std::string editTitle(std::optional<Edit> edit) { return edit == Edit::rename ? "Rename" : "New Folder"; }
std::string editAction(std::optional<Edit> edit) { return edit == Edit::rename ? "Rename" : "Create"; }

std::string deleteTitle(const std::vector<ManagedFileItem>& candidates) {
    if (candidates.size() == 1) return "Delete \u201c" + candidates.front().name + "\u201d?";
    return "Delete " + std::to_string(candidates.size()) + " Items?";
}

std::string deleteMessage(std::size_t candidates, const std::string& deviceName, int skipped) {
    std::string text = std::string("This deletes ") + (candidates == 1 ? "it" : "them") + " from " + deviceName +
                       ". Android has no Trash for this, so it can\u2019t be undone.";
    if (skipped != 0) {
        text += " ";
        text += skipped == 1 ? std::string("One other item") : std::to_string(skipped) + " other items";
        text += " can\u2019t be deleted and will stay.";
    }
    return text;
}

}  // namespace ManagedFilesViewState

}  // namespace tandril
