// Painting cost of two Lumo controls beside its floor: the segmented control and the desktop button
// painted offscreen 10,000 times each, against a plain rounded rectangle with the same text at the
// same size painted the same number of times (the least any control of that look can cost).
// Last line: lumo-paint: ours=<µs per paint> limit=<µs per paint> ratio=<limit/ours>.

#include "lumo-kit/controls/LumoDesktopButton.h"
#include "lumo-kit/controls/LumoSegmented.h"
#include "lumo-kit/resources/LumoText.h"
#include "lumo-kit/theme/LumoPaint.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>

using namespace tandril::lumo;

namespace {

constexpr int kRounds = 10000;

double microsPerPaint(const std::function<void(QPainter&)>& paint, QImage& target) {
    // One untimed round warms caches (shadow pixmaps, glyph layers, font engines).
    {
        QPainter p(&target);
        paint(p);
    }
    // Ten batches of a thousand; the fastest batch is the figure, so a busy machine's stalls do not
    // decide it.
    double best = 1e300;
    for (int batch = 0; batch < 10; ++batch) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kRounds / 10; ++i) {
            QPainter p(&target);
            paint(p);
        }
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count() / (kRounds / 10));
    }
    return best;
}

// The floor: a filled, rimmed rounded rectangle with its text, nothing else.
void plainShape(QPainter& p, const QSize& size, const QString& text, const LumoTextStyle& style) {
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(0, 0, size.width(), size.height());
    LumoPaint::fill(p, r, 1e9, QColor(255, 255, 255, 217));
    LumoPaint::strokeInside(p, r, 1e9, 1, QColor(255, 255, 255, 242));
    p.setFont(LumoText::font(style));
    p.setPen(Qt::black);
    p.drawText(r, Qt::AlignCenter, text);
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    LumoSegmented segmented("Appearance",
                            {{"system", "System", std::nullopt, true, std::nullopt},
                             {"light", "Light", std::nullopt, true, std::nullopt},
                             {"dark", "Dark", std::nullopt, true, std::nullopt}},
                            QString("light"), LumoSegmentedDensity::desktop);
    LumoDesktopButton button("Continue");
    for (QWidget* w : {static_cast<QWidget*>(&segmented), static_cast<QWidget*>(&button)}) {
        w->setAttribute(Qt::WA_DontShowOnScreen);
        w->show();
    }
    QImage target(400, 100, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::white);

    const double seg = microsPerPaint([&](QPainter& p) { segmented.render(&p, QPoint(), QRegion(), QWidget::DrawChildren); }, target);
    const double segFloor = microsPerPaint(
        [&](QPainter& p) { plainShape(p, segmented.size(), "System   Light   Dark", LumoType::caption()); }, target);
    const double btn = microsPerPaint([&](QPainter& p) { button.render(&p, QPoint(), QRegion(), QWidget::DrawChildren); }, target);
    const double btnFloor =
        microsPerPaint([&](QPainter& p) { plainShape(p, button.size(), "Continue", LumoType::secondary()); }, target);

    std::printf("segmented: ours=%.2f limit=%.2f ratio=%.3f (microseconds per paint)\n", seg, segFloor, segFloor / seg);
    std::printf("desktop-button: ours=%.2f limit=%.2f ratio=%.3f (microseconds per paint)\n", btn, btnFloor, btnFloor / btn);
    const double ours = seg + btn, limit = segFloor + btnFloor;
    std::printf("lumo-paint: ours=%.2f limit=%.2f ratio=%.3f\n", ours, limit, limit / ours);
    return 0;
}
