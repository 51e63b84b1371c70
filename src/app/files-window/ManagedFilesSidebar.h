#pragma once
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/files-window/FilesMetrics.h"
#include "app/files/ManagedFilesSession.h"

class QScrollArea;
class QVBoxLayout;

namespace tandril {

namespace lumo {
class LumoCaption;
class LumoSidebarRow;
}  // namespace lumo

// The window's left column: the device's name over the places and storage volumes it offers with
// All Files Access, or over the one shared folder's root. A click on a row, or Up and Down while the
// column has the keyboard, goes there. It keeps no state: every row comes from the session.
class ManagedFilesSidebar : public QWidget {
public:
    struct Row {
        std::string title;
        FilesSymbol symbol;
        bool selected = false;
        ManagedFilesSession::Location location;
        bool root = false;  // the shared folder's root, reached with `go` rather than `visit`
        bool operator==(const Row&) const = default;
    };

    // The rows under the heading. A place or volume is marked only while exactly it is listed.
    static std::vector<Row> rows(ManagedFilesSession::Scope scope, const std::vector<ManagedFilesSession::Location>& places,
                                 const std::vector<ManagedFilesSession::Location>& volumes,
                                 const std::vector<ManagedFilesSession::Location>& locations);
    // Where Up or Down goes among the places and volumes; nothing outside All Files Access.
    static std::optional<ManagedFilesSession::Location> moveTarget(
        ManagedFilesSession::Scope scope, const std::vector<ManagedFilesSession::Location>& places,
        const std::vector<ManagedFilesSession::Location>& volumes, const std::optional<ManagedFilesSession::Location>& current,
        bool up);

    explicit ManagedFilesSidebar(QWidget* parent = nullptr);
    void setSession(std::weak_ptr<ManagedFilesSession> session);
    // Redraws from the session's current state.
    void update();
    const std::vector<Row>& shownRows() const { return rows_; }
    const std::vector<lumo::LumoSidebarRow*>& rowWidgets() const { return widgets_; }
    lumo::LumoCaption* header() const { return header_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::weak_ptr<ManagedFilesSession> session_;
    QWidget* content_ = nullptr;
    QVBoxLayout* stack_ = nullptr;
    QWidget* headerBox_ = nullptr;
    lumo::LumoCaption* header_ = nullptr;
    std::string headerText_;
    std::vector<Row> rows_;
    std::vector<lumo::LumoSidebarRow*> widgets_;
};

}  // namespace tandril
