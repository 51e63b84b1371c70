// Sampling a 6K desktop picture and running the palette script on it (bounded decode, 64 × 64
// reduction, one analysis, two schemes, two palettes), beside decoding and scaling the same picture
// alone (the same bounded decode and reduction, no script). Times are the median of several runs;
// the script's one-time load is measured apart and left out of both.

#include "lumo-kit/wallpaper/DesktopWallpaper.h"
#include "lumo-kit/wallpaper/LumoWallpaperEngine.h"

#include <QGuiApplication>
#include <QImageWriter>
#include <QPainter>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

using namespace tandril::lumo;

namespace {

double millis(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A 6144 × 3456 picture with broad colour fields and grain, like a photograph.
QImage picture() {
    QImage image(6144, 3456, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 6144, 3456);
    sky.setColorAt(0, QColor(40, 70, 160));
    sky.setColorAt(0.5, QColor(220, 140, 90));
    sky.setColorAt(1, QColor(30, 90, 60));
    p.fillRect(image.rect(), sky);
    p.end();
    std::mt19937 rng(3);
    for (int y = 0; y < image.height(); y += 3) {
        QRgb* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int n = int(rng() % 31) - 15;
            const QRgb c = line[x];
            line[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255), std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return image;
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTemporaryDir dir;
    const QString path = dir.filePath("desktop-6k.jpg");
    QImageWriter writer(path, "jpeg");
    writer.setQuality(90);
    if (!writer.write(picture())) {
        std::fprintf(stderr, "could not write the picture: %s\n", qPrintable(writer.errorString()));
        return 1;
    }
    const std::string url = QUrl::fromLocalFile(path).toString().toStdString();
    LumoWallpaperEngine engine(&LumoWallpaperEngine::bundledSource);

    const double load = millis([&] {
        engine.scheme(LumoWallpaperEngine::defaults().stored.analysis, WallpaperMode::light, std::nullopt);
    });

    const int runs = 7;
    std::vector<double> full, alone;
    std::string mean;
    for (int i = 0; i < runs; ++i) {
        alone.push_back(millis([&] {
            auto image = DesktopWallpaper::image(url, DesktopWallpaper::maxDecodePixel);
            auto px = DesktopWallpaper::pixels(*image, DesktopWallpaper::analysisSize);
            if (!px) std::abort();
        }));
        full.push_back(millis([&] {
            auto image = DesktopWallpaper::image(url, DesktopWallpaper::maxDecodePixel);
            auto px = DesktopWallpaper::pixels(*image, DesktopWallpaper::analysisSize);
            const WallpaperAnalysis a = engine.analyze(*px);
            for (WallpaperMode m : {WallpaperMode::light, WallpaperMode::dark}) {
                engine.scheme(a, m, std::nullopt);
                engine.palette(a, m, std::nullopt);
            }
            mean = a.mean;
        }));
    }
    const double ours = median(full), limit = median(alone);
    std::printf("script load (once per process): %.1f ms\n", load);
    std::printf("decode and scale alone: %.1f ms; with the palette script: %.1f ms; script share %.1f ms (mean %s)\n",
                limit, ours, ours - limit, mean.c_str());
    std::printf("wallpaper-palette: ours=%.2f limit=%.2f ratio=%.3f\n", ours, limit, limit / ours);
    return 0;
}
