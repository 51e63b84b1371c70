#include "app/files-window/ManagedFilesSidebar.h"

#include "app/style/GlassWindows.h"

#include <QKeyEvent>
#include <QScrollArea>
#include <QVBoxLayout>

#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/navigation/LumoSidebarRow.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "lumo-kit/wallpaper/LumoWallpaperGlass.h"

namespace tandril {

using Location = ManagedFilesSession::Location;
using Scope = ManagedFilesSession::Scope;

std::vector<ManagedFilesSidebar::Row> ManagedFilesSidebar::rows(Scope scope, const std::vector<Location>& places,
                                                                const std::vector<Location>& volumes,
                                                                const std::vector<Location>& locations) {
    std::vector<Row> out;
    if (scope == Scope::device) {
        const std::string current = locations.empty() ? std::string() : locations.back().id;
        const auto add = [&](const Location& location, FilesSymbol symbol) {
            out.push_back({location.name, symbol, !locations.empty() && location.id == current, location, false});
        };
        for (const auto& place : places) add(place, FilesSymbol::place(place.name));
        for (const auto& volume : volumes) add(volume, FilesSymbol::volume(volume));
        return out;
    }
    if (!locations.empty()) {
        out.push_back({locations.front().name, {lumo::LumoSymbolName::objectFolder}, locations.size() == 1, locations.front(), true});
    }
    return out;
}

std::optional<Location> ManagedFilesSidebar::moveTarget(Scope scope, const std::vector<Location>& places,
                                                        const std::vector<Location>& volumes,
                                                        const std::optional<Location>& current, bool up) {
    if (scope != Scope::device) return std::nullopt;
    std::vector<Location> candidates = places;
    candidates.insert(candidates.end(), volumes.begin(), volumes.end());
    if (candidates.empty()) return std::nullopt;
    const long count = long(candidates.size());
    std::optional<long> index;
    for (long i = 0; i < count && current; ++i) {
        if (candidates[std::size_t(i)].id == current->id) {
            index = i;
            break;
        }
    }
    // With nothing marked, Up starts from below the last entry and Down from above the first.
    const long target = up ? std::max(0L, index.value_or(count) - 1) : std::min(count - 1, index.value_or(-1) + 1);
    return candidates[std::size_t(target)];
}

ManagedFilesSidebar::ManagedFilesSidebar(QWidget* parent) : QWidget(parent) {
    using namespace lumo;
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    content_ = new QWidget;
    stack_ = new QVBoxLayout(content_);
    stack_->setSpacing(1);
    stack_->setContentsMargins(int(LumoSpace::space8), int(LumoLayout::edgeTitleBarHeight - LumoLayout::windowPaneInset),
                               int(LumoSpace::space8), int(LumoSpace::space12));
    headerBox_ = new QWidget(content_);
    auto* headerLayout = new QVBoxLayout(headerBox_);
    headerLayout->setContentsMargins(int(LumoSpace::space8), int(LumoSpace::space12), int(LumoSpace::space8), int(LumoSpace::space4));
    stack_->addWidget(headerBox_);
    stack_->addStretch(1);
    auto* scroll = new QScrollArea;
    scroll->setWidget(content_);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
    auto* pane = new LumoPane(LumoRadius::groupDesktop, scroll, this);
    auto* outer = new QVBoxLayout(this);
    const int inset = int(LumoLayout::windowPaneInset);
    // The arrow keys step through the places while it has the focus: the pane shows it has.
    showKeyboardFocus(*this, LumoRadius::groupDesktop, inset);
    outer->setContentsMargins(inset, inset, inset, inset);
    outer->addWidget(pane);
}

void ManagedFilesSidebar::setSession(std::weak_ptr<ManagedFilesSession> session) {
    session_ = std::move(session);
    update();
}

void ManagedFilesSidebar::update() {
    using namespace lumo;
    const auto s = session_.lock();
    if (!s) return;
    setAccessibleName(QStringLiteral("Places on ") + QString::fromStdString(*s->deviceName));
    // Rows ignore clicks while the link is down; the keys still reach the session, which ignores them.
    content_->setEnabled(*s->connected);
    auto next = rows(*s->scope, *s->places, *s->volumes, *s->locations);
    if (header_ && headerText_ == *s->deviceName && next == rows_) return;
    for (auto* widget : widgets_) widget->deleteLater();
    widgets_.clear();
    if (!header_ || headerText_ != *s->deviceName) {
        if (header_) header_->deleteLater();
        headerText_ = *s->deviceName;
        header_ = new LumoCaption(QString::fromStdString(headerText_), LumoType::label(), true, headerBox_);
        headerBox_->layout()->addWidget(header_);
    }
    rows_ = std::move(next);
    int at = 1;
    for (const auto& row : rows_) {
        LumoSidebarRow::Options options;
        options.selected = row.selected;
        std::weak_ptr<ManagedFilesSession> weak = session_;
        auto* widget = new LumoSidebarRow(QString::fromStdString(row.title), row.symbol.name, options, [weak, row] {
            const auto again = weak.lock();
            if (!again) return;
            if (row.root) again->go(row.location);
            else again->visit(row.location);
        }, content_);
        stack_->insertWidget(at++, widget);
        widgets_.push_back(widget);
    }
}

void ManagedFilesSidebar::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Up && key != Qt::Key_Down) {
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
    const auto s = session_.lock();
    if (!s) return;
    if (const auto target = moveTarget(*s->scope, *s->places, *s->volumes, s->current(), key == Qt::Key_Up)) s->visit(*target);
}

}  // namespace tandril
