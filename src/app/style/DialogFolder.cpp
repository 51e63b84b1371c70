#include "app/style/DialogFolder.h"

#include "platform/paths/Paths.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <exception>

namespace tandril {

namespace {
QString& lastFolder() {
    static QString folder;
    return folder;
}
}  // namespace

QString dialogFolder() {
    const QString& last = lastFolder();
    if (!last.isEmpty() && QFileInfo(last).isDir()) return last;
    return QDir::homePath();
}

void rememberDialogFolder(const QString& chosen) {
    if (chosen.isEmpty()) return;
    lastFolder() = QFileInfo(chosen).absolutePath();
}

bool keepToolkitSettingsPrivate() {
    try {
        const auto folder = paths::temporaryDirectory() / "toolkit-settings";
        if (!QDir().mkpath(QString::fromStdString(folder.string()))) return false;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(folder.string()));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace tandril
