// Any bytes as the roster text a camera node receives: the reader takes it whole or not at all,
// never crashes or reads out of bounds; an accepted roster writes back to text that reads as the
// same roster, and its publish plan holds one to eight devices.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "webcam/CameraRoster.h"

using namespace tandril;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto roster = CameraRoster::parse(text);
    if (!roster) return 0;
    for (const double now : {roster->updated, roster->updated + 15, 0.0}) {
        const auto plan = CameraPublishPlan::wanted(roster, now);
        if (plan.empty() || plan.size() > CameraRoster::maxPhones) std::abort();
        for (const auto& [id, name] : plan)
            if (name.empty()) std::abort();
    }
    if (!std::isfinite(roster->updated)) return 0;
    const auto written = CameraRoster::message(roster->entries, roster->updated);
    if (!written) return 0;  // a key or name that is not UTF-8 cannot be written back
    const auto again = CameraRoster::parse(*written);
    if (!again || again->entries != roster->entries) std::abort();
    return 0;
}
