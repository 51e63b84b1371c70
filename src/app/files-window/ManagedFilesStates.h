#pragma once
// What the files window tells about its session: the reconnect callout while the link is lost or
// coming back, the stale-listing callout, the panel that asks for All Files Access, the message over
// an empty folder or search, and the status bar with its count and a copy's progress. Stateless:
// each is rebuilt from the session on every change. GUI thread only.

#include "app/files/ManagedFilesSession.h"

#include <QFrame>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QProgressBar;

namespace tandril {

class FilesGlyph;

namespace lumo {
class LumoDesktopButton;
class LumoConfirmInPlace;
}  // namespace lumo

namespace ManagedFilesStateTexts {
using State = ManagedFilesSession::ReconnectState;
using Route = ManagedFilesSession::ReconnectRoute;
QString routeTitle(Route route);
QString reconnectTitle(State state, Route route, const std::string& deviceName);
QString reconnectMessage(State state, Route route, const std::string& deviceName);
// The whole sentence: the callout's tooltip and label.
QString reconnectWords(State state, Route route, const std::string& deviceName);

struct StatusInputs {
    bool folderGrantNeeded = false;
    std::string status;
    std::optional<std::string> transferWords;
    bool connected = true;
    std::optional<std::string> staleNotice;
    std::size_t visible = 0;
    std::size_t selected = 0;
};
// The session's own item summaries give way to the count of what is shown.
QString statusLine(const StatusInputs& in);
// "1 item", "0 items", "12 items".
QString itemCount(std::size_t count);
// A byte count in decimal multiples.
QString bytes(std::int64_t count);
// "<done> of <total>" for a running copy with a total; empty for deletes and without a total.
QString transferProgress(const std::optional<ManagedFilesSession::Transfer>& transfer);

struct Empty {
    bool search = false;  // the search glyph rather than the folder
    QString title;
    std::optional<QString> detail;
};
std::optional<Empty> emptyState(bool folderGrantNeeded, std::size_t visible, bool loading, const std::string& query,
                                bool canUpload, const std::string& deviceName);

struct Permission {
    QString title;
    QString explanation;
};
Permission permission(const std::string& deviceName, bool canOpenOnAndroid);
}  // namespace ManagedFilesStateTexts

// The reconnect and stale callouts, stacked above the listing; empty (and hidden) when neither shows.
class FilesNotices : public QWidget {
public:
    explicit FilesNotices(QWidget* parent = nullptr);
    void update(ManagedFilesSession& session);
    QFrame* reconnect() const { return reconnect_; }
    QFrame* stale() const { return stale_; }
    lumo::LumoDesktopButton* reconnectButton() const { return reconnectButton_; }
    lumo::LumoDesktopButton* cancelButton() const { return cancel_; }
    lumo::LumoDesktopButton* refreshButton() const { return refresh_; }
    lumo::LumoConfirmInPlace* confirm() const { return confirm_; }

private:
    std::weak_ptr<ManagedFilesSession> session_;
    QFrame* reconnect_;
    QLabel* device_;
    QLabel* route_;
    FilesGlyph* glyph_;
    lumo::LumoDesktopButton* reconnectButton_;
    lumo::LumoDesktopButton* cancel_;
    lumo::LumoConfirmInPlace* confirm_ = nullptr;
    std::optional<std::pair<ManagedFilesSession::ReconnectState, QString>> confirmFor_;
    QFrame* stale_;
    lumo::LumoDesktopButton* refresh_;
};

// The panel in place of the listing while Android needs All Files Access.
class FilesPermissionPanel : public QWidget {
public:
    explicit FilesPermissionPanel(QWidget* parent = nullptr);
    void update(ManagedFilesSession& session);
    QLabel* title() const { return title_; }
    // The Refresh shown now: secondary beside "Open on …", else the panel's one button.
    lumo::LumoDesktopButton* refreshButton() const;
    lumo::LumoDesktopButton* openButton() const { return open_; }
    QWidget* waiting() const { return waiting_; }

private:
    std::weak_ptr<ManagedFilesSession> session_;
    QLabel* title_;
    QLabel* explanation_;
    lumo::LumoDesktopButton* refresh_;
    lumo::LumoDesktopButton* refreshOnly_;
    lumo::LumoDesktopButton* open_;
    QWidget* waiting_ = nullptr;
    bool waitingShown_ = false;
    std::string waitingFor_;
};

// The message over an empty listing; it lets clicks and drops through.
class FilesEmptyState : public QWidget {
public:
    explicit FilesEmptyState(QWidget* parent = nullptr);
    void set(const std::optional<ManagedFilesStateTexts::Empty>& empty);
    const std::optional<ManagedFilesStateTexts::Empty>& shown() const { return empty_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::optional<ManagedFilesStateTexts::Empty> empty_;
};

// The 30-point bar under the listing.
class FilesStatusBar : public QWidget {
public:
    explicit FilesStatusBar(QWidget* parent = nullptr);
    void update(const ManagedFilesSession& session, std::size_t visible);
    QLabel* line() const { return line_; }
    QLabel* progress() const { return progress_; }
    QProgressBar* busy() const { return busy_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QLabel* line_;
    QProgressBar* busy_;
    QLabel* progress_;
};

}  // namespace tandril
