#include "app/settings/DeviceDisplaySection.h"

#include <algorithm>

#include <QLabel>
#include <QVBoxLayout>

#include "app/settings/SettingsBlocks.h"
#include "app/style/LumoButtonStyle.h"
#include "lumo-kit/controls/LumoDesktopPopUp.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoColor.h"
#include "lumo-kit/tokens/LumoMetrics.h"

namespace tandril {

using T = DisplaySectionTexts;

DeviceDisplayRules::State DeviceDisplayRules::state() const {
    if (!full()) return editor && editor->pending ? State::reading : State::noModes;
    if (!editor->inventory->canChoose()) return State::olderApp;
    if (editor->pending) return State::reconnecting;
    if (!editor->applied || *editor->selected != editor->inventory->selected) return State::waiting;
    return State::idle;
}

std::string DeviceDisplayRules::placeholderDetail() const {
    return editor && editor->pending ? std::string(T::reading) : std::string(T::guidance);
}

std::string DeviceDisplayRules::footer(const DisplayModeInventory& inventory, const DisplayModeEditor& editor) {
    std::string text;
    if (editor.applied) {
        text = T::showingPrefix;
        text += editor.applied->label();
        text += T::showingSuffix;
    } else {
        text = T::notShowing;
    }
    if (!inventory.cable) {
        text += ' ';
        text += T::wifiLimit;
    }
    if ((editor.selected ? editor.selected->fps : 60) > 60) {
        text += ' ';
        text += T::lessStable;
    }
    return text;
}

std::string DeviceDisplayRules::footer() const { return full() ? footer(*editor->inventory, *editor) : std::string(); }

std::string DeviceDisplayRules::rateText(std::int64_t rate) {
    if (rate == 60) return T::recommended;
    std::string text = std::to_string(rate);
    text += T::hz;
    return text;
}

std::vector<DeviceDisplayRules::Entry> DeviceDisplayRules::resolutionEntries() const {
    std::vector<Entry> entries;
    if (!full()) return entries;
    const auto& inventory = *editor->inventory;
    for (const auto& mode : inventory.resolutions()) {
        std::string text = mode.resolution();
        if (mode.width == inventory.nativeWidth && mode.height == inventory.nativeHeight) text += T::native;
        entries.push_back({mode.resolution(), std::move(text)});
    }
    return entries;
}

std::string DeviceDisplayRules::resolutionSelection() const { return full() ? editor->selected->resolution() : std::string(); }

std::string DeviceDisplayRules::resolutionButton() const {
    const std::string selected = resolutionSelection();
    for (const auto& entry : resolutionEntries())
        if (entry.value == selected) return entry.text;
    return selected;
}

std::vector<DeviceDisplayRules::Entry> DeviceDisplayRules::rateEntries() const {
    std::vector<Entry> entries;
    if (!full()) return entries;
    for (const auto rate : editor->inventory->rates(*editor->selected)) entries.push_back({std::to_string(rate), rateText(rate)});
    return entries;
}

std::string DeviceDisplayRules::rateButton() const { return full() ? rateText(editor->selected->fps) : std::string(); }

std::string DeviceDisplayRules::rateDetail() const {
    if (!full()) return {};
    std::string text = T::ratesPrefix;
    text += editor->selected->resolution();
    text += T::ratesSuffix;
    return text;
}

DeviceDisplayRules::Extra DeviceDisplayRules::extra() const {
    switch (state()) {
    case State::reconnecting: return Extra::reconnecting;
    case State::waiting: return Extra::apply;
    default: return Extra::none;
    }
}

std::string DeviceDisplayRules::extraTitle() const {
    std::string text;
    switch (extra()) {
    case Extra::reconnecting:
        text = T::reconnectingPrefix;
        text += editor->selected->label();
        text += T::ellipsis;
        break;
    case Extra::apply:
        text = T::applyPrefix;
        text += editor->selected->label();
        break;
    case Extra::none: break;
    }
    return text;
}

std::string DeviceDisplayRules::extraDetail() const {
    return extra() == Extra::apply ? std::string(T::applyDetail) : std::string();
}

std::string DeviceDisplayRules::modeLabel() const { return full() ? editor->selected->label() : std::string(); }

bool DeviceDisplayRules::applyEnabled(bool allowActions) const {
    if (!allowActions || !full()) return false;
    const auto& modes = editor->inventory->modes;
    return std::find(modes.begin(), modes.end(), *editor->selected) != modes.end();
}

std::optional<DisplayModeChoice> DeviceDisplayRules::pickResolution(const std::string& resolution) const {
    if (!full()) return std::nullopt;
    for (const auto& entry : editor->inventory->resolutions())
        if (entry.resolution() == resolution) return editor->inventory->changingResolution(entry, *editor->selected);
    return std::nullopt;
}

std::optional<DisplayModeChoice> DeviceDisplayRules::pickRate(std::int64_t rate) const {
    if (!full()) return std::nullopt;
    return editor->inventory->choice(editor->selected->width, editor->selected->height, rate);
}

// ---- DeviceDisplaySection

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

std::vector<lumo::LumoDesktopPopUp::Option> options(const std::vector<DeviceDisplayRules::Entry>& entries) {
    std::vector<lumo::LumoDesktopPopUp::Option> shown;
    for (const auto& entry : entries) shown.push_back({q(entry.value), q(entry.text)});
    return shown;
}

}  // namespace

DeviceDisplaySection::DeviceDisplaySection(DeviceDisplayRules rules, bool allowActions,
                                           std::function<void(const DisplayModeChoice&)> choose, std::function<void()> apply,
                                           QWidget* parent)
    : QWidget(parent), rules_(std::move(rules)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(int(lumo::LumoSpace::space8));
    const auto env = lumo::LumoEnvironment::of(this);
    const QString title = QString::fromUtf8(T::group);
    const auto add = [this](SettingsRow* row) {
        rows_.push_back(row);
        group_->addRow(row);
    };
    // Each control reads the rules it was drawn from; the page draws afresh after every change.
    const auto pick = [choose](std::optional<DisplayModeChoice> mode) {
        if (mode && choose) choose(*mode);
    };

    if (!rules_.full()) {
        group_ = new SettingsGroup(title, std::nullopt);
        add(new SettingsRow(std::string("display"), QString::fromUtf8(T::placeholderTitle), q(rules_.placeholderDetail())));
    } else if (!rules_.editor->inventory->canChoose()) {
        group_ = new SettingsGroup(title, q(rules_.footer()));
        modeText_ = settingsText(q(rules_.modeLabel()), lumo::LumoType::body(), env.theme.ink2());
        modeText_->setWordWrap(false);
        add(new SettingsRow(std::string("display"), QString::fromUtf8(T::displayMode), QString::fromUtf8(T::updateAndroid), {},
                            modeText_));
    } else {
        group_ = new SettingsGroup(title, q(rules_.footer()));
        const bool enabled = rules_.popUpsEnabled(allowActions);
        resolution_ = new lumo::LumoDesktopPopUp(
            QString::fromUtf8(T::resolution), q(rules_.resolutionButton()), options(rules_.resolutionEntries()),
            q(rules_.resolutionSelection()),
            [rules = rules_, pick](const QString& value) { pick(rules.pickResolution(value.toStdString())); });
        resolution_->setEnabled(enabled);
        add(new SettingsRow(std::string("display"), QString::fromUtf8(T::resolution), std::nullopt, {}, resolution_));

        rate_ = new lumo::LumoDesktopPopUp(
            QString::fromUtf8(T::refreshRate), q(rules_.rateButton()), options(rules_.rateEntries()),
            QString::number(rules_.editor->selected->fps), [rules = rules_, pick](const QString& value) {
                bool number = false;
                const auto rate = value.toLongLong(&number);
                if (number) pick(rules.pickRate(rate));
            });
        rate_->setEnabled(enabled);
        add(new SettingsRow(std::nullopt, QString::fromUtf8(T::refreshRate), q(rules_.rateDetail()), {false, true}, rate_));

        switch (rules_.extra()) {
        case DeviceDisplayRules::Extra::reconnecting:
            progress_ = new SettingsSpinner;
            add(new SettingsRow(std::nullopt, q(rules_.extraTitle()), std::nullopt, {false, true}, progress_));
            break;
        case DeviceDisplayRules::Extra::apply: {
            auto* button = LumoButtonStyle{true}.make(QString::fromUtf8(T::applyButton));
            button->setEnabled(rules_.applyEnabled(allowActions));
            QObject::connect(button, &QAbstractButton::clicked, this, [apply] {
                if (apply) apply();
            });
            apply_ = button;
            add(new SettingsRow(std::nullopt, q(rules_.extraTitle()), q(rules_.extraDetail()), {false, true}, button));
            break;
        }
        case DeviceDisplayRules::Extra::none: break;
        }
    }
    layout->addWidget(group_);

    if (const auto error = rules_.error()) {
        // Wraps onto as many lines as the sentence needs, lined up with the group's captions.
        error_ = settingsText(q(*error), lumo::LumoType::secondary(), env.color(lumo::LumoColor::destructiveText()));
        error_->setContentsMargins(12, 0, 12, 0);
        layout->addWidget(error_);
    }
}

}  // namespace tandril
