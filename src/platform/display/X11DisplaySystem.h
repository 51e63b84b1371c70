#pragma once
#include <memory>
#include <optional>
#include <string>

#include "platform/common/Bytes.h"

#include "platform/display/DisplaySystem.h"

namespace tandril::display {

// The displays of an X server through RandR. A display id is the RandR output's XID; an output is
// online while it is connected or drives a CRTC, active while it drives one. The main display is the
// primary output (else the first active one) and the global space is the root window's, moved so
// that the main display's top-left corner is the origin. Identity, vendor, model and serial come
// from the output's EDID; the profile from the output's or the screen's _ICC_PROFILE property, else
// sRGB; HDR is never supported and the EDR headroom of an active display is 1.
// Makes Xlib safe for the connections a program opens on several threads at once (each thread
// then still uses its own). A program that does so calls this first, before any thread exists.
void prepareX11Threads();

class X11DisplaySystem final : public DisplaySystem {
public:
    // None when the server cannot be reached or lacks RandR 1.3. `name` absent: $DISPLAY.
    static std::unique_ptr<X11DisplaySystem> open(const std::optional<std::string>& name = std::nullopt);
    ~X11DisplaySystem() override;

    DisplayList onlineDisplays(std::size_t capacity) override;
    DisplayList activeDisplays(std::size_t capacity) override;
    DisplayID mainDisplay() override;
    std::uint32_t vendorNumber(DisplayID display) override;
    std::uint32_t modelNumber(DisplayID display) override;
    std::uint32_t serialNumber(DisplayID display) override;
    std::optional<std::string> uuid(DisplayID display) override;
    std::optional<Mode> currentMode(DisplayID display) override;
    std::vector<Mode> modes(DisplayID display) override;
    Rect bounds(DisplayID display) override;
    DisplayID mirrorsDisplay(DisplayID display) override;
    bool inMirrorSet(DisplayID display) override;
    bool builtin(DisplayID display) override;
    bool active(DisplayID display) override;
    std::optional<ColorProfile> profile(DisplayID display) override;
    std::uint32_t gammaCapacity(DisplayID display) override;
    GammaTable gamma(DisplayID display, std::uint32_t capacity) override;
    std::optional<double> edrHeadroom(DisplayID display) override;
    bool hasHdrFunction(HdrFunction function) override;
    bool hdrSupported(DisplayID display) override;
    bool hdrEnabled(DisplayID display) override;
    int setHdr(DisplayID display, bool enabled) override;
    std::unique_ptr<Configuration> beginConfiguration() override;

    // --- Virtual displays: an unused output given a mode of its own. X keeps no display for a
    // process, so each one carries an owner property (pid and start time) and an output once used
    // keeps a marker that makes it count as online only while it drives a CRTC.
    struct VirtualDisplayRequest {
        std::uint16_t vendor = 0;   // EDID manufacturer field
        std::uint16_t product = 0;  // EDID product code
        std::uint32_t serial = 0;
        std::string name;           // UTF-8; the EDID monitor name is its first 13 characters in ASCII
        std::uint32_t pixelWidth = 0, pixelHeight = 0;
        double refreshHz = 60;
    };
    // Publishes the display driving a free CRTC to the right of every other display. Its id, or
    // none with `error` set: BadAlloc without an unused output or CRTC, BadValue for a size the
    // screen cannot hold, or the server's error for a refused mode. Nothing is left driven then.
    std::optional<DisplayID> createVirtualDisplay(const VirtualDisplayRequest& wanted, int& error);
    // A virtual display of ours at another pixel size, at the same origin, in a mode of its own that
    // replaces the old one. 0, or an error with the old size still shown: BadMatch for a display
    // that is not ours or not driven, BadValue for a size the screen cannot hold.
    int resizeVirtualDisplay(DisplayID display, std::uint32_t pixelWidth, std::uint32_t pixelHeight, double refreshHz);
    // CRTC off, our mode deleted, the owner property removed, the screen shrunk to fit. 0 or an error.
    int releaseVirtualDisplay(DisplayID display);
    // Releases every virtual display whose owner process is gone; how many.
    int releaseOrphanedVirtualDisplays();
    static Bytes virtualDisplayEdid(const VirtualDisplayRequest& request);
    // The display's rectangle in root-window pixels (what capture and XTest take); empty when it
    // drives no CRTC.
    Rect rootBounds(DisplayID display);
    // The screen's one scale: Xft.dpi ÷ 96 from the server's resources, 1 without them.
    double logicalScale();

    struct Impl;

private:
    explicit X11DisplaySystem(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tandril::display
