#include "app/views/DeviceMenu.h"

#include "app/style/GlassWindows.h"
#include "app/style/HouseDialogs.h"

#include "lumo-kit/resources/LumoPlainText.h"

#include "app/style/AppSymbols.h"
#include "app/style/PellionGlyph.h"
#include "app/views/DeviceMenuList.h"
#include "app/views/DisplayModePicker.h"
#include "app/views/MenuButtonStyles.h"
#include "app/views/MenuWidgets.h"
#include "app/views/StepActions.h"
#include "pairing/RefusedDeviceNotice.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/containers/LumoGroup.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoFocusMark.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/controls/LumoToolbar.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/resources/LumoPlainText.h"

#include <QAccessible>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMenu>
#include <QDialog>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>


namespace tandril {

using namespace lumo;

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

MenuLabel* label(const std::string& text, const LumoTextStyle& style, const LumoColorToken& color, bool wraps = false) {
    return new MenuLabel(q(text), style, color, wraps);
}

QWidget* row(QBoxLayout*& layout, int spacing, QMargins margins = {}) {
    auto* w = new QWidget;
    layout = new QHBoxLayout(w);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return w;
}

QWidget* column(QBoxLayout*& layout, int spacing, QMargins margins = {}) {
    auto* w = new QWidget;
    layout = new QVBoxLayout(w);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return w;
}

LumoSymbolName kindSymbol(AndroidDeviceKind kind) { return AndroidWaitDevice::symbol(kind); }

QString shortcutText(const char* keys) { return QKeySequence(keys).toString(QKeySequence::NativeText); }

// Empties a host's row for its next contents.
QBoxLayout* cleared(QWidget* host, int spacing, QMargins margins) {
    auto* l = static_cast<QBoxLayout*>(host->layout());
    while (QLayoutItem* item = l->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    l->setSpacing(spacing);
    l->setContentsMargins(margins);
    return l;
}

// A frameless scroll area around `content`, stretched to its width, that paints nothing of its
// own, over the window's glass.
QScrollArea* glassScroll(QWidget* content) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(content);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setAutoFillBackground(false);
    return scroll;
}

// Qt shows a widget added to a visible parent on a later turn of the event loop, after the one it
// replaces is already hidden: the panel would be painted without it for that turn. Shown here at
// once instead (those hidden on purpose stay hidden).
void showAddedNow(QWidget* host) {
    QLayout* layout = host->layout();
    if (!layout) return;
    for (int i = 0; i < layout->count(); ++i) {
        QWidget* w = layout->itemAt(i)->widget();
        if (w && w->isHidden() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
    }
}

// The scroll area of a detail page: the page itself, or the one it holds.
QScrollArea* scrollOf(QWidget* page) {
    if (!page) return nullptr;
    if (auto* scroll = qobject_cast<QScrollArea*>(page)) return scroll;
    return page->findChild<QScrollArea*>();
}

void replace(QBoxLayout* layout, QWidget*& slot, QWidget* fresh, int index, int stretch = 0) {
    if (slot) {
        // The new content starts where the old stood: shown before the next layout at Qt's default
        // place, the top-left, it would have the panel's other parts painted again under it.
        fresh->setGeometry(slot->geometry());
        layout->removeWidget(slot);
        slot->hide();
        slot->deleteLater();
    }
    slot = fresh;
    layout->insertWidget(index, fresh, stretch);
}

}  // namespace

DeviceMenu::DeviceMenu(std::shared_ptr<DeviceMenuSource> source, DeviceMenuActions actions, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), actions_(std::move(actions)), state_(*source_) {
    setObjectName("DeviceMenu");
    state_.setShowPermission([this](const std::string& permission, const std::optional<std::string>& deviceID) {
        if (actions_.showPermission) actions_.showPermission(permission, deviceID);
    });
    // Draws nothing behind its content: the window's glass shows through.
    setAutoFillBackground(false);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* middleHost = new QWidget;
    middle_ = new QHBoxLayout(middleHost);
    middle_->setContentsMargins(int(LumoSpace::space8), 0, 0, 0);
    middle_->setSpacing(int(LumoSpace::space8));
    header_ = new QWidget;
    header_->setFixedHeight(int(LumoLayout::edgeTitleBarHeight));
    new QHBoxLayout(header_);
    footer_ = new QWidget;
    footer_->setFixedHeight(40);
    new QHBoxLayout(footer_);
    outer->addWidget(header_);
    outer->addWidget(middleHost, 1);
    outer->addWidget(footer_);

    auto* settings = new QShortcut(QKeySequence("Ctrl+,"), this);
    QObject::connect(settings, &QShortcut::activated, this, [this] {
        if (actions_.showSettings) actions_.showSettings(std::nullopt);
    });
    auto* quit = new QShortcut(QKeySequence("Ctrl+Q"), this);
    QObject::connect(quit, &QShortcut::activated, this, [this] {
        if (actions_.quit) actions_.quit();
    });

    source_->setChanged([this] { scheduleRefresh(); });
    refresh();
}

DeviceMenu::~DeviceMenu() { source_->setChanged({}); }

void DeviceMenu::scheduleRefresh() {
    if (scheduled_) return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        scheduled_ = false;
        refresh();
    });
}

QSize DeviceMenu::sizeHint() const {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const std::optional<double> visible = screen ? std::optional<double>(screen->availableGeometry().height()) : std::nullopt;
    return {int(DeviceMenuState::panelWidth), int(state_.panelHeight(visible))};
}

void DeviceMenu::refresh() {
    // Every redraw makes the controls afresh: the keyboard waits on the menu meanwhile and goes
    // back to the control the person used, not to whatever Qt finds when that one is deleted.
    const LumoFocusMark mark(this, list_, true);
    // The model does not change while the menu reads it for one redraw.
    state_.beginEvaluation();
    reconcile();
    buildHeader();
    buildSidebar();
    buildDetail();
    buildFooter();
    if (isVisible()) {
        for (QWidget* host : {header_, middle_->parentWidget(), footer_}) showAddedNow(host);
    }
    setFixedSize(sizeHint());
    if (QScrollArea* scroll = scrollOf(detail_)) scroll->verticalScrollBar()->setValue(detailScrollValue_);
    state_.endEvaluation();
    // New controls join the end of the Tab order: put them back in the order they read.
    lumoChainInTreeOrder(this);
    mark.restore();
}

void DeviceMenu::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    opening_ = true;
}

bool DeviceMenu::event(QEvent* event) {
    // The menu opens with the keyboard on the device list (its arrows move the selection), or on
    // its first control without one, ringed, as if Tab had brought it there.
    if (event->type() == QEvent::WindowActivate && std::exchange(opening_, false)) {
        QWidget* focus = QApplication::focusWidget();
        if (!focus || focus == this || !isAncestorOf(focus) || focus == list_) {
            QWidget* target = list_;
            if (!target)
                for (QWidget* w : findChildren<QWidget*>())
                    if (lumoIsTabStop(w) && w->isVisible() && w->isEnabled()) {
                        target = w;
                        break;
                    }
            if (target) {
                if (target == list_ && focus == list_ && rows_) rows_->setFocusRing(true);
                target->setFocus(Qt::TabFocusReason);
            }
        }
    }
    return QWidget::event(event);
}

void DeviceMenu::reconcile() {
    // The first look reconciles whatever the snapshot holds; later looks only when it changed.
    for (int rounds = 0; rounds < 4; ++rounds) {
        const auto snapshot = state_.routeSelectionSnapshot();
        if (lastSnapshot_ && *lastSnapshot_ == snapshot) return;
        lastSnapshot_ = snapshot;
        state_.reconcileRouteSelection(snapshot);
    }
}

void DeviceMenu::buildHeader() {
    QBoxLayout* l = cleared(header_, 10, QMargins(int(LumoSpace::space16), 0, int(LumoSpace::space16), 0));
    l->addWidget(new AppGlyphTile(28, 18, LumoRadius::sm));
    // In a window of its own (no tray to hang from) the title bar already names the app.
    const QWidget* top = window();
    const bool titled = top != this && top->windowType() == Qt::Window && !(top->windowFlags() & Qt::FramelessWindowHint);
    if (!titled) l->addWidget(label("Tandril", LumoType::strong(), LumoColor::ink()));
    l->addStretch(1);
    auto* spinner = new MenuSpinner;
    // It keeps its place while idle, so the header does not shift.
    auto* spinnerSlot = new QWidget;
    spinnerSlot->setFixedSize(14, 14);
    spinner->setParent(spinnerSlot);
    spinner->setVisible(source_->busy());
    l->addWidget(spinnerSlot);
    if (state_.refusedNoticeVisible()) {
        auto* note = label(RefusedDeviceNotice::sentence, LumoType::caption(), LumoColor::ink3());
        note->setObjectName("refusedNotice");
        l->addWidget(note);
    }
    auto* pair = new LumoDesktopButton("Show Pairing QR");
    pair->setObjectName("showPairing");
    QObject::connect(pair, &QAbstractButton::clicked, this, [this] {
        source_->clearRefusedNotice();
        if (actions_.showPairing) actions_.showPairing();
        scheduleRefresh();
    });
    l->addWidget(pair);
    auto* report = new LumoDesktopButton("Report", LumoDesktopButton::Kind::ghost);
    report->setObjectName("report");
    lumo::setPlainToolTip(*report, "Report a Problem");
    report->setAccessibleName("Report a Problem");
    QObject::connect(report, &QAbstractButton::clicked, this, [this] {
        source_->clearRefusedNotice();
        if (actions_.showFeedback) actions_.showFeedback();
        scheduleRefresh();
    });
    l->addWidget(report);
}

void DeviceMenu::buildSidebar() {
    const auto entries = state_.entries();
    if (state_.isEmpty()) {
        if (sidebar_ && !list_) return;  // the hint stays as it is
        QBoxLayout* l = nullptr;
        QWidget* fresh = column(l, 6, QMargins(14, 14, 14, 14));
        l->addWidget(label("Devices", LumoType::label(), LumoColor::ink3()));
        l->addWidget(label("No devices yet. Connect an Android with a USB‑C cable, or pair one on the same Wi‑Fi.",
                           LumoType::caption(), LumoColor::ink2(), true));
        l->addStretch(1);
        fresh->setFixedWidth(250);
        list_ = nullptr;
        rows_ = nullptr;
        scroll_ = nullptr;
        replace(middle_, sidebar_, fresh, 0);
        return;
    }
    if (!list_) {
        QBoxLayout* l = nullptr;
        QWidget* fresh = column(l, int(LumoSpace::space4));
        auto* heading = label("Devices", LumoType::label(), LumoColor::ink3());
        heading->setContentsMargins(int(LumoSpace::space8), int(LumoSpace::space4), int(LumoSpace::space8), 0);
        heading->setAccessibleDescription("heading");
        l->addWidget(heading);
        QBoxLayout* rowsLayout = nullptr;
        QWidget* rows = column(rowsLayout, 0);
        rows_ = new DeviceMenuList([this](const DeviceMenuState::DeviceEntry& entry) {
            state_.select(entry);
            scheduleRefresh();
        });
        rowsLayout->addWidget(rows_);
        rowsLayout->addStretch(1);
        auto* scroll = glassScroll(rows);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The keyboard stays on the column, whose arrow keys move the selection: the scroll area
        // would take a click's focus and only scroll.
        scroll->setFocusPolicy(Qt::NoFocus);
        scroll_ = scroll;
        l->addWidget(scroll, 1);
        fresh->setFocusPolicy(Qt::StrongFocus);
        fresh->setAccessibleName("Devices");
        fresh->installEventFilter(this);
        fresh->setFixedWidth(250);
        list_ = fresh;
        replace(middle_, sidebar_, fresh, 0);
    }

    // The rows are data: the list repaints those that changed.
    const auto selected = state_.selectedEntry();
    std::vector<DeviceMenuList::Row> rows;
    rows.reserve(entries.size());
    for (const auto& entry : entries) {
        DeviceMenuList::Row row;
        row.entry = entry;
        row.icons = state_.routeIcons(entry);
        row.state = state_.state(entry);
        row.mic = state_.phoneMicOn(entry);
        row.selected = selected && selected->id == entry.id;
        rows.push_back(std::move(row));
    }
    rows_->setRows(std::move(rows));
    // The row the arrow keys moved to comes into the column's sight.
    if (std::exchange(revealSelection_, false) && selected) {
        if (const auto index = rows_->indexOf(selected->id); index && scroll_) {
            const QRect row = rows_->rowRect(*index);
            scroll_->ensureVisible(row.center().x(), row.center().y(), 0, row.height() / 2 + 2);
        }
    }
}

bool DeviceMenu::eventFilter(QObject* watched, QEvent* event) {
    // The column shows it has the keyboard by a ring around the selected row, while the keyboard
    // brought it there.
    if (watched == list_ && rows_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (event->type() == QEvent::FocusOut)
            rows_->setFocusRing(false);
        else if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason ||
                 reason == Qt::OtherFocusReason)
            rows_->setFocusRing(true);
        else if (reason == Qt::MouseFocusReason)
            rows_->setFocusRing(false);
    }
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Down || key == Qt::Key_Up) {
            state_.moveSelection(key == Qt::Key_Down ? +1 : -1);
            revealSelection_ = true;
            scheduleRefresh();
            return true;  // handled: the keys never reach other controls
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DeviceMenu::buildDetail() {
    if (QScrollArea* scroll = scrollOf(detail_)) detailScrollValue_ = scroll->verticalScrollBar()->value();
    const auto entry = state_.selectedEntry();
    const std::string scrollKey = state_.page() + "\n" + (entry ? entry->id : std::string());
    if (scrollKey != detailScrollKey_) detailScrollValue_ = 0;
    detailScrollKey_ = scrollKey;
    QBoxLayout* l = nullptr;
    QWidget* fresh = nullptr;
    if (state_.isEmpty()) {
        fresh = column(l, 12, QMargins(18 + int(LumoSpace::space24), 18, 18, 18));
        l->addStretch(1);
        auto* glyph = new PellionGlyph(40);
        glyph->setColor(LumoColor::key().resolve(LumoColorScheme::light));
        l->addWidget(glyph, 0, Qt::AlignHCenter);
        l->addWidget(label("Add your first Android device", LumoType::strong(), LumoColor::ink()), 0, Qt::AlignHCenter);
        auto* sentence = label("Install Tandril on Android, then plug in a USB‑C cable or pair on the same Wi‑Fi. No account needed.",
                               LumoType::secondary(), LumoColor::ink2(), true);
        sentence->setAlignment(Qt::AlignHCenter);
        sentence->setFixedWidth(340);
        sentence->setMinimumHeight(sentence->heightForWidth(340));
        l->addWidget(sentence, 0, Qt::AlignHCenter);
        auto* pair = new LumoDesktopButton("Show Pairing QR", LumoDesktopButton::Kind::primary);
        pair->setObjectName("showPairingEmpty");
        QObject::connect(pair, &QAbstractButton::clicked, this, [this] {
            if (actions_.showPairing) actions_.showPairing();
        });
        l->addWidget(pair, 0, Qt::AlignHCenter);
        l->addStretch(1);
    } else if (state_.page() == "display") {
        fresh = buildDisplaySettings();
    } else {
        QWidget* content = column(l, 14, QMargins(14 + int(LumoSpace::space24), 14, int(LumoSpace::space24), 14));
        // The header: picture, title and subtitle, actions.
        QBoxLayout* h = nullptr;
        QWidget* header = row(h, int(LumoSpace::space12));
        h->addWidget(new LumoGlyphTile(LumoSpace::space32 + LumoSpace::space8, kindSymbol(entry ? entry->kind : AndroidDeviceKind::phone),
                                       LumoSpace::space20, LumoNumber::symbolWeightMedium, LumoRadius::wellDesktop));
        QBoxLayout* titles = nullptr;
        QWidget* titleColumn = column(titles, 0);
        auto* title = label(state_.title(), LumoType::strong(), LumoColor::ink());
        title->setObjectName("detailTitle");
        lumo::setPlainToolTip(*title, q(state_.title()));
        titles->addWidget(title);
        auto* subtitle = label(state_.detailSubtitle(), LumoType::caption(), LumoColor::ink3());
        subtitle->setObjectName("detailSubtitle");
        titles->addWidget(subtitle);
        h->addWidget(titleColumn, 1);
        auto* more = new LumoDesktopRoundButton(LumoSymbolName::navMore, LumoType::body().size, LumoNumber::symbolWeightMedium,
                                                q("Actions for " + state_.title()));
        more->setObjectName("deviceActions");
        QObject::connect(more, &QAbstractButton::clicked, this, [this, more] { showActions(more); });
        h->addWidget(more);
        l->addWidget(header);
        l->addWidget(buildStatusLine());
        auto* display = new LumoGroup(QString("Display"), std::nullopt, false);
        display->addRow(buildModes());
        l->addWidget(display);
        auto* features = new LumoGroup(QString("Features"), std::nullopt, true);
        for (const auto& capability : state_.capabilities()) features->addRow(buildCapability(capability));
        l->addWidget(features);
        l->addStretch(1);
        // On a screen too short for the whole page it scrolls, without a scroll bar, rather than
        // squeezing its rows over one another. The keyboard stays on the page's controls, and the
        // area follows the one that takes it.
        auto* scroll = glassScroll(content);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setFocusPolicy(Qt::NoFocus);
        fresh = scroll;
    }
    replace(middle_, detail_, fresh, 1, 1);
}

QWidget* DeviceMenu::buildModes() {
    QBoxLayout* l = nullptr;
    QWidget* block = column(l, 10, QMargins(int(LumoSpace::space12), int(LumoSpace::space8), int(LumoSpace::space12), int(LumoSpace::space8)));
    QBoxLayout* r = nullptr;
    QWidget* modeRow = row(r, int(LumoSpace::space8));
    std::vector<LumoSegmentOption> options;
    for (const auto& option : state_.modeOptions())
        options.push_back(LumoSegmentOption{QString::number(rawValue(option.mode)), q(option.title), option.symbol, option.enabled, q(option.help)});
    const auto selection = state_.modeSelection();
    auto* selector = new LumoSegmented("Mode", options, selection ? std::optional(QString::number(rawValue(*selection))) : std::nullopt,
                                       LumoSegmentedDensity::desktop, LumoSegmentedTrack::fill, LumoSegmentedLabels::titles,
                                       [this](const QString& value) {
                                           if (const auto mode = bridgeModeFromRaw(value.toInt())) {
                                               source_->activateMode(state_.selectedID(), *mode);
                                               scheduleRefresh();
                                           }
                                       });
    selector->setObjectName("modes");
    selector->setEnabled(state_.modeSelectorEnabled());
    r->addWidget(selector);
    r->addStretch(1);
    {  // The round button, whatever the last session's outcome: an idle device can be paused too.
        const bool paused = state_.modePaused();
        auto* pause = new LumoDesktopRoundButton(paused ? LumoSymbolName::audioPlay : LumoSymbolName::audioPause, LumoType::secondary().size,
                                                 LumoNumber::symbolWeightSemibold, q(state_.pauseButtonLabel()));
        pause->setObjectName("pauseMode");
        lumo::setPlainToolTip(*pause, q(state_.pauseButtonLabel()));
        pause->setEnabled(state_.pauseButtonEnabled());
        QObject::connect(pause, &QAbstractButton::clicked, this, [this] {
            if (state_.modePaused())
                source_->activateMode(state_.selectedID(), state_.selectedMode());
            else
                source_->pauseMode(state_.selectedID());
            scheduleRefresh();
        });
        r->addWidget(pause);
    }
    l->addWidget(modeRow);
    if (auto caption = state_.modeCaption()) {
        auto* c = label(*caption, LumoType::caption(), LumoColor::ink3(), true);
        c->setObjectName("modeCaption");
        l->addWidget(c);
    }
    // Why no mode can start: a permission or companion notice with its fix, else the plain hint.
    if (!state_.active()) {
        auto notice = state_.modeNotice();
        auto hint = state_.mirrorHint();
        if (notice || hint) l->addWidget(noticeLine(notice, hint));
    }
    if (state_.showsDisplaySettings()) {
        auto* settings = new LumoDesktopButton("Display Settings…");
        settings->setObjectName("displaySettings");
        QObject::connect(settings, &QAbstractButton::clicked, this, [this] {
            state_.setPage("display");
            scheduleRefresh();
        });
        l->addWidget(settings, 0, Qt::AlignLeft);
    }
    return block;
}

QWidget* DeviceMenu::buildDisplaySettings() {
    QBoxLayout* l = nullptr;
    QWidget* page = column(l, 12, QMargins(int(LumoSpace::space16 + LumoSpace::space24), int(LumoSpace::space16),
                                           int(LumoSpace::space16), int(LumoSpace::space16)));
    QBoxLayout* h = nullptr;
    QWidget* header = row(h, 8);
    auto* back = new LumoDesktopButton("Back");
    back->setLeadingSymbol(LumoSymbolName::navBack, LumoType::secondary().size, LumoNumber::symbolWeightMedium);
    back->setObjectName("back");
    QObject::connect(back, &QAbstractButton::clicked, this, [this] {
        state_.setPage("home");
        scheduleRefresh();
    });
    h->addWidget(back);
    h->addWidget(label("Display Settings", LumoType::strong(), LumoColor::ink()), 1);
    l->addWidget(header);

    const auto picker = state_.displayPicker();
    DisplayModePickerModel model{picker.editor.inventory, picker.editor.selected, picker.editor.applied, picker.pending,
                                 picker.editor.error};
    auto& feedback = pickerFeedback_[picker.key];
    // An apply that just ended sets the control's feedback.
    const auto last = lastPending_.find(picker.key);
    if (last != lastPending_.end() && last->second != picker.pending) feedback.pendingChanged(last->second, model);
    lastPending_[picker.key] = picker.pending;
    const std::string key = picker.key;
    auto* view = new DisplayModePicker(
        model, feedback,
        [this, key](const DisplayModeChoice& choice) {
            source_->chooseDisplayMode(key, choice);
            scheduleRefresh();
        },
        [this, key] {
            source_->applyDisplayMode(key);
            scheduleRefresh();
        });
    view->setObjectName("displayModePicker");
    // The picker keeps its own height at the top of the page; the room below it stays empty.
    QBoxLayout* c = nullptr;
    QWidget* content = column(c, 0);
    c->addWidget(view);
    c->addStretch(1);
    l->addWidget(glassScroll(content), 1);
    return page;
}

QWidget* DeviceMenu::noticeLine(const std::optional<DeviceMenuState::PermissionNotice>& notice,
                                const std::optional<std::string>& fallback) {
    QBoxLayout* l = nullptr;
    QWidget* line = row(l, 8);
    line->setObjectName("noticeLine");
    line->setMinimumHeight(int(LumoDensity::desktopControl));
    if (notice) {
        auto* icon = new AppIcon(notice->blocking ? "exclamationmark.circle" : "info.circle");
        if (notice->blocking) icon->setColor(LumoColor::warningText().resolve(LumoColorScheme::light));
        else icon->setInk(LumoInkRole::ink2);
        icon->setObjectName(notice->blocking ? "noticeBlocking" : "noticeSuggestion");
        l->addWidget(icon);
        auto* text = label(notice->text, LumoType::caption(), LumoColor::ink3());
        text->setObjectName("modeNotice");
        lumo::setPlainToolTip(*text, q(notice->text));
        l->addWidget(text, 1);
        l->addSpacing(6);
        l->addWidget(fixButton(*notice));
    } else {
        // The reason no mode can start is read whole, over as many lines as it takes.
        auto* text = label(fallback.value_or(" "), LumoType::caption(), LumoColor::ink3(), true);
        text->setObjectName("modeNotice");
        l->addWidget(text, 1);
    }
    return line;
}

QAbstractButton* DeviceMenu::fixButton(const DeviceMenuState::PermissionNotice& notice) {
    auto* button = new LumoDesktopButton(q(notice.fixTitle));
    button->setObjectName("noticeFix");
    button->setEnabled(!notice.busy);
    const auto fix = notice.fix;
    QObject::connect(button, &QAbstractButton::clicked, this, [this, fix] {
        if (fix) fix();
        scheduleRefresh();
    });
    return button;
}

QWidget* DeviceMenu::cameraControls(const std::vector<DeviceMenuState::CameraControl>& controls) {
    using Kind = DeviceMenuState::CameraControl::Kind;
    QBoxLayout* l = nullptr;
    QWidget* host = row(l, int(LumoSpace::space8));
    for (const auto& control : controls) {
        const auto id = control.deviceID;
        if (control.kind == Kind::inUse) {
            auto* text = label(control.title, LumoType::caption(), LumoColor::ink2());
            text->setObjectName("cameraInUse");
            l->addWidget(text);
            continue;
        }
        if (control.kind == Kind::cameraSwitch) {
            auto* toggle = new LumoDesktopSwitch("Camera", control.on, [this, id](bool on) {
                if (id) source_->setCameraSwitch(*id, on);
                scheduleRefresh();
            });
            toggle->setObjectName("cameraSwitch");
            toggle->setAccessibleName("Camera");
            l->addWidget(toggle);
            continue;
        }
        CameraCommand command = CameraCommand::enableMacCamera;
        switch (control.kind) {
            case Kind::enableMacCamera: command = CameraCommand::enableMacCamera; break;
            case Kind::switchCamera: command = CameraCommand::switchCamera; break;
            case Kind::stopCamera: command = CameraCommand::stop; break;
            case Kind::startCamera: command = CameraCommand::start; break;
            case Kind::switchUSBCamera: command = CameraCommand::switchUSB; break;
            case Kind::stopUSBCamera: command = CameraCommand::stopUSB; break;
            case Kind::startUSBCamera: command = CameraCommand::startUSB; break;
            case Kind::inUse:
            case Kind::cameraSwitch: break;
        }
        auto* button = new LumoDesktopButton(q(control.title));
        button->setObjectName(q("camera:" + control.title));
        button->setEnabled(control.enabled);
        QObject::connect(button, &QAbstractButton::clicked, this, [this, command, id] {
            source_->camera(command, id);
            scheduleRefresh();
        });
        l->addWidget(button);
    }
    return host;
}

QWidget* DeviceMenu::buildCapability(const DeviceMenuState::CapabilityRow& capability) {
    using Kind = DeviceMenuState::CapabilityRow::Kind;
    QWidget* trailing = nullptr;
    const auto id = capability.deviceID;
    const auto& notice = capability.notice;
    if (notice && notice->blocking) {
        // What stops the feature takes the place of its own control.
        trailing = fixButton(*notice);
    } else if (capability.kind == Kind::camera) {
        trailing = cameraControls(capability.cameraControls);
    } else if (capability.switchOn && id) {
        trailing = new LumoDesktopSwitch("Phone microphone", *capability.switchOn, [this, id](bool on) {
            source_->setPhoneMicrophone(*id, on);
            scheduleRefresh();
        });
        trailing->setAccessibleName("Phone microphone");
    } else if (capability.buttonTitle) {
        auto* button = new LumoDesktopButton(q(*capability.buttonTitle));
        const Kind kind = capability.kind;
        QObject::connect(button, &QAbstractButton::clicked, this, [this, kind, id] {
            switch (kind) {
                case Kind::files: {
                    // The selection as it is at the press.
                    const auto row = state_.device();
                    source_->performFilesEntry(row ? std::optional(row->id) : std::nullopt, state_.usbSelectionID());
                    break;
                }
                case Kind::messages:
                    source_->openMessages(id);
                    break;
                case Kind::notifications: {
                    const auto network = state_.networkDevice();
                    const auto local = state_.localDevice();
                    source_->openNotifications(network ? std::optional(network->id) : local ? std::optional(local->id) : std::nullopt);
                    break;
                }
                default:
                    break;
            }
            scheduleRefresh();
        });
        trailing = button;
    }
    const std::string line = notice ? notice->text : capability.detail;
    LumoListRow::Options options;
    options.subtitle = q(line);
    options.icon = capability.symbol;
    options.accessory = trailing;
    if (notice && !notice->blocking) {
        // A suggestion: the whole row is its fix.
        const auto fix = notice->fix;
        options.action = [this, fix] {
            if (fix) fix();
            scheduleRefresh();
        };
    }
    auto* row = new LumoListRow(q(capability.title), std::move(options));
    row->setObjectName(q("capability:" + capability.title));
    lumo::setPlainToolTip(*row, q(line));
    if (notice && !notice->blocking) row->setAccessibleDescription(q(notice->fixTitle));
    return row;
}

QWidget* DeviceMenu::buildStatusLine() {
    using Kind = DeviceMenuState::StatusLine::Kind;
    const auto line = state_.statusLine();
    QBoxLayout* l = nullptr;
    QWidget* slot = row(l, int(LumoSpace::space8));
    slot->setObjectName("statusLine");
    switch (line.kind) {
        case Kind::waiting: {
            QBoxLayout* c = nullptr;
            QWidget* texts = column(c, 2);
            auto* t = label(line.wait->title(state_.phoneName()), LumoType::caption(), LumoColor::ink());
            t->setObjectName("statusText");
            c->addWidget(t);
            if (line.wait->detail) c->addWidget(label(*line.wait->detail, LumoType::caption(), LumoColor::ink3()));
            lumo::setPlainToolTip(*slot, q(line.wait->words));
            if (line.wait->phase == AndroidWait::Phase::waiting) l->addWidget(new MenuSpinner, 0, Qt::AlignTop);
            l->addWidget(texts, 1);
            return slot;
        }
        case Kind::resume: {
            slot->setMinimumHeight(36);
            auto* icon = new AppIcon("arrow.clockwise", 14);
            icon->setColor(LumoColor::ink3().resolve(LumoColorScheme::light));
            if (line.resume->working) {
                l->addWidget(new MenuSpinner, 0, Qt::AlignTop);
                delete icon;
            } else {
                l->addWidget(icon, 0, Qt::AlignTop);
            }
            QBoxLayout* c = nullptr;
            QWidget* texts = column(c, 2);
            auto* t = label(line.resume->line, LumoType::caption(), LumoColor::ink());
            t->setObjectName("statusText");
            lumo::setPlainToolTip(*t, q(line.resume->line));
            c->addWidget(t);
            if (line.resume->cause) c->addWidget(label(*line.resume->cause, LumoType::caption(), LumoColor::ink3()));
            l->addWidget(texts, 1);
            const std::string device = line.resume->device;
            auto* stop = new LumoDesktopCloseButton("Stop reconnecting", [this, device] {
                source_->stopResuming(device);
                scheduleRefresh();
            });
            stop->setObjectName("stopResuming");
            l->addWidget(stop, 0, Qt::AlignTop);
            return slot;
        }
        case Kind::outcome: {
            const std::string route = line.outcome->route;
            delete slot;
            return causeLine(line.sentence, line.step, line.mode, [this, route] {
                source_->dismissOutcome(route);
                scheduleRefresh();
            });
        }
        case Kind::cause:
            delete slot;
            return causeLine(line.sentence, line.step, std::nullopt, {});
        case Kind::working: {
            l->addWidget(new MenuSpinner);
            auto* t = label(line.sentence, LumoType::caption(), LumoColor::ink());
            t->setObjectName("statusText");
            lumo::setPlainToolTip(*t, q(line.sentence));
            l->addWidget(t, 1);
            return slot;
        }
        case Kind::plain:
            break;
    }
    // The plain line: an error first, else the status text, with a spinner while a session changes.
    auto warning = state_.statusError();
    if (!warning) warning = state_.flowSoundNotice();
    std::string text;
    if (warning)
        text = *warning;
    else if (auto continued = state_.continuedNotice())
        text = *continued;
    else
        text = state_.flowHint().value_or(state_.statusText());
    const bool working = !warning && state_.inFlight();
    auto* iconCell = new QWidget;
    iconCell->setFixedSize(14, 14);
    if (working) {
        (new MenuSpinner(iconCell))->show();
    } else if (!text.empty()) {
        auto* icon = new AppIcon(warning ? "exclamationmark.triangle.fill" : "info.circle", 14, AppIcon::defaultWeight(), iconCell);
        if (warning) icon->setColor(LumoColor::warningText().resolve(LumoColorScheme::light));
        else icon->setInk(LumoInkRole::ink3);
    }
    l->addWidget(iconCell, 0, Qt::AlignTop);
    auto* t = label(text, LumoType::caption(), warning ? LumoColor::warningText() : LumoColor::ink3(), true);
    t->setObjectName("statusText");
    lumo::setPlainToolTip(*t, q(text));
    l->addWidget(t, 1);
    return slot;
}

QWidget* DeviceMenu::causeLine(const std::string& sentence, const std::optional<NextStep>& step, std::optional<BridgeMode> mode,
                               std::function<void()> dismiss) {
    const auto action = causeLineAction(step);
    QBoxLayout* l = nullptr;
    QWidget* line = row(l, int(LumoSpace::space8));
    line->setObjectName("statusLine");
    line->setMinimumHeight(36);

    QBoxLayout* c = nullptr;
    QWidget* content = row(c, int(LumoSpace::space8));
    auto* warningIcon = new AppIcon("exclamationmark.triangle.fill", 14);
    warningIcon->setColor(LumoColor::warningText().resolve(LumoColorScheme::light));
    c->addWidget(warningIcon, 0, Qt::AlignTop);
    QBoxLayout* texts = nullptr;
    QWidget* textColumn = column(texts, 2);
    // Read whole where it stands, over as many lines as it takes, not cut at the menu's edge.
    auto* said = label(sentence, LumoType::caption(), LumoColor::warningText(), true);
    said->setObjectName("statusText");
    lumo::setPlainToolTip(*said, q(sentence));
    texts->addWidget(said);
    if (step) {
        QBoxLayout* s = nullptr;
        QWidget* stepRow = row(s, int(LumoSpace::space4));
        const auto entry = state_.selectedEntry();
        const bool onMac = step->device == StepDevice::mac;
        auto* place = new LumoSymbolView(onMac ? LumoSymbolName::objectLaptop : kindSymbol(entry ? entry->kind : AndroidDeviceKind::phone),
                                         LumoType::caption().size, LumoNumber::symbolWeightMedium);
        place->setInk(LumoInkRole::ink3);
        place->setAccessibleName(onMac ? "On this Mac" : q("On " + state_.phoneName()));
        s->addWidget(place);
        auto* stepLabel = label(step->label, LumoType::caption(), action ? LumoColor::ink() : LumoColor::ink3());
        stepLabel->setObjectName("stepText");
        lumo::setPlainToolTip(*stepLabel, q(step->label));
        s->addWidget(stepLabel);
        if (action) {
            auto* chevron = new LumoSymbolView(LumoSymbolName::navChevronRight, LumoType::caption().size, LumoNumber::symbolWeightMedium);
            chevron->setInk(LumoInkRole::ink3);
            s->addWidget(chevron);
        }
        texts->addWidget(stepRow);
    }
    c->addWidget(textColumn, 1);
    content->adjustSize();

    if (step && action) {
        auto* button = new CauseButton(content);
        button->setObjectName("stepButton");
        button->setAccessibleName(q(step->label));
        button->setAccessibleDescription(q(sentence));
        const StepAction chosen = *action;
        QObject::connect(button, &QAbstractButton::clicked, this, [this, chosen, mode] {
            StepActionTargets targets;
            targets.retry = [this](BridgeMode m) { source_->activateMode(state_.selectedID(), m); };
            targets.resumePausedLink = [this] {
                const auto local = state_.localDevice();
                if (!local || !local->connectionPaused) return false;
                source_->toggleLocalConnection(local->id);
                return true;
            };
            targets.showPairing = [this] {
                if (actions_.showPairing) actions_.showPairing();
            };
            targets.showDeviceSettings = [this] {
                const auto local = state_.localDevice();
                if (actions_.showSettings) actions_.showSettings(local ? std::optional(local->id) : std::nullopt);
            };
            performStepAction(chosen, mode, targets);
            scheduleRefresh();
        });
        l->addWidget(new CauseButtonSlot(button, line), 1);
    } else {
        l->addWidget(content, 1);
    }
    if (dismiss) {
        auto* close = new LumoDesktopCloseButton("Dismiss", dismiss);
        close->setObjectName("dismiss");
        l->addWidget(close, 0, Qt::AlignTop);
    }
    return line;
}

void DeviceMenu::showActions(QWidget* anchor) {
    auto* menu = new QMenu(this);
    houseMenu(*menu);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const auto& item : state_.deviceActions()) {
        if (item.action == DeviceMenuState::DeviceAction::forget) menu->addSeparator();
        QAction* a = menu->addAction(q(item.title));
        const auto id = item.deviceID;
        switch (item.action) {
            case DeviceMenuState::DeviceAction::deviceSettings:
                QObject::connect(a, &QAction::triggered, this, [this] {
                    const auto local = state_.localDevice();
                    const auto row = state_.device();
                    if (actions_.showSettings) actions_.showSettings(row ? std::optional(row->id) : local ? std::optional(local->id) : std::nullopt);
                });
                break;
            case DeviceMenuState::DeviceAction::messages:
                QObject::connect(a, &QAction::triggered, this, [this, id] { source_->openMessages(id); });
                break;
            case DeviceMenuState::DeviceAction::toggleConnection:
                QObject::connect(a, &QAction::triggered, this, [this, id] {
                    if (id) source_->toggleLocalConnection(*id);
                    scheduleRefresh();
                });
                break;
            case DeviceMenuState::DeviceAction::forget:
                QObject::connect(a, &QAction::triggered, this, [this] {
                    if (auto local = state_.localDevice()) {
                        state_.askToForget(*local);
                        showForgetConfirmation();
                    }
                });
                break;
        }
    }
    menu->popup(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void DeviceMenu::showForgetConfirmation() {
    if (confirmation_) confirmation_->deleteLater();
    // The title holds the phone's own name: shown as the characters it holds.
    confirmation_ = houseQuestionDialog({q(state_.forgetTitle()), QString::fromUtf8(DeviceMenuState::forgetMessage()),
                                         QStringLiteral("Forget Device"), QStringLiteral("Cancel"), true},
                                        this);
    // Return and Escape both keep the phone: only a deliberate press of Forget Device forgets it.
    QObject::connect(confirmation_, &QDialog::finished, this, [this](int result) {
        auto* box = confirmation_;
        confirmation_ = nullptr;
        if (result == QDialog::Accepted)
            state_.confirmForget();
        else
            state_.cancelForget();
        if (box) box->deleteLater();
        scheduleRefresh();
    });
    confirmation_->open();
}

void DeviceMenu::buildFooter() {
    QBoxLayout* l = cleared(footer_, int(LumoSpace::space8), QMargins(16, 0, 16, 0));
    auto* summary = label(DeviceMenuState::summary(state_.entries().size(), state_.activeCount()), LumoType::caption(), LumoColor::ink3());
    summary->setObjectName("summary");
    l->addWidget(summary, 1);
    auto* settings = new LumoDesktopButton("Settings " + shortcutText("Ctrl+,"), LumoDesktopButton::Kind::ghost);
    settings->setObjectName("settings");
    const bool attention = source_->updateNeedsAttention();
    settings->setAccessibleDescription(attention ? "1 update available" : "");
    QObject::connect(settings, &QAbstractButton::clicked, this, [this] {
        if (actions_.showSettings) actions_.showSettings(std::nullopt);
    });
    l->addWidget(settings);
    if (attention) {
        auto* badge = new LumoToolbarBadge("1");
        badge->setObjectName("updateBadge");
        l->addWidget(badge);
    }
    auto* quit = new LumoDesktopButton("Quit Tandril " + shortcutText("Ctrl+Q"), LumoDesktopButton::Kind::ghost);
    quit->setObjectName("quit");
    QObject::connect(quit, &QAbstractButton::clicked, this, [this] {
        if (actions_.quit) actions_.quit();
    });
    l->addWidget(quit);
}

}  // namespace tandril
