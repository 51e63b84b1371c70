// The copy of the extend helper that the tests run where a step must wait for them: the first
// capture of the size TANDRIL_TEST_REFUSED_CAPTURE names ("720x1000") is refused, and the helper
// first stops itself (SIGSTOP) so that the test can change a screen while the geometry switch waits
// to bring the previous size back; with TANDRIL_TEST_STOP_BEFORE_PLACEMENT set, the first geometry
// switch stops the helper the same way just before it places the display at its new spot.
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <string>

#include "extend/helper/ExtendDisplaySession.h"
#include "platform/display/DisplaySystem.h"

namespace {

std::optional<std::string> refuseOnce(const tandril::display::Rect& bounds) {
    static std::atomic<bool> refused{false};
    const char* size = std::getenv("TANDRIL_TEST_REFUSED_CAPTURE");
    const std::string shown = std::to_string(std::lround(bounds.width)) + "x" + std::to_string(std::lround(bounds.height));
    if (!size || shown != size || refused.exchange(true)) return std::nullopt;
    std::raise(SIGSTOP);
    return std::string("refused by the test build");
}

void stopBeforePlacement() {
    static std::atomic<bool> stopped{false};
    if (std::getenv("TANDRIL_TEST_STOP_BEFORE_PLACEMENT") && !stopped.exchange(true)) std::raise(SIGSTOP);
}

// Before main runs.
const bool installed = [] {
    tandril::extend::captureRefusal = refuseOnce;
    tandril::extend::beforeSwitchPlacement = stopBeforePlacement;
    return true;
}();

}  // namespace
