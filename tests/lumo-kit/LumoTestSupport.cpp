#include "LumoTestSupport.h"

#include "lumo-kit/motion/LumoAnimator.h"
#include "support/widgets/PooledWork.h"

#include <QApplication>
#include <QDir>
#include <QPainter>

#include <cstdlib>
#include <filesystem>

namespace tandril::lumo::test {

void ensureApp() {
    // Kept for the whole run and never destroyed: Qt's own statics outlive it otherwise.
    static QApplication* app = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "tests_lumo_kit";
        static char* argv[] = {name, nullptr};
        auto* a = new QApplication(argc, argv);
        LumoFrameClock::shared().setClock(&testClock());
        return a;
    }();
    (void)app;
    tandril::test::finishPooledWorkAfterTheTests();
}

tandril::ManualClock& testClock() {
    static tandril::ManualClock clock(100.0);
    return clock;
}

QImage render(QWidget& widget, const std::string& name, int margin, QColor background) {
    ensureApp();
    if (widget.size().isEmpty() || !widget.testAttribute(Qt::WA_Resized)) widget.resize(widget.sizeHint());
    widget.setAttribute(Qt::WA_DontShowOnScreen);
    widget.show();
    QImage image(widget.width() + 2 * margin, widget.height() + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    {
        QPainter p(&image);
        widget.render(&p, QPoint(margin, margin), QRegion(), QWidget::DrawChildren);
    }
    const std::filesystem::path dir = std::filesystem::path(TANDRIL_BUILD_DIR) / "lumo-kit-renders";
    std::filesystem::create_directories(dir);
    image.save(QString::fromStdString((dir / (name + ".png")).string()));
    return image;
}

QColor sample(const QImage& image, double x, double y, int margin) {
    return image.pixelColor(int(x) + margin, int(y) + margin);
}

bool near(const QColor& a, const QColor& b, int t) {
    return std::abs(a.red() - b.red()) <= t && std::abs(a.green() - b.green()) <= t &&
           std::abs(a.blue() - b.blue()) <= t && std::abs(a.alpha() - b.alpha()) <= t;
}

QRect opaqueBounds(const QImage& image, int threshold) {
    QRect box;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) > threshold) box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

double coverage(const QImage& image, int threshold) {
    long n = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > threshold;
    }
    return double(n) / (image.width() * image.height());
}

QColor over(const QColor& top, const QColor& bg) {
    const double a = top.alphaF();
    return QColor::fromRgbF(float(top.redF() * a + bg.redF() * (1 - a)), float(top.greenF() * a + bg.greenF() * (1 - a)),
                            float(top.blueF() * a + bg.blueF() * (1 - a)), 1.0f);
}

}  // namespace tandril::lumo::test

// fontconfig keeps the patterns of the application fonts registered by the tests for the life of
// the process; they are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
