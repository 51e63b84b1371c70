#pragma once
// The frames of the waiting mark's turn, put onto the window without a paint of it. A frame that
// goes through a repaint paints every widget under the mark, the window's glass and panes included.
// On X11 a flush of the window's backing store also waits for the X server's answer to a round trip
// (so that the server no longer reads the shared image the last frame left it); a square of a few
// thousand pixels sent as one image needs no answer at all, so there it goes that way. Elsewhere the
// frame is written into the backing store and that part alone flushed. Either way the backing store
// keeps the same picture, so a later flush from it (an expose) shows it. Main thread only.

#include <QImage>
#include <QRect>

#include <cstdint>
#include <vector>

class QWidget;

namespace tandril::lumo {

class LumoWaitingFrames {
public:
    LumoWaitingFrames() = default;
    ~LumoWaitingFrames();
    LumoWaitingFrames(const LumoWaitingFrames&) = delete;
    LumoWaitingFrames& operator=(const LumoWaitingFrames&) = delete;

    // Whether the square `rect` of `widget` (its own coordinates; `ratio` its device pixel ratio)
    // can take frames straight: a top-level window with a raster backing store of 32-bit pixels
    // at that whole pixel ratio (on X11 one whose pixels the server takes as laid out; elsewhere
    // one drawn in pixels, not composed of textures), and no other widget drawn over the square
    // or clipping it.
    bool canPresent(const QWidget& widget, const QRect& rect, double ratio);
    // The backing store's pixels under `rect` as they are now (device pixels, at the window's
    // ratio); null where frames cannot go straight. Called from a paint of `widget` that repaints
    // the whole square, before it draws, these are what lies behind it.
    static QImage backingPixels(const QWidget& widget, const QRect& rect, double ratio);
    // Shows, where canPresent last said yes and the square has not been painted since, the part
    // `changed` of `frame` (made at the window's ratio, the size of `rect` in device pixels, laid
    // at `rect`; both in the widget's coordinates); the rest keeps what it shows. False, with
    // nothing shown, when it cannot go straight; the caller then repaints.
    bool present(const QWidget& widget, const QRect& rect, double ratio, const QImage& frame, const QRect& changed);
    // Frames sent straight since this was made.
    long presented() const { return presented_; }

private:
    void forget();
    // A frame written into the backing store and that part of it flushed, off X11.
    bool presentThroughStore(const QWidget& widget, const QRect& rect, double ratio, const QImage& frame, const QRect& changed);
    std::uint32_t window_ = 0;  // the X window the context below belongs to
    std::uint32_t gc_ = 0;
    std::uint8_t depth_ = 0;
    std::uint32_t maximumRequest_ = 0;  // the server's longest request, in 4-byte units
    bool usable_ = false;
    bool throughStore_ = false;  // off X11: frames go through the backing store's flush
    std::vector<uchar> piece_;  // a frame's changed part, row after row
    long presented_ = 0;
};

}  // namespace tandril::lumo
