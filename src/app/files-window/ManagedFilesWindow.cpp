#include "app/files-window/ManagedFilesWindow.h"

#include "app/style/GlassWindows.h"
#include "app/style/HouseDialogs.h"

#include "app/files-window/FilesMetrics.h"
#include "app/files-window/ManagedFileInfo.h"
#include "app/files-window/ManagedFilesDragBundle.h"
#include "app/files-window/ManagedFilesGrid.h"
#include "app/files-window/ManagedFilesList.h"
#include "lumo-kit/controls/LumoCanvasAccessibility.h"
#include "app/files-window/ManagedFilesSidebar.h"
#include "app/files-window/ManagedFilesStates.h"
#include "app/files-window/ManagedFilesTransfer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QDrag>
#include <QDropEvent>
#include <QDateTime>
#include <QFileDialog>
#include <QMimeData>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QToolButton>
#include <QPointer>
#include <QPainter>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>
#include <set>
#include <cmath>

#include "app/files/ManagedFilesSession.h"
#include "app/style/FilePreview.h"
#include "app/style/PellionStyle.h"
#include "app/style/DialogFolder.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/controls/LumoFocusMark.h"
#include "lumo-kit/controls/LumoToolbar.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/navigation/LumoOverlayScrollers.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoTextStyle.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "platform/crypto/Uuid.h"
#include "platform/paths/Paths.h"
#include "platform/defaults/UserDefaults.h"

namespace tandril {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A folder only this user can enter; false when it cannot be made.
bool makePrivateFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
    return !error;
}

// The shortcut as the tooltip names it, in this desktop's own key names.
QString keys(const QKeySequence& sequence) { return sequence.toString(QKeySequence::NativeText); }

std::optional<std::string> promptForName(QWidget* parent, const std::string& title, const std::string& action,
                                         const std::string& draft) {
    const auto name = askNameInHouseDialog(qt(title), qt(action), qt(draft), parent);
    if (!name) return std::nullopt;
    return name->toStdString();
}

// Frames the content while files are dragged over it; it takes no clicks and screen readers skip it.
class FilesDropHighlight : public QWidget, public lumo::LumoAccessibleInfo {
public:
    explicit FilesDropHighlight(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }
    bool lumoHidden() const override { return true; }

protected:
    void paintEvent(QPaintEvent*) override {
        using namespace lumo;
        const auto env = LumoEnvironment::of(this);
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const double inset = LumoLayout::windowPaneInset;
        const double radius = LumoShape::concentric(LumoRadius::window, inset);
        const double border = LumoSize::borderFocus;
        const QRectF frame = QRectF(rect()).adjusted(inset + border / 2, inset + border / 2, -inset - border / 2, -inset - border / 2);
        p.setPen(QPen(env.theme.keyInk(), border));
        p.setBrush(env.color(LumoColor::stateHover()));
        p.drawRoundedRect(frame, radius, radius);
    }
};

// A toolbar button with a glyph and, while labelled, a text label: key ink while enabled, the third
// ink while not, on a capsule that takes the pressed or hover wash. Unlabelled it is a toolbar icon.
class FilesTextToolbarItem : public lumo::LumoControl {
public:
    FilesTextToolbarItem(const QString& text, lumo::LumoSymbolName glyph, QWidget* parent)
        : LumoControl(parent), text_(text), glyph_(glyph) {
        setText(text);
        setAccessibleName(text);
        setFixedSize(sizeHint());
    }
    bool labelled() const { return labelled_; }
    void setLabelled(bool labelled) {
        if (labelled == labelled_) return;
        labelled_ = labelled;
        setFixedSize(sizeHint());
        update();
    }
    QSize sizeHint() const override {
        using namespace lumo;
        if (!labelled_) return {int(LumoDensity::desktopToolbarItemWidth), int(LumoDensity::desktopToolbarItemHeight)};
        const double width = LumoSpace::space8 * 2 + LumoSpace::space16 + LumoSpace::space4 +
                             LumoText::width(text_, LumoType::secondary(), LumoFontWeight::medium);
        return {int(std::ceil(width)), int(LumoDensity::desktopToolbarItemHeight)};
    }

protected:
    double pressedScale() const override { return 1; }
    bool dimsWhenDisabled() const override { return false; }
    void paintControl(QPainter& p, const lumo::LumoEnvironment& env) override {
        using namespace lumo;
        const QRectF r(rect());
        if (const auto wash = stateWash(env)) LumoPaint::fill(p, r, r.height() / 2, *wash);
        const double glyph = LumoSpace::space16;
        if (!labelled_) {
            // Drawn as every other toolbar icon is.
            const double icon = LumoDesktopToolbarItem::iconSize;
            const QColor plain = isEnabled() ? env.theme.ink() : env.theme.ink3();
            LumoSymbol::paint(p, QRectF((r.width() - icon) / 2, (r.height() - icon) / 2, icon, icon), glyph_, 1.75, plain);
            return;
        }
        const QColor ink = isEnabled() ? env.theme.keyInk() : env.theme.ink3();
        const double left = LumoSpace::space8;
        LumoSymbol::paint(p, QRectF(left, (r.height() - glyph) / 2, glyph, glyph), glyph_, 1.5, ink);
        const double textLeft = left + glyph + LumoSpace::space4;
        LumoText::draw(p, QRectF(textLeft, 0, r.width() - textLeft - LumoSpace::space8, r.height()), text_, LumoType::secondary(),
                       ink, Qt::AlignLeft | Qt::AlignVCenter, 1, LumoFontWeight::medium);
    }

private:
    QString text_;
    lumo::LumoSymbolName glyph_;
    bool labelled_ = true;
};

bool askToDelete(QWidget* parent, const std::string& title, const std::string& message) {
    QMessageBox box(parent);
    box.setWindowModality(Qt::WindowModal);
    houseDialog(box);
    lumo::setPlainMessage(box, qt(title), qt(message));
    auto* cancel = box.addButton("Cancel", QMessageBox::RejectRole);
    auto* remove = box.addButton("Delete Permanently", QMessageBox::DestructiveRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == remove;
}

}  // namespace

// ---- ManagedFilesListModel

void ManagedFilesListModel::setRows(std::vector<ManagedFileItem> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int ManagedFilesListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(rows_.size()); }
int ManagedFilesListModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : 4; }

QVariant ManagedFilesListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const ManagedFileItem& item = rows_[std::size_t(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        switch (index.column()) {
        case 0: return qt(item.name);
        case 1: return qt(item.modifiedText());
        case 2: return qt(item.sizeText());
        case 3: return qt(item.kind());
        }
    }
    if (role == Qt::TextAlignmentRole && index.column() == 2) return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role == Qt::ToolTipRole && index.column() == 0) return lumo::plainToolTipText(qt(item.name));
    return {};
}

QVariant ManagedFilesListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* titles[] = {"Name", "Date Modified", "Size", "Kind"};
    return section >= 0 && section < 4 ? QVariant(titles[section]) : QVariant();
}

Qt::ItemFlags ManagedFilesListModel::flags(const QModelIndex& index) const {
    const auto base = QAbstractTableModel::flags(index);
    return index.isValid() ? base | Qt::ItemIsDragEnabled : base;
}

QStringList ManagedFilesListModel::mimeTypes() const { return {QStringLiteral("text/uri-list")}; }

QMimeData* ManagedFilesListModel::mimeData(const QModelIndexList& indexes) const {
    if (!makeDrag) return nullptr;
    std::set<int> picked;
    for (const auto& index : indexes)
        if (index.isValid() && index.row() < int(rows_.size())) picked.insert(index.row());
    std::vector<ManagedFileItem> items;
    for (const int row : picked) items.push_back(rows_[std::size_t(row)]);
    return makeDrag(items);
}

void ManagedFilesListModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= 4 || !onSort) return;
    onSort(keyPaths[column], order == Qt::AscendingOrder);
}

// ---- ManagedFilesWindow

ManagedFilesWindow::ManagedFilesWindow(const std::shared_ptr<ManagedFilesSession>& filesSession, const std::string& title,
                                       std::shared_ptr<FilesSettings> settings, std::shared_ptr<UserDefaults> defaults)
    : QWidget(nullptr), session_(filesSession), settings_(std::move(settings)), defaults_(std::move(defaults)) {
    setWindowTitle(qt(title));
    // Copies of the phone's files live in the per-user temporary folder, one folder per use.
    try {
        const auto temporary = paths::temporaryDirectory();
        openRoot_ = temporary / "Tandril Open";
        previewRoot_ = temporary / "Tandril Preview" / Uuid::random().upper();
    } catch (const std::exception&) {
    }
    setMinimumSize(minimumWidth, minimumHeight);
    resize(width, height);
    // A closed window is kept for its next opening, and the list stays behind the grid: neither is
    // offered to a screen reader while it is not shown.
    lumo::lumoShownChildrenOnly(this);
    // The app's window glass behind both columns, in the appearance chosen.
    pellionWindowGlass(this);
    if (defaults_) {
        if (const auto frame = defaults_->data(frameName)) {
            restoreGeometry(QByteArray(reinterpret_cast<const char*>(frame->data()), qsizetype(frame->size())));
        }
    }

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    sidebar_ = new ManagedFilesSidebar(this);
    root->addWidget(sidebar_);
    auto* detailColumn = new QVBoxLayout;
    detailColumn->setContentsMargins(0, 0, int(lumo::LumoLayout::windowPaneInset), 0);
    detailColumn->setSpacing(0);
    root->addLayout(detailColumn, 1);

    // The toolbar: Back and Forward, the title, the view mode, the actions, the transfer and search.
    using lumo::LumoDesktopToolbarGroup;
    using lumo::LumoDesktopToolbarItem;
    using lumo::LumoSymbolName;
    toolbar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(toolbar_);
    bar->setSpacing(int(lumo::LumoSpace::space8));
    bar->setContentsMargins(int(lumo::LumoSpace::space16), int(lumo::LumoSpace::space12), int(lumo::LumoSpace::space16), 0);
    const auto item = [this](const QString& title, LumoSymbolName glyph, const QString& tip) {
        auto* button = new LumoDesktopToolbarItem(title, glyph, false, {}, this);
        lumo::setPlainToolTip(*button, tip);
        return button;
    };
    const auto withKeys = [](const QString& title, const QKeySequence& shortcut) { return title + " (" + keys(shortcut) + ")"; };
    auto* navigation = new LumoDesktopToolbarGroup(this);
    back_ = item("Back", LumoSymbolName::navBack, withKeys("Back", QKeySequence(Qt::CTRL | Qt::Key_BracketLeft)));
    forward_ = item("Forward", LumoSymbolName::navForward, withKeys("Forward", QKeySequence(Qt::CTRL | Qt::Key_BracketRight)));
    navigation->addItem(back_);
    navigation->addItem(forward_);
    bar->addWidget(navigation);

    // The title: a plain button whose menu lists the enclosing folders, nearest first.
    title_ = new QPushButton(this);
    title_->setFlat(true);
    title_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; text-align: left; padding: 0; "
                                         "outline: none; }"
                                         "QPushButton::menu-indicator { image: none; width: 0; }"));
    // Reached by Tab it shows the house's rounded ring, not the toolkit's square box; its lines
    // stand a little inside so that the ring clears them.
    showKeyboardFocus(*title_, lumo::LumoRadius::sm);
    title_->setMinimumWidth(40);
    title_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* titleLines = new QVBoxLayout(title_);
    titleLines->setContentsMargins(titleInset, 0, titleInset, 0);
    titleLines->setSpacing(0);
    titleName_ = new QLabel(title_);
    titleName_->setFont(lumo::LumoText::font(lumo::LumoType::strong()));
    lumo::lumoFollowInk(*titleName_, lumo::LumoInkRole::ink);
    titleDevice_ = new QLabel(title_);
    titleDevice_->setFont(lumo::LumoText::font(lumo::LumoType::label()));
    lumo::lumoFollowInk(*titleDevice_, lumo::LumoInkRole::ink3);
    for (auto* line : {titleName_, titleDevice_}) {
        line->setAttribute(Qt::WA_TransparentForMouseEvents);
        line->setTextFormat(Qt::PlainText);
        line->setMinimumWidth(1);
        titleLines->addWidget(line);
    }
    title_->setMinimumHeight(titleName_->sizeHint().height() + titleDevice_->sizeHint().height());
    pathMenu_ = new QMenu(title_);
    houseMenu(*pathMenu_);
    title_->installEventFilter(this);
    // The title, padded on its leading side, and the flexible space after it: one item of the row,
    // so the space costs no gaps of its own and a narrow window still has room for every button.
    titleBox_ = new QWidget(toolbar_);
    auto* titleRow = new QHBoxLayout(titleBox_);
    titleRow->setContentsMargins(std::max(0, int(lumo::LumoSpace::space4) - titleInset), 0, 0, 0);
    titleRow->setSpacing(0);
    // The title takes all it is given up to its natural width; only then does the flexible space grow.
    titleRow->addWidget(title_, 1);
    titleRow->addStretch(0);
    titleBox_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(titleBox_, 1);

    // The search field, in the toolbar's trailing place or, folded and open, in the title's.
    searchGroup_ = new LumoDesktopToolbarGroup(this);
    auto* searchRow = searchRow_ = new QWidget(searchGroup_);
    auto* searchLayout = new QHBoxLayout(searchRow);
    searchLayout->setContentsMargins(int(lumo::LumoSpace::space12) - int(LumoDesktopToolbarGroup::inset), 0,
                                     int(lumo::LumoSpace::space12) - int(LumoDesktopToolbarGroup::inset), 0);
    searchLayout->setSpacing(int(lumo::LumoSpace::space8));
    auto* glass = new lumo::LumoSymbolView(LumoSymbolName::navSearch, lumo::LumoType::secondary().size, 1, searchRow);
    glass->setInk(lumo::LumoInkRole::ink3);
    searchLayout->addWidget(glass);
    search_ = new QLineEdit(searchRow);
    search_->setPlaceholderText("Search");
    search_->setAccessibleName("Search This Folder");
    search_->setFrame(false);
    search_->setFont(lumo::LumoText::font(lumo::LumoType::secondary()));
    search_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    search_->installEventFilter(this);
    searchLayout->addWidget(search_, 1);
    static_cast<LumoDesktopToolbarGroup*>(searchGroup_)->addItem(searchRow);
    // The field is the stop, not its capsule: a capsule handing its focus on would read as a
    // focused, nameless tool bar around it.
    searchGroup_->setMinimumWidth(96);
    searchGroup_->setMaximumWidth(180);
    bar->addWidget(searchGroup_);
    // The field's ring goes around its whole capsule.
    searchRing_ = new lumo::LumoFocusRing(searchGroup_, lumo::LumoDensity::desktopToolbar / 2);

    // The view mode: icons or list, stored in the settings every files window shares.
    auto* modes = new LumoDesktopToolbarGroup(this);
    lumo::setPlainToolTip(*modes, QStringLiteral("Change how items are shown"));
    icons_ = new LumoDesktopToolbarItem(QStringLiteral("as Icons"), LumoSymbolName::viewGrid, false, {}, modes);
    list_ = new LumoDesktopToolbarItem(QStringLiteral("as List"), LumoSymbolName::viewList, false, {}, modes);
    for (auto* mode : {icons_, list_}) {
        lumo::setPlainToolTip(*mode, QString());  // the group's tooltip shows
        modes->addItem(mode);
    }
    bar->addWidget(modes);

    auto* actions = new LumoDesktopToolbarGroup(this);
    // The sort menu opens under its glyph.
    sort_ = new LumoDesktopToolbarItem(QStringLiteral("Sort By"), LumoSymbolName::navSort, false, {}, this);
    sortMenu_ = new QMenu(sort_);
    houseMenu(*sortMenu_);
    connect(sortMenu_, &QMenu::aboutToShow, this, [this] { fillSortMenu(); });
    connect(sort_, &QAbstractButton::clicked, this, [this] {
        sortMenu_->popup(sort_->mapToGlobal(QPoint(0, sort_->height() + int(lumo::LumoSpace::space4))));
    });
    actions->addItem(sort_);
    newFolder_ = item("New Folder", LumoSymbolName::actionAdd, withKeys("New Folder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N)));
    upload_ = item("Upload", LumoSymbolName::actionUpload, QString());
    refresh_ = item("Refresh", LumoSymbolName::actionSync, withKeys("Refresh", QKeySequence(Qt::CTRL | Qt::Key_R)));
    // One button, its label shown while the window is wide enough.
    copy_ = new FilesTextToolbarItem(QStringLiteral("Copy to Mac"), LumoSymbolName::actionDownload, this);
    lumo::setPlainToolTip(*copy_, QStringLiteral("Copy the selection to this Mac"));
    for (QWidget* action : std::initializer_list<QWidget*>{newFolder_, upload_, refresh_, copy_}) actions->addItem(action);
    bar->addWidget(actions);
    transfer_ = new FilesTransferControl(this);
    bar->addWidget(transfer_);
    searchButtonGroup_ = new LumoDesktopToolbarGroup(this);
    searchButton_ = item("Search", LumoSymbolName::navSearch, withKeys("Search", QKeySequence(Qt::CTRL | Qt::Key_F)));
    searchButtonGroup_->addItem(searchButton_);
    bar->addWidget(searchButtonGroup_);
    detailColumn->addWidget(toolbar_);
    auto* content = new QVBoxLayout;
    content->setContentsMargins(0, int(lumo::LumoSpace::space8), 0, 0);
    content->setSpacing(int(lumo::LumoSpace::space8));
    detailColumn->addLayout(content, 1);
    auto* listing = content;
    notices_ = new FilesNotices(this);
    listing->addWidget(notices_);
    permission_ = new FilesPermissionPanel(this);
    permission_->hide();
    listing->addWidget(permission_, 1);

    table_ = new ManagedFilesTable(this);
    table_->setHorizontalHeader(new ManagedFilesListHeader(table_));
    table_->setModel(&model_);
    // The arrow keys move through the rows while the list has the focus: it shows it has.
    showKeyboardFocus(*table_, lumo::LumoRadius::sm);
    table_->setItemDelegate(new ManagedFilesListDelegate(
        [this](int row) { return row >= 0 && row < int(model_.rows().size()) ? &model_.rows()[std::size_t(row)] : nullptr; },
        table_));
    // The rows stand on the window's glass in the design system's type; Tab leaves the list.
    table_->setFrameShape(QFrame::NoFrame);
    table_->setAutoFillBackground(false);
    table_->viewport()->setAutoFillBackground(false);
    table_->setFont(lumo::LumoText::font(lumo::LumoType::secondary()));
    table_->setTabKeyNavigation(false);
    {
        // The rows draw their own selection wash; the toolkit's row panel stays clear.
        QPalette palette = table_->palette();
        palette.setColor(QPalette::Highlight, Qt::transparent);
        palette.setColor(QPalette::Base, Qt::transparent);
        table_->setPalette(palette);
    }
    table_->setMouseTracking(true);
    table_->verticalHeader()->setDefaultSectionSize(int(ManagedFilesListDelegate::rowHeight));
    table_->verticalScrollBar()->setAccessibleName(QStringLiteral("Scroll the list"));
    table_->horizontalScrollBar()->setAccessibleName(QStringLiteral("Scroll the list sideways"));
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setSortingEnabled(true);
    table_->setAlternatingRowColors(false);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    auto* header = table_->horizontalHeader();
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    header->setMinimumSectionSize(60);
    table_->setColumnWidth(1, 150);
    table_->installEventFilter(this);
    // Rows drag out as the device's files, copied when the drag starts.
    table_->setDragEnabled(true);
    table_->setDragDropMode(QAbstractItemView::DragOnly);
    table_->setDefaultDropAction(Qt::CopyAction);
    model_.makeDrag = [this](const std::vector<ManagedFileItem>& items) {
        std::vector<std::string> ids;
        for (const auto& item : items) ids.push_back(item.id);
        return dragData(dragged(ids));
    };
    // The rows scroll under the design system's overlay scroller, not the toolkit's bar.
    lumo::lumoViewOverlayScrollers(table_);
    listing->addWidget(table_, 1);
    grid_ = new ManagedFilesGrid(this);
    grid_->setSession(filesSession);
    grid_->onOpen = [this](const std::vector<ManagedFileItem>& items) { openItems(items); };
    grid_->onRename = [this] { return beginRename(); };
    grid_->onPreview = [this] { togglePreview(); };
    grid_->onEscape = [this] { escape(); };
    grid_->hide();
    grid_->installEventFilter(this);
    listing->addWidget(grid_, 1);

    // Over the listing, letting clicks and drops through to it.
    empty_ = new FilesEmptyState(this);
    dropHighlight_ = new FilesDropHighlight(this);
    status_ = new FilesStatusBar(this);
    detailColumn->addWidget(status_);

    model_.onSort = [this](const std::string& keyPath, bool forward) {
        if (auto next = settings_->values().sorting().accepting(keyPath, forward)) settings_->applySort(*next);
        else refreshAtOnce();
    };
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionFromTable(); });
    connect(table_, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.row() < int(model_.rows().size())) openItems({model_.rows()[std::size_t(index.row())]});
    });
    connect(search_, &QLineEdit::textChanged, this, [this] {
        refreshAtOnce();
        layoutForWidth();
    });
    connect(icons_, &QAbstractButton::clicked, this, [this] { settings_->setMode("icons"); });
    connect(list_, &QAbstractButton::clicked, this, [this] { settings_->setMode("list"); });
    connect(back_, &QAbstractButton::clicked, this, [this] {
        if (auto s = session()) s->goBack();
    });
    connect(forward_, &QAbstractButton::clicked, this, [this] {
        if (auto s = session()) s->goForward();
    });
    connect(newFolder_, &QAbstractButton::clicked, this, [this] { beginCreate(); });
    connect(upload_, &QAbstractButton::clicked, this, [this] { chooseUploads(); });
    connect(refresh_, &QAbstractButton::clicked, this, [this] {
        if (auto s = session()) s->refresh(false);
    });
    connect(copy_, &QAbstractButton::clicked, this, [this] { chooseDownloadFolder(chosen()); });
    connect(searchButton_, &QAbstractButton::clicked, this, [this] {
        searchExpanded_ = true;
        layoutForWidth();
        search_->setFocus(Qt::ShortcutFocusReason);
    });
    connect(pathMenu_, &QMenu::aboutToShow, this, [this] {
        // The enclosing folders, nearest first; the current folder is not among them.
        pathMenu_->clear();
        const auto s = session();
        if (!s) return;
        const auto path = *s->locations;
        for (std::size_t i = path.size() - 1; i-- > 0;) {
            const auto location = path[i];
            pathMenu_->addAction(qt(location.name), this, [this, location] {
                if (auto again = session()) again->go(location);
            });
        }
    });
    grid_->onDrag = [this](const std::vector<std::string>& ids) {
        if (auto* data = dragData(dragged(ids))) startDrag(data);
    };
    dragWait = ManagedFilesDragBundle::eventLoopWait(120);
    startDrag = [this](QMimeData* data) {
        auto* drag = new QDrag(grid_);
        drag->setMimeData(data);
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    };
    grid_->onMenu = [this](const std::vector<ManagedFileItem>& items, QPoint global) { showMenu(items, global); };
    // The list's menu: a selected row's is the selection's, another row's its own, below the rows the folder's.
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const QModelIndex index = table_->indexAt(at);
        std::vector<ManagedFileItem> items;
        if (index.isValid() && index.row() < int(model_.rows().size())) {
            const auto& item = model_.rows()[std::size_t(index.row())];
            const auto s = session();
            if (s && s->selection->contains(item.id)) items = chosen();
            else items = {item};
        }
        showMenu(items, table_->viewport()->mapToGlobal(at));
    });
    setAcceptDrops(true);

    // The window's shortcuts, live whichever view in it has the keyboard.
    const auto bind = [this](const QKeySequence& sequence, std::function<void()> action) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [action = std::move(action)] { action(); });
    };
    bind(QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), [this] { if (auto s = session()) s->goBack(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_BracketRight), [this] { if (auto s = session()) s->goForward(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Up), [this] { if (auto s = session()) s->goUp(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Down), [this] { openItems(chosen()); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_O), [this] { openItems(chosen()); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_A), [this] { selectAll(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_I), [this] {
        if (const auto picked = chosen(); !picked.empty()) showInfo(picked.front());
    });
    bind(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N), [this] { beginCreate(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Backspace), [this] { askDelete(chosen()); });
    bind(QKeySequence(Qt::Key_Delete), [this] { askDelete(chosen()); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_R), [this] { if (auto s = session()) s->refresh(false); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_Y), [this] { togglePreview(); });
    bind(QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        searchExpanded_ = true;
        layoutForWidth();
        search_->setFocus(Qt::ShortcutFocusReason);
        search_->selectAll();
    });

    askDownloadFolder = [this](const QString& message) -> std::optional<std::filesystem::path> {
        QFileDialog dialog(this, message);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Copy"));
        try {
            dialog.setDirectory(QString::fromStdString(paths::downloads().string()));
        } catch (const std::exception&) {
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        return std::filesystem::path(dialog.selectedFiles().front().toStdString());
    };
    askUploads = [this](const QString& message) -> QList<QUrl> {
        QFileDialog dialog(this, message);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Upload"));
        dialog.setDirectory(dialogFolder());
        if (dialog.exec() != QDialog::Accepted) return {};
        if (!dialog.selectedFiles().isEmpty()) rememberDialogFolder(dialog.selectedFiles().front());
        return dialog.selectedUrls();
    };
    askName = [this](const std::string& t, const std::string& a, const std::string& d) { return promptForName(this, t, a, d); };
    confirmDelete = [this](const std::string& t, const std::string& m) { return askToDelete(this, t, m); };

    listingTimer_.setSingleShot(true);
    connect(&listingTimer_, &QTimer::timeout, this, [this] { refreshNow(); });
    // A change the person makes (sort, grouping, view, search) shows at once.
    settingsObservation_ = settings_->observe([this] { refreshAtOnce(); });
    const auto redraw = [this](const auto&) { refresh(); };
    connections_.push_back(filesSession->items.observe([this](const std::vector<ManagedFileItem>& items) {
        // Entries that left the folder leave the selection.
        if (auto s = session()) {
            std::set<std::string> kept;
            for (const auto& item : items) {
                if (s->selection->contains(item.id)) kept.insert(item.id);
            }
            if (kept != *s->selection) s->selection = kept;
        }
        refresh(true);
    }));
    connections_.push_back(filesSession->selection.observe([this](const std::set<std::string>& selection) {
        if (auto s = session()) {
            std::optional<std::string> one;
            if (selection.size() == 1) one = *selection.begin();
            s->selected.setIfChanged(one);
            status_->update(*s, model_.rows().size());  // the bar counts the selection
        }
        refreshToolbar();
        followSelectionInPreview();
        showSelection();
    }));
    connections_.push_back(filesSession->transfer.observe([this](const auto& transfer) {
        if (auto s = session()) transfer_->update(*s);  // the ring follows every step
        if (transfer) return;
        // No transfer runs any more: the files downloaded to be opened are complete.
        auto folders = std::exchange(pendingOpens_, {});
        for (const auto& folder : folders) openWhenReady(folder);
        refresh();
    }));
    connections_.push_back(filesSession->connected.observe(redraw));
    connections_.push_back(filesSession->transferOutcome.observe(redraw));
    connections_.push_back(filesSession->loading.observe(redraw));
    connections_.push_back(filesSession->status.observe(redraw));
    connections_.push_back(filesSession->staleNotice.observe(redraw));
    connections_.push_back(filesSession->folderGrantNeeded.observe(redraw));
    connections_.push_back(filesSession->awaitingAllFiles.observe(redraw));
    connections_.push_back(filesSession->reconnectRoute.observe(redraw));
    connections_.push_back(filesSession->transferWords.observe(redraw));
    connections_.push_back(filesSession->deviceName.observe(redraw));
    connections_.push_back(filesSession->reconnectState.observe(redraw));
    connections_.push_back(filesSession->canGoBack.observe(redraw));
    connections_.push_back(filesSession->canGoForward.observe(redraw));
    connections_.push_back(filesSession->locations.observe(redraw));
    connections_.push_back(filesSession->places.observe(redraw));
    connections_.push_back(filesSession->volumes.observe(redraw));
    connections_.push_back(filesSession->scope.observe(redraw));
    connections_.push_back(filesSession->canCreate.observe(redraw));
    sidebar_->setSession(filesSession);
    layoutForWidth();
    qApp->installEventFilter(this);
    refreshAtOnce();
}

ManagedFilesWindow::~ManagedFilesWindow() {
    qApp->removeEventFilter(this);
    std::error_code error;
    if (!previewRoot_.empty()) std::filesystem::remove_all(previewRoot_, error);
}

void ManagedFilesWindow::refresh(bool listing) {
    listingDirty_ = listingDirty_ || listing;
    if (refreshQueued_) return;
    // The session publishes several values for one reply (its entries, status, loading, more):
    // the window follows them all in one pass on the next turn of the event loop.
    refreshQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            refreshQueued_ = false;
            refreshNow();
        },
        Qt::QueuedConnection);
}

void ManagedFilesWindow::refreshAtOnce() {
    listingDirty_ = true;
    refreshNow(false);
}

void ManagedFilesWindow::refreshNow(bool mayWait) {
    const auto s = session();
    if (!s) return;
    if (listingDirty_) {
        // While a large folder arrives page by page its rows are sorted and laid out again a few
        // times a second, not for every page: the first page and the last show at once. The pause
        // after each pass is at least three times what the pass took, so that on a slow or busy
        // computer sorting the rows already shown again and again never crowds out reading the
        // rest: each pass grows with the folder, and with a fixed pause they took most of the time.
        const double now = double(listingClock_.elapsed()) / 1000;
        const bool paging = *s->more && !model_.rows().empty();
        const double pause = std::max(listingInterval, 3 * lastListingCost_);
        if (mayWait && paging && listingClock_.isValid() && now - lastListing_ < pause) {
            if (!listingTimer_.isActive()) listingTimer_.start(int(std::ceil((pause - (now - lastListing_)) * 1000)));
        } else {
            listingTimer_.stop();
            if (!listingClock_.isValid()) listingClock_.start();
            const double began = double(listingClock_.elapsed()) / 1000;
            refreshListing();
            lastListing_ = double(listingClock_.elapsed()) / 1000;
            lastListingCost_ = lastListing_ - began;
        }
    }
    refreshChrome();
}

void ManagedFilesWindow::refreshListing() {
    const auto s = session();
    if (!s) return;
    listingDirty_ = false;
    const auto sort = settings_->values().sorting();
    model_.setRows(ManagedFilesViewState::visible(*s->items, search_->text().toStdString(), sort));
    fitColumns();
    const auto& values = settings_->values();
    if (values.icons()) grid_->setEntries(model_.rows(), values.groupByDate, double(QDateTime::currentSecsSinceEpoch()));
    gridListed_ = values.icons();
    showSelection();
}

void ManagedFilesWindow::fitColumns() {
    // Size and Kind as wide as the widest text they show, their titles with the sort chevron
    // included, so that no size or kind is cut; Name takes the rest. A width the person dragged
    // stays until what the columns must show changes.
    using namespace lumo;
    const auto wide = [](const QString& text) { return LumoText::width(text, LumoType::secondary()); };
    const auto titled = [](const char* title) {
        return LumoText::width(QString::fromUtf8(title), LumoType::secondary(), LumoFontWeight::medium) + 10 + LumoSpace::space4;
    };
    const double padding = 2 * LumoSpace::space8 + 4;
    const QLocale locale;
    double size = titled("Size");
    for (const qint64 bytes : {qint64(999), qint64(999'900), qint64(999'900'000), qint64(999'900'000'000), qint64(999'900'000'000'000)})
        size = std::max(size, wide(locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat)));
    // A kind follows from the entry's extension: each is asked for once.
    double kind = titled("Kind");
    std::set<std::string> extensions;
    for (const auto& item : model_.rows()) {
        std::string extension = "/";
        if (!item.folder) {
            const auto dot = item.name.find_last_of('.');
            extension = dot == std::string::npos ? std::string() : item.name.substr(dot + 1);
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        }
        if (extensions.insert(extension).second) kind = std::max(kind, wide(qt(item.kind())));
    }
    const int sizeWidth = int(std::ceil(size + padding));
    const int kindWidth = std::min(maximumKindWidth, int(std::ceil(kind + padding)));
    if (sizeWidth != fittedSize_) table_->setColumnWidth(2, fittedSize_ = sizeWidth);
    if (kindWidth != fittedKind_) table_->setColumnWidth(3, fittedKind_ = kindWidth);
}

void ManagedFilesWindow::refreshChrome() {
    const auto s = session();
    if (!s) return;
    const auto sort = settings_->values().sorting();
    const auto comparator = sort.tableComparator();
    int column = 0;
    for (int i = 0; i < 4; ++i) {
        if (comparator.keyPath == ManagedFilesListModel::keyPaths[i]) column = i;
    }
    table_->horizontalHeader()->blockSignals(true);
    table_->horizontalHeader()->setSortIndicator(column, comparator.forward ? Qt::AscendingOrder : Qt::DescendingOrder);
    table_->horizontalHeader()->blockSignals(false);
    // Neither mode button is on for a stored mode other than the two.
    const auto& values = settings_->values();
    icons_->setOn(values.icons());
    list_->setOn(values.mode == "list");
    const bool icons = values.icons();
    const QString summary = qt(values.sorting().summary());
    lumo::setPlainToolTip(*sort_, summary);
    sort_->setAccessibleDescription(summary);
    transfer_->update(*s);
    // The grid is given the rows when it first shows after the list.
    if (icons && !gridListed_) {
        grid_->setEntries(model_.rows(), values.groupByDate, double(QDateTime::currentSecsSinceEpoch()));
        gridListed_ = true;
        showSelection();
    }
    // While Android needs All Files Access the panel takes the listing's place.
    const bool grant = *s->folderGrantNeeded;
    table_->setVisible(!icons && !grant);
    grid_->setVisible(icons && !grant);
    permission_->setVisible(grant);
    if (grant) permission_->update(*s);
    const bool connected = *s->connected;
    table_->setEnabled(connected);
    grid_->setConnected(connected);
    refreshToolbar();
    sidebar_->update();
    const auto current = s->current();
    table_->setAccessibleName("Files in " + (current ? qt(current->name) : QString("this folder")));
    notices_->update(*s);
    empty_->set(ManagedFilesStateTexts::emptyState(grant, model_.rows().size(), *s->loading, search_->text().toStdString(),
                                                   s->canUpload(), *s->deviceName));
    placeEmptyState();
    status_->update(*s, model_.rows().size());
}

void ManagedFilesWindow::refreshToolbar() {
    const auto s = session();
    if (!s) return;
    const bool connected = *s->connected;
    back_->setEnabled(s->canNavigateBack());
    forward_->setEnabled(s->canNavigateForward());
    newFolder_->setEnabled(s->canChange() && *s->canCreate);
    upload_->setEnabled(s->canUpload());
    lumo::setPlainToolTip(*upload_, QStringLiteral("Copy files from this Mac to ") + qt(*s->deviceName));
    refresh_->setEnabled(connected && !*s->loading);
    lumo::setPlainToolTip(*refresh_, connected ? keys(QKeySequence(Qt::CTRL | Qt::Key_R)).prepend(QStringLiteral("Refresh (")) + ")"
                                   : QStringLiteral("Reconnect first"));
    const bool copyable = s->canTransfer() && !chosen().empty();
    copy_->setEnabled(copyable);
    // The title: the folder's name (or "Files") over the device's; below the root, the path menu.
    const auto current = s->current();
    const QString name = current ? qt(current->name) : QStringLiteral("Files");
    titleName_->setProperty("fullText", name);
    titleDevice_->setProperty("fullText", qt(*s->deviceName));
    elideTitle();
    title_->setAccessibleName(name + ", " + qt(*s->deviceName));
    // As wide as its longer line; the flexible space after it takes the rest.
    const int natural = std::max({40, titleName_->fontMetrics().horizontalAdvance(name) + 2 + 2 * titleInset,
                                  titleDevice_->fontMetrics().horizontalAdvance(qt(*s->deviceName)) + 2 + 2 * titleInset});
    title_->setMaximumWidth(natural);
    title_->setMinimumWidth(40);
    fitToolbar();
    const bool menu = s->locations->size() >= 2;
    title_->setMenu(menu ? pathMenu_ : nullptr);
    lumo::setPlainToolTip(*title_, menu ? QStringLiteral("Enclosing folders") : QString());
    title_->setAccessibleDescription(menu ? QStringLiteral("Shows the enclosing folders") : QString());
    title_->setEnabled(!menu || (connected && !*s->loading));
}

void ManagedFilesWindow::layoutForWidth() {
    const double windowWidth = QWidget::width();
    sidebar_->setFixedWidth(int(ManagedFilesViewState::sidebarWidth(windowWidth)) + 2 * int(lumo::LumoLayout::windowPaneInset));
    static_cast<FilesTextToolbarItem*>(copy_)->setLabelled(ManagedFilesViewState::labelsCopy(windowWidth));
    // Folded, the search is a button until opened; open, the field takes the title's place.
    const bool folds = ManagedFilesViewState::foldsSearch(windowWidth);
    const bool shown = searchExpanded_ || !search_->text().isEmpty();
    auto* bar = static_cast<QHBoxLayout*>(toolbar_->layout());
    const int titleAt = bar->indexOf(titleBox_);
    const int fieldAt = bar->indexOf(searchGroup_);
    const bool inTitlePlace = fieldAt == titleAt + 1;
    const bool wantTitlePlace = folds && shown;
    if (inTitlePlace != wantTitlePlace) {
        bar->removeWidget(searchGroup_);
        const int place = wantTitlePlace ? bar->indexOf(titleBox_) + 1 : bar->indexOf(searchButtonGroup_) + 1;
        bar->insertWidget(place, searchGroup_, wantTitlePlace ? 1 : 0);
        // Tab reaches the field where it now stands in the row.
        lumo::lumoChainInTreeOrder(searchGroup_);
    }
    titleBox_->setVisible(!wantTitlePlace);
    searchGroup_->setVisible(!folds || shown);
    searchButtonGroup_->setVisible(folds && !shown);
    fitToolbar();
}

void ManagedFilesWindow::fitToolbar() {
    // The row's fixed items first. The search field is 180 wide while the title fits beside it at
    // its natural width, so the flexible space takes the slack and the buttons stay where they are
    // for any such title; a longer title takes width from the field, down to 96, and only then is
    // cut. Open in the title's place the field takes all the title would have had.
    auto* bar = static_cast<QHBoxLayout*>(toolbar_->layout());
    const QMargins margins = bar->contentsMargins();
    int fixed = 0, items = 0;
    for (int i = 0; i < bar->count(); ++i) {
        QWidget* w = bar->itemAt(i)->widget();
        if (!w || w->isHidden()) continue;
        ++items;
        if (w != titleBox_ && w != searchGroup_) fixed += w->sizeHint().width();
    }
    const int toolbarWidth = QWidget::width() - sidebar_->width() - int(lumo::LumoLayout::windowPaneInset);
    const int free = toolbarWidth - margins.left() - margins.right() - fixed - std::max(0, items - 1) * bar->spacing();
    const int groupInsets = 2 * int(lumo::LumoDesktopToolbarGroup::inset);
    int field = 0;
    if (!titleBox_->isHidden()) {
        const int title = std::max(0, int(lumo::LumoSpace::space4) - titleInset) + std::min(title_->maximumWidth(), std::max(0, free));
        field = std::clamp(free - title, 96, 180);
    } else {
        field = std::max(96, free);
    }
    searchRow_->setFixedWidth(std::max(0, field - groupInsets));
}

void ManagedFilesWindow::elideTitle() {
    // Each line is cut at its end when the title is narrower than the text.
    for (QLabel* line : {titleName_, titleDevice_}) {
        const QString full = line->property("fullText").toString();
        line->setText(line->fontMetrics().elidedText(full, Qt::ElideRight, std::max(0, title_->width() - 2 * titleInset)));
    }
}

bool ManagedFilesWindow::copyLabelled() const { return static_cast<FilesTextToolbarItem*>(copy_)->labelled(); }

void ManagedFilesWindow::closeSearch() {
    search_->clear();
    searchExpanded_ = false;
    search_->clearFocus();
    layoutForWidth();
}

void ManagedFilesWindow::placeEmptyState() {
    QWidget* listing = grid_->isVisibleTo(this) ? static_cast<QWidget*>(grid_) : table_;
    empty_->setGeometry(listing->geometry());
    empty_->raise();
    // The highlight frames the whole content area, from under the toolbar to the status bar.
    const QRect content(listing->x(), toolbar_->geometry().bottom() + 1, listing->width(),
                        status_->geometry().top() - toolbar_->geometry().bottom() - 1);
    dropHighlight_->setGeometry(content);
    dropHighlight_->raise();
}

void ManagedFilesWindow::showSelection() {
    const auto s = session();
    if (!s) return;
    applyingSelection_ = true;
    QItemSelection wanted;
    const auto& rows = model_.rows();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (s->selection->contains(rows[i].id))
            wanted.select(model_.index(int(i), 0), model_.index(int(i), 3));
    }
    table_->selectionModel()->select(wanted, QItemSelectionModel::ClearAndSelect);
    applyingSelection_ = false;
    grid_->selectionChanged();
}

void ManagedFilesWindow::selectionFromTable() {
    if (applyingSelection_) return;
    const auto s = session();
    if (!s) return;
    std::set<std::string> ids;
    for (const auto& index : table_->selectionModel()->selectedRows()) {
        if (index.row() < int(model_.rows().size())) ids.insert(model_.rows()[std::size_t(index.row())].id);
    }
    if (ids != *s->selection) s->selection = ids;
}

std::vector<ManagedFileItem> ManagedFilesWindow::chosen() const {
    const auto s = session();
    if (!s) return {};
    return ManagedFilesViewState::chosen(*s->items, *s->selection);
}

void ManagedFilesWindow::openItems(const std::vector<ManagedFileItem>& items) {
    const auto s = session();
    if (!s) return;
    // One folder alone is entered.
    if (items.size() == 1 && items.front().folder) {
        s->open(items.front());
        return;
    }
    std::vector<ManagedFileItem> files;
    for (const auto& item : items) {
        if (!item.folder) files.push_back(item);
    }
    if (files.empty() || !s->canTransfer() || openRoot_.empty()) return;
    const auto folder = openRoot_ / Uuid::random().upper();
    (void)makePrivateFolder(folder);
    s->download(files, folder);
    openWhenReady(folder);
}

void ManagedFilesWindow::openWhenReady(const std::filesystem::path& folder) {
    if (const auto s = session(); s && s->transfer->has_value()) {
        pendingOpens_.push_back(folder);
        return;
    }
    std::error_code error;
    std::vector<std::filesystem::path> listed;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (!name.starts_with(".")) listed.push_back(entry.path());
    }
    std::sort(listed.begin(), listed.end());
    // Launchers, programs and scripts from the phone are never run: the opener refuses them.
    for (const auto& file : listed) (void)filePreviewOpen(file);
}

bool ManagedFilesWindow::previewOpen() const {
    const auto* panel = FilePreviewPanel::existing();
    if (!panel || !panel->isVisible()) return false;
    if (!panel->item()) return previewTitle_ && panel->content().name == *previewTitle_;
    return std::any_of(previews_.begin(), previews_.end(), [&](const auto& p) { return p.second == *panel->item(); });
}

void ManagedFilesWindow::togglePreview() {
    if (previewOpen()) {
        FilePreviewPanel::existing()->close();
        return;
    }
    showPreview();
}

std::vector<ManagedFileItem> ManagedFilesWindow::previewItems() const {
    // The selected entries in the order shown, as the panel pages through them.
    const auto s = session();
    std::vector<ManagedFileItem> out;
    if (!s) return out;
    for (const auto& item : model_.rows())
        if (s->selection->contains(item.id)) out.push_back(item);
    return out;
}

void ManagedFilesWindow::followSelectionInPreview() {
    // Only while this window's preview is shown or on its way.
    if (!previewOpen() && !previewing_) return;
    if (previewItems().empty()) {
        previewing_.reset();
        if (previewOpen()) FilePreviewPanel::existing()->close();
        return;
    }
    showPreview();
}

void ManagedFilesWindow::showPreview() {
    const auto s = session();
    if (!s || previewRoot_.empty()) return;
    const auto shown = previewItems();
    if (shown.empty()) return;
    // The entry the panel showed stays current while it is still selected.
    std::size_t index = 0;
    for (std::size_t i = 0; i < shown.size(); ++i)
        if (previewCurrent_ && shown[i].id == *previewCurrent_) index = i;
    previewCurrent_ = shown[index].id;
    QPointer<ManagedFilesWindow> self(this);
    FilePreviewPanel::shared().setPaging(
        int(index), int(shown.size()),
        [self](int step) {
            if (!self) return;
            const auto items = self->previewItems();
            std::size_t at = 0;
            for (std::size_t i = 0; i < items.size(); ++i)
                if (self->previewCurrent_ && items[i].id == *self->previewCurrent_) at = i;
            const auto next = std::clamp<std::ptrdiff_t>(std::ptrdiff_t(at) + step, 0, std::ptrdiff_t(items.size()) - 1);
            if (items.empty() || std::size_t(next) == at) return;
            self->previewCurrent_ = items[std::size_t(next)].id;
            self->showPreview();
        },
        [self](QKeyEvent* event) {
            // One item: the arrows move the window's selection, and the panel follows it.
            if (!self) return;
            if (QWidget* target = self->focusWidget()) {
                QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text());
                QCoreApplication::sendEvent(target, &copy);
            }
        });
    const ManagedFileItem item = shown[index];
    if (item.folder || !s->canRead()) {
        // A folder, or a file the device cannot give now, is its name alone.
        previewing_.reset();
        previewTitle_ = QString::fromStdString(item.name);
        FilePreviewPanel::shared().showTitle(*previewTitle_);
        return;
    }
    if (const auto known = previews_.find(item.id); known != previews_.end() && std::filesystem::exists(known->second)) {
        previewing_.reset();
        const auto* panel = FilePreviewPanel::existing();
        if (!(panel && panel->isVisible() && panel->item() == known->second)) FilePreviewPanel::shared().showFile(known->second);
        return;
    }
    if (previewing_ == item.id) return;  // its copy is on its way
    // Each entry gets a folder of its own, named by us: the phone's handle never becomes a path.
    const auto folder = previewRoot_ / Uuid::random().upper();
    if (!makePrivateFolder(folder)) return;
    previewing_ = item.id;
    // Until the copy arrives the panel names the entry.
    previewTitle_ = QString::fromStdString(item.name);
    FilePreviewPanel::shared().showTitle(*previewTitle_);
    s->copy(item, folder, [self, id = item.id, name = item.name](ManagedFilesSession::Outcome<std::filesystem::path> copied) {
        // A copy for an entry the panel has moved on from is kept for later but not shown.
        if (!self) return;
        if (self->previewing_ == id) self->previewing_.reset();
        if (const auto* file = std::get_if<std::filesystem::path>(&copied)) {
            self->previews_[id] = *file;
            if (self->previewCurrent_ == id && self->previewOpen()) FilePreviewPanel::shared().showFile(*file);
            return;
        }
        if (self->previewCurrent_ != id) return;
        // The panel names the entry and the device; the next request copies it afresh.
        const auto again = self->session();
        self->previewTitle_ = QString::fromStdString(name) + QStringLiteral(" · Couldn’t copy it from ") +
                              QString::fromStdString(again ? *again->deviceName : std::string());
        FilePreviewPanel::shared().showTitle(*self->previewTitle_);
    });
}

void ManagedFilesWindow::sweep() {
    if (previewOpen()) FilePreviewPanel::existing()->close();
    previewing_.reset();
    previewTitle_.reset();
    previewCurrent_.reset();
    previews_.clear();
    std::error_code error;
    if (!previewRoot_.empty()) std::filesystem::remove_all(previewRoot_, error);
    // Opened copies go once nothing waits to open them any more.
    if (pendingOpens_.empty() && !openRoot_.empty()) std::filesystem::remove_all(openRoot_, error);
}

void ManagedFilesWindow::renameItem(const ManagedFileItem& item) {
    const auto s = session();
    if (!s || !item.canRename || !s->canChange()) return;
    const auto edit = ManagedFilesViewState::Edit::rename;
    if (const auto name = askName(ManagedFilesViewState::editTitle(edit), ManagedFilesViewState::editAction(edit), item.name)) {
        if (auto again = session()) again->rename(item, *name);
    }
}

void ManagedFilesWindow::chooseUploads() {
    const auto s = session();
    if (!s || !askUploads) return;
    const auto urls = askUploads(ManagedFilesTransferTexts::uploadMessage(s->current(), *s->deviceName));
    if (!urls.isEmpty()) uploadURLs(urls);
}

void ManagedFilesWindow::fillSortMenu() {
    sortMenu_->clear();
    const auto sorting = settings_->values().sorting();
    using F = ManagedFileSort::Field;
    sortMenu_->addSection(QStringLiteral("Sort By"));
    for (const F field : {F::name, F::kind, F::modified, F::size}) {
        ManagedFileSort probe = sorting;
        probe.field = field;
        QAction* action = sortMenu_->addAction(qt(probe.title()));
        action->setCheckable(true);
        action->setChecked(field == sorting.field);
        connect(action, &QAction::triggered, this, [this, field] { settings_->applySort(settings_->values().sorting().selecting(field)); });
    }
    sortMenu_->addSection(QStringLiteral("Order"));
    for (const auto direction : sorting.directions()) {
        QAction* action = sortMenu_->addAction(qt(sorting.label(direction)));
        action->setCheckable(true);
        action->setChecked(direction == sorting.direction);
        connect(action, &QAction::triggered, this, [this, direction] {
            auto next = settings_->values().sorting();
            next.direction = direction;
            settings_->applySort(next);
        });
    }
    sortMenu_->addSeparator();
    QAction* folders = sortMenu_->addAction(QStringLiteral("Folders on Top"));
    folders->setCheckable(true);
    folders->setChecked(sorting.foldersFirst);
    connect(folders, &QAction::triggered, this, [this](bool on) {
        auto next = settings_->values().sorting();
        next.foldersFirst = on;
        settings_->applySort(next);
    });
    QAction* group = sortMenu_->addAction(QStringLiteral("Group Icons by Date"));
    group->setCheckable(true);
    group->setChecked(settings_->values().groupByDate);
    connect(group, &QAction::triggered, this, [this](bool on) { settings_->setGroupByDate(on); });
}

void ManagedFilesWindow::chooseDownloadFolder(const std::vector<ManagedFileItem>& items) {
    const auto s = session();
    if (!s || items.empty() || !s->canTransfer() || !askDownloadFolder) return;
    const auto folder = askDownloadFolder(ManagedFilesTransferTexts::downloadMessage(items));
    if (!folder) return;
    if (auto again = session(); again && again->canTransfer()) again->download(items, *folder);
}

void ManagedFilesWindow::showInfo(const ManagedFileItem& item) {
    const auto s = session();
    if (!s) return;
    std::vector<std::string> folders;
    for (const auto& location : *s->locations) folders.push_back(location.name);
    if (info_) info_->deleteLater();
    info_ = new ManagedFileInfo(item, ManagedFileInfo::place(*s->deviceName, folders), this);
    info_->setAttribute(Qt::WA_DeleteOnClose);
    info_->open();
}

std::vector<FilesMenuEntry> ManagedFilesWindow::menuFor(const std::vector<ManagedFileItem>& items) {
    const auto s = session();
    if (!s) return {};
    QPointer<ManagedFilesWindow> self(this);
    using E = FilesMenuEntry;
    if (items.empty()) {
        return {E::item(QStringLiteral("New Folder"), s->canChange() && *s->canCreate, [self] { if (self) self->beginCreate(); }),
                E::item(QStringLiteral("Upload Files\u2026"), s->canUpload(), [self] { if (self) self->chooseUploads(); }),
                E::separator(),
                E::item(QStringLiteral("Select All"), !model_.rows().empty(), [self] { if (self) self->selectAll(); })};
    }
    std::vector<E> menu;
    const bool one = items.size() == 1;
    const bool anyFile = std::any_of(items.begin(), items.end(), [](const auto& i) { return !i.folder; });
    if (one && items.front().folder) {
        const auto folder = items.front();
        menu.push_back(E::item(QStringLiteral("Open"), true, [self, folder] {
            if (!self) return;
            if (auto again = self->session()) again->open(folder);
        }).withKeys(QKeySequence(Qt::CTRL | Qt::Key_Down)));
    } else if (anyFile) {
        menu.push_back(E::item(QStringLiteral("Open"), s->canTransfer(), [self, items] { if (self) self->openItems(items); })
                           .withKeys(QKeySequence(Qt::CTRL | Qt::Key_Down)));
    }
    menu.push_back(E::item(QStringLiteral("Quick Look"), true, [self, items] {
        if (!self) return;
        const auto again = self->session();
        if (!again) return;
        std::set<std::string> ids;
        for (const auto& item : items) ids.insert(item.id);
        again->selection = ids;
        if (self->previewOpen()) FilePreviewPanel::existing()->close();
        self->togglePreview();
    }).withKeys(QKeySequence(Qt::Key_Space)));
    menu.push_back(E::item(QStringLiteral("Copy to Mac\u2026"), s->canTransfer(), [self, items] {
        if (self) self->chooseDownloadFolder(items);
    }));
    menu.push_back(E::separator());
    if (one) {
        const auto item = items.front();
        menu.push_back(E::item(QStringLiteral("Get Info"), true, [self, item] { if (self) self->showInfo(item); })
                           .withKeys(QKeySequence(Qt::CTRL | Qt::Key_I)));
        menu.push_back(E::item(QStringLiteral("Rename"), item.canRename && s->canChange(), [self, item] {
            if (self) self->renameItem(item);
        }).withKeys(QKeySequence(Qt::Key_Return)));
        if (s->canMove()) {
            std::vector<E> targets;
            const auto moveTo = [self, item](ManagedFilesSession::Location to) {
                return [self, item, to] {
                    if (!self) return;
                    if (auto again = self->session()) again->move(item, to);
                };
            };
            const auto& path = *s->locations;
            if (path.size() >= 2) {
                const auto& parent = path[path.size() - 2];
                targets.push_back(E::item(QStringLiteral("Enclosing Folder (") + qt(parent.name) + QStringLiteral(")"), true, moveTo(parent)));
            }
            for (const auto& other : *s->items)
                if (other.folder && other.id != item.id)
                    targets.push_back(E::item(qt(other.name), true, moveTo(ManagedFilesSession::Location{other.id, other.name, false})));
            targets.push_back(E::separator());
            const auto current = s->current();
            for (const auto& place : *s->places)
                if (!current || place.id != current->id) targets.push_back(E::item(qt(place.name), true, moveTo(place)));
            menu.push_back(E::submenu(QStringLiteral("Move To"), std::move(targets)));
        }
    }
    menu.push_back(E::separator());
    const bool deletable = std::any_of(items.begin(), items.end(), [](const auto& i) { return i.canDelete; });
    menu.push_back(E::item(filesDeleteTitle(items.size()), s->canChange() && deletable, [self, items] {
        if (self) self->askDelete(items);
    }, true).withKeys(QKeySequence(Qt::Key_Delete)));
    return menu;
}

void ManagedFilesWindow::showMenu(const std::vector<ManagedFileItem>& items, QPoint global) {
    const std::function<void(QMenu&, const std::vector<FilesMenuEntry>&)> fill = [&](QMenu& menu, const std::vector<FilesMenuEntry>& entries) {
        for (const auto& entry : entries) {
            switch (entry.kind) {
            case FilesMenuEntry::Kind::separator: menu.addSeparator(); break;
            case FilesMenuEntry::Kind::submenu: fill(*menu.addMenu(entry.title), entry.children); break;
            case FilesMenuEntry::Kind::action: {
                QAction* action = menu.addAction(entry.title, &menu, entry.action);
                action->setEnabled(entry.enabled);
                if (!entry.keys.isEmpty()) {
                    // Shown so a person learns them; the window's own shortcuts do the work.
                    action->setShortcut(entry.keys);
                    action->setShortcutContext(Qt::WidgetShortcut);
                    action->setShortcutVisibleInContextMenu(true);
                }
                break;
            }
            }
        }
    };
    QMenu menu(this);
    houseMenu(menu);
    fill(menu, menuFor(items));
    menu.exec(global);
}

bool ManagedFilesWindow::beginRename() {
    const auto s = session();
    const auto picked = chosen();
    if (!s || picked.size() != 1 || !picked.front().canRename || !s->canChange()) return false;
    renameItem(picked.front());
    return true;
}

void ManagedFilesWindow::beginCreate() {
    const auto s = session();
    if (!s || !s->canChange() || !*s->canCreate) return;
    const auto edit = ManagedFilesViewState::Edit::create;
    if (const auto name = askName(ManagedFilesViewState::editTitle(edit), ManagedFilesViewState::editAction(edit), newFolderName)) {
        if (auto again = session()) again->create(*name);
    }
}

void ManagedFilesWindow::askDelete(const std::vector<ManagedFileItem>& items) {
    const auto s = session();
    if (!s || items.empty() || !s->canChange()) return;
    std::vector<ManagedFileItem> candidates;
    int skipped = 0;
    for (const auto& item : items) {
        if (item.canDelete) candidates.push_back(item);
        else ++skipped;
    }
    if (candidates.empty()) return;
    if (confirmDelete(ManagedFilesViewState::deleteTitle(candidates),
                      ManagedFilesViewState::deleteMessage(candidates.size(), *s->deviceName, skipped))) {
        if (auto again = session()) again->deleteItems(candidates);
    }
}

void ManagedFilesWindow::selectAll() {
    // While a text field is being edited, its text is what gets selected.
    if (auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget()); field && isAncestorOf(field)) {
        field->selectAll();
        return;
    }
    const auto s = session();
    if (!s) return;
    std::vector<std::string> order;
    for (const auto& item : model_.rows()) order.push_back(item.id);
    // Through the grid's selection, so its anchor and cursor follow.
    grid_->changeSelection([&](auto& m) { m.selectAll(order); });
}

void ManagedFilesWindow::escape() {
    // The preview closes first; a second Escape clears the selection.
    if (previewOpen()) {
        FilePreviewPanel::existing()->close();
        return;
    }
    grid_->changeSelection([](auto& m) { m.clear(); });
}

bool ManagedFilesWindow::uploadURLs(const QList<QUrl>& urls) {
    const auto s = session();
    if (!s || !s->canUpload()) return false;
    std::vector<std::filesystem::path> files;
    for (const auto& url : urls) {
        if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    }
    if (files.empty()) return false;
    s->upload(files);
    return true;
}

std::vector<ManagedFileItem> ManagedFilesWindow::dragged(const std::vector<std::string>& ids) const {
    const auto s = session();
    if (!s || !s->canRead()) return {};
    std::map<std::string, ManagedFileItem> listed;
    for (const auto& item : *s->items) listed.emplace(item.id, item);  // the first of a twice-listed handle
    std::vector<ManagedFileItem> out;
    for (const auto& id : ids)
        if (const auto it = listed.find(id); it != listed.end()) out.push_back(it->second);
    return out;
}

QMimeData* ManagedFilesWindow::dragData(const std::vector<ManagedFileItem>& items) {
    if (items.empty()) return nullptr;
    QPointer<ManagedFilesWindow> alive(this);
    auto* data = new ManagedFilesDragBundle(session_, items, [alive](const std::function<bool()>& done) {
        return alive && alive->dragWait ? alive->dragWait(done) : done();
    });
    data->prefetch();
    return data;
}

void ManagedFilesWindow::dragEnterEvent(QDragEnterEvent* event) {
    // The window's own entries dragged back onto it are not sent to the device again.
    auto* source = qobject_cast<QWidget*>(event->source());
    const auto* data = event->mimeData();
    const bool files = !(source && source->window() == this) && data && data->hasUrls();
    if (!files) {
        event->ignore();
        return;
    }
    // Shown whether or not the device can take the files now; the drop decides.
    placeEmptyState();
    dropHighlight_->show();
    event->acceptProposedAction();
}

void ManagedFilesWindow::dragLeaveEvent(QDragLeaveEvent* event) {
    dropHighlight_->hide();
    QWidget::dragLeaveEvent(event);
}

void ManagedFilesWindow::dropEvent(QDropEvent* event) {
    dropHighlight_->hide();
    auto* source = qobject_cast<QWidget*>(event->source());
    const auto* data = event->mimeData();
    const auto s = session();
    // Refused at once while the device cannot take uploads; the files are not even read then.
    if ((source && source->window() == this) || !data || !data->hasUrls() || !s || !s->canUpload()) {
        event->ignore();
        return;
    }
    if (uploadURLs(data->urls())) event->acceptProposedAction();
    else event->ignore();
}

void ManagedFilesWindow::closeEvent(QCloseEvent* event) {
    // Hidden, never destroyed: the model shows the same window again. Its work on the phone ends.
    mouse_.reset();
    storeFrame();
    sweep();
    if (auto s = session()) {
        s->cancelThumbnails();
        s->cancelReconnect();
    }
    // Accepted, a close only hides the widget (it is not deleted on close); a refused close would
    // also refuse the application's quit, which closes every window first.
    event->accept();
}

void ManagedFilesWindow::storeFrame() {
    if (!defaults_) return;
    const QByteArray frame = saveGeometry();
    defaults_->setData(frameName, ByteView(reinterpret_cast<const std::uint8_t*>(frame.constData()), std::size_t(frame.size())));
}

void ManagedFilesWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutForWidth();
    if (isVisible()) storeFrame();
}

void ManagedFilesWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible()) storeFrame();
}

bool ManagedFilesWindow::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if (type == QEvent::WindowDeactivate && watched == this) mouse_.reset();
    if ((watched == table_ || watched == grid_) && (type == QEvent::Resize || type == QEvent::Move || type == QEvent::Show))
        placeEmptyState();
    if (watched == title_ && type == QEvent::Resize) elideTitle();
    if (watched == search_ && type == QEvent::Paint) {
        // The typed text and the placeholder in the inks of the appearance shown now.
        const auto env = lumo::LumoEnvironment::of(search_);
        const auto& theme = env.theme;
        const QColor placeholder = lumo::LumoTextField::placeholderInk(env);
        if (search_->palette().color(QPalette::Text) != theme.ink() ||
            search_->palette().color(QPalette::PlaceholderText) != placeholder) {
            QPalette palette = search_->palette();
            palette.setColor(QPalette::Text, theme.ink());
            palette.setColor(QPalette::PlaceholderText, placeholder);
            search_->setPalette(palette);
        }
    }
    if (watched == search_ && type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        closeSearch();
        return true;
    }
    if (watched == search_ && (type == QEvent::FocusIn || type == QEvent::FocusOut)) {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        const bool keyboard = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
        searchRing_->setVisibleRing(type == QEvent::FocusIn && keyboard);
    }
    if (watched == search_ && type == QEvent::FocusOut && search_->text().isEmpty() && searchExpanded_) {
        searchExpanded_ = false;
        QMetaObject::invokeMethod(this, [this] { layoutForWidth(); }, Qt::QueuedConnection);
    }
    if (watched == table_ && type == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && key->modifiers() == Qt::NoModifier) {
            return beginRename();
        }
        if (key->key() == Qt::Key_Escape) {
            escape();
            return true;
        }
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            togglePreview();
            return true;
        }
    }
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return QWidget::eventFilter(watched, event);
    const auto* mouse = static_cast<QMouseEvent*>(event);
    const int button = mouse->button() == Qt::BackButton      ? ManagedFilesMouseNavigation::backButton
                       : mouse->button() == Qt::ForwardButton ? ManagedFilesMouseNavigation::forwardButton
                                                              : -1;
    if (button < 0) return QWidget::eventFilter(watched, event);
    auto* widget = qobject_cast<QWidget*>(watched);
    // Only events of this window's own widgets; each arrives once for the widget under the pointer.
    if (!widget || widget->window() != this)
        return QWidget::eventFilter(watched, event);
    const auto s = session();
    const bool eligible = ManagedFilesMouseNavigation::accepts(true, isActiveWindow(), isVisible(), false,
                                                               QApplication::activeModalWidget() != nullptr);
    const auto action = mouse_.route(type == QEvent::MouseButtonPress ? ManagedFilesMouseNavigation::Event::otherDown
                                                                      : ManagedFilesMouseNavigation::Event::otherUp,
                                     button, eligible, s && s->canNavigateBack(), s && s->canNavigateForward());
    switch (action) {
    case ManagedFilesMouseNavigation::Action::pass: return QWidget::eventFilter(watched, event);
    case ManagedFilesMouseNavigation::Action::consume: return true;
    case ManagedFilesMouseNavigation::Action::back:
        if (s) s->goBack();
        return true;
    case ManagedFilesMouseNavigation::Action::forward:
        if (s) s->goForward();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace tandril
