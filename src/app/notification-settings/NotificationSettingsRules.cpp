#include "app/notification-settings/NotificationSettingsRules.h"

#include <algorithm>
#include <set>

#include <QBuffer>
#include <QByteArray>
#include <QCollator>
#include <QImageReader>
#include <QLocale>

#include "app/notification-settings/NotificationTexts.h"
#include "app/notifications/NotificationWire.h"

namespace tandril::notification_settings {

namespace texts = notification_texts;

namespace {

std::string appCount(std::size_t n) {
    std::string text = std::to_string(n);
    text += texts::appWord;
    if (n != 1) text += "s";
    return text;
}

// The user's locale; the bare C locale would compare byte by byte and ignore numbers.
QLocale userLocale() {
    QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

QCollator fileOrder() {
    QCollator collator{userLocale()};
    collator.setNumericMode(true);
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    return collator;
}

}  // namespace

std::string appSummary(const NotificationPreferences& p) {
    if (p.onlyChosen) {
        const std::size_t n = p.allowedApps.size();
        if (p.conversations) {
            if (n == 0) return texts::summaryChatsNone;
            std::string text = texts::summaryChatsPlus;
            text += appCount(n);
            return text;
        }
        if (n == 0) return texts::chooseApps;
        std::string text = appCount(n);
        text += texts::allowedSuffix;
        return text;
    }
    if (p.blockedApps.empty()) return texts::allAllowed;
    std::string text = texts::allExcept;
    text += std::to_string(p.blockedApps.size());
    return text;
}

std::string previewsNote(bool previews) { return previews ? texts::previewsOn : texts::previewsOff; }

std::string appChoiceNote(const NotificationPreferences& p) {
    if (!p.onlyChosen) return texts::choiceEvery;
    return p.conversations ? texts::choiceChats : texts::choiceNothing;
}

bool needsAndroidAccess(const std::string& status) { return status.find(texts::needsAccess) != std::string::npos; }

bool canBlock(const std::string& package, const NotificationPreferences& p) {
    return NotificationWire::package(package) && p.blockedApps.size() < maximumBlocked;
}

QString trimmedSearch(const QString& search) {
    qsizetype begin = 0, end = search.size();
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (begin < end && blank(search[begin])) ++begin;
    while (end > begin && blank(search[end - 1])) --end;
    return search.mid(begin, end - begin);
}

std::vector<InstalledApp> appListRows(const Device& device, const QString& search) {
    std::vector<InstalledApp> apps;
    std::set<std::string> seen;
    auto add = [&](const std::string& package, const std::string& label) {
        if (seen.insert(package).second) apps.push_back({package, label});
    };
    for (const auto& app : device.installed) add(app.package, app.label);
    for (const auto& [package, label] : device.apps) add(package, label);
    std::set<std::string> listed = device.preferences.blockedApps;
    listed.insert(device.preferences.allowedApps.begin(), device.preferences.allowedApps.end());
    for (const auto& package : listed) add(package, package);

    const QString needle = trimmedSearch(search);
    if (!needle.isEmpty()) {
        const QLocale locale = userLocale();
        const QString folded = locale.toLower(needle);
        std::erase_if(apps, [&](const InstalledApp& app) {
            return !locale.toLower(QString::fromStdString(app.label)).contains(folded) &&
                   !locale.toLower(QString::fromStdString(app.package)).contains(folded);
        });
    }
    const QCollator collator = fileOrder();
    const auto& preferences = device.preferences;
    std::stable_sort(apps.begin(), apps.end(), [&](const InstalledApp& a, const InstalledApp& b) {
        const bool allowsA = preferences.allows(a.package), allowsB = preferences.allows(b.package);
        if (allowsA != allowsB) return allowsA;
        return collator.compare(QString::fromStdString(a.label), QString::fromStdString(b.label)) < 0;
    });
    return apps;
}

std::string emptyListText(const Device& device) {
    return device.installed.empty() ? texts::connectToList : texts::noMatch;
}

std::vector<Device> setupDevices(const std::map<std::string, Device>& devices,
                                 const std::optional<std::string>& selected) {
    std::vector<Device> list;
    for (const auto& [id, device] : devices)
        if (!selected || device.id == *selected) list.push_back(device);
    const QCollator collator = fileOrder();
    std::stable_sort(list.begin(), list.end(), [&](const Device& a, const Device& b) {
        return collator.compare(QString::fromStdString(a.name), QString::fromStdString(b.name)) < 0;
    });
    return list;
}

QImage appIcon(const Bytes& data) {
    if (data.empty()) return {};
    QByteArray bytes(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QByteArray format = reader.format();
    if (format != "png" && format != "jpeg") return {};
    reader.setAllocationLimit(iconAllocationMegabytes);
    QImage image;
    if (!reader.read(&image)) return {};
    return image;
}

QString tileLetter(const std::string& label) {
    const QString text = QString::fromStdString(label);
    if (text.isEmpty()) return {};
    // The first character as the user sees it: a surrogate pair counts as one.
    const qsizetype length = text.size() > 1 && text[0].isHighSurrogate() ? 2 : 1;
    return userLocale().toUpper(text.left(length));
}

}  // namespace tandril::notification_settings
