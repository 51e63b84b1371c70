#include "extend/helper/EncoderRate.h"

#include <algorithm>

namespace tandril::extend {

double EncoderRate::averageSend(const Window& window) {
    if (window.sends == 0) return 1.0;
    return static_cast<double>(window.sendUs) / static_cast<double>(window.sends) / 1e6;
}

bool EncoderRate::adapt(int fps, const Window& window) {
    if (window.sends == 0 && window.deferred == 0) {
        cleanWindows = 0;
        return false;
    }
    const int rate = fps < 1 ? 1 : fps;
    const double interval = 1.0 / rate;
    const double average = averageSend(window);
    const auto manyDeferred = static_cast<std::uint64_t>(std::max(3, rate / 6));
    const auto fewDeferred = static_cast<std::uint64_t>(std::max(1, rate / 30));
    const bool congested =
        average > 0.5 * interval || (window.deferred > manyDeferred && average > 0.25 * interval);
    const bool clean = average < 0.2 * interval && window.deferred <= fewDeferred;
    int next = target;
    if (congested) {
        cleanWindows = 0;
        next = std::max(lowest, static_cast<int>(target * 0.7));
    } else if (clean) {
        if (++cleanWindows > 2) {
            cleanWindows = 0;
            next = std::min(highest, static_cast<int>(target * 1.15));
        }
    } else {
        cleanWindows = 0;
    }
    if (next == target) return false;
    target = next;
    return true;
}

}  // namespace tandril::extend
