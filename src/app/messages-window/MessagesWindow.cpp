#include "app/messages-window/MessagesWindow.h"

#include "app/style/GlassWindows.h"
#include "app/messages-window/MessagesViews.h"
#include "platform/url-opener/FileRevealer.h"

#include <QCloseEvent>
#include <QMetaObject>
#include <QPainter>

namespace tandril {

MessagesWindowView::MessagesWindowView(MessagesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    sidebar_ = new MessagesSidebar(model, this);
    detail_ = new MessagesDetail(model, this);
    const auto later = [this](const auto&) { scheduleRefresh(); };
    observing_.push_back(model.devices.observe(later));
    observing_.push_back(model.selectedDevice.observe(later));
    observing_.push_back(model.conversation.observe(later));
    observing_.push_back(model.draftAddress.observe(later));
    observing_.push_back(model.outgoing.observe(later));
    observing_.push_back(model.calls.observe(later));
    observing_.push_back(model.callStatus.observe(later));
    // Tiles follow their transfers; placeholder lines turn into cards only without part features.
    observing_.push_back(model.attachments.observe(later));
    observing_.push_back(model.features.observe(later));
    refreshNow();
}

MessagesWindowView::~MessagesWindowView() = default;

void MessagesWindowView::scheduleRefresh() {
    if (pending_) return;
    pending_ = true;
    QMetaObject::invokeMethod(this, [this] { refreshNow(); }, Qt::QueuedConnection);
}

void MessagesWindowView::refreshNow() {
    pending_ = false;
    sidebar_->refresh();
    detail_->refresh();
}

void MessagesWindowView::resizeEvent(QResizeEvent*) {
    const double inset = MessagesLayout::paneInset;
    const double side = MessagesLayout::sidebar(width());
    sidebar_->setGeometry(int(inset), int(inset), int(side), int(height() - 2 * inset));
    const int left = int(side + 2 * inset);
    detail_->setGeometry(left, 0, width() - left, height());
}

void MessagesWindowView::paintEvent(QPaintEvent*) {}

MessagesWindow::MessagesWindow(MessagesModel& model, QSize size) : model_(model) {
    setWindowTitle(QStringLiteral("Messages"));
    setObjectName(QStringLiteral("messagesWindow"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    view_ = new MessagesWindowView(model, this);
    // A saved attachment's folder: the desktop's file manager with the file selected.
    view_->detail()->conversation()->reveal = [](const std::filesystem::path& file, std::function<void(bool)> done) {
        FileRevealer::reveal(file, [done = std::move(done)](FileRevealer::Outcome outcome) {
            done(outcome != FileRevealer::Outcome::failed);
        });
    };
    setMinimumSize(MessagesLayout::minimum);
    resize(size);
    observing_.push_back(model_.devices.observe([this](const auto&) { followName(); }));
    observing_.push_back(model_.selectedDevice.observe([this](const auto&) { followName(); }));
}

void MessagesWindow::followName() {
    static const QString named = QString::fromUtf8("Messages \u00b7 ");
    const auto* device = model_.currentRecord();
    if (!device || !windowTitle().startsWith(named)) return;
    const QString title = named + QString::fromStdString(device->name);
    if (windowTitle() != title) setWindowTitle(title);
}

void MessagesWindow::resizeEvent(QResizeEvent* event) {
    InsetSidebarWindow::resizeEvent(event);
    // The window glass stays the lowest child and the window buttons the highest, the view between.
    view_->setGeometry(rect());
}

void MessagesWindow::closeEvent(QCloseEvent* event) {
    // Closing only hides: the lists' search and filter and the open conversation stay. The close is
    // accepted (an accepted close hides, and the window is never deleted on close), since a refused
    // close would also refuse the application's quit, which closes every window first.
    hide();
    event->accept();
}

void MessagesWindow::showEvent(QShowEvent* event) {
    InsetSidebarWindow::showEvent(event);
    model_.setVisible(true);
}

void MessagesWindow::hideEvent(QHideEvent* event) {
    InsetSidebarWindow::hideEvent(event);
    model_.setVisible(false);
}

MessagesWindowController::~MessagesWindowController() { delete window_.data(); }

void MessagesWindowController::show(const std::string& title) {
    const bool first = !window_;
    if (first) window_ = new MessagesWindow(model_);  // kept for the app's run
    window_->setWindowTitle(QString::fromStdString(title));
    if (first) centreOnPointerScreen(*window_);
    bringForward(*window_);
}

}  // namespace tandril
