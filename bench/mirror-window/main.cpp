// Frames per second the main mirror window presents: 1080 x 2340 device pictures in the view with
// the chrome's status pill, input hint and hover toolbar shown, on a private Xvfb; beside a window
// of the same size painting the same pictures with a bare QPainter::drawImage, in the same run.
// Last line: mirror-window: ours=<frames per second> limit=<frames per second> ratio=<ours/limit>.
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "mirror/media/H264Display.h"
#include "mirror/window/MirrorChromeView.h"
#include "mirror/window/MirrorView.h"
#include "mirror/window/MirrorWindow.h"
#include "support/XServer.h"
#include "support/mirror/MirrorWindowScene.h"

using namespace tandril;
using namespace tandril::mirror;

namespace {

constexpr int frames = 240;
const QSize windowSize(540, 1170);

std::shared_ptr<const QImage> picture(QColor colour) {
    auto image = std::make_shared<QImage>(1080, 2340, QImage::Format_RGB32);
    image->fill(colour);
    QPainter p(image.get());
    p.fillRect(QRect(100, 200, 880, 600), colour.darker(160));
    return image;
}

// Paints the same pictures as plainly as Qt allows.
class BareWindow final : public QWidget {
public:
    std::shared_ptr<const QImage> image;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(rect(), *image);
    }
};

template <class Present>
double framesPerSecond(QWidget& window, Present present) {
    for (int i = 0; i < 20; ++i) present(i);  // warm caches
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < frames; ++i) {
        present(i);
        window.repaint();
        QCoreApplication::processEvents();
    }
    return frames / (static_cast<double>(timer.nsecsElapsed()) / 1e9);
}

}  // namespace

int main(int argc, char** argv) {
    std::string whyNot;
    auto server = test::XServer::start(test::XServer::Kind::xvfb, whyNot);
    if (!server) {
        std::fprintf(stderr, "no X server: %s\n", whyNot.c_str());
        return 1;
    }
    ::setenv("DISPLAY", server->display().c_str(), 1);
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    QApplication app(argc, argv);
    const std::shared_ptr<const QImage> pictures[] = {picture(QColor(200, 40, 40)), picture(QColor(40, 90, 200))};

    auto layer = std::make_shared<MirrorVideoLayer>(H264Display::defaultMainQueue());
    test::MirrorWindowScene scene(layer, windowSize);
    auto& window = scene.window;
    window->show();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 300) QCoreApplication::processEvents();
    const double ours = framesPerSecond(*window, [&](int i) { layer->present(pictures[i % 2]); });
    window->hide();

    BareWindow bare;
    bare.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    bare.resize(windowSize);
    bare.image = pictures[0];
    bare.show();
    settle.restart();
    while (settle.elapsed() < 300) QCoreApplication::processEvents();
    const double limit = framesPerSecond(bare, [&](int i) { bare.image = pictures[i % 2]; });

    std::printf("mirror-window: ours=%.1f limit=%.1f ratio=%.3f\n", ours, limit, ours / limit);
    std::fflush(stdout);
    return 0;
}
