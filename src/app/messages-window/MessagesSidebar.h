#pragma once
// The messages window's left column: the device pop-up, New Message, search and filter, and the
// conversation rows (only those near the viewport exist). GUI thread only.

#include "app/messages-window/MessagesLayout.h"

#include <QStringList>
#include <QWidget>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

class QScrollArea;

namespace tandril {

class MessagesModel;
class MessagesScrollEdges;
class MessagesThreadRow;
struct SmsThreadSummary;

namespace lumo {
class LumoDesktopButton;
class LumoDesktopPopUp;
class LumoDesktopRoundButton;
class LumoSearchField;
}  // namespace lumo

class MessagesSidebar : public QWidget {
public:
    MessagesSidebar(MessagesModel& model, QWidget* parent = nullptr);
    void refresh();

    MessagesListFilter& filter() { return filter_; }
    void setSearch(const QString& text);
    void setFilter(const QString& word);
    // The row widgets laid out now, in list order: only those near the viewport exist.
    std::vector<MessagesThreadRow*> rows() const;
    // How many conversations the list shows (filtered and searched), however many are laid out.
    std::size_t shownCount() const { return matched_.size(); }
    lumo::LumoDesktopPopUp* devicePopUp() const { return devices_; }
    lumo::LumoDesktopPopUp* filterPopUp() const { return filterPopUp_; }
    lumo::LumoSearchField* searchField() const { return search_; }
    QWidget* newMessageButton() const;
    QWidget* showMoreButton() const;
    QWidget* noMatches() const { return noMatches_; }
    MessagesScrollEdges* scrollEdges() const { return edges_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void place();
    void layoutRows();

    MessagesModel& model_;
    MessagesListFilter filter_;
    // Positions in the current device's threads, as of the last refresh (which follows every change).
    std::vector<std::size_t> matched_;
    const SmsThreadSummary* matchedThread(std::size_t i) const;
    std::optional<std::int64_t> selectedId_;
    std::size_t first_ = 0;
    QStringList groups_;
    QStringList devicesKey_;
    QStringList filterWords_;
    lumo::LumoDesktopPopUp* devices_;
    lumo::LumoDesktopRoundButton* newMessage_;
    lumo::LumoSearchField* search_;
    lumo::LumoDesktopPopUp* filterPopUp_;
    QScrollArea* scroll_;
    MessagesScrollEdges* edges_ = nullptr;
    QWidget* list_;
    std::vector<MessagesThreadRow*> rows_;
    std::size_t shown_ = 0;
    lumo::LumoDesktopButton* showMore_;
    QWidget* noMatches_;
};

}  // namespace tandril
