#include "app/settings/SettingsRules.h"

#include <algorithm>

#include <QLocale>

namespace tandril {

namespace {
const SettingsDevice* find(const std::vector<SettingsDevice>& devices, const std::string& id) {
    const auto it = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.id == id; });
    return it == devices.end() ? nullptr : &*it;
}
}  // namespace

void SettingsRules::navigate(SettingsNavigator& navigator, PermissionFocus& focus,
                             const std::vector<SettingsDevice>& devices, int pane,
                             std::optional<PermissionID> permission, const std::optional<std::string>& deviceID) {
    using Scope = PermissionDestination::Scope;
    navigator.highlight = permission;
    if (deviceID && find(devices, *deviceID)) {
        navigator.page = SettingsPage::device(*deviceID);
        return;
    }
    switch (pane) {
    case 1: {
        const bool android = permission && side(*permission) == PermissionSide::android;
        focus.destination = PermissionDestination(android ? Scope::devices : Scope::mac, std::nullopt, permission);
        navigator.page = SettingsPage::permissions();
        return;
    }
    case 2:
        focus.destination = PermissionDestination(Scope::devices);
        navigator.page = SettingsPage::permissions();
        return;
    case 3: navigator.page = SettingsPage::arrangement(); return;
    case 4: navigator.page = SettingsPage::softwareUpdate(); return;
    default: navigator.page = SettingsPage::general(); return;
    }
}

std::optional<std::string> SettingsRules::permissionDeviceID(PermissionID permission,
                                                             std::optional<std::string> deviceID) {
    if (side(permission) != PermissionSide::android) return std::nullopt;
    return deviceID;
}

SettingsPage SettingsRules::shown(const SettingsPage& page, const std::vector<SettingsDevice>& devices) {
    if (const auto* id = page.deviceID(); id && !find(devices, *id)) return SettingsPage::permissions();
    return page;
}

QString SettingsRules::title(const SettingsPage& page, const std::vector<SettingsDevice>& devices) {
    struct Titles {
        const std::vector<SettingsDevice>& devices;
        QString operator()(const SettingsPage::General&) const { return QObject::tr("General"); }
        QString operator()(const SettingsPage::SoftwareUpdate&) const { return QObject::tr("Software Update"); }
        QString operator()(const SettingsPage::Permissions&) const { return QObject::tr("Permissions"); }
        QString operator()(const SettingsPage::Arrangement&) const { return QObject::tr("Arrangement"); }
        QString operator()(const SettingsPage::Device& d) const {
            if (const auto* device = find(devices, d.id)) return QString::fromStdString(device->name);
            return QObject::tr("Permissions");
        }
    };
    return std::visit(Titles{devices}, page.value);
}

double SettingsRules::height(double content) {
    if (!(content > 0)) return maximumHeight;
    return std::min(std::max(titleBarHeight + content, minimumHeight), maximumHeight);
}

std::vector<SettingsPage> SettingsRules::order(const std::vector<SettingsDevice>& devices) {
    std::vector<SettingsPage> pages = {SettingsPage::general(), SettingsPage::softwareUpdate(),
                                       SettingsPage::permissions(), SettingsPage::arrangement()};
    for (const auto& device : devices) pages.push_back(SettingsPage::device(device.id));
    return pages;
}

std::optional<SettingsPage> SettingsRules::step(const SettingsPage& shownPage,
                                                const std::vector<SettingsDevice>& devices, bool up) {
    const auto pages = order(devices);
    const auto it = std::find(pages.begin(), pages.end(), shownPage);
    if (it == pages.end()) return std::nullopt;
    const auto index = it - pages.begin();
    if (up) return index > 0 ? std::optional(pages[size_t(index - 1)]) : std::nullopt;
    return index + 1 < std::ssize(pages) ? std::optional(pages[size_t(index + 1)]) : std::nullopt;
}

std::optional<QString> SettingsRules::badgeLabel(long long outstanding) {
    if (outstanding <= 0) return std::nullopt;
    if (outstanding == 1) return QObject::tr("1 to allow");
    return QLocale().toString(outstanding) + QObject::tr(" to allow");
}

}  // namespace tandril
