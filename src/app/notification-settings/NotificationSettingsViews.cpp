#include "app/notification-settings/NotificationSettingsViews.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "app/notification-settings/NotificationSettingsRules.h"
#include "app/notification-settings/NotificationTexts.h"
#include "app/settings/SettingsBlocks.h"
#include "app/style/GlassWindows.h"
#include "app/style/PellionStyle.h"
#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoFocusMark.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/controls/LumoTextField.h"
#include "lumo-kit/glyphs/LumoSymbol.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

namespace tandril {

namespace texts = notification_texts;
namespace rules = notification_settings;
using Device = NotificationSettingsSource::Device;

namespace {

QString qs(const char* key) { return QString::fromUtf8(key); }
QString qs(const std::string& key) { return QString::fromStdString(key); }

QLabel* note(const QWidget*, const QString& text) {
    return settingsText(text, lumo::LumoType::caption(), lumo::LumoInkRole::ink2);
}

// A row whose accessibility value says whether what it opens is open.
class DisclosureRow final : public lumo::LumoListRow {
public:
    DisclosureRow(const QString& title, Options options, bool open, QWidget* parent)
        : LumoListRow(title, std::move(options), parent), open_(open) {}
    QString lumoValue() const override { return qs(open_ ? texts::expanded : texts::collapsed); }

private:
    bool open_;
};

// A chevron; glyphs draw in the text's ink of the appearance they are painted in.
lumo::LumoSymbolView* chevron(bool open, const lumo::LumoTextStyle& style, double weight) {
    auto* symbol = new lumo::LumoSymbolView(open ? lumo::LumoSymbolName::navChevronDown : lumo::LumoSymbolName::navChevronRight,
                                          style.size, weight);
    symbol->setFixedSize(int(style.size), int(style.size));
    return symbol;
}

// The app list button: the choice's summary and a chevron that points down while the list is open;
// its accessibility value says which.
class AppListButton final : public lumo::LumoDesktopButton {
public:
    AppListButton(const QString& summaryText, bool open) : LumoDesktopButton(QString(), Kind::ghost, Size::regular), open_(open) {
        setAccessibleName(qs(texts::appList));
        line_ = new QHBoxLayout(this);
        line_->setContentsMargins(8, 0, 8, 0);
        line_->setSpacing(int(lumo::LumoSpace::space4));
        auto* summary = settingsText(summaryText, lumo::LumoType::caption(), lumo::LumoInkRole::ink2);
        summary->setObjectName(QStringLiteral("appSummary"));
        summary->setWordWrap(false);
        summary->setAttribute(Qt::WA_TransparentForMouseEvents);
        line_->addWidget(summary);
        mark_ = mark(open_);
        line_->addWidget(mark_);
        setMinimumWidth(line_->sizeHint().width());
    }
    QString lumoValue() const override { return qs(open_ ? texts::expanded : texts::collapsed); }
    void setOpen(bool open) {
        if (open == open_) return;
        open_ = open;
        auto* next = mark(open_);
        delete line_->replaceWidget(mark_, next);
        delete mark_;
        mark_ = next;
        QAccessibleValueChangeEvent changed(this, lumoValue());
        QAccessible::updateAccessibility(&changed);
    }

private:
    static QWidget* mark(bool open) {
        auto* symbol = chevron(open, lumo::LumoType::caption(), lumo::LumoNumber::symbolWeightMedium);
        symbol->setAttribute(Qt::WA_TransparentForMouseEvents);
        return symbol;
    }
    bool open_;
    QHBoxLayout* line_;
    QWidget* mark_;
};

QWidget* switchLine(QWidget*, const QString& title, bool on, std::function<void(bool)> change) {
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(lumo::LumoSpace::space8));
    row->addWidget(settingsText(title, lumo::LumoType::secondary(), lumo::LumoInkRole::ink), 1);
    row->addSpacing(int(lumo::LumoSpace::space8));
    row->addWidget(new lumo::LumoDesktopSwitch(title, on, std::move(change)));
    return line;
}

void clear(QVBoxLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) delete w;
        delete item;
    }
}

}  // namespace

// --- NotificationAppList ---------------------------------------------------------------------

NotificationAppList::NotificationAppList(std::shared_ptr<NotificationSettingsSource> source, std::string id,
                                         Device device, QString search, std::function<void(const QString&)> searchChanged,
                                         QWidget* parent)
    : QWidget(parent), device_(std::move(device)), search_(std::move(search)), searchChanged_(std::move(searchChanged)),
      model_(new NotificationAppModel(std::move(source), std::move(id), this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(lumo::LumoSpace::space8));
    lumo::LumoTextField::Options options;
    options.onTextChange = [this](const QString& text) { setSearch(text); };
    field_ = new lumo::LumoTextField(qs(texts::searchApps), qs(texts::searchApps), search_, std::move(options));
    layout->addWidget(field_);
    empty_ = note(this, QString());
    layout->addWidget(empty_);
    model_->setDevice(device_, search_);
    rows_ = new NotificationAppRows(model_);
    layout->addWidget(rows_);
    firstApps_ = note(this, qs(texts::firstApps));
    layout->addWidget(firstApps_);
    refresh();
}

void NotificationAppList::setSearch(const QString& search) {
    if (search == search_) return;
    search_ = search;
    if (field_->text() != search_) field_->setText(search_);
    if (searchChanged_) searchChanged_(search_);
    model_->setDevice(device_, search_);
    refresh();
}

void NotificationAppList::setDevice(Device device) {
    device_ = std::move(device);
    model_->setDevice(device_, search_);
    refresh();
}

void NotificationAppList::refresh() {
    const bool none = model_->rowCount() == 0;
    if (none) empty_->setText(qs(rules::emptyListText(device_)));
    empty_->setVisible(none);
    rows_->setVisible(!none);
    firstApps_->setVisible(!device_.installedComplete);
}

// --- NotificationDeviceControls --------------------------------------------------------------

NotificationDeviceControls::NotificationDeviceControls(std::shared_ptr<NotificationSettingsSource> source, std::string id,
                                                       bool expanded, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), id_(std::move(id)), expanded_(expanded),
      layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    connections_ = source_->observe([this] { scheduleRebuild(); });
    rebuild();
}

void NotificationDeviceControls::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Opened on each coming into view when asked to be: set, never toggled.
    if (std::exchange(keepOnShow_, false)) return;
    if (expanded_ && !disclosure_) {
        disclosure_ = true;
        rebuild();
    }
}

void NotificationDeviceControls::scheduleRebuild() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        rebuild();
    });
}

void NotificationDeviceControls::rebuild() {
    const lumo::LumoFocusMark mark(this, list_, true);
    // The new controls take the old ones' place in the window's Tab order, whichever way this ends.
    struct Chain {
        QWidget* section;
        ~Chain() { lumo::lumoChainInTreeOrder(section); }
    } chain{this};
    // The app list outlives the section it sits in: lifted out, it keeps its rows and icons, and
    // the keyboard stays where it was in it.
    QPointer<QWidget> focused;
    if (list_) {
        QWidget* focus = QApplication::focusWidget();
        if (focus && (focus == list_ || list_->isAncestorOf(focus))) focused = focus;
        list_->hide();
        list_->setParent(this);
    }
    // Given back once the new section's widgets have been shown, after those shows are queued.
    struct Refocus {
        QPointer<QWidget> widget;
        ~Refocus() {
            if (!widget) return;
            QTimer::singleShot(0, widget, [widget = widget] {
                if (widget && widget->isVisible()) widget->setFocus(Qt::OtherFocusReason);
            });
        }
    } refocus{focused};
    clear(layout_);
    mark.restore();
    const auto& devices = source_->devices();
    const auto found = devices.find(id_);
    const QString title = qs(texts::notifications);
    if (found == devices.end()) {
        lumo::LumoListRow::Options options;
        options.subtitle = qs(texts::notSetUp);
        options.icon = lumo::LumoSymbolName::objectBell;
        layout_->addWidget(new lumo::LumoListRow(title, std::move(options)));
        listShown_ = false;
        return;
    }
    const Device& device = found->second;
    const bool waiting = source_->requesting(id_);

    lumo::LumoListRow::Options onOff;
    onOff.subtitle = waiting ? qs(texts::waiting) : qs(device.status);
    onOff.icon = lumo::LumoSymbolName::objectBell;
    auto* enabled = new lumo::LumoDesktopSwitch(title, device.preferences.enabled,
                                                [source = source_, id = id_](bool on) { source->setEnabled(id, on); });
    enabled->setEnabled(!waiting);
    onOff.accessory = enabled;
    layout_->addWidget(new lumo::LumoListRow(title, std::move(onOff)));

    lumo::LumoListRow::Options disclose;
    disclose.action = [this] {
        disclosure_ = !disclosure_;
        scheduleRebuild();
    };
    disclose.accessory = chevron(disclosure_, lumo::LumoType::secondary(), lumo::LumoNumber::symbolWeightRegular);
    // Indented so its title lines up with the titles of the rows that carry a glyph.
    auto* indent = new QWidget;
    auto* indentLayout = new QHBoxLayout(indent);
    indentLayout->setContentsMargins(int(lumo::LumoDensity::desktopRowWell + lumo::LumoSpace::space8), 0, 0, 0);
    indentLayout->setSpacing(0);
    indentLayout->addWidget(new DisclosureRow(qs(texts::privacyApps), std::move(disclose), disclosure_, nullptr));
    layout_->addWidget(indent);

    if (disclosure_) {
        layout_->addWidget(privacy(device));
    } else {
        listShown_ = false;
    }

    if (device.preferences.onlyChosen) {
        lumo::LumoListRow::Options any;
        any.icon = lumo::LumoSymbolName::objectMessage;
        const QString anyTitle = qs(texts::anyApp);
        any.accessory = new lumo::LumoDesktopSwitch(anyTitle, device.preferences.conversations,
                                                    [source = source_, id = id_](bool on) { source->setConversations(id, on); });
        layout_->addWidget(new lumo::LumoListRow(anyTitle, std::move(any)));
    }
}

void NotificationDeviceControls::showAppList(QVBoxLayout* column, int at, const Device& device) {
    // Each time the list comes into view it starts with an empty search and asks the phone.
    if (!listShown_) {
        search_.clear();
        source_->requestApps(id_);
    }
    listShown_ = true;
    if (list_) {
        list_->setSearch(search_);
        list_->setDevice(device);
    } else {
        list_ = new NotificationAppList(source_, id_, device, search_, [this](const QString& text) { search_ = text; });
    }
    if (column->indexOf(list_) < 0) column->insertWidget(at, list_);
    list_->show();
}

void NotificationDeviceControls::toggleAppList() {
    showApps_ = !showApps_;
    const auto& devices = source_->devices();
    const auto found = devices.find(id_);
    auto* button = static_cast<AppListButton*>(listButton_.data());
    if (!button || !column_ || found == devices.end()) {
        scheduleRebuild();
        return;
    }
    button->setOpen(showApps_);
    if (showApps_) {
        showAppList(column_, column_->indexOf(button) + 1, found->second);
    } else {
        listShown_ = false;
        if (list_) list_->hide();
    }
}

QWidget* NotificationDeviceControls::privacy(const Device& device) {
    const auto& p = device.preferences;
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setSpacing(int(lumo::LumoSpace::space12));
    column->setContentsMargins(int(lumo::LumoListRowMetrics::titleInsetWithIcon), int(lumo::LumoSpace::space8),
                               int(lumo::LumoSpace::space12), int(lumo::LumoSpace::space8));
    column->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    column->addWidget(note(this, qs(source_->permission())));
    if (!source_->authorized()) {
        auto* open = new lumo::LumoDesktopButton(qs(texts::openMacSettings));
        connect(open, &QAbstractButton::clicked, this, [source = source_] { source->openSettings(); });
        column->addWidget(open, 0, Qt::AlignLeft);
    }
    column->addWidget(switchLine(this, qs(texts::includePreviews), p.previews,
                                 [source = source_, id = id_](bool on) { source->setPreviews(id, on); }));
    column->addWidget(note(this, qs(rules::previewsNote(p.previews))));
    if (rules::needsAndroidAccess(device.status))
        column->addWidget(settingsText(qs(texts::androidHint), lumo::LumoType::secondary(), lumo::LumoInkRole::ink));

    auto header = [](const char* text) {
        return settingsText(qs(text), lumo::LumoType::secondary(), lumo::LumoInkRole::ink,
                            lumo::LumoFontWeight::medium);
    };
    column->addWidget(header(texts::appsAllowed));
    const QString chosen = QStringLiteral("true"), all = QStringLiteral("false");
    column->addWidget(new lumo::LumoSegmented(
        qs(texts::appsLabel), {{chosen, qs(texts::onlyChoose), std::nullopt, true, std::nullopt}, {all, qs(texts::allApps), std::nullopt, true, std::nullopt}},
        p.onlyChosen ? chosen : all, lumo::LumoSegmentedDensity::desktop, lumo::LumoSegmentedTrack::fill,
        lumo::LumoSegmentedLabels::titles,
        [source = source_, id = id_, chosen](const QString& value) { source->setOnlyChosen(id, value == chosen); }));
    column->addWidget(note(this, qs(rules::appChoiceNote(p))));

    auto* listButton = new AppListButton(qs(rules::appSummary(p)), showApps_);
    connect(listButton, &QAbstractButton::clicked, this, [this] { toggleAppList(); });
    column->addWidget(listButton, 0, Qt::AlignLeft);
    column_ = column;
    listButton_ = listButton;
    if (showApps_) {
        showAppList(column, column->count(), device);
    } else {
        listShown_ = false;
    }

    column->addWidget(header(texts::advanced));
    auto* entry = new QWidget;
    auto* line = new QHBoxLayout(entry);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(int(lumo::LumoSpace::space8));
    auto* block = new lumo::LumoDesktopButton(qs(texts::block));
    auto blockable = [p](const QString& text) { return rules::canBlock(text.toStdString(), p); };
    block->setEnabled(blockable(package_));
    lumo::LumoTextField::Options options;
    options.onTextChange = [this, block, blockable](const QString& text) {
        package_ = text;
        block->setEnabled(blockable(text));
    };
    auto* field = new lumo::LumoTextField(qs(texts::blockLabel), qs(texts::blockPlaceholder), package_, std::move(options));
    connect(block, &QAbstractButton::clicked, this, [this, blockable] {
        if (!blockable(package_)) return;
        const std::string typed = package_.toStdString();
        package_.clear();
        source_->setBlocked(id_, typed, true);
        scheduleRebuild();
    });
    line->addWidget(field, 1);
    line->addWidget(block);
    column->addWidget(entry);
    column->addWidget(note(this, qs(texts::history)));
    return section;
}

// --- NotificationSetupView -------------------------------------------------------------------

NotificationSetupView::NotificationSetupView(std::shared_ptr<NotificationSettingsSource> source,
                                             std::optional<std::string> selected, QWidget* parent)
    : lumo::LumoScrollArea(parent), source_(std::move(source)), selected_(std::move(selected)) {
    setWidgetResizable(true);
    // The window's glass shows through.
    viewport()->setAutoFillBackground(false);
    setMinimumSize(minimumSide, minimumSide);
    auto* content = new QWidget;
    layout_ = new QVBoxLayout(content);
    const int pad = int(lumo::LumoSpace::space20);
    layout_->setContentsMargins(pad, pad, pad, pad);
    layout_->setSpacing(pad);
    layout_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    content->setAutoFillBackground(false);
    setWidget(content);
    lumo::lumoOverlayScrollers(content);
    connections_ = source_->observe([this] { scheduleRebuild(); });
    rebuild();
}

void NotificationSetupView::scheduleRebuild() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        rebuild();
    });
}

void NotificationSetupView::rebuild() {
    // Lifting the controls out takes the focus from them: it comes back once they are shown again.
    lumo::LumoFocusMark(widget()).restore();
    // Lift the kept controls out before their groups go.
    const bool visible = isVisible();
    for (auto& [id, controls] : controls_) {
        if (visible) controls->keepDisclosureOnNextShow();
        controls->setParent(nullptr);
    }
    clear(layout_);
    const QWidget* owner = widget();
    layout_->addWidget(settingsText(qs(texts::setupTitle), lumo::LumoType::section(), lumo::LumoInkRole::ink));
    layout_->addWidget(settingsText(qs(texts::setupIntro), lumo::LumoType::secondary(), lumo::LumoInkRole::ink2));
    const auto devices = rules::setupDevices(source_->devices(), selected_);
    if (devices.empty())
        layout_->addWidget(settingsText(qs(texts::pairHint), lumo::LumoType::secondary(), lumo::LumoInkRole::ink));
    std::map<std::string, NotificationDeviceControls*> kept;
    for (const auto& device : devices) {
        auto* group = new lumo::LumoGroup(qs(device.name), qs(device.connected ? texts::authenticated : texts::notConnected), true);
        group->setObjectName(qs(device.id));
        auto found = controls_.find(device.id);
        NotificationDeviceControls* controls = nullptr;
        if (found != controls_.end()) {
            controls = found->second;
            controls_.erase(found);
        } else {
            controls = new NotificationDeviceControls(source_, device.id, true);
        }
        group->addRow(controls);
        kept[device.id] = controls;
        layout_->addWidget(group);
    }
    for (auto& [id, controls] : controls_) delete controls;
    controls_ = std::move(kept);
    layout_->addWidget(note(owner, qs(texts::routeNote)));
    lumo::lumoChainInTreeOrder(widget());
}

// --- NotificationSetupWindow -------------------------------------------------------------------

namespace {
QPointer<NotificationSetupWindow>& openSetupWindow() {
    static QPointer<NotificationSetupWindow> window;
    return window;
}
}  // namespace

NotificationSetupWindow::NotificationSetupWindow(std::shared_ptr<NotificationSettingsSource> source,
                                                 std::optional<std::string> selected)
    // The page is made inside the window: a page without a parent is a window of its own for a
    // moment, and the appearance applied then would stay fixed on it.
    : QWidget(nullptr, Qt::Window), page_(new NotificationSetupView(std::move(source), std::move(selected), this)) {
    setWindowTitle(qs(texts::setupTitle));
    setAttribute(Qt::WA_DeleteOnClose);
    pellionWindowGlass(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page_);
    resize(initialWidth, initialHeight);
    WindowChrome::apply(*this, {});
}

NotificationSetupWindow* NotificationSetupWindow::show(std::shared_ptr<NotificationSettingsSource> source,
                                                       std::optional<std::string> selected) {
    auto& window = openSetupWindow();
    // A window closed moments ago waits to be deleted: a new one takes its place.
    if (!window || !window->isVisible()) {
        window = new NotificationSetupWindow(std::move(source), std::move(selected));
        centreOnPointerScreen(*window);
    }
    bringForward(*window);
    return window;
}

NotificationSetupWindow* NotificationSetupWindow::current() { return openSetupWindow(); }

}  // namespace tandril
