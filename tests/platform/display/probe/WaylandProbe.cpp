// A desktop client the display tests start on a test's own compositor: it names the screens its
// platform sees (--screens), or fills the screen of a given pixel size with a window (--fill WxH,
// else the first screen) and prints each touch, press, release, key, wheel turn and the pointer's
// coming and going that reaches it,
// in the screen's pixels, so a test reads back where injected input arrived. With --animate it paints a new shade every
// frame, for a capture's frame rate. With --clipboard it shows no window and prints the clipboard's
// text each time it changes.
#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QKeyEvent>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cstdio>
#include <cstring>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Target final : public QRasterWindow {
public:
    bool animate = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x20, 0x60, 0xa0));
        if (animate) {
            painter.fillRect(QRect(0, 0, 32, 32), QColor(frame_ % 256, 0, 0));
            ++frame_;
            requestUpdate();
        }
        // Each size it is shown at (a first picture may come before the compositor's full-screen size).
        const QSize pixels = size() * devicePixelRatio();
        if (pixels != told_) {
            told_ = pixels;
            say(QString("exposed %1x%2").arg(pixels.width()).arg(pixels.height()));
        }
    }
    void touchEvent(QTouchEvent* event) override {
        for (const auto& point : event->points()) {
            const char* phase = point.state() == QEventPoint::Pressed    ? "touch-begin"
                                : point.state() == QEventPoint::Released ? "touch-end"
                                                                         : nullptr;
            if (!phase) continue;
            const QPointF at = point.position() * devicePixelRatio();
            say(QString("%1 %2 %3").arg(phase).arg(qRound(at.x())).arg(qRound(at.y())));
        }
        event->accept();
    }
    void mousePressEvent(QMouseEvent* event) override {
        const QPointF at = event->position() * devicePixelRatio();
        say(QString("press %1 %2 %3").arg(qRound(at.x())).arg(qRound(at.y())).arg(int(event->button())));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const QPointF at = event->position() * devicePixelRatio();
        say(QString("release %1 %2").arg(qRound(at.x())).arg(qRound(at.y())));
    }
    // The pointer came onto the window or left it (a test tells whether the person's pointer moved).
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Enter) say("enter");
        if (event->type() == QEvent::Leave) say("leave");
        return QRasterWindow::event(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        say(QString("key %1 %2 %3").arg(event->key(), 0, 16).arg(int(event->modifiers()), 0, 16).arg(event->text()));
    }
    void wheelEvent(QWheelEvent* event) override {
        const QPoint pixels = event->pixelDelta(), angle = event->angleDelta();
        say(QString("wheel %1 %2 %3 %4").arg(pixels.x()).arg(pixels.y()).arg(angle.x()).arg(angle.y()));
    }

private:
    QSize told_;
    int frame_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    say("platform " + QGuiApplication::platformName());
    if (argc > 1 && std::strcmp(argv[1], "--screens") == 0) {
        for (QScreen* screen : QGuiApplication::screens()) {
            const QSize pixels = screen->size() * screen->devicePixelRatio();
            say(QString("screen %1 %2x%3").arg(screen->name()).arg(pixels.width()).arg(pixels.height()));
        }
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--clipboard") == 0) {
        QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, [](QClipboard::Mode mode) {
            if (mode == QClipboard::Clipboard) say("clipboard " + QGuiApplication::clipboard()->text());
        });
        say("watching");
        return app.exec();
    }
    Target target;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--animate") == 0) target.animate = true;
        if (std::strcmp(argv[i], "--fill") == 0 && i + 1 < argc) {
            for (QScreen* screen : QGuiApplication::screens()) {
                const QSize pixels = screen->size() * screen->devicePixelRatio();
                say(QString("seen %1 %2x%3+%4+%5").arg(screen->name()).arg(pixels.width()).arg(pixels.height()).arg(screen->geometry().x()).arg(screen->geometry().y()));
                if (QString("%1x%2").arg(pixels.width()).arg(pixels.height()) == argv[i + 1]) {
                    target.setScreen(screen);
                    // Where a client may place itself (X), it covers that screen before it asks for all of it.
                    target.setGeometry(screen->geometry());
                }
            }
        }
    }
    target.setFlag(Qt::FramelessWindowHint);
    target.showFullScreen();
    return app.exec();
}
