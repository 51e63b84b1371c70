#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/display/DisplaySystem.h"

namespace tandril::display {

// Displays held in memory, for tests: every reading is a field, every failure a switch, and a hook
// runs before each query so a test can make a display vanish half-way through a snapshot.
class MemoryDisplaySystem final : public DisplaySystem {
public:
    struct Display {
        DisplayID id = 0;
        std::optional<std::string> uuid;
        std::uint32_t vendor = 0, model = 0, serial = 0;
        bool online = true, active = true, builtin = false;
        std::optional<Mode> mode;
        std::vector<Mode> modes;
        Rect bounds;
        DisplayID mirrors = 0;  // the display this one mirrors
        bool inMirrorSet = false;
        std::optional<ColorProfile> profile;
        std::uint32_t gammaCapacity = 256;
        GammaTable gamma;  // samples and the three channels as read back
        std::optional<double> edr = 1.0;
        bool hdrSupported = false, hdrEnabled = false;
    };

    // Settings a test changes directly; guarded by the object's lock during a query.
    std::vector<Display> displays;
    DisplayID main = 0;
    int listError = 0;
    bool hdrFunctions = true;
    bool beginFails = false;
    int setModeResult = 0, unmirrorResult = 0, originResult = 0, completeResult = 0, setHdrResult = 0;
    // When set, setHdr reports the result but leaves the display's state unchanged.
    bool hdrSetterIgnored = false;
    std::function<void(MemoryDisplaySystem&)> beforeQuery;

    // What the configurations asked for, in order ("mode 3 1920x1080@60", "origin 3 10,-5",
    // "unmirror 3", "complete permanent", "cancel").
    std::vector<std::string> journal;

    Display* find(DisplayID id);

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

private:
    friend class MemoryConfiguration;
    Display* query(DisplayID id);
    // The display's `field`, read under the lock after the test's hook; `missing` without the display.
    template <typename Field>
    Field read(DisplayID id, Field Display::*field, std::type_identity_t<Field> missing) {
        std::lock_guard guard(lock_);
        auto* d = query(id);
        return d ? d->*field : missing;
    }
    std::recursive_mutex lock_;
};

}  // namespace tandril::display
