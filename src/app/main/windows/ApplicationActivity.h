#pragma once
// The app's activity as the desktop gives it: the notification centre is told each time the app
// becomes active or inactive, so that what follows its activation (the presenter reading the
// notification permission again) runs when a person comes back to the app. Main thread only.

#include <memory>

class QGuiApplication;

namespace tandril {
namespace notify {
class NotificationCenter;
}

// Follows `app` for as long as it runs and the centre is there (it is held weakly).
void followApplicationActivity(QGuiApplication& app, std::shared_ptr<notify::NotificationCenter> center);

}  // namespace tandril
