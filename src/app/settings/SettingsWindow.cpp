#include "app/settings/SettingsWindow.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/settings/SettingsBlocks.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/controls/LumoControl.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/navigation/LumoSidebarRow.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoMetrics.h"

namespace tandril {

using lumo::LumoSidebarRow;
using lumo::LumoSymbolName;

namespace {

constexpr int sidebarWidth = 212;

// The sidebar column: one Tab stop, whose rows Up and Down step through while it has focus.
class SettingsSidebar : public QScrollArea {
public:
    explicit SettingsSidebar(SettingsRoot& root) : root_(root) {
        setFocusPolicy(Qt::StrongFocus);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setWidgetResizable(true);
        setFixedWidth(sidebarWidth);
        setAccessibleName(QObject::tr("Settings"));
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key == Qt::Key_Up || key == Qt::Key_Down) {
            root_.sidebarKey(key == Qt::Key_Up);
            return;
        }
        if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && root_.pressSidebarCursor()) return;
        QScrollArea::keyPressEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override {
        root_.leaveSidebar();
        QScrollArea::focusOutEvent(event);
    }

private:
    SettingsRoot& root_;
};

// The count of permissions to allow, laid over the trailing edge of its row; clicks pass through.
void addPermissionsBadge(QWidget* row, long long outstanding) {
    const auto label = SettingsRules::badgeLabel(outstanding);
    if (!label) return;
    auto* tag = new lumo::LumoTag(QString::number(outstanding), lumo::LumoTagMeaning::warning, std::nullopt, row);
    tag->setAttribute(Qt::WA_TransparentForMouseEvents);
    tag->setAccessibleName(*label);
    tag->resize(tag->sizeHint());
    tag->setObjectName(QStringLiteral("permissionsBadge"));
    const auto place = [row, tag] {
        tag->move(row->width() - tag->width() - int(lumo::LumoSpace::space8), (row->height() - tag->height()) / 2);
    };
    place();
    struct Follow : QObject {
        std::function<void()> place;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Resize) place();
            return false;
        }
    };
    auto* follow = new Follow;
    follow->place = place;
    follow->setParent(tag);
    row->installEventFilter(follow);
}

}  // namespace

SettingsRoot::SettingsRoot(SettingsNavigator& navigator, PermissionFocus& focus, SettingsContext context,
                           bool allowActions, std::function<void(double)> onHeight, QWidget* parent)
    : QWidget(parent),
      navigator_(navigator),
      focus_(focus),
      context_(std::move(context)),
      allowActions_(allowActions),
      onHeight_(std::move(onHeight)) {
    auto* body = new QHBoxLayout(this);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto* sidebar = new SettingsSidebar(*this);
    sidebar_ = sidebar;
    showKeyboardFocus(*sidebar, lumo::LumoRadius::md);
    auto* outer = new QVBoxLayout;
    const int inset = int(lumo::LumoLayout::windowPaneInset);
    outer->setContentsMargins(inset, inset, inset, inset);
    outer->addWidget(sidebar_);
    body->addLayout(outer);
    rows_ = new QWidget;
    rowsLayout_ = new QVBoxLayout(rows_);
    rowsLayout_->setSpacing(0);
    rowsLayout_->setContentsMargins(int(lumo::LumoSpace::space8), int(SettingsRules::titleBarHeight) - inset,
                                    int(lumo::LumoSpace::space8), int(lumo::LumoSpace::space12));
    rowsLayout_->setAlignment(Qt::AlignTop);
    sidebar->setWidget(rows_);

    detail_ = new QVBoxLayout;
    detail_->setSpacing(0);
    detail_->setContentsMargins(0, 0, 0, 0);
    header_ = new lumo::LumoHeadingLabel;
    header_->setFont(lumo::LumoText::font(lumo::LumoType::strong()));
    header_->setContentsMargins(28, 0, 28, 0);
    header_->setMinimumHeight(int(SettingsRules::titleBarHeight));
    detail_->addWidget(header_);
    body->addLayout(detail_, 1);

    lastPage_ = *navigator_.page;
    pageWatch_ = navigator_.page.observe([this](const SettingsPage& page) {
        // Setting the page already shown keeps its highlight.
        if (page == lastPage_) return;
        lastPage_ = page;
        setPairCursor(false);
        refresh();
        // The page was built with the highlight; it goes one turn later.
        QTimer::singleShot(0, this, [this] { navigator_.highlight = std::nullopt; });
    });
    // A permission named while its page is already shown: that page is built again with it, on the
    // next turn, so a page change made in the same call builds only the new page.
    highlightWatch_ = navigator_.highlight.observe([this](const std::optional<PermissionID>&) {
        QTimer::singleShot(0, this, [this] {
            const auto wanted = *navigator_.highlight;
            // Once cleared, naming the same permission again scrolls to it again.
            if (!wanted) builtHighlight_.reset();
            if (!wanted || wanted == builtHighlight_) return;
            built_.reset();
            rebuildPage();
        });
    });
    // A burst of changes is read once, on the next turn.
    if (context_.watch)
        watches_ = context_.watch([this] {
            if (refreshPending_) return;
            refreshPending_ = true;
            QTimer::singleShot(0, this, [this] {
                refreshPending_ = false;
                refresh();
            });
        });
    // Before the page reports, the window is as tall as it gets.
    reportHeight(0);
    refresh();
}

SettingsRoot::~SettingsRoot() {
    // The sidebar tells this root when it loses the focus: it goes first, while the root is whole.
    delete sidebar_;
    sidebar_ = nullptr;
    pairRow_ = nullptr;
}

SettingsPage SettingsRoot::shownPage() const {
    return SettingsRules::shown(*navigator_.page, context_.devices ? context_.devices() : std::vector<SettingsDevice>{});
}

void SettingsRoot::refresh() {
    rebuildSidebar();
    rebuildPage();
    if (onRefresh_) onRefresh_();
}

std::vector<QWidget*> SettingsRoot::sidebarRows() const {
    std::vector<QWidget*> rows;
    for (int i = 0; i < rowsLayout_->count(); ++i)
        if (auto* w = rowsLayout_->itemAt(i)->widget()) rows.push_back(w);
    return rows;
}

void SettingsRoot::sidebarKey(bool up) {
    if (pairCursor_) {
        if (up) setPairCursor(false);
        return;
    }
    if (!step(up) && !up && pairRow_ && pairRow_->isEnabled()) setPairCursor(true);
}

bool SettingsRoot::pressSidebarCursor() {
    if (!pairCursor_ || !pairRow_ || !pairRow_->isEnabled()) return false;
    setPairCursor(false);
    pairRow_->click();
    return true;
}

void SettingsRoot::leaveSidebar() { setPairCursor(false); }

void SettingsRoot::setPairCursor(bool on) {
    pairCursor_ = on;
    if (pairRow_) pairRow_->setKeyboardCurrent(on);
}

bool SettingsRoot::step(bool up) {
    const auto devices = context_.devices ? context_.devices() : std::vector<SettingsDevice>{};
    const auto next = SettingsRules::step(shownPage(), devices, up);
    if (!next) return false;
    navigator_.page = *next;
    return true;
}

void SettingsRoot::rebuildSidebar() {
    const auto devices = context_.devices ? context_.devices() : std::vector<SettingsDevice>{};
    const auto shown = shownPage();
    const long long outstanding = context_.outstandingPermissions ? context_.outstandingPermissions() : 0;
    const long long updateBadge = context_.updateBadge ? context_.updateBadge() : 0;
    std::vector<QString> statuses;
    for (const auto& device : devices) statuses.push_back(context_.deviceStatus ? context_.deviceStatus(device) : QString());
    // Rows that would draw the same stay, so a click in progress is not lost to a redraw.
    SidebarFacts facts{devices, statuses, shown, outstanding, updateBadge};
    if (sidebarFacts_ && *sidebarFacts_ == facts) return;
    sidebarFacts_ = std::move(facts);
    while (auto* item = rowsLayout_->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const auto go = [this](SettingsPage page) { return [this, page] { navigator_.page = page; }; };
    const auto appRow = [&](const QString& title, LumoSymbolName glyph, const SettingsPage& page,
                            LumoSidebarRow::Options options = {}) {
        options.selected = shown == page;
        auto* row = new LumoSidebarRow(title, glyph, std::move(options), go(page));
        rowsLayout_->addWidget(row);
        return row;
    };
    appRow(tr("General"), LumoSymbolName::navGear, SettingsPage::general());
    LumoSidebarRow::Options update;
    update.countBadge = updateBadge;
    update.badgeNoun = tr("update available");
    appRow(tr("Software Update"), LumoSymbolName::actionDownload, SettingsPage::softwareUpdate(), update);
    auto* permissions = appRow(tr("Permissions"), LumoSymbolName::objectShieldCheck, SettingsPage::permissions());
    addPermissionsBadge(permissions, outstanding);
    appRow(tr("Arrangement"), LumoSymbolName::objectDisplay, SettingsPage::arrangement());

    auto* label = new lumo::LumoHeadingLabel(tr("Devices"));
    label->setFont(lumo::LumoText::font(lumo::LumoType::label()));
    label->setContentsMargins(int(lumo::LumoSpace::space8), int(lumo::LumoSpace::space12), int(lumo::LumoSpace::space8),
                              int(lumo::LumoSpace::space4));
    rowsLayout_->addWidget(label);
    lumo::lumoFollowInk(*label, lumo::LumoInkRole::ink2);

    for (std::size_t i = 0; i < devices.size(); ++i) {
        const auto page = SettingsPage::device(devices[i].id);
        rowsLayout_->addWidget(
            new SidebarDeviceRow(QString::fromStdString(devices[i].name), devices[i].kind, statuses[i], shown == page, go(page)));
    }
    auto* pair = new LumoSidebarRow(QStringLiteral("Pair Android\u2026"), LumoSymbolName::actionAdd, {}, [this] {
        if (context_.showPairing) context_.showPairing();
    });
    pair->setEnabled(allowActions_);
    rowsLayout_->addWidget(pair);
    pairRow_ = pair;
    pair->setKeyboardCurrent(pairCursor_);
    // The rows are reached through the sidebar's own stop, not one Tab stop apiece.
    for (auto* row : sidebarRows()) row->setFocusPolicy(Qt::NoFocus);
}

void SettingsRoot::rebuildPage() {
    const auto devices = context_.devices ? context_.devices() : std::vector<SettingsDevice>{};
    const auto shown = shownPage();
    header_->setText(SettingsRules::title(shown, devices));
    if (built_ == shown && page_) return;
    built_ = shown;
    builtHighlight_ = *navigator_.highlight;
    if (page_) {
        heightWatch_.reset();
        page_->hide();
        page_->deleteLater();
    }
    page_ = context_.makePage ? context_.makePage(shown, allowActions_) : nullptr;
    if (!page_) page_ = new SettingsScroll;
    detail_->addWidget(page_, 1);
    heightWatch_ = page_->reportedHeight.sink([this](double content) { reportHeight(content); });
}

void SettingsRoot::reportHeight(double content) {
    if (onHeight_) onHeight_(SettingsRules::height(content));
}

// ---- SettingsWindow

namespace {
QPointer<SettingsWindow>& openSettings() {
    static QPointer<SettingsWindow> window;
    return window;
}
}  // namespace

SettingsWindow::SettingsWindow(SettingsNavigator& navigator, PermissionFocus& focus, SettingsContext context)
    : context_(context) {
    QPointer<SettingsWindow> self(this);
    auto onHeight = [self](double height) {
        QTimer::singleShot(0, self.data(), [self, height] {
            if (!self) return;
            fitGlassPanel(*self, height);
            if (self->centring_) {
                centreOnPointerScreen(*self);
                // A page not yet measured asks for the most; centring ends with the first shown
                // height below it.
                self->centring_ = !(self->isVisible() && height < SettingsRules::maximumHeight);
            }
        });
    };
    root_ = new SettingsRoot(navigator, focus, std::move(context), true, onHeight, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(root_);
    titleBar()->raise();
    setFixedWidth(int(SettingsRules::width));
    resize(int(SettingsRules::width), int(SettingsRules::maximumHeight));
    const auto retitle = [this] {
        setWindowTitle(SettingsRules::title(root_->shownPage(), context_.devices ? context_.devices()
                                                                                  : std::vector<SettingsDevice>{}));
    };
    titleWatch_ = navigator.page.sink([retitle](const SettingsPage&) { retitle(); });
    // A renamed or departed device retitles the window with the page it falls back to.
    root_->setOnRefresh(retitle);
    if (context_.startSetup) context_.startSetup();
}

void SettingsWindow::centreWhileOpening() {
    centreOnPointerScreen(*this);
    centring_ = true;
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
    if (context_.stopSetup) context_.stopSetup();
    titleWatch_.reset();
    if (openSettings() == this) openSettings() = nullptr;
    InsetSidebarWindow::closeEvent(event);
    deleteLater();
}


SettingsNavigator& SettingsWindows::navigator() {
    static SettingsNavigator navigator;
    return navigator;
}

PermissionFocus& SettingsWindows::focus() {
    static PermissionFocus focus;
    return focus;
}

SettingsWindow* SettingsWindows::window() {
    return openSettings().data();
}

void SettingsWindows::show(const SettingsContext& context, int pane, std::optional<PermissionID> permission,
                           std::optional<std::string> deviceID) {
    if (context.refreshPermissions) context.refreshPermissions();
    SettingsRules::navigate(navigator(), focus(), context.devices ? context.devices() : std::vector<SettingsDevice>{},
                            pane, permission, deviceID);
    auto* window = openSettings().data();
    if (!window) {
        window = new SettingsWindow(navigator(), focus(), context);
        window->centreWhileOpening();
        openSettings() = window;
    }
    bringForward(*window);
}

void SettingsWindows::showPermission(PermissionID permission, std::optional<std::string> deviceID,
                                     const SettingsContext& context) {
    show(context, 1, permission, SettingsRules::permissionDeviceID(permission, std::move(deviceID)));
}

}  // namespace tandril
