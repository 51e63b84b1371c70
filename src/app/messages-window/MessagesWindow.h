#pragma once
// The messages window: the conversation list of the selected phone on the left and the detail pane
// (a state screen or the open conversation with its header, call bar, transcript and composer) on
// the right. Views over the app's one MessagesModel, redrawn from it on each published change
// (coalesced to one refresh per turn of the event loop); they hold only presentation state. GUI
// thread only.

#include "app/messages-window/MessagesLayout.h"
#include "app/messages/MessagesModel.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace tandril {

class MessagesSidebar;
class MessagesDetail;

// The root view: the two columns, and the model told when the window is on screen.
class MessagesWindowView : public QWidget {
public:
    explicit MessagesWindowView(MessagesModel& model, QWidget* parent = nullptr);
    ~MessagesWindowView() override;

    MessagesSidebar* sidebar() const { return sidebar_; }
    MessagesDetail* detail() const { return detail_; }
    // Applies the model's current state now (otherwise done once per turn after a change).
    void refreshNow();

protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

private:
    void scheduleRefresh();

    MessagesModel& model_;
    MessagesSidebar* sidebar_;
    MessagesDetail* detail_;
    std::vector<Connection> observing_;
    bool pending_ = false;
};

// The window: one for the app's run, hidden (never destroyed) when closed.
class MessagesWindow : public InsetSidebarWindow {
public:
    explicit MessagesWindow(MessagesModel& model, QSize size = MessagesLayout::initial);
    MessagesWindowView* view() const { return view_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // A title that names the phone follows the phone's name when it is renamed.
    void followName();

    MessagesModel& model_;
    MessagesWindowView* view_;
    std::vector<Connection> observing_;
};

// Makes the window once and shows it on each call, for the central model's request to open it.
class MessagesWindowController {
public:
    explicit MessagesWindowController(MessagesModel& model) : model_(model) {}
    ~MessagesWindowController();
    MessagesWindowController(const MessagesWindowController&) = delete;
    MessagesWindowController& operator=(const MessagesWindowController&) = delete;
    // Fronts the window with this title; the first call makes and centres it.
    void show(const std::string& title);
    MessagesWindow* window() const { return window_; }

private:
    MessagesModel& model_;
    QPointer<MessagesWindow> window_;
};

}  // namespace tandril
