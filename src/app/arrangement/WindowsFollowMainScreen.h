#pragma once
#include <QObject>
#include <QPoint>
#include <QPointer>

class QScreen;

namespace tandril {

// X counts root pixels from 0, so a display placed left of or above the main screen moves the main
// screen's root origin (and one retired moves it back), while windows keep their root positions and
// would end up on another screen. The app's own visible top-level windows follow the main screen's
// root origin, so each stays where it was relative to it. A change of which screen is main moves
// nothing.
class WindowsFollowMainScreen : public QObject {
public:
    explicit WindowsFollowMainScreen(QObject* parent = nullptr);

private:
    void watch(QScreen* screen);
    void screensChanged();

    QPointer<QScreen> main_;
    QPoint origin_;
};

}  // namespace tandril
