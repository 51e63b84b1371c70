// A bare Qt Widgets application that quits as soon as its event loop runs: the floor for the
// app's own start-up.
#include <QApplication>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    return app.exec();
}
