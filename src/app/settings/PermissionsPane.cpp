#include "app/settings/PermissionsPane.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/style/LumoButtonStyle.h"
#include "lumo-kit/containers/LumoListRow.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoMetrics.h"

namespace tandril {

using Texts = PermissionTexts;

std::string PermissionTexts::badge(PermissionID permission, PermissionState state, bool deviceReachable) {
    switch (state) {
    case PermissionState::allowed: return allowed;
    case PermissionState::needed:
        if (permission == PermissionID::androidScreenSharing) return asksOnce;
        return info(permission).essential ? needed : optional;
    case PermissionState::unknown: break;
    }
    return deviceReachable ? unknown : notReported;
}

std::string PermissionTexts::macButton(PermissionID permission) {
    return permission == PermissionID::macCameraExtension ? installButton : continueButton;
}

std::string PermissionTexts::toAllowText(int count) {
    if (count == 1) return oneToAllow;
    std::string text = QLocale().toString(count).toStdString();
    text += toAllow;
    return text;
}

std::string PermissionTexts::deviceLabel(const std::string& name, const std::string& status, int outstanding) {
    std::string label = name;
    label += ", ";
    label += status;
    if (outstanding != 0) {
        label += ", ";
        label += QLocale().toString(outstanding).toStdString();
        label += toAllow;
    }
    label += deviceSettings;
    return label;
}

namespace {

lumo::LumoDesktopButton* plainButton(const std::string& title, std::function<void()> action, bool prominent = false) {
    auto* button = LumoButtonStyle{prominent}.make(QString::fromStdString(title));
    QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
        if (action) action();
    });
    return button;
}

QLabel* quiet(const QString& text, QWidget* near) {
    const auto env = lumo::LumoEnvironment::of(near);
    return settingsText(text, lumo::LumoType::secondary(), env.theme.ink2());
}

}  // namespace

PermissionRow* highlightedRow(const std::vector<PermissionRow*>& rows, std::optional<PermissionID> highlight) {
    if (!highlight) return nullptr;
    for (auto* row : rows)
        if (row->permission() == *highlight) return row;
    return nullptr;
}

PermissionRow::PermissionRow(PermissionID permission, PermissionState state, Options options, std::function<void()> action,
                             QWidget* parent)
    : QWidget(parent), permission_(permission) {
    const auto& about = info(permission);
    const std::string badgeText = Texts::badge(permission, state, options.deviceReachable);
    QWidget* trailing = nullptr;
    if (state == PermissionState::allowed) {
        trailing = new StateChip(QString::fromUtf8(Texts::allowed), StateChip::Kind::success);
        trailingText_ = QString::fromUtf8(Texts::allowed);
    } else if (state == PermissionState::needed && permission == PermissionID::androidScreenSharing) {
        trailing = new StateChip(QString::fromUtf8(Texts::asksOnce), StateChip::Kind::neutral);
        trailingText_ = QString::fromUtf8(Texts::asksOnce);
    } else if (state == PermissionState::needed) {
        trailing = new QWidget;
        auto* line = new QHBoxLayout(trailing);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(int(lumo::LumoSpace::space8));
        if (about.essential) {
            line->addWidget(new StateChip(QString::fromUtf8(Texts::needed), StateChip::Kind::attention));
            trailingText_ = QString::fromUtf8(Texts::needed);
        }
        const bool mac = side(permission) == PermissionSide::mac;
        const std::string title = mac ? options.macButton.value_or(Texts::macButton(permission)) : std::string(Texts::openOnAndroid);
        auto* button = plainButton(title, std::move(action));
        if (!mac) button->setEnabled(options.deviceReachable);
        button_ = button;
        line->addWidget(button);
    } else {
        trailing = quiet(QString::fromStdString(badgeText), this);
        trailingText_ = QString::fromStdString(badgeText);
    }
    const std::string detail = options.detail.value_or(std::string(about.unlocks));
    row_ = new SettingsRow(std::string(about.symbol), QString::fromUtf8(about.title.data(), int(about.title.size())),
                           QString::fromStdString(detail), {options.highlighted, false}, trailing);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(row_);
    std::string label(about.title);
    label += ", ";
    label += badgeText;
    setAccessibleName(QString::fromStdString(label));
    setObjectName(QString::fromUtf8(about.raw.data(), int(about.raw.size())));
}

PermissionsPane::PermissionsPane(PermissionsPageSource source, PermissionFocus& focus, std::optional<PermissionID> highlight,
                                 bool allowActions, QWidget* parent)
    : SettingsScroll(parent), source_(std::move(source)), focus_(focus), highlight_(highlight), allowActions_(allowActions) {
    if (source_.watch) watches_ = source_.watch([this] { rebuild(); });
    focusWatch_ = focus_.destination.observe([this](const auto&) { rebuild(); });
    rebuild();
    // The highlighted row in the middle of the view, once the column is laid out.
    centreWhenFirstShown([this] { return highlightedRow(rows_, highlight_); });
}

void PermissionsPane::rebuild() {
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    rows_.clear();
    deviceRows_.clear();
    card_ = nullptr;
    pair_ = nullptr;
    body_ = new QWidget;
    auto* stack = new QVBoxLayout(body_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(int(lumo::LumoSpace::space16));
    const auto scope = focus_.destination.get().scope;

    std::vector<lumo::LumoSegmentOption> options;
    for (const auto s : {PermissionDestination::Scope::mac, PermissionDestination::Scope::devices}) {
        const auto title = PermissionDestination::title(s);
        const QString text = QString::fromUtf8(title.data(), int(title.size()));
        options.push_back({text, text, std::nullopt, true, std::nullopt});
    }
    const auto chosen = PermissionDestination::title(scope);
    auto* scopes = new lumo::LumoSegmented(
        QString::fromUtf8(Texts::scopeLabel), options, QString::fromUtf8(chosen.data(), int(chosen.size())),
        lumo::LumoSegmentedDensity::desktop, lumo::LumoSegmentedTrack::fill, lumo::LumoSegmentedLabels::titles,
        [this](const QString& value) {
            const auto picked = PermissionDestination::scopeFromRaw(value.toStdString());
            // A new scope drops any device or permission the page was opened for; the switch is
            // rebuilt once the focus has published it.
            if (picked) QTimer::singleShot(0, this, [this, scope = *picked] { focus_.destination = PermissionDestination(scope); });
        });
    switch_ = scopes;
    auto* switchRow = new QWidget;
    auto* switchLine = new QHBoxLayout(switchRow);
    switchLine->setContentsMargins(int(lumo::LumoSpace::space32), 0, int(lumo::LumoSpace::space32), int(lumo::LumoSpace::space12));
    switchLine->addWidget(scopes, 0, Qt::AlignLeft);
    switchLine->addStretch(1);
    stack->addWidget(switchRow);

    if (scope == PermissionDestination::Scope::mac) {
        const auto states = source_.mac ? source_.mac->states() : PermissionStates{};
        std::optional<PermissionID> first;
        for (const auto p : PermissionCenter::outstanding(states))
            if (side(p) == PermissionSide::mac) {
                first = p;
                break;
            }
        if (first) {
            const auto& about = info(*first);
            std::string title = Texts::allowPrefix;
            title += about.title;
            card_ = new NextStepCard(QString::fromStdString(title), QString::fromUtf8(about.unlocks.data(), int(about.unlocks.size())),
                                     QString::fromStdString(Texts::macButton(*first)), allowActions_, [this, p = *first] {
                                         if (source_.mac) source_.mac->perform(p);
                                     });
            stack->addWidget(card_);
        }
        auto* required = new SettingsGroup(QString::fromUtf8(Texts::required), std::nullopt);
        auto* optionalGroup = new SettingsGroup(QString::fromUtf8(Texts::optional), QString::fromUtf8(Texts::optionalFooter));
        for (const auto p : macPermissions()) {
            const auto phase = p == PermissionID::macCameraExtension && source_.mac ? source_.mac->cameraPhase()
                                                                                             : PermissionRepairPhase{};
            const auto found = states.find(p);
            PermissionRow::Options rowOptions{highlight_ == p, true, phase.message, phase.actionTitle};
            auto* row = new PermissionRow(p, found == states.end() ? PermissionState::unknown : found->second, rowOptions,
                                          [this, p] {
                                              if (source_.mac) source_.mac->perform(p);
                                          });
            row->setEnabled(allowActions_ && !phase.busy);
            rows_.push_back(row);
            (info(p).essential ? required : optionalGroup)->addRow(row);
        }
        stack->addWidget(required);
        stack->addWidget(optionalGroup);
    } else {
        auto* intro = quiet(QString::fromUtf8(Texts::devicesIntro), this);
        intro->setWordWrap(true);
        stack->addWidget(intro);
        auto* group = new SettingsGroup(std::nullopt, std::nullopt);
        const auto devices = source_.devices ? source_.devices->devices() : std::vector<PermissionDevice>{};
        if (devices.empty()) {
            auto* pair = plainButton(Texts::showPairing, source_.showPairing, true);
            pair->setEnabled(allowActions_);
            pair_ = pair;
            group->addRow(new SettingsRow(std::string("smartphone"), QString::fromUtf8(Texts::noDevices),
                                          QString::fromUtf8(Texts::noDevicesDetail), {}, pair));
        }
        for (const auto& device : devices) {
            const int count = source_.devices ? source_.devices->outstanding(device) : 0;
            const std::string status = source_.devices ? source_.devices->status(device) : std::string();
            QWidget* accessory = nullptr;
            if (count > 0) {
                accessory = new StateChip(QString::fromStdString(Texts::toAllowText(count)), StateChip::Kind::attention);
            } else if (source_.devices && source_.devices->canOpen(device)) {
                accessory = quiet(QString::fromUtf8(Texts::allAllowed), this);
            }
            lumo::LumoListRow::Options rowOptions;
            rowOptions.subtitle = QString::fromStdString(status);
            rowOptions.icon = deviceKindGlyph(device.kind);
            rowOptions.chevron = true;
            rowOptions.accessory = accessory;
            rowOptions.action = [this, id = device.id] {
                if (source_.openDevice) source_.openDevice(id);
            };
            auto* row = new lumo::LumoListRow(QString::fromStdString(device.name), rowOptions);
            row->setAccessibleName(QString::fromStdString(Texts::deviceLabel(device.name, status, count)));
            row->setObjectName(QString::fromStdString(device.id));
            deviceRows_.push_back(row);
            group->addRow(row);
        }
        stack->addWidget(group);
    }
    addContent(body_);
}

}  // namespace tandril
