#include "app/settings/DeviceSettingsPane.h"

#include "app/style/GlassWindows.h"

#include "lumo-kit/resources/LumoPlainText.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "app/settings/LocalPairingView.h"
#include "app/style/LumoButtonStyle.h"
#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoIndicators.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoEnvironment.h"
#include "lumo-kit/tokens/LumoMetrics.h"
#include "lumo-kit/resources/LumoPlainText.h"

namespace tandril {

using D = DevicePageTexts;

namespace {

QAbstractButton* plainButton(const char* title, std::function<void()> action, bool enabled) {
    auto* button = LumoButtonStyle{false}.make(QString::fromUtf8(title));
    QObject::connect(button, &QAbstractButton::clicked, button, [action = std::move(action)] {
        if (action) action();
    });
    button->setEnabled(enabled);
    return button;
}

std::string cat(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (const auto part : parts) out += part;
    return out;
}

}  // namespace

DeviceSettingsPane::DeviceSettingsPane(PermissionDevice device, DevicePageSource source, std::optional<PermissionID> highlight,
                                       bool allowActions, std::function<void()> onForgotten, QWidget* parent)
    : SettingsScroll(parent),
      device_(std::move(device)),
      source_(std::move(source)),
      highlight_(highlight),
      allowActions_(allowActions),
      onForgotten_(std::move(onForgotten)) {
    if (source_.watch) watches_ = source_.watch([this] { rebuild(); });
    rebuild();
    // The highlighted row in the middle of the view, once the column is laid out.
    centreWhenFirstShown([this] { return highlightedRow(rows_, highlight_); });
}

void DeviceSettingsPane::rebuild() {
    if (body_) {
        body_->hide();
        body_->deleteLater();
    }
    rows_.clear();
    card_ = nullptr;
    alsoWifi_ = nullptr;
    forgetGroup_ = nullptr;
    forgetButton_ = nullptr;
    wifiButton_ = nullptr;
    question_ = nullptr;
    display_ = nullptr;
    notifications_ = nullptr;
    showPairingButton_ = nullptr;
    body_ = new QWidget;
    auto* stack = new QVBoxLayout(body_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(int(lumo::LumoSpace::space16));
    const auto env = lumo::LumoEnvironment::of(this);
    const auto peer = source_.connection ? source_.connection->peer(device_) : std::nullopt;
    const auto states = source_.permissions ? source_.permissions->states(device_) : PermissionStates{};
    const bool reachable = source_.permissions && source_.permissions->canOpen(device_);

    // Header: the device's glyph and its state; the window's title carries its name.
    auto* header = new QWidget;
    auto* line = new QHBoxLayout(header);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(int(lumo::LumoSpace::space12));
    // The device's picture framed 24 × 24 in a 48-point tile.
    const auto glyph = SettingsDeviceGlyph::drawing(device_.kind, QSizeF(lumo::LumoSpace::space24, lumo::LumoSpace::space24));
    line->addWidget(new lumo::LumoGlyphTile(lumo::LumoSpace::space48, glyph.name, glyph.size, glyph.weight, lumo::LumoRadius::md));
    const bool success = device_.usbID.has_value() || (peer && peer->available);
    const std::string status = source_.permissions ? source_.permissions->status(device_) : std::string();
    chip_ = new StateChip(QString::fromStdString(status), success ? StateChip::Kind::success : StateChip::Kind::neutral);
    line->addWidget(chip_);
    if (device_.usbID && peer) {
        auto* also = settingsText(QString::fromUtf8(D::alsoWifi), lumo::LumoType::caption(), env.theme.ink2());
        also->setWordWrap(false);
        alsoWifi_ = also;
        line->addWidget(also);
    }
    line->addStretch(1);
    std::string spoken = status;
    if (alsoWifi_) {
        spoken += ", ";
        spoken += D::alsoWifi;
    }
    header->setAccessibleName(QString::fromStdString(spoken));
    stack->addWidget(header);

    // The first essential Android permission still needed.
    std::optional<PermissionID> next;
    for (const auto p : PermissionCenter::outstanding(states))
        if (side(p) == PermissionSide::android) {
            next = p;
            break;
        }
    if (next) {
        const auto& about = info(*next);
        const std::string detail = reachable ? cat({D::onPrefix, device_.name, D::colonSpace, about.unlocks})
                                             : cat({D::openTandrilOn, device_.name, D::toChangeFromHere});
        card_ = new NextStepCard(QString::fromStdString(cat({D::turnOnPrefix, about.title})), QString::fromStdString(detail),
                                 QString::fromUtf8(D::openOnAndroid), reachable && allowActions_, [this, p = *next] {
                                     if (source_.permissions) source_.permissions->openOnAndroid(p, device_);
                                 });
        stack->addWidget(card_);
    }

    // The same-device question, while the model has a pairing controller (it shows only while
    // the controller asks), then the device's compatibility with this build.
    if (auto* controller = source_.localPairing ? source_.localPairing() : nullptr) {
        question_ = new SameDeviceQuestionView(*controller, body_);  // parented first: never a window of its own
        question_->setEnabled(allowActions_);
        stack->addWidget(question_);
    }
    keepPeerSections(peer);
    if (compatibility_) stack->addWidget(compatibility_);

    // Files: the one entry, and what a single shared folder means.
    auto* files = new SettingsGroup(QString::fromUtf8(D::files), std::nullopt);
    const bool update = source_.files && source_.files->needsUpdate(device_);
    const std::string filesTitle = update ? std::string(D::howToUpdate) : source_.files ? source_.files->title(device_) : std::string();
    auto* filesButton = LumoButtonStyle{false}.make(QString::fromStdString(filesTitle));
    connect(filesButton, &QAbstractButton::clicked, this, [this, update] {
        // The entry is resolved again at the press.
        if (update && source_.files) source_.files->showHelp(device_);
        if (!update && source_.files) source_.files->perform(device_);
    });
    filesButton->setEnabled(allowActions_);
    filesButton_ = filesButton;
    filesRow_ = new SettingsRow(std::string("folder"), QString::fromUtf8(D::browseFiles),
                                QString::fromStdString(source_.files ? source_.files->detail(device_) : std::string()), {},
                                filesButton);
    files->addRow(filesRow_);
    oneFolderRow_ = nullptr;
    oneFolderButton_ = nullptr;
    if (const auto found = states.find(PermissionID::androidAllFiles); found != states.end() && found->second == PermissionState::needed) {
        oneFolderButton_ = plainButton(D::openOnAndroid, [this] {
            if (source_.permissions) source_.permissions->openOnAndroid(PermissionID::androidAllFiles, device_);
        }, reachable && allowActions_);
        oneFolderRow_ = new SettingsRow(std::nullopt, QString::fromUtf8(D::oneFolder),
                                        QString::fromUtf8(reachable ? D::allFilesDetail : D::allFilesFirst), {false, true},
                                        oneFolderButton_);
        files->addRow(oneFolderRow_);
    }
    stack->addWidget(files);

    // External Display: the modes of the device's editor.
    const auto displayKey = source_.display ? source_.display->key(device_) : std::nullopt;
    DeviceDisplayRules displayRules;
    if (displayKey && source_.display) displayRules.editor = source_.display->editor(*displayKey);
    display_ = new DeviceDisplaySection(
        std::move(displayRules), allowActions_,
        [this, displayKey](const DisplayModeChoice& mode) {
            if (displayKey && source_.display) source_.display->choose(*displayKey, mode);
        },
        [this, displayKey] {
            if (displayKey && source_.display) source_.display->apply(*displayKey);
        });
    stack->addWidget(display_);

    // Notifications: the network row's controls, or what pairing over Wi-Fi would add.
    if (peer) {
        if (notificationControls_) {
            notifications_ = new SettingsGroup(QString::fromUtf8(D::notifications), std::nullopt);
            notifications_->addRow(notificationControls_);
        }
    } else {
        notifications_ = new SettingsGroup(QString::fromUtf8(D::notifications), std::nullopt);
        showPairingButton_ = plainButton(D::showPairingQR, source_.showPairing, allowActions_);
        notifications_->addRow(new SettingsRow(std::string("bell.slash"), QString::fromUtf8(D::needsPairing),
                                               QString::fromUtf8(D::usbCantRelay), {}, showPairingButton_));
    }
    if (notifications_) stack->addWidget(notifications_);

    // Connection: the cable, then Wi-Fi.
    auto* connection = new SettingsGroup(QString::fromUtf8(D::connection), std::nullopt);
    QString usbDetail = QString::fromUtf8(D::notConnected);
    if (device_.usbID && source_.connection) {
        const auto [message, error] = source_.connection->cable(device_);
        usbDetail = QString::fromStdString(error.value_or(message));
    }
    usbRow_ = new SettingsRow(std::string("cable.connector"), QString::fromUtf8(D::usb), usbDetail);
    connection->addRow(usbRow_);
    QString wifiDetail;
    QWidget* wifiControl = nullptr;
    if (peer) {
        wifiDetail = QString::fromUtf8(peer->connectionPaused ? D::paused : peer->available ? D::connectedHere : D::notReachable);
        if (peer->locallyPaired) {
            wifiButton_ = plainButton(peer->connectionPaused ? D::reconnect : D::disconnect, [this, id = peer->id] {
                if (source_.connection) source_.connection->toggleConnection(id);
            }, allowActions_);
            wifiControl = wifiButton_;
        }
    } else {
        wifiDetail = QString::fromUtf8(D::notPaired);
        wifiButton_ = plainButton(D::pair, source_.showPairing, allowActions_);
        wifiControl = wifiButton_;
    }
    wifiRow_ = new SettingsRow(std::string("wifi"), QString::fromUtf8(D::wifi), wifiDetail, {}, wifiControl);
    connection->addRow(wifiRow_);
    stack->addWidget(connection);

    // Permissions on the device, each row marked with its identifier for the highlight scroll.
    const QString footer = reachable ? QString::fromUtf8(D::reachableFooter)
                                     : QString::fromStdString(cat({D::connectPrefix, device_.name, D::connectSuffix}));
    permissions_ = new SettingsGroup(QString::fromStdString(cat({D::permissionsOn, device_.name})), footer);
    for (const auto p : androidPermissions()) {
        const auto found = states.find(p);
        PermissionRow::Options options;
        options.highlighted = highlight_ == p;
        options.deviceReachable = reachable;
        auto* row = new PermissionRow(p, found == states.end() ? PermissionState::unknown : found->second, options, [this, p] {
            if (source_.permissions) source_.permissions->openOnAndroid(p, device_);
        });
        row->setEnabled(allowActions_);
        rows_.push_back(row);
        permissions_->addRow(row);
    }
    stack->addWidget(permissions_);

    // Forgetting a device paired over Wi-Fi.
    if (peer && peer->locallyPaired) {
        const QString forgetFooter =
            peer->earlierPairingOf ? QString::fromStdString(cat({D::earlierPrefix, *peer->earlierPairingOf, D::earlierSuffix}))
                                   : QString::fromUtf8(D::forgetFooter);
        forgetGroup_ = new SettingsGroup(std::nullopt, forgetFooter);
        auto* button = new lumo::LumoDesktopButton(QString::fromUtf8(D::forgetButton), lumo::LumoDesktopButton::Kind::danger);
        button->setEnabled(allowActions_);
        connect(button, &QAbstractButton::clicked, this, [this, shown = *peer] {
            // The dialog keeps the row as it was drawn, whatever the model does meanwhile.
            candidate_ = shown;
            const QString title = QString::fromStdString(cat({D::forgetPrefix, shown.name, D::questionMark}));
            // The house's dialog, as the device menu's Forget asks: its glass, Ctrl+W and Escape
            // close it, and the question stands over the warning in the box as well as in its title.
            auto* dialog = new QMessageBox(this);
            houseDialog(*dialog);
            dialog->setIcon(QMessageBox::Warning);
            dialog->setWindowTitle(title);
            lumo::setPlainMessage(*dialog, title, QString::fromUtf8(D::forgetMessage));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            auto* forget = dialog->addButton(QString::fromUtf8(D::forgetConfirm), QMessageBox::DestructiveRole);
            auto* cancel = dialog->addButton(QString::fromUtf8(D::cancel), QMessageBox::RejectRole);
            // Return and Escape both keep the phone: only a deliberate click forgets it.
            dialog->setDefaultButton(cancel);
            dialog->setEscapeButton(cancel);
            connect(dialog, &QMessageBox::finished, this, [this, dialog, forget] { answerForget(dialog->clickedButton() == forget); });
            confirmation_ = dialog;
            dialog->open();
        });
        forgetButton_ = button;
        forgetGroup_->addRow(new SettingsRow(std::nullopt, QString::fromUtf8(D::forgetTitle), std::nullopt, {}, button));
        stack->addWidget(forgetGroup_);
    }
    stack->addStretch(1);  // a page shorter than the window keeps its sections at the top
    addContent(body_);
}

void DeviceSettingsPane::keepPeerSections(const std::optional<DevicePagePeer>& peer) {
    const auto id = peer ? std::optional<std::string>(peer->id) : std::nullopt;
    if (id == keptFor_) return;
    for (QPointer<QWidget>* kept : {&compatibility_, &notificationControls_}) {
        if (*kept) {
            (*kept)->hide();
            (*kept)->deleteLater();
        }
        *kept = nullptr;
    }
    keptFor_ = id;
    if (!id) return;
    if (source_.makeCompatibility) compatibility_ = source_.makeCompatibility(*id);
    if (source_.makeNotifications) notificationControls_ = source_.makeNotifications(*id);
}

std::vector<QWidget*> DeviceSettingsPane::sections() const {
    std::vector<QWidget*> shown;
    if (!body_) return shown;
    auto* layout = body_->layout();
    for (int i = 0; i < layout->count(); ++i)
        if (auto* widget = layout->itemAt(i)->widget()) shown.push_back(widget);
    return shown;
}

void DeviceSettingsPane::answerForget(bool forget) {
    const auto candidate = std::move(candidate_);
    candidate_.reset();
    if (!forget) return;
    if (candidate && source_.connection) source_.connection->forget(candidate->id);
    if (onForgotten_) onForgotten_();
}

}  // namespace tandril
