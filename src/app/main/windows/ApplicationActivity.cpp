#include "app/main/windows/ApplicationActivity.h"

#include <QGuiApplication>

#include "platform/notify/NotificationCenter.h"

namespace tandril {

void followApplicationActivity(QGuiApplication& app, std::shared_ptr<notify::NotificationCenter> center) {
    if (!center) return;
    center->setApplicationActive(QGuiApplication::applicationState() == Qt::ApplicationActive);
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &app,
                     [weak = std::weak_ptr(center)](Qt::ApplicationState state) {
                         if (const auto held = weak.lock()) held->setApplicationActive(state == Qt::ApplicationActive);
                     });
}

}  // namespace tandril
