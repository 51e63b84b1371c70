#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/common/Bytes.h"

// The Mac-style view of the machine's displays that the display state tool, the arrangement and the
// extend helper read and change: one id per connected output, a stable UUID, modes in points and
// pixels, bounds in the global display space (points, origin at the main display's top-left corner,
// y down), mirroring, colour profile, gamma and HDR. Backed by X11 RandR (X11DisplaySystem) and by a
// memory twin for tests (MemoryDisplaySystem).
namespace tandril::display {

using DisplayID = std::uint32_t;

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

struct Mode {
    std::uint32_t logicalWidth = 0;   // points
    std::uint32_t logicalHeight = 0;
    std::uint32_t pixelWidth = 0;
    std::uint32_t pixelHeight = 0;
    double refreshHz = 0;             // 0 where the display reports none
    std::uint64_t handle = 0;         // the backing system's own mode identifier
    bool operator==(const Mode&) const = default;
};

struct DisplayList {
    int error = 0;  // 0, or the backing system's error code (the list is then empty)
    std::vector<DisplayID> ids;
};

struct ColorProfile {
    std::optional<Bytes> data;  // none: the profile has no readable bytes
    std::string description;    // empty when it has none
};

struct GammaTable {
    int error = 0;  // 0 on success
    std::uint32_t samples = 0;
    std::vector<float> red, green, blue;
};

// The three HDR-mode functions; a backing system may lack any of them.
enum class HdrFunction { supported, enabled, set };

// One batch of display changes, applied together by complete(). Each request returns 0 or an error.
class Configuration {
public:
    enum class Scope { app, session, permanent };
    virtual ~Configuration() = default;
    // Stops mirroring: the display gets its own place in the global space.
    virtual int unmirror(DisplayID display) = 0;
    virtual int setMode(DisplayID display, const Mode& mode) = 0;
    virtual int setOrigin(DisplayID display, std::int32_t x, std::int32_t y) = 0;
    // Applies every request; 0 or an error. On Linux every scope is the running session's: the X
    // server keeps no per-application or permanent configuration.
    virtual int complete(Scope scope) = 0;
    virtual void cancel() = 0;
};

class DisplaySystem {
public:
    virtual ~DisplaySystem() = default;

    // Connected displays (with or without a picture), at most `capacity`.
    virtual DisplayList onlineDisplays(std::size_t capacity) = 0;
    // Displays that show a picture, at most `capacity`.
    virtual DisplayList activeDisplays(std::size_t capacity) = 0;
    virtual DisplayID mainDisplay() = 0;

    // From the display's EDID; 0 when it has none.
    virtual std::uint32_t vendorNumber(DisplayID display) = 0;
    virtual std::uint32_t modelNumber(DisplayID display) = 0;
    virtual std::uint32_t serialNumber(DisplayID display) = 0;
    // Canonical upper-case UUID string; none when the display cannot be identified (or is gone).
    virtual std::optional<std::string> uuid(DisplayID display) = 0;

    virtual std::optional<Mode> currentMode(DisplayID display) = 0;
    // Every mode the display offers, duplicates included.
    virtual std::vector<Mode> modes(DisplayID display) = 0;
    virtual Rect bounds(DisplayID display) = 0;
    // The display this one mirrors; 0 when none.
    virtual DisplayID mirrorsDisplay(DisplayID display) = 0;
    virtual bool inMirrorSet(DisplayID display) = 0;
    virtual bool builtin(DisplayID display) = 0;
    virtual bool active(DisplayID display) = 0;
    bool isMain(DisplayID display) { return display != 0 && mainDisplay() == display; }

    // None when no profile applies to the display.
    virtual std::optional<ColorProfile> profile(DisplayID display) = 0;
    virtual std::uint32_t gammaCapacity(DisplayID display) = 0;
    virtual GammaTable gamma(DisplayID display, std::uint32_t capacity) = 0;
    // Maximum extended-dynamic-range colour component value; none without a matching screen.
    virtual std::optional<double> edrHeadroom(DisplayID display) = 0;
    virtual bool hasHdrFunction(HdrFunction function) = 0;
    virtual bool hdrSupported(DisplayID display) = 0;
    virtual bool hdrEnabled(DisplayID display) = 0;
    // 0 on success.
    virtual int setHdr(DisplayID display, bool enabled) = 0;

    // None when a configuration cannot be begun.
    virtual std::unique_ptr<Configuration> beginConfiguration() = 0;
};

// The stable identity of a display: a UUID derived from its EDID's vendor, product and serial (and
// from its connector name when the EDID gives no serial, so that two identical monitors differ), or
// from the connector name alone when there is no EDID.
std::string stableDisplayUUID(ByteView edid, const std::string& connector);

// The vendor, product and serial numbers of an EDID base block; none when it does not parse (too
// short, bad header or checksum).
struct EdidIdentity {
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
};
std::optional<EdidIdentity> parseEdid(ByteView edid);

// The description text of an ICC profile (a version 2 "desc" or version 4 "mluc" tag, first record)
// as UTF-8; empty when it has none.
std::string iccDescription(ByteView profile);

// The ICC profile of a display with none set: sRGB, which is what an unmanaged Linux display shows.
const Bytes& defaultSrgbProfile();

}  // namespace tandril::display
