#pragma once
// The app's one accent colour and its one wallpaper theme model, shared by every window. The theme
// takes the desktop's accent colour as its brand key and follows it and the desktop picture.

#include "lumo-kit/tokens/LumoColor.h"

#include <QColor>
#include <QRegion>
#include <QSize>

#include <optional>
#include <string>

class QWidget;

namespace tandril {

class UserDefaults;
namespace lumo {
class WallpaperModel;
}

struct PellionStyle {
    // The accent views tint with, in a colour scheme.
    static QColor accent(lumo::LumoColorScheme scheme);
    // Created on first use (on the GUI thread) and kept until the app quits: the brand key is set
    // from the desktop accent first, then the desktop picture is analysed.
    static lumo::WallpaperModel& wallpaper();
};

namespace SystemAccent {
// "#RRGGBB" of the desktop accent while "AppleAccentColor" is set in the defaults (its value is not
// read, only its presence), else none.
std::optional<std::string> hex();
std::optional<std::string> hex(const UserDefaults& defaults);
// Keeps the model's brand key on the desktop accent as the desktop's colours change. Only the first
// call in a process registers, and its model must live as long as the process (the app's does).
void follow(lumo::WallpaperModel& model);
bool following();
}  // namespace SystemAccent

// Every window's backdrop: the desktop glass themed from the app's wallpaper model, with its
// appearance (automatic, light or dark) applied. Where no compositor lets a frameless window show
// through, the glass lies over the page colour and the window is cut to the glass's rounded shape.
void pellionWindowGlass(QWidget* window);
// The rounded shape a frameless window is cut to when it cannot be clear at its corners.
QRegion pellionGlassMask(QSize size, double radius);

}  // namespace tandril
