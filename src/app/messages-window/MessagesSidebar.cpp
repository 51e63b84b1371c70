#include "app/messages-window/MessagesSidebar.h"

#include "app/messages-window/MessagesScrollEdges.h"
#include "app/messages-window/MessagesStateScreen.h"
#include "app/messages-window/MessagesThreadRow.h"
#include "app/messages-window/MessagesViewSupport.h"
#include "app/messages/MessagesModel.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"

#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace tandril {

using namespace lumo;
using namespace messagesview;

MessagesSidebar::MessagesSidebar(MessagesModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setAccessibleName(QStringLiteral("Conversations"));
    devices_ = new LumoDesktopPopUp(QStringLiteral("Device"), QStringLiteral("Device"), {}, QString(),
                                    [this](const QString& id) { model_.select(id.toStdString()); }, this);
    devices_->hide();
    newMessage_ = new LumoDesktopRoundButton(LumoSymbolName::actionEdit, 16, 1.75, QStringLiteral("New Message"),
                                             LumoDesktopRoundButton::Kind::glass, this);
    lumo::setPlainToolTip(*newMessage_, QStringLiteral("New Message"));
    QObject::connect(newMessage_, &QAbstractButton::clicked, this, [this] { model_.startNewMessage(); });
    search_ = new LumoSearchField(QStringLiteral("Search Conversations"), QStringLiteral("Search"), QString(),
                                  [this](const QString& text) {
                                      filter_.search = text;
                                      refresh();
                                  },
                                  this);
    filterPopUp_ = new LumoDesktopPopUp(QStringLiteral("Show"), filter_.filter, {}, filter_.filter,
                                        [this](const QString& word) { setFilter(word); }, this);
    lumo::setPlainToolTip(*filterPopUp_, QStringLiteral("Show conversations from"));
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidgetResizable(false);
    scroll_->viewport()->setAutoFillBackground(false);
    list_ = new QWidget();
    list_->setAutoFillBackground(false);
    scroll_->setWidget(list_);
    edges_ = MessagesScrollEdges::install(scroll_);
    list_->setAutoFillBackground(false);  // the pane shows through
    QObject::connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int) { layoutRows(); });
    showMore_ = new LumoDesktopButton(QStringLiteral("Show More"), LumoDesktopButton::Kind::ghost,
                                      LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::ink2, list_);
    QObject::connect(showMore_, &QAbstractButton::clicked, this, [this] {
        if (const auto* device = model_.currentRecord()) model_.listThreads(device->id, true);
    });
    // A search that matches nothing says so in the list's place, under its glyph, not only on hover.
    auto* noMatches = new MessagesStateScreen(this);
    MessagesDetailState nothing;
    nothing.symbol = LumoSymbolName::navSearch;
    nothing.detail = QStringLiteral("No matches");
    noMatches->setState(nothing, {});
    noMatches_ = noMatches;
    noMatches_->hide();
    // The list steps with the arrow keys from the sidebar itself, which shows where the focus went;
    // its scroll area is no Tab stop of its own.
    scroll_->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    showKeyboardFocus(*this, MessagesLayout::paneRadius);
    // The list's stop is the sidebar itself, which would come before the controls it holds: Tab
    // reaches it where the list reads, after the search and its filter.
    QWidget::setTabOrder(filterPopUp_, this);
    QWidget::setTabOrder(this, showMore_);
}

void MessagesSidebar::setSearch(const QString& text) {
    search_->setText(text);
    filter_.search = text;
    refresh();
}

void MessagesSidebar::setFilter(const QString& word) {
    filter_.filter = word;
    refresh();
}

QWidget* MessagesSidebar::newMessageButton() const { return newMessage_; }
QWidget* MessagesSidebar::showMoreButton() const { return showMore_; }

std::vector<MessagesThreadRow*> MessagesSidebar::rows() const {
    return std::vector<MessagesThreadRow*>(rows_.begin(), rows_.begin() + std::ptrdiff_t(std::min(shown_, rows_.size())));
}

void MessagesSidebar::refresh() {
    const MessagesModel::Device* device = model_.currentRecord();
    const auto& all = *model_.devices;
    if (all.size() >= 2) {
        std::vector<LumoDesktopPopUp::Option> options;
        QStringList key;
        for (const auto& d : model_.sortedDevices()) {
            options.push_back({q(d.id), q(d.name)});
            key << q(d.id) << q(d.name);
        }
        const QString current = device ? q(device->name) : QStringLiteral("Device");
        const QString selection = q(model_.selectedDevice->value_or(std::string()));
        key << current << selection;
        if (key != devicesKey_) {
            // The same control with new options: it keeps the keyboard and its place in the Tab order.
            devicesKey_ = key;
            devices_->setOptions(std::move(options), current, selection);
        }
        devices_->show();
    } else {
        devices_->hide();
    }
    newMessage_->setEnabled(MessagesListFilter::canCompose(device));

    // The filter returns to All when its group is gone.
    const QStringList groups = device ? MessagesListFilter::groupTitles(device->threads) : QStringList();
    if (groups != groups_) {
        groups_ = groups;
        if (!MessagesListFilter::options(groups_).contains(filter_.filter)) filter_.filter = MessagesListFilter::all;
    }
    const QStringList words = MessagesListFilter::options(groups_);
    if (words != filterWords_ || filterPopUp_->current() != filter_.filter) {
        filterWords_ = words;
        std::vector<LumoDesktopPopUp::Option> options;
        for (const auto& word : words) options.push_back({word, word});
        filterPopUp_->setOptions(std::move(options), filter_.filter, filter_.filter);
    }
    const bool canList = MessagesListFilter::canList(device);
    search_->setEnabled(canList);
    filterPopUp_->setEnabled(canList);

    matched_.clear();
    selectedId_.reset();
    bool more = false;
    if (MessagesListFilter::lists(device)) {
        const auto& conversation = *model_.conversation;
        if (!model_.draftAddress->has_value() && conversation) selectedId_ = conversation->threadId;
        matched_.reserve(device->threads.size());
        for (std::size_t i = 0; i < device->threads.size(); ++i)
            if (filter_.matches(device->threads[i])) matched_.push_back(i);
        more = device->threadsNext.has_value() && filter_.search.isEmpty();
        noMatches_->setVisible(matched_.empty() && device->threadsLoad.kind == MessagesModel::Load::Kind::loaded &&
                               filter_.searching());
    } else {
        noMatches_->hide();
    }
    showMore_->setVisible(more && !matched_.empty());
    scroll_->setVisible(!matched_.empty());
    place();
    update();
}

void MessagesSidebar::place() {
    const double inset = LumoSpace::space8;
    double x = width() - inset;
    const int mid = int(headerHeight / 2);
    const QSize nm = newMessage_->sizeHint();
    x -= nm.width();
    newMessage_->setGeometry(int(x), mid - nm.height() / 2, nm.width(), nm.height());
    if (devices_->isVisibleTo(this)) {
        // Between the window's own buttons, which sit in this header, and New Message; a longer
        // name is cut with an ellipsis.
        double left = inset;
        if (const auto* shown = dynamic_cast<const InsetSidebarWindow*>(window()); shown && shown->titleBar()->isVisible()) {
            const QRect bar(mapFrom(shown, shown->titleBar()->pos()), shown->titleBar()->size());
            if (bar.top() < int(headerHeight) && bar.right() < x) left = std::max(left, double(bar.right() + 1) + inset);
        }
        const QSize d = devices_->sizeHint();
        const int w = std::max(0, std::min(d.width(), int(x - inset - left)));
        x -= inset + w;
        devices_->setGeometry(int(x), mid - d.height() / 2, w, d.height());
    }
    const QSize f = filterPopUp_->sizeHint();
    const int searchTop = int(headerHeight);
    const int fw = std::min(f.width(), width() / 2);
    filterPopUp_->setGeometry(width() - int(inset) - fw, searchTop, fw, f.height());
    const QSize s = search_->sizeHint();
    search_->setGeometry(int(inset), searchTop + (f.height() - s.height()) / 2, width() - fw - int(3 * inset), s.height());
    const int listTop = searchTop + std::max(f.height(), s.height()) + int(inset);
    scroll_->setGeometry(0, listTop, width(), height() - listTop);
    const int rowWidth = scroll_->viewport()->width() - int(2 * inset);
    int y = int(matched_.size()) * int(rowHeight);
    if (showMore_->isVisibleTo(list_)) {
        const QSize b = showMore_->sizeHint();
        showMore_->setGeometry(int(inset) + (rowWidth - b.width()) / 2, y + 8, b.width(), b.height());
        y += b.height() + 16;
    }
    list_->resize(scroll_->viewport()->width(), y + int(inset));
    noMatches_->setGeometry(0, listTop, width(), height() - listTop);
    layoutRows();
}

const SmsThreadSummary* MessagesSidebar::matchedThread(std::size_t i) const {
    const auto* device = model_.currentRecord();
    if (!device || i >= matched_.size() || matched_[i] >= device->threads.size()) return nullptr;
    return &device->threads[matched_[i]];
}

void MessagesSidebar::layoutRows() {
    // Row widgets exist only for the rows in and next to the viewport; scrolling hands them others.
    const int inset = int(LumoSpace::space8);
    const int rowWidth = scroll_->viewport()->width() - 2 * inset;
    const int top = scroll_->verticalScrollBar()->value();
    const std::size_t total = matched_.size();
    first_ = std::min(total, std::size_t(std::max(0, top / int(rowHeight) - 1)));
    const std::size_t wanted = std::size_t(scroll_->viewport()->height() / int(rowHeight) + 3);
    shown_ = std::min(wanted, total - first_);
    while (rows_.size() < shown_) {
        auto* row = new MessagesThreadRow(list_);
        QObject::connect(row, &QAbstractButton::clicked, this, [this, row] { model_.open(row->thread().id); });
        rows_.push_back(row);
    }
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        if (k >= shown_) {
            rows_[k]->hide();
            continue;
        }
        const SmsThreadSummary* thread = matchedThread(first_ + k);
        if (!thread) {
            rows_[k]->hide();
            continue;
        }
        rows_[k]->setThread(*thread, selectedId_ == thread->id);
        rows_[k]->setGeometry(inset, int(first_ + k) * int(rowHeight), rowWidth, int(rowHeight));
        rows_[k]->show();
    }
}

void MessagesSidebar::resizeEvent(QResizeEvent*) { place(); }

void MessagesSidebar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(token(LumoColor::float_()));
    p.drawRoundedRect(QRectF(rect()), MessagesLayout::paneRadius, MessagesLayout::paneRadius);
}

void MessagesSidebar::keyPressEvent(QKeyEvent* event) {
    // Up and Down move the open conversation through the rows shown; Home and End go to the first
    // and the last of them.
    const int key = event->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Home && key != Qt::Key_End) return QWidget::keyPressEvent(event);
    if (matched_.empty()) return;
    std::ptrdiff_t at = -1;
    for (std::size_t i = 0; i < matched_.size(); ++i)
        if (const auto* t = matchedThread(i); t && selectedId_ == t->id) at = std::ptrdiff_t(i);
    const std::ptrdiff_t last = std::ptrdiff_t(matched_.size()) - 1;
    std::ptrdiff_t next = at < 0 ? 0 : std::clamp<std::ptrdiff_t>(at + (key == Qt::Key_Down ? 1 : -1), 0, last);
    if (key == Qt::Key_Home) next = 0;
    if (key == Qt::Key_End) next = last;
    if (const auto* t = matchedThread(std::size_t(next))) model_.open(t->id);
    const int y = int(next) * int(rowHeight);
    scroll_->ensureVisible(0, y + int(rowHeight) / 2, 0, int(rowHeight));
}

}  // namespace tandril
