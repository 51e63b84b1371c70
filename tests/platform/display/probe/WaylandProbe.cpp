// A desktop client the display tests start on a test's own compositor: it names the screens its
// platform sees, or fills one screen with a window and prints each touch and press that reaches it,
// in the screen's pixels, so a test reads back where injected input arrived.
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QTouchEvent>

#include <cstdio>
#include <cstring>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Target final : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x20, 0x60, 0xa0));
        if (!told_) {
            told_ = true;
            say(QString("exposed %1x%2").arg(width()).arg(height()));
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
        say(QString("press %1 %2").arg(qRound(at.x())).arg(qRound(at.y())));
    }

private:
    bool told_ = false;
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
    Target target;
    target.setFlag(Qt::FramelessWindowHint);
    target.showFullScreen();
    return app.exec();
}
