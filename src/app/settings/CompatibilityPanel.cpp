#include "app/settings/CompatibilityPanel.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <initializer_list>
#include <map>
#include <string_view>

#include "app/settings/SettingsBlocks.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoMetrics.h"

namespace tandril {

using Kind = AppCompatibilityPolicy::Resolution::Kind;
using Check = CompatibilityPanelFacts::Check;
using R = CompatibilityPanelRules;

namespace {
// The parts one after the other.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const auto part : parts) out += part;
    return out;
}
}  // namespace

CompatibilityPanelText CompatibilityPanelRules::text(const CompatibilityPanelFacts& f) {
    CompatibilityPanelText out;
    out.installSteps =
        f.hasUpdate || (!f.ready && f.resolution != Kind::reconnect && f.resolution != Kind::permissionRequired &&
                        f.resolution != Kind::disabled);
    const auto set = [&](std::string heading, std::string explanation) {
        out.heading = std::move(heading);
        out.explanation = std::move(explanation);
        return out;
    };
    const std::string& title = f.title;
    const std::string& peer = f.peer;
    if (f.check == Check::checking) return set(cat({R::checkingPrefix, peer, R::ellipsis}), R::checkingText);
    if (f.requestedCheck && f.check == Check::unknown)
        return set(cat({R::couldntCheck, title, R::supportSuffix}), cat({R::noReportPrefix, peer, R::thenCheckAgain}));
    if (f.check == Check::reconnectRequired) return set(cat({R::reconnect, peer}), cat({R::openOn, peer, R::reconnectSame}));
    if (f.ready) {
        if (f.requestedCheck && f.check == Check::checked) return set(cat({title, R::isReady}), cat({peer, R::nowSupports}));
        return set(cat({title, R::isReady}), cat({peer, R::supports, title, R::period}));
    }
    if (f.hasUpdate) {
        const std::string explanation = cat({title, R::needsNewer, f.target, R::period});
        if (f.requestedCheck && f.check == Check::checked) return set(cat({R::stillNeeds, title}), explanation);
        return set(cat({R::updateOn, f.target}), explanation);
    }
    switch (f.resolution) {
    case Kind::reconnect: return set(cat({R::reconnect, peer}), cat({R::openOn, peer, R::reconnectSame}));
    case Kind::compatible: return set(cat({R::check, title, R::supportSuffix}), cat({R::compatiblePrefix, title, R::compatibleSuffix}));
    case Kind::permissionRequired: return set(cat({R::check, title, R::permissions}), cat({R::reviewPrefix, title, R::reviewSuffix}));
    case Kind::disabled: return set(cat({title, R::isPaused}), R::pausedText);
    case Kind::hardwareUnavailable: return set(cat({R::check, title, R::supportSuffix}), cat({R::hardwarePrefix, title, R::period}));
    case Kind::update:
    case Kind::checking:
    case Kind::notAdvertised: break;
    }
    return set(cat({R::check, title, R::supportSuffix}), R::cantCheck);
}

std::vector<std::string> CompatibilityPanelRules::steps(const std::string& target) {
    std::string install = installOn;
    install += target;
    install += sameWay;
    std::string open = openOn;
    open += target;
    open += period;
    return {install, open, chooseCheckAgain};
}

CompatibilityPanel::CompatibilityPanel(CompatibilityPanelSource source, std::function<void()> dismiss, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), dismiss_(std::move(dismiss)) {
    const auto env = lumo::LumoEnvironment::of(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(int(lumo::LumoSpace::space24), int(lumo::LumoSpace::space4), int(lumo::LumoSpace::space24), 22);
    column->setSpacing(14);
    column->addWidget(settingsText(QString::fromUtf8(R::windowTitle), lumo::LumoType::panelTitle(), env.theme.ink()));

    auto* status = new QHBoxLayout;
    status->setSpacing(int(lumo::LumoSpace::space12));
    glyph_ = new QLabel;
    glyph_->setFixedSize(28, 28);
    status->addWidget(glyph_, 0, Qt::AlignTop);
    auto* words = new QVBoxLayout;
    words->setSpacing(2);
    heading_ = settingsText({}, lumo::LumoType::body(), env.theme.ink());
    explanation_ = settingsText({}, lumo::LumoType::secondary(), env.theme.ink2());
    working_ = settingsText({}, lumo::LumoType::secondary(), env.theme.ink2());
    for (auto* label : {heading_, explanation_, working_}) {
        label->setWordWrap(true);
        words->addWidget(label);
    }
    status->addLayout(words, 1);
    column->addLayout(status);

    progress_ = new SettingsSpinner;
    column->addWidget(progress_, 0, Qt::AlignLeft);

    steps_ = new QWidget;
    auto* box = new QVBoxLayout(steps_);
    box->setContentsMargins(14, int(lumo::LumoSpace::space12), 14, int(lumo::LumoSpace::space12));
    box->setSpacing(6);
    box->addWidget(settingsText(QString::fromUtf8(R::noDownload), lumo::LumoType::caption(), env.theme.ink2()));
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(int(lumo::LumoSpace::space8));
    grid->setVerticalSpacing(int(lumo::LumoSpace::space8));
    for (int i = 0; i < 3; ++i) {
        auto* number = settingsText(QString::number(i + 1) + ".", lumo::LumoType::secondary(), env.theme.ink());
        number->setAlignment(Qt::AlignRight | Qt::AlignTop);
        auto* step = settingsText({}, lumo::LumoType::secondary(), env.theme.ink());
        step->setWordWrap(true);
        stepLabels_.push_back(step);
        grid->addWidget(number, i, 0);
        grid->addWidget(step, i, 1);
    }
    grid->setColumnStretch(1, 1);
    box->addLayout(grid);
    column->addWidget(steps_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(int(lumo::LumoSpace::space8));
    buttons->addStretch(1);
    notNow_ = new lumo::LumoDesktopButton(QString::fromUtf8(R::notNow), lumo::LumoDesktopButton::Kind::glass,
                                          lumo::LumoDesktopButton::Size::large);
    checkAgain_ = new lumo::LumoDesktopButton(QString::fromUtf8(R::checkAgain), lumo::LumoDesktopButton::Kind::primary,
                                              lumo::LumoDesktopButton::Size::large);
    connect(notNow_, &QAbstractButton::clicked, this, [this] {
        if (dismiss_) dismiss_();
    });
    connect(checkAgain_, &QAbstractButton::clicked, this, [this] {
        requestedCheck_ = true;
        if (source_.check) source_.check();
        redraw();
    });
    buttons->addWidget(notNow_);
    buttons->addWidget(checkAgain_);
    column->addLayout(buttons);

    if (source_.watch) watches_ = source_.watch([this] { redraw(); });
    redraw();
}

void CompatibilityPanel::redraw() {
    auto facts = source_.facts ? source_.facts() : CompatibilityPanelFacts{};
    facts.requestedCheck = requestedCheck_;
    const auto text = R::text(facts);
    heading_->setText(QString::fromStdString(text.heading));
    explanation_->setText(QString::fromStdString(text.explanation));
    const auto working = facts.hasUpdate && source_.workingText ? source_.workingText() : std::nullopt;
    working_->setText(working ? QString::fromStdString(*working) : QString());
    working_->setVisible(working.has_value());
    const bool checking = facts.check == Check::checking;
    progress_->setVisible(checking);
    progress_->setAccessibleName(QString::fromStdString(text.heading));
    steps_->setVisible(text.installSteps);
    const auto steps = R::steps(facts.target);
    for (std::size_t i = 0; i < stepLabels_.size(); ++i) stepLabels_[i]->setText(QString::fromStdString(steps[i]));
    checkAgain_->setEnabled(!checking);
    auto* icon = new SettingsIcon(facts.ready ? "checkmark.circle" : "info.circle", 28);
    icon->setAccessibleName({});
    const QPixmap drawn = icon->grab();
    delete icon;
    glyph_->setPixmap(drawn);
    updateGeometry();
}

void CompatibilityPanel::keyPressEvent(QKeyEvent* event) {
    // Escape is "Not Now", Return "Check Again" (while it is enabled).
    if (event->key() == Qt::Key_Escape) {
        notNow_->click();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && checkAgain_->isEnabled()) {
        checkAgain_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

namespace {

std::map<std::string, QPointer<GlassPanelWindow>>& openWindows() {
    static std::map<std::string, QPointer<GlassPanelWindow>> windows;
    return windows;
}

// Forgets the window under its key when it closes, by "Not Now" or its own close button.
class CompatibilityCloseWatch : public QObject {
public:
    CompatibilityCloseWatch(std::string key, QObject* parent) : QObject(parent), key_(std::move(key)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Close) {
            auto& windows = openWindows();
            if (const auto it = windows.find(key_); it != windows.end() && it->second == watched) windows.erase(it);
            if (auto* window = qobject_cast<QWidget*>(watched)) window->deleteLater();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::string key_;
};

void front(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
}

}  // namespace

GlassPanelWindow* CompatibilityWindows::window(const std::string& key) {
    const auto it = openWindows().find(key);
    return it == openWindows().end() ? nullptr : it->second.data();
}

void CompatibilityWindows::show(const std::string& key, CompatibilityPanelSource source) {
    if (auto* open = window(key)) {
        front(*open);
        return;
    }
    auto holder = std::make_shared<QPointer<GlassPanelWindow>>();
    auto* panel = new CompatibilityPanel(std::move(source), [holder] {
        if (*holder) (*holder)->close();
    });
    auto* made = makeGlassPanelWindow(QString::fromUtf8(CompatibilityPanelRules::windowTitle), width, panel);
    *holder = made;
    made->installEventFilter(new CompatibilityCloseWatch(key, made));
    openWindows()[key] = made;
    // Only a new window is centred.
    if (auto* screen = QGuiApplication::primaryScreen()) {
        QRect frame = made->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        made->move(frame.topLeft());
    }
    front(*made);
}

}  // namespace tandril
