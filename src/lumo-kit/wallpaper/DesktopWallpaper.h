#pragma once
// The desktop picture of a screen, decoded at a bounded size and reduced to a small square of sRGB
// pixels for the palette engine. Stateless apart from the picture lookup a test can replace; safe
// from any thread (the theme model calls it from its background runs).
//
// Linux has no one desktop-picture setting. The lookup reads, in order: GNOME's background key
// (org.gnome.desktop.background picture-uri, or picture-uri-dark when GNOME prefers dark), then
// KDE Plasma's wallpaper image in its desktop configuration. Neither: no picture.

#include <QImage>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QScreen;

namespace tandril::lumo {

struct DesktopWallpaper {
    static constexpr int analysisSize = 64;
    static constexpr int maxDecodePixel = 2048;

    // The file URL text of the screen's desktop picture (null screen: the primary one), or none.
    static std::optional<std::string> url(const QScreen* screen = nullptr);
    // Decodes the first frame of the file at url (a file URL text or a path), with the file's
    // orientation applied and its longer side scaled to at most maxPixel. None for a missing file, a
    // folder, or anything that is not a decodable picture.
    static std::optional<QImage> image(const std::string& url, int maxPixel);
    // The picture stretched over a size × size square filled with opaque black first, drawn with
    // smooth scaling, as RGBA bytes (premultiplied, rows top to bottom). None when size is not
    // positive or the buffer cannot be made.
    static std::optional<std::vector<std::uint8_t>> pixels(const QImage& image, int size);

    // The lookup behind url(): (screen name) → URL text. Tests and other desktops install their own;
    // an empty function restores the desktop settings lookup.
    using Lookup = std::function<std::optional<std::string>(const QString& screenName)>;
    static void setLookup(Lookup lookup);

    // The desktop settings lookup itself (GNOME, then KDE), for a caller that wants it directly.
    static std::optional<std::string> desktopSettingURL();
    // GNOME's key text ('file:///…' in quotes, as the settings tool prints it) as a URL, or none.
    static std::optional<std::string> parseGnomeValue(const std::string& printed);
    // The last "Image=" of a Plasma desktop configuration text, as a URL, or none.
    static std::optional<std::string> parsePlasmaConfig(const std::string& config);
};

}  // namespace tandril::lumo
