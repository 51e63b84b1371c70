#include "app/compatibility-panel/AppCompatibilityPanel.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "app/compatibility-panel/CompatibilityTexts.h"
#include "app/settings/SettingsBlocks.h"
#include "app/style/AppSymbols.h"
#include "app/style/GlassWindows.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/theme/LumoPaint.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/tokens/LumoShadow.h"
#include "lumo-kit/tokens/LumoTextStyle.h"

namespace tandril {

namespace texts = compatibility_texts;
namespace rules = compatibility_panel;
using Kind = AppCompatibilityPolicy::Resolution::Kind;

namespace {

QString qs(const std::string& s) { return QString::fromStdString(s); }
QString qs(const char* s) { return QString::fromUtf8(s); }

QColor ink(const QWidget* w, lumo::LumoInkRole role) { return lumo::lumoInk(role, lumo::LumoEnvironment::of(w).theme); }

void clear(QVBoxLayout* layout) {
    while (auto* item = layout->takeAt(0)) {
        if (auto* w = item->widget()) delete w;
        if (auto* l = item->layout()) delete l;
        delete item;
    }
}

// The install steps on their glass pane.
class StepsBox final : public QWidget {
public:
    explicit StepsBox(const std::string& target) {
        setObjectName(QStringLiteral("installSteps"));
        auto* column = new QVBoxLayout(this);
        column->setSpacing(6);
        const int v = int(lumo::LumoSpace::space12);
        column->setContentsMargins(14, v, 14, v);
        column->addWidget(settingsText(qs(texts::noDownload), lumo::LumoType::caption(), ink(this, lumo::LumoInkRole::ink2)));
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(int(lumo::LumoSpace::space8));
        grid->setVerticalSpacing(int(lumo::LumoSpace::space8));
        const auto steps = rules::installSteps(target);
        for (int i = 0; i < int(steps.size()); ++i) {
            auto* number = settingsText(QString::number(i + 1) + u'.', lumo::LumoType::secondary(), ink(this, lumo::LumoInkRole::ink));
            QFont font = number->font();
            font.setStyleHint(QFont::Monospace);
            number->setFont(font);
            number->setAlignment(Qt::AlignRight | Qt::AlignTop);
            grid->addWidget(number, i, 0);
            grid->addWidget(settingsText(qs(steps[std::size_t(i)]), lumo::LumoType::secondary(), ink(this, lumo::LumoInkRole::ink)), i, 1);
        }
        grid->setColumnStretch(1, 1);
        column->addLayout(grid);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        lumo::LumoPaint::paneGlass(p, QRectF(rect()), lumo::LumoRadius::groupDesktop, std::nullopt, lumo::LumoShadow::card(),
                                   true, lumo::LumoEnvironment::of(this));
    }
};

}  // namespace

// --- AppCompatibilityPanel ---------------------------------------------------------------------

AppCompatibilityPanel::AppCompatibilityPanel(std::shared_ptr<CompatibilitySource> source, std::string peerID,
                                             AppCompatibility::Feature feature, std::function<void()> dismiss,
                                             QWidget* parent)
    : QWidget(parent), source_(std::move(source)), peerID_(std::move(peerID)), feature_(feature),
      dismiss_(std::move(dismiss)) {
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    const int side = int(lumo::LumoSpace::space24);
    column->setContentsMargins(side, int(lumo::LumoSpace::space4), side, 22);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* title = settingsText(qs(texts::windowTitle), lumo::LumoType::panelTitle(), ink(this, lumo::LumoInkRole::ink));
    column->addWidget(title);
    body_ = new QWidget;
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    bodyLayout_->setSpacing(14);
    column->addWidget(body_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(int(lumo::LumoSpace::space8));
    buttons->addStretch(1);
    notNow_ = new lumo::LumoDesktopButton(qs(texts::notNow), lumo::LumoDesktopButton::Kind::glass,
                                          lumo::LumoDesktopButton::Size::large);
    checkAgain_ = new lumo::LumoDesktopButton(qs(texts::checkAgain), lumo::LumoDesktopButton::Kind::primary,
                                              lumo::LumoDesktopButton::Size::large);
    connect(notNow_, &QAbstractButton::clicked, this, [this] {
        if (dismiss_) dismiss_();
    });
    connect(checkAgain_, &QAbstractButton::clicked, this, [this] {
        if (source_->check(peerID_) == CompatibilitySource::Check::checking) return;
        requestedCheck_ = true;
        source_->checkAgain(peerID_);
        scheduleRebuild();
    });
    buttons->addWidget(notNow_);
    buttons->addWidget(checkAgain_);
    // Escape is "Not Now" and Return "Check Again" anywhere in the panel's window.
    auto* cancel = new QShortcut(QKeySequence(Qt::Key_Escape), this, [this] { notNow_->click(); });
    cancel->setContext(Qt::WindowShortcut);
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* accept = new QShortcut(QKeySequence(key), this, [this] {
            if (checkAgain_->isEnabled()) checkAgain_->click();
        });
        accept->setContext(Qt::WindowShortcut);
    }
    column->addLayout(buttons);
    connections_ = source_->observe([this] { scheduleRebuild(); });
    rebuild();
}

rules::PanelFacts AppCompatibilityPanel::facts() const {
    rules::PanelFacts f;
    f.title = std::string(AppCompatibility::title(feature_));
    f.peer = source_->peerName(peerID_).value_or(texts::androidPhone);
    f.resolution = source_->resolution(feature_, peerID_);
    f.check = source_->check(peerID_);
    f.requestedCheck = requestedCheck_;
    const bool update = f.resolution.kind == Kind::update && f.resolution.update;
    f.target = update ? rules::deviceName(f.resolution.update->endpoint) : f.peer;
    f.ready = source_->featureReady(feature_, peerID_) && f.resolution == AppCompatibilityPolicy::Resolution::compatible(1);
    return f;
}

QString AppCompatibilityPanel::heading() const { return qs(rules::panelWords(facts()).heading); }
QString AppCompatibilityPanel::explanation() const { return qs(rules::panelWords(facts()).explanation); }
bool AppCompatibilityPanel::showsInstallSteps() const { return body_->findChild<QWidget*>(QStringLiteral("installSteps")); }
bool AppCompatibilityPanel::showsProgress() const { return body_->findChild<QProgressBar*>(); }

void AppCompatibilityPanel::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        notNow_->click();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (checkAgain_->isEnabled()) checkAgain_->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AppCompatibilityPanel::scheduleRebuild() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        rebuild();
    });
}

void AppCompatibilityPanel::rebuild() {
    clear(bodyLayout_);
    const auto f = facts();
    const auto words = rules::panelWords(f);
    const bool checking = f.check == CompatibilitySource::Check::checking;
    const bool update = f.resolution.kind == Kind::update && f.resolution.update;

    auto* status = new QWidget;
    auto* row = new QHBoxLayout(status);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(int(lumo::LumoSpace::space12));
    row->setAlignment(Qt::AlignTop);
    const auto env = lumo::LumoEnvironment::of(this);
    auto* glyph = new AppIcon(f.ready ? "checkmark.circle" : "info.circle", 28);
    glyph->setObjectName(f.ready ? QStringLiteral("ready") : QStringLiteral("notReady"));
    glyph->setColor((f.ready ? lumo::LumoColor::successText() : lumo::LumoColor::warningText()).resolve(env.colorScheme));
    glyph->setAccessibleName(QString());
    row->addWidget(glyph, 0, Qt::AlignTop);
    auto* words2 = new QVBoxLayout;
    words2->setSpacing(2);
    auto* heading = settingsText(qs(words.heading), lumo::LumoType::body(), ink(this, lumo::LumoInkRole::ink), lumo::LumoFontWeight::medium);
    heading->setObjectName(QStringLiteral("heading"));
    words2->addWidget(heading);
    auto* explanation = settingsText(qs(words.explanation), lumo::LumoType::secondary(), ink(this, lumo::LumoInkRole::ink2));
    explanation->setObjectName(QStringLiteral("explanation"));
    words2->addWidget(explanation);
    if (update)
        if (const auto working = source_->workingText(peerID_, feature_)) {
            auto* line = settingsText(qs(*working), lumo::LumoType::secondary(), ink(this, lumo::LumoInkRole::ink2));
            line->setObjectName(QStringLiteral("working"));
            words2->addWidget(line);
        }
    row->addLayout(words2, 1);
    bodyLayout_->addWidget(status);

    if (checking) {
        auto* progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setMaximumWidth(120);
        progress->setAccessibleName(qs(words.heading));
        bodyLayout_->addWidget(progress, 0, Qt::AlignLeft);
    }
    if (rules::showsInstallSteps(f)) bodyLayout_->addWidget(new StepsBox(f.target));
    checkAgain_->setEnabled(!checking);
}

// --- AppCompatibilityWindow --------------------------------------------------------------------

std::map<std::string, QPointer<QWidget>>& AppCompatibilityWindow::windows() {
    static std::map<std::string, QPointer<QWidget>> table;
    return table;
}

namespace {
std::string windowKey(const std::string& peerID, AppCompatibility::Feature feature) {
    std::string key = peerID;
    key += ":";
    key += AppCompatibility::rawValue(feature);
    return key;
}

void front(QWidget* window) { bringForward(*window); }
}  // namespace

void AppCompatibilityWindow::show(std::shared_ptr<CompatibilitySource> source, const std::string& peerID,
                                  AppCompatibility::Feature feature) {
    const std::string key = windowKey(peerID, feature);
    auto& table = windows();
    if (auto found = table.find(key); found != table.end()) {
        // A window closed moments ago waits to be deleted: a new one takes its place.
        if (found->second && found->second->isVisible()) {
            front(found->second);
            return;
        }
        table.erase(found);
    }
    auto* panel = new AppCompatibilityPanel(std::move(source), peerID, feature);
    auto* window = makeGlassPanelWindow(qs(texts::windowTitle), width, panel);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // "Not Now" closes the window; once it is gone the action does nothing.
    panel->setDismiss([weak = QPointer<QWidget>(window)] {
        if (weak) weak->close();
    });
    table[key] = window;
    // Only the entry of this window goes, not a newer one's under the same key.
    QObject::connect(window, &QObject::destroyed, [key, window] {
        auto& open = windows();
        const auto found = open.find(key);
        if (found != open.end() && (!found->second || found->second.data() == window)) open.erase(found);
    });
    // Placed at the height it opens with, not the panel's first guess.
    window->fitToContent();
    centreOnPointerScreen(*window);
    front(window);
}

QWidget* AppCompatibilityWindow::window(const std::string& peerID, AppCompatibility::Feature feature) {
    const auto found = windows().find(windowKey(peerID, feature));
    return found == windows().end() ? nullptr : found->second.data();
}

std::size_t AppCompatibilityWindow::count() { return windows().size(); }

// --- AppCompatibilitySettings ------------------------------------------------------------------

AppCompatibilitySettings::AppCompatibilitySettings(std::shared_ptr<CompatibilitySource> source, std::string peerID,
                                                   bool allowActions, QWidget* parent)
    : QWidget(parent), source_(std::move(source)), peerID_(std::move(peerID)), allowActions_(allowActions),
      layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(int(lumo::LumoSpace::space12));
    connections_ = source_->observe([this] { scheduleRebuild(); });
    rebuild();
}

void AppCompatibilitySettings::scheduleRebuild() {
    if (pending_) return;
    pending_ = true;
    QTimer::singleShot(0, this, [this] {
        pending_ = false;
        rebuild();
    });
}

void AppCompatibilitySettings::rebuild() {
    clear(layout_);
    const auto pending = source_->pendingUpdate(peerID_);
    if (pending) {
        const auto& [feature, update] = *pending;
        std::string title = texts::updateTandrilOn;
        title += rules::deviceName(update.endpoint);
        std::string detail(AppCompatibility::title(feature));
        detail += texts::needsIt;
        if (const auto working = source_->workingText(peerID_, feature)) {
            detail += " ";
            detail += *working;
        }
        layout_->addWidget(new NextStepCard(qs(title), qs(detail), qs(texts::howToUpdate), allowActions_,
                                            [source = source_, id = peerID_, f = feature] { source->showHelp(f, id); }));
    }
    const auto peer = source_->peerManifest(peerID_);
    if (!peer) return;
    const auto feature = pending ? pending->first : AppCompatibility::Feature::managedFiles;
    const auto resolution = source_->resolution(feature, peerID_);
    auto* group = new SettingsGroup(qs(texts::compatibilityTitle), std::nullopt);
    auto status = [&](AppCompatibilityPolicy::Target side, const std::optional<AppCompatibility::Manifest>& manifest) {
        auto* label = settingsText(qs(rules::endpointStatus(side, feature, resolution, manifest)), lumo::LumoType::secondary(),
                                   ink(this, lumo::LumoInkRole::ink2));
        label->setWordWrap(false);
        return label;
    };
    const auto mac = source_->macManifest();
    group->addRow(new SettingsRow("desktopcomputer", qs(texts::onThisMac), qs(rules::build(mac)), SettingsRow::Options{},
                                  status(AppCompatibilityPolicy::Target::local, mac)));
    std::string peerTitle = texts::tandrilOn;
    peerTitle += rules::deviceName(peer->endpoint);
    group->addRow(new SettingsRow("iphone", qs(peerTitle), qs(rules::build(*peer)), SettingsRow::Options{},
                                  status(AppCompatibilityPolicy::Target::peer, peer)));
    layout_->addWidget(group);
}

}  // namespace tandril
