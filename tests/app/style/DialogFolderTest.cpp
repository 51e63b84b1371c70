// The toolkit's file dialogs keep their settings where no other program locks them: one closes at
// once while another program holds the toolkit's shared settings file.
#include "app/style/DialogFolder.h"

#include "platform/paths/Paths.h"
#include "support/TempHome.h"
#include "support/widgets/OffscreenApp.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

namespace tandril {
namespace {

TEST(ToolkitSettings, AFileDialogClosesAtOnceWhileAnotherProgramHoldsTheSharedSettingsFile) {
    test::ensureOffscreenApp();
    const test::TempHome home("tandril-toolkit-settings");
    // The shared file, as the toolkit's dialogs would write it, locked as another Qt program
    // writing it holds it; a live holder keeps the lock for half a minute before it counts as stale.
    const QString shared = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    ASSERT_TRUE(QDir().mkpath(QFileInfo(shared).absolutePath()));
    QLockFile held(shared + ".lock");
    ASSERT_TRUE(held.tryLock(0));
    ASSERT_TRUE(keepToolkitSettingsPrivate());
    QElapsedTimer clock;
    clock.start();
    {
        QFileDialog dialog(nullptr, QStringLiteral("Choose a picture"));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.show();
        QApplication::processEvents();
        dialog.reject();
    }
    EXPECT_LT(clock.elapsed(), 5000) << "closing the dialog waited for the shared settings file";
    const QString kept = QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName();
    EXPECT_TRUE(kept.startsWith(QString::fromStdString(paths::temporaryDirectory().string()))) << kept.toStdString();
    EXPECT_TRUE(QFileInfo::exists(kept)) << "the dialog kept no settings";
    EXPECT_FALSE(QFileInfo::exists(shared)) << "the shared file was written";
}

}  // namespace
}  // namespace tandril
