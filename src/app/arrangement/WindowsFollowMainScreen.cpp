#include "app/arrangement/WindowsFollowMainScreen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

namespace tandril {

WindowsFollowMainScreen::WindowsFollowMainScreen(QObject* parent) : QObject(parent) {
    main_ = QGuiApplication::primaryScreen();
    if (main_) origin_ = main_->geometry().topLeft();
    for (QScreen* screen : QGuiApplication::screens()) watch(screen);
    connect(qApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        screensChanged();
    });
    connect(qApp, &QGuiApplication::screenRemoved, this, [this](QScreen*) { screensChanged(); });
    connect(qApp, &QGuiApplication::primaryScreenChanged, this, [this](QScreen*) { screensChanged(); });
}

void WindowsFollowMainScreen::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, [this](const QRect&) { screensChanged(); });
}

void WindowsFollowMainScreen::screensChanged() {
    QScreen* main = QGuiApplication::primaryScreen();
    if (!main) return;
    const QPoint origin = main->geometry().topLeft();
    const QPoint shift = origin - origin_;
    const bool sameMain = main == main_;
    main_ = main;
    origin_ = origin;
    if (!sameMain || shift.isNull()) return;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (!window->isVisible()) continue;
        const Qt::WindowType type = window->type();
        // Only windows the window manager places: not menus, tooltips or the status item's icon.
        if ((type != Qt::Window && type != Qt::Dialog) ||
            window->flags().testAnyFlags(Qt::BypassWindowManagerHint | Qt::X11BypassWindowManagerHint))
            continue;
        window->setPosition(window->position() + shift);
    }
}

}  // namespace tandril
