#include "lumo-kit/wallpaper/DesktopWallpaper.h"

#include "platform/process/ChildProcess.h"

#include <QColorSpace>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QPainter>
#include <QScreen>
#include <QUrl>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

namespace tandril::lumo {
namespace {

std::mutex lookupMutex;
DesktopWallpaper::Lookup& installedLookup() {
    static DesktopWallpaper::Lookup lookup;
    return lookup;
}

std::optional<std::string> findTool(const std::string& name) {
    for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
        const std::filesystem::path p = std::filesystem::path(dir) / name;
        std::error_code ec;
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
    }
    return std::nullopt;
}

std::optional<std::string> gsettings(const std::string& schema, const std::string& key) {
    static const std::optional<std::string> tool = findTool("gsettings");
    if (!tool) return std::nullopt;
    process::SpawnOptions options;
    options.executable = *tool;
    options.arguments = {"get", schema, key};
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::pipeSeparate;
    const process::RunResult r = process::run(options, 64 * 1024, 3.0, 0.5);
    if (r.outcome != process::RunResult::Outcome::finished || !r.exit || !r.exit->success()) return std::nullopt;
    return r.output;
}

std::optional<std::string> fileURL(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    QUrl url(t, QUrl::StrictMode);
    if (url.isValid() && url.isLocalFile()) return url.toString(QUrl::FullyEncoded).toStdString();
    if (t.startsWith('/')) return QUrl::fromLocalFile(t).toString(QUrl::FullyEncoded).toStdString();
    return std::nullopt;
}

}  // namespace

std::optional<std::string> DesktopWallpaper::parseGnomeValue(const std::string& printed) {
    QString t = QString::fromStdString(printed).trimmed();
    if (t.size() >= 2 && t.front() == '\'' && t.back() == '\'') t = t.mid(1, t.size() - 2);
    return fileURL(t);
}

std::optional<std::string> DesktopWallpaper::parsePlasmaConfig(const std::string& config) {
    std::istringstream in(config);
    std::string line;
    std::optional<std::string> found;
    while (std::getline(in, line)) {
        if (line.rfind("Image=", 0) == 0) {
            if (auto u = fileURL(QString::fromStdString(line.substr(6)))) found = u;
        }
    }
    return found;
}

std::optional<std::string> DesktopWallpaper::desktopSettingURL() {
    if (auto scheme = gsettings("org.gnome.desktop.interface", "color-scheme"); scheme && scheme->find("dark") != std::string::npos) {
        if (auto v = gsettings("org.gnome.desktop.background", "picture-uri-dark")) {
            if (auto u = parseGnomeValue(*v)) return u;
        }
    }
    if (auto v = gsettings("org.gnome.desktop.background", "picture-uri")) {
        if (auto u = parseGnomeValue(*v)) return u;
    }
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path folder = config && *config ? config : (home ? std::filesystem::path(home) / ".config" : "");
    if (!folder.empty()) {
        std::ifstream in(folder / "plasma-org.kde.plasma.desktop-appletsrc");
        if (in) {
            std::stringstream text;
            text << in.rdbuf();
            if (auto u = parsePlasmaConfig(text.str())) return u;
        }
    }
    return std::nullopt;
}

void DesktopWallpaper::setLookup(Lookup lookup) {
    std::lock_guard lock(lookupMutex);
    installedLookup() = std::move(lookup);
}

std::optional<std::string> DesktopWallpaper::url(const QScreen* screen) {
    QString name;
    if (!screen && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) screen = QGuiApplication::primaryScreen();
    if (screen) name = screen->name();
    Lookup lookup;
    {
        std::lock_guard lock(lookupMutex);
        lookup = installedLookup();
    }
    if (lookup) return lookup(name);
    return desktopSettingURL();
}

std::optional<QImage> DesktopWallpaper::image(const std::string& url, int maxPixel) {
    const QString text = QString::fromStdString(url);
    const QUrl parsed(text);
    const QString path = parsed.isLocalFile() ? parsed.toLocalFile() : text;
    const QFileInfo info(path);
    if (!info.exists() || info.isDir() || maxPixel <= 0) return std::nullopt;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    if (!reader.canRead()) return std::nullopt;
    QSize size = reader.size();
    if (size.isValid() && !size.isEmpty()) {
        // The file's orientation may swap the sides; the longer one is what the limit bounds.
        if (std::max(size.width(), size.height()) > maxPixel) size.scale(maxPixel, maxPixel, Qt::KeepAspectRatio);
        reader.setScaledSize(size.expandedTo(QSize(1, 1)));
    }
    QImage picture = reader.read();  // the first frame of an animated file
    if (picture.isNull()) return std::nullopt;
    if (std::max(picture.width(), picture.height()) > maxPixel) {
        picture = picture.scaled(maxPixel, maxPixel, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    return picture;
}

std::optional<std::vector<std::uint8_t>> DesktopWallpaper::pixels(const QImage& picture, int size) {
    if (size <= 0 || picture.isNull()) return std::nullopt;
    if (std::size_t(size) > std::size_t(std::numeric_limits<int>::max()) / std::size_t(size) / 4) return std::nullopt;
    QImage square(size, size, QImage::Format_RGBA8888_Premultiplied);
    if (square.isNull()) return std::nullopt;
    square.setColorSpace(QColorSpace::SRgb);
    square.fill(Qt::black);
    QImage source = picture;
    if (source.colorSpace().isValid() && source.colorSpace() != QColorSpace(QColorSpace::SRgb)) {
        source.convertToColorSpace(QColorSpace::SRgb);
    }
    {
        QPainter p(&square);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The smooth reduction averages every source pixel of each cell (a box filter), where
        // a stretched draw would sample only the pixels its last step lands on.
        if (source.width() != size || source.height() != size) {
            source = source.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        p.drawImage(QRect(0, 0, size, size), source);
    }
    std::vector<std::uint8_t> bytes(std::size_t(size) * std::size_t(size) * 4);
    for (int y = 0; y < size; ++y) {
        std::memcpy(bytes.data() + std::size_t(y) * std::size_t(size) * 4, square.constScanLine(y), std::size_t(size) * 4);
    }
    return bytes;
}

}  // namespace tandril::lumo
