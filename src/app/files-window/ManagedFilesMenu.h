#pragma once
// The context menu of the files window, as data: the folder's own menu (no entries) and the menu of
// one or more entries, with what each item does. The window turns it into a QMenu; tests read it.

#include <QKeySequence>
#include <QString>

#include <functional>
#include <vector>

namespace tandril {

struct FilesMenuEntry {
    enum class Kind { action, separator, submenu };
    Kind kind = Kind::action;
    QString title;
    bool enabled = true;
    bool destructive = false;
    std::function<void()> action;
    std::vector<FilesMenuEntry> children;  // submenus
    QKeySequence keys;                     // the window's own keys for the same thing, shown beside it

    FilesMenuEntry withKeys(QKeySequence sequence) && {
        keys = std::move(sequence);
        return std::move(*this);
    }

    static FilesMenuEntry item(QString title, bool enabled, std::function<void()> action, bool destructive = false) {
        return {Kind::action, std::move(title), enabled, destructive, std::move(action), {}, {}};
    }
    static FilesMenuEntry separator() { return {Kind::separator, {}, true, false, {}, {}, {}}; }
    static FilesMenuEntry submenu(QString title, std::vector<FilesMenuEntry> children) {
        return {Kind::submenu, std::move(title), true, false, {}, std::move(children), {}};
    }
};

// "Delete…" for one entry, "Delete N Items…" for more.
QString filesDeleteTitle(std::size_t count);

}  // namespace tandril
