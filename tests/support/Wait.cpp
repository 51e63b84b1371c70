#include "support/Wait.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace tandril::test {

bool waitUntil(const std::function<bool()>& done, double seconds) {
    using namespace std::chrono;
    const auto until = steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(seconds));
    auto pause = microseconds(50);
    constexpr auto longest = milliseconds(4);
    while (!done()) {
        if (steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(pause);
        pause = std::min<microseconds>(pause * 2, longest);
    }
    return true;
}

}  // namespace tandril::test
