#include "app/style/DialogFolder.h"

#include <QDir>
#include <QFileInfo>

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

}  // namespace tandril
