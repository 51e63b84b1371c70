#include "support/Wait.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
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

bool processStopped(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');  // the name in brackets may hold anything
    return close != std::string::npos && text.compare(close, 4, ") T ") == 0;
}

}  // namespace tandril::test
