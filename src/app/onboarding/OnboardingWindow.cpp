// The setup window's frame: the pager over the five stages, the dock beneath, paging by the stage
// rules, Return and Escape, redrawing on every change of the checklist model or the pairing.
#include "app/onboarding/OnboardingWindow.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLayout>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include "app/onboarding/OnboardingBlocks.h"
#include "app/onboarding/OnboardingPages.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/navigation/LumoPageDots.h"
#include "app/style/PellionStyle.h"
#include "lumo-kit/controls/LumoConfirmInPlace.h"
#include "lumo-kit/controls/LumoFocusMark.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/navigation/LumoPager.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/resources/LumoPlainText.h"
#include "pairing/LocalPairingController.h"

namespace tandril {

using namespace lumo;
using Text = OnboardingText::DockRow;

namespace {

// A page's column: its one stage content as wide as the page allows up to the column's limit,
// centred, and as tall as the page. (A box layout with an alignment would give the content its own
// size hint instead, and squeeze what it holds.)
class PageColumn : public QLayout {
public:
    PageColumn(QWidget* page, QMargins margins) : QLayout(page) { setContentsMargins(margins); }
    ~PageColumn() override { delete item_; }

    void addItem(QLayoutItem* item) override {
        delete item_;
        item_ = item;
    }
    int count() const override { return item_ ? 1 : 0; }
    QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
    QLayoutItem* takeAt(int index) override {
        if (index != 0 || !item_) return nullptr;
        return std::exchange(item_, nullptr);
    }
    QSize sizeHint() const override { return withMargins(item_ ? item_->sizeHint() : QSize()); }
    QSize minimumSize() const override { return withMargins(item_ ? item_->minimumSize() : QSize()); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        if (!item_) return;
        const QRect area = rect.marginsRemoved(contentsMargins());
        const int width = std::min(area.width(), item_->maximumSize().width());
        item_->setGeometry(QRect(area.x() + (area.width() - width) / 2, area.y(), width, area.height()));
    }

private:
    QSize withMargins(QSize size) const {
        const QMargins m = contentsMargins();
        return size.expandedTo(QSize(0, 0)) + QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    QLayoutItem* item_ = nullptr;
};

}  // namespace

bool OnboardingWindow::externalDisplayAvailable() { return OnboardingPages::externalDisplayAvailable(); }

OnboardingWindow::OnboardingWindow(MacSetup& setup, OnboardingStage stage, bool wifi, std::function<void()> onFinish,
                                   std::function<void()> onClose, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowMinimizeButtonHint),
      setup_(setup),
      onFinish_(std::move(onFinish)),
      onClose_(std::move(onClose)),
      stage_(stage),
      route_(wifi ? 1 : 0),
      routeChosen_(wifi),
      stagePages_(std::make_unique<OnboardingPages>(
          setup, OnboardingPages::Window{[this] { return stage_; }, [this] { return route_; }, [this] { return trying_; },
                                         [this](int route) { setRoute(route); },
                                         [this](BridgeMode mode) { choose(mode); }})) {
    setWindowTitle(QString::fromUtf8(setupTitle));
    setAccessibleName(QString::fromUtf8(setupTitle));
    setFixedSize(windowWidth, windowHeight);
    setAttribute(Qt::WA_DeleteOnClose, false);
    pellionWindowGlass(this);
    WindowChrome::apply(*this, {});

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const int count = int(OnboardingStages::all().size());
    for (int i = 0; i < count; ++i) {
        auto* page = new QWidget;
        new PageColumn(page, QMargins(36, int(LumoLayout::edgeTitleBarHeight), 36, 0));
        pages_.push_back(page);
        pageContent_.emplace_back();
    }
    LumoPager::Options options;
    options.done = OnboardingStages::doneIndices(setup_.device.get().has_value(), macNeededRemaining(), setupComplete());
    pager_ = new LumoPager(
        count, int(stage_), [this](int requested) { requestPage(requested); }, [this](int i) { return pages_[size_t(i)]; },
        options, this);
    column->addWidget(pager_, 1);
    // The arrow keys step the pages while the dots have the focus: they show it has.
    if (auto* dots = pager_->dots()) showKeyboardFocus(*dots, LumoPageDotsGeometry::height / 2);

    dock_ = new QWidget(this);
    dock_->setFixedHeight(int(dockHeight));
    dockLayout_ = new QHBoxLayout(dock_);
    dockLayout_->setContentsMargins(int(LumoSpace::space20), 0, int(LumoSpace::space20), 0);
    dockLayout_->setSpacing(16);
    column->addWidget(dock_);

    // The try-it control lives as long as the window, so its hold before Done survives redraws.
    startButton_ = new LumoDesktopButton(QString(), LumoDesktopButton::Kind::primary, LumoDesktopButton::Size::large);
    QObject::connect(startButton_, &QAbstractButton::clicked, this, [this] { (void)setup_.start(trying_); });
    confirm_ = new LumoConfirmInPlace(
        startButton_, LumoConfirmState::idle(), [this] { (void)setup_.start(trying_); },
        [this] { setStage(OnboardingStage::done); }, dock_);
    confirm_->hide();
    // A failed start says why in words beside its control, not only in the control's tooltip.
    failure_ = onboarding::text(QString(), LumoType::caption(), LumoInkRole::ink2, std::nullopt, true, dock_);
    failure_->hide();

    setupWatch_ = setup_.changed.connect([this] { scheduleRedraw(); });
    redraw();
}

OnboardingWindow::~OnboardingWindow() {
    setupWatch_.reset();
    pairingWatches_.clear();
    setup_.stop();
}

QWidget* OnboardingWindow::page(OnboardingStage stage) const { return pageContent_[size_t(stage)].data(); }

int OnboardingWindow::macNeededRemaining() const { return OnboardingText::macNeededRemaining(setup_.needed()); }

bool OnboardingWindow::setupComplete() const {
    // A run that ran counts, also once the person has stopped it.
    const auto kind = setup_.trial.get().kind;
    return kind == OnboardingTrial::Kind::running || kind == OnboardingTrial::Kind::ended;
}

void OnboardingWindow::setStage(OnboardingStage stage) {
    if (stage == stage_) return;
    stage_ = stage;
    pager_->setIndex(int(stage));
    redraw();
}

void OnboardingWindow::requestPage(int requested) {
    setStage(OnboardingStages::accept(requested, stage_, setup_.device.get().has_value(), macNeededRemaining()));
}

void OnboardingWindow::setRoute(int route) {
    routeChosen_ = true;
    if (route == route_) return;
    route_ = route;
    redraw();
}

void OnboardingWindow::choose(BridgeMode mode) {
    if (trying_ == mode) return;
    trying_ = mode;
    // A run that already runs keeps its state; a failure or a pending start of the other mode goes.
    if (setup_.trial.get().kind != OnboardingTrial::Kind::running) setup_.clearTrial();
    redraw();
}

OnboardingText::DockFacts OnboardingWindow::dockFacts() const {
    OnboardingText::DockFacts facts;
    facts.stage = stage_;
    facts.route = route_;
    facts.trying = trying_;
    facts.device = setup_.device.get();
    facts.needed = setup_.needed();
    facts.asked = setup_.asked.get();
    facts.trial = setup_.trial.get();
    facts.externalDisplayAvailable = externalDisplayAvailable();
    if (const auto pairing = setup_.pairing()) {
        facts.pairing.present = true;
        facts.pairing.code = pairing->qrPayload.get().has_value();
        facts.pairing.candidate = pairing->candidateFingerprint.get().has_value();
        facts.pairing.error = pairing->error.get();
        facts.pairing.status = pairing->status.get();
    }
    return facts;
}

void OnboardingWindow::scheduleRedraw() {
    if (redrawPending_) return;
    redrawPending_ = true;
    QTimer::singleShot(0, this, [this] {
        redrawPending_ = false;
        redraw();
    });
}

void OnboardingWindow::followPairing() {
    const auto pairing = setup_.pairing();
    if (pairing.get() == followedPairing_) return;
    pairingWatches_.clear();
    followedPairing_ = pairing.get();
    if (!pairing) return;
    const auto again = [this](const auto&) { scheduleRedraw(); };
    pairingWatches_.push_back(pairing->qrPayload.observe(again));
    pairingWatches_.push_back(pairing->candidateFingerprint.observe(again));
    pairingWatches_.push_back(pairing->error.observe(again));
    pairingWatches_.push_back(pairing->status.observe(again));
    pairingWatches_.push_back(pairing->usbDeviceName.observe(again));
}

void OnboardingWindow::followDeviceRoute() {
    if (routeChosen_) return;
    // Setup opens on the way its phone is reached: over Wi-Fi for one known only on the network, by
    // the cable for one on a cable. Decided once, when the phone is first known, so a phone that
    // is unplugged later does not turn the page under the person.
    if (const auto& device = setup_.device.get()) {
        route_ = device->usbID ? 0 : 1;
        routeChosen_ = true;
    }
}

void OnboardingWindow::redraw() {
    followPairing();
    followDeviceRoute();
    // Keep the keyboard focus on the same control, or the one of the same name, across the redraw.
    // It rests on the window meanwhile: a focused control taken away would otherwise hand it on
    // down the Tab order, and the stop it landed on would show a keyboard ring nobody asked for.
    QString focusName;
    QPointer<QWidget> focusedBefore;
    bool focusByKeys = false;
    if (auto* focused = focusWidget(); focused && isAncestorOf(focused)) {
        focusName = focused->accessibleName();
        focusedBefore = focused;
        focusByKeys = keyboardFocusShown(*focused);
        setFocus(Qt::OtherFocusReason);
    }
    const Qt::FocusReason restoreReason = focusByKeys ? Qt::TabFocusReason : Qt::OtherFocusReason;

    stagePages_->pageDefault = nullptr;
    // The current page and the two a swipe can show are drawn now; the others when they come near.
    // Until the window has painted, only the current page: its neighbours are out of sight and wait
    // for the turn after the first paint (drawNeighbours).
    for (const auto stage : OnboardingStages::all()) {
        const int distance = std::abs(int(stage) - int(stage_));
        if (distance == 0 || (distance == 1 && painted_)) {
            drawPage(stage);
        } else if (distance == 1) {
            continue;
        } else if (auto old = pageContent_[size_t(stage)]) {
            pages_[size_t(stage)]->layout()->removeWidget(old);
            old->hide();
            old->deleteLater();
            pageContent_[size_t(stage)] = nullptr;
        }
    }
    drawDock();
    if (auto* dots = pager_->dots())
        dots->setDone(OnboardingStages::doneIndices(setup_.device.get().has_value(), macNeededRemaining(), setupComplete()));
    if (pager_->index() != int(stage_)) pager_->setIndex(int(stage_));
    // Only the current page takes clicks and keys; its neighbours are inert during a swipe.
    for (std::size_t i = 0; i < pages_.size(); ++i) pages_[i]->setEnabled(int(i) == int(stage_));
    // Pages and dock controls made afresh would otherwise follow the ones kept (the start control)
    // in the Tab order: Tab reads the page, then the dock.
    lumoChainInTreeOrder(this);

    const auto takes = [this](QWidget* candidate) {
        return candidate->isEnabled() && candidate->isVisibleTo(this) && candidate->focusPolicy() != Qt::NoFocus;
    };
    if (focusedBefore && takes(focusedBefore)) {
        focusedBefore->setFocus(restoreReason);
    } else if (!focusName.isEmpty()) {
        for (auto* candidate : findChildren<QWidget*>()) {
            if (candidate->accessibleName() == focusName && takes(candidate)) {
                candidate->setFocus(restoreReason);
                break;
            }
        }
    }
}

void OnboardingWindow::drawNeighbours() {
    // Their hosts are already inert (redraw); only the current page sets the button Return presses.
    for (const auto stage : OnboardingStages::all())
        if (std::abs(int(stage) - int(stage_)) == 1 && !pageContent_[size_t(stage)]) drawPage(stage);
}

void OnboardingWindow::drawPage(OnboardingStage stage) {
    auto* host = pages_[size_t(stage)];
    auto* layout = host->layout();
    if (auto old = pageContent_[size_t(stage)]) {
        layout->removeWidget(old);
        old->hide();
        old->deleteLater();
    }
    QWidget* content = stagePages_->draw(stage);
    content->setMaximumWidth(int(LumoLayout::contentDetailMax));
    layout->addWidget(content);
    pageContent_[size_t(stage)] = content;
}

void OnboardingWindow::drawDock() {
    const auto facts = dockFacts();
    const auto row = OnboardingText::dock(facts);
    const auto confirm = OnboardingText::trialConfirm(facts.trial, trying_, facts.device);

    // The try-it control follows the run whatever the stage.
    switch (confirm.state) {
        case OnboardingText::Confirm::Case::idle: confirm_->setState(LumoConfirmState::idle()); break;
        case OnboardingText::Confirm::Case::working:
            confirm_->setState(LumoConfirmState::working(QString::fromStdString(confirm.text)));
            break;
        case OnboardingText::Confirm::Case::done:
            confirm_->setState(LumoConfirmState::done(QString::fromStdString(confirm.text)));
            break;
        case OnboardingText::Confirm::Case::failed:
            confirm_->setState(LumoConfirmState::failed(QString::fromStdString(confirm.text)));
            break;
    }
    const bool failed = confirm.state == OnboardingText::Confirm::Case::failed;
    failure_->setText(failed ? QString::fromStdString(confirm.text) : QString());
    failure_->setVisible(failed && dockLayout_->indexOf(failure_) >= 0);
    if (drawnDock_ && *drawnDock_ == row) return;
    drawnDock_ = row;

    confirm_->hide();
    dockLayout_->removeWidget(confirm_);
    failure_->hide();
    dockLayout_->removeWidget(failure_);
    while (auto* item = dockLayout_->takeAt(0)) {
        if (auto* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    dockDefault_ = nullptr;

    const auto caption = [](const std::string& text) {
        return onboarding::text(QString::fromStdString(text), LumoType::caption(), LumoInkRole::ink3);
    };
    if (row.skip) {
        auto* skip = new LumoDesktopButton(QStringLiteral("Skip"), LumoDesktopButton::Kind::ghost,
                                           LumoDesktopButton::Size::regular, std::nullopt, LumoDesktopButton::Tint::key);
        lumo::setPlainToolTip(*skip, QString::fromUtf8(skipHelp));
        skip->setAccessibleName(QStringLiteral("Skip"));
        skip->setAccessibleDescription(QString::fromUtf8(skipHelp));
        QObject::connect(skip, &QAbstractButton::clicked, this, [this] {
            if (onFinish_) onFinish_();
        });
        dockLayout_->addWidget(skip);
    }
    if (row.moveOn) {
        auto* moveOn = new LumoDesktopButton(QString::fromStdString(*row.moveOn), LumoDesktopButton::Kind::ghost);
        moveOn->setAccessibleName(QString::fromStdString(*row.moveOn));
        QObject::connect(moveOn, &QAbstractButton::clicked, this, [this] { setStage(OnboardingStage::tryIt); });
        dockLayout_->addWidget(moveOn);
    }
    if (row.caption && row.captionLeading) dockLayout_->addWidget(caption(*row.caption));
    dockLayout_->addStretch(1);
    if (row.caption && !row.captionLeading) dockLayout_->addWidget(caption(*row.caption));
    if (row.hint) dockLayout_->addWidget(caption(*row.hint));

    const QString primaryTitle = QString::fromStdString(row.primary);
    if (row.startControl) {
        startButton_->setText(primaryTitle);
        // Made before its title was known: it takes the size of the title now.
        startButton_->setFixedSize(startButton_->sizeHint());
        startButton_->setAccessibleName(primaryTitle);
        startButton_->setEnabled(row.primaryEnabled);
        dockLayout_->addWidget(failure_, 1);
        failure_->setVisible(!failure_->text().isEmpty());
        dockLayout_->addWidget(confirm_);
        confirm_->show();
        dockDefault_ = startButton_;
        return;
    }
    auto* primary = new LumoDesktopButton(primaryTitle, LumoDesktopButton::Kind::primary, LumoDesktopButton::Size::large);
    primary->setAccessibleName(primaryTitle);
    primary->setEnabled(row.primaryEnabled);
    QObject::connect(primary, &QAbstractButton::clicked, this, [this] {
        switch (stage_) {
            case OnboardingStage::welcome: setStage(OnboardingStage::connect); break;
            case OnboardingStage::connect: setStage(OnboardingStage::allow); break;
            case OnboardingStage::allow: setStage(OnboardingStage::tryIt); break;
            case OnboardingStage::done:
                if (onFinish_) onFinish_();
                break;
            case OnboardingStage::tryIt: break;
        }
    });
    dockLayout_->addWidget(primary);
    dockDefault_ = primary;
}

bool OnboardingWindow::pressDefault() {
    // A pairing control's main button takes Return while its stage is in front; else the dock's.
    for (QAbstractButton* button : {stagePages_->pageDefault.data(), dockDefault_.data()}) {
        if (!button || !button->isEnabled() || !button->isVisibleTo(this)) continue;
        if (button == startButton_ && confirm_->state().kind != LumoConfirmState::Case::idle) continue;
        button->click();
        return true;
    }
    return false;
}

void OnboardingWindow::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        if (pressDefault()) return;
    }
    if (plain && event->key() == Qt::Key_Escape && drawnDock_ && drawnDock_->skip) {
        if (onFinish_) onFinish_();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    setup_.start();
}

void OnboardingWindow::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Minimising keeps the refresh; going off screen for good stops it.
    if (!isMinimized()) setup_.stop();
}

void OnboardingWindow::closeEvent(QCloseEvent* event) {
    QWidget::closeEvent(event);
    if (closed_) return;
    closed_ = true;
    setup_.stop();
    if (onClose_) onClose_();
}

bool OnboardingWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::Paint && !painted_) {
        painted_ = true;
        QTimer::singleShot(0, this, [this] {
            if (onFirstPaint) onFirstPaint();
            // The pages a swipe can bring in, now that the current one is on screen.
            QTimer::singleShot(0, this, [this] { drawNeighbours(); });
        });
    }
    return handled;
}

}  // namespace tandril
