// The notification permission is read again when the app becomes active, not only at the
// presenter's minute-long timer: the app tells its notification centre of its activity.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "app/main/windows/ApplicationActivity.h"
#include "app/model/OrchestrationFixture.h"
#include "app/notifications/NativeNotifications.h"
#include "support/widgets/OffscreenApp.h"

namespace tandril::orchestration_test {
namespace {

struct ApplicationActivity : OrchestrationFixture {
    void SetUp() override {
        test::ensureOffscreenApp();
        center->settings.authorizationStatus = notify::AuthorizationStatus::denied;
        start();
    }
    // Pumps both loops until `done` holds, for at most five seconds of the Qt loop.
    bool until(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            main.drain();
        }
        return done();
    }
};

TEST_F(ApplicationActivity, ThePermissionIsReadAgainWhenTheAppBecomesActive) {
    ASSERT_FALSE(*model->notifications().authorized);
    // Followed while the app is not active yet, as at launch: the centre is told so, and only the
    // coming activation reads the permission again.
    ASSERT_NE(QGuiApplication::applicationState(), Qt::ApplicationActive);
    followApplicationActivity(*qApp, center);
    main.drain();
    // The person allows notifications in the desktop's settings, then comes back to the app.
    center->settings.authorizationStatus = notify::AuthorizationStatus::authorized;
    QWidget window;
    window.show();
    window.activateWindow();
    ASSERT_TRUE(until([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }));
    EXPECT_TRUE(until([&] { return *model->notifications().authorized; })) << "the permission was not read on activation";

    // Away and back again (the offscreen desktop does not take the app's activity away, so the
    // application says it): the permission is read once more.
    center->settings.authorizationStatus = notify::AuthorizationStatus::denied;
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
    main.drain();
    EXPECT_TRUE(*model->notifications().authorized) << "read while the app is away";
    Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_TRUE(until([&] { return !*model->notifications().authorized; }));
}

}  // namespace
}  // namespace tandril::orchestration_test
