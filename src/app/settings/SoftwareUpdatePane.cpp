#include "app/settings/SoftwareUpdatePane.h"
#include "app/settings/SettingsBlocks.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "app/style/LumoButtonStyle.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoDesktopSwitch.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoMetrics.h"

namespace tandril {

namespace {

// The app's icon, 40 points, smoothly scaled; hidden from accessibility.
class AppIconImage : public QWidget {
public:
    AppIconImage() { setFixedSize(40, 40); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        QApplication::windowIcon().paint(&p, rect());
    }
};

}  // namespace

SoftwareUpdateFacts SoftwareUpdateFacts::of(const UpdateCenter& center) {
    return {center.presentation(), center.title(), *center.notes, *center.notesVersion, *center.automatic,
            center.updatesAvailable()};
}

SoftwareUpdatePane::SoftwareUpdatePane(SoftwareUpdateActions actions, bool allowActions, QWidget* parent)
    : SettingsScroll(parent), actions_(std::move(actions)), allowActions_(allowActions) {}

SoftwareUpdatePane::SoftwareUpdatePane(UpdateCenter& center, bool allowActions, QWidget* parent)
    : SoftwareUpdatePane(
          SoftwareUpdateActions{[c = &center](UpdatePresentation::Action a) { c->perform(a); },
                                [c = &center](bool on) { c->setAutomatic(on); }},
          allowActions, parent) {
    auto* c = &center;
    const auto redraw = [this, c](const auto&) { present(SoftwareUpdateFacts::of(*c)); };
    watches_.push_back(center.state.observe(redraw));
    watches_.push_back(center.lastChecked.observe(redraw));
    watches_.push_back(center.notes.observe(redraw));
    watches_.push_back(center.notesVersion.observe(redraw));
    watches_.push_back(center.automatic.observe(redraw));
    present(SoftwareUpdateFacts::of(center));
}

QString SoftwareUpdatePane::notesTitle(const std::optional<std::string>& version) {
    if (!version) return QString::fromUtf8(whatsNew);
    return QString::fromUtf8(whatsNewIn) + QString::fromStdString(*version);
}

void SoftwareUpdatePane::present(const SoftwareUpdateFacts& facts) {
    for (auto* group : groups_) {
        group->hide();
        group->deleteLater();
    }
    groups_.clear();
    line_ = nullptr;
    bar_ = nullptr;
    busy_ = nullptr;
    button_ = nullptr;
    switch_ = nullptr;
    notes_ = nullptr;
    const auto env = lumo::LumoEnvironment::of(this);
    const auto& shown = facts.presentation;  // one snapshot for the whole card
    const int gap = int(lumo::LumoSpace::space12);

    auto* statusGroup = new SettingsGroup(std::nullopt, std::nullopt, false);
    auto* card = new QWidget;
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(gap, gap, gap, gap);
    row->setSpacing(gap);
    row->addWidget(new AppIconImage, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(int(lumo::LumoSpace::space4));
    column->addWidget(settingsText(QString::fromStdString(facts.title), lumo::LumoType::secondary(), env.theme.ink(),
                           lumo::LumoFontWeight::medium));
    line_ = settingsText(QString::fromStdString(shown.line), lumo::LumoType::caption(), env.theme.ink2());
    column->addWidget(line_);
    if (shown.progress) {
        bar_ = new lumo::LumoProgressBar(*shown.progress, QObject::tr("Download progress"));
        bar_->setMaximumWidth(barWidth);
        column->addWidget(bar_);
    }
    row->addLayout(column, 1);
    row->addSpacing(int(lumo::LumoSpace::space8));
    if (shown.busy) {
        busy_ = new SettingsSpinner;
        row->addWidget(busy_, 0, Qt::AlignVCenter);
    }
    if (const auto title = shown.buttonTitle(); shown.action && title) {
        const auto action = *shown.action;
        button_ = LumoButtonStyle{action != UpdatePresentation::Action::checkForUpdates}.make(QString::fromStdString(*title));
        button_->setEnabled(shown.actionEnabled && allowActions_);
        QObject::connect(button_, &QAbstractButton::clicked, this, [this, action] {
            if (actions_.perform) actions_.perform(action);
        });
        row->addWidget(button_, 0, Qt::AlignVCenter);
    }
    statusGroup->addRow(card);
    groups_.push_back(statusGroup);

    auto* automaticGroup = new SettingsGroup(std::nullopt, QString::fromUtf8(footer), false);
    const QString automaticLabel = QString::fromUtf8(automaticTitle);
    switch_ = new lumo::LumoDesktopSwitch(automaticLabel, facts.automatic, [this](bool on) {
        if (actions_.setAutomatic) actions_.setAutomatic(on);
    });
    // Shown off and unavailable in a build that cannot update, as the page's other rows of such a build.
    switch_->setEnabled(allowActions_ && facts.automaticAvailable);
    automaticGroup->addRow(new SettingsRow(std::nullopt, automaticLabel, std::nullopt, {}, switch_));
    groups_.push_back(automaticGroup);

    if (!facts.notes.empty()) {
        auto* notesGroup = new SettingsGroup(notesTitle(facts.notesVersion), std::nullopt, false);
        notes_ = settingsText(QString::fromStdString(facts.notes), lumo::LumoType::secondary(), env.theme.ink());
        notes_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        notes_->setContentsMargins(gap, gap, gap, gap);
        notesGroup->addRow(notes_);
        groups_.push_back(notesGroup);
    }
    for (auto* group : groups_) addContent(group);
}

}  // namespace tandril
