#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/display/DisplaySystem.h"

namespace tandril::display {

// One captured picture: 32-bit BGRA rows (the X server's own layout on a 24-bit TrueColor
// screen), valid until the next capture on the same object.
struct CapturedFrame {
    const std::uint8_t* pixels = nullptr;
    int width = 0, height = 0;
    int stride = 0;  // bytes per row
};

// Shared-memory captures of one rectangle of an X screen (MIT-SHM), with the server's damage
// reports telling whether anything was drawn since the last capture. One shared segment, sized for
// the largest rectangle asked so far, lives as long as the object. Not for concurrent use.
class X11ScreenCapture {
public:
    // None when the server cannot be reached, or lacks MIT-SHM, DAMAGE or a 32-bit TrueColor visual.
    static std::unique_ptr<X11ScreenCapture> open(const std::optional<std::string>& name = std::nullopt);
    ~X11ScreenCapture();

    // `area` in root-window pixels; none when it lies outside the screen or the server refuses.
    std::optional<CapturedFrame> capture(const Rect& area);
    // Whether anything was drawn since the last call (the first call says true). Clears the report.
    bool takeDamage();

    // The pointer's picture as the screen shows it over the windows (a capture leaves it out):
    // top-left corner in root pixels, premultiplied ARGB rows, and a serial that changes with the
    // shape. None without XFixes.
    struct CursorSprite {
        int x = 0, y = 0, width = 0, height = 0;
        unsigned long serial = 0;
        std::vector<std::uint32_t> argb;
    };
    std::optional<CursorSprite> cursor();
    // Draws the pointer over the last capture, where it is on the screen; nothing when it lies
    // outside that capture. The frame the capture returned shows it from then on.
    void drawCursor(const CursorSprite& sprite);

    struct Impl;

private:
    explicit X11ScreenCapture(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril::display
