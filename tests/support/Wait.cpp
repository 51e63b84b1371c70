#include "support/Wait.h"

#include "platform/common/AtomicFile.h"

#include <algorithm>
#include <chrono>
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
    // Read without a stream, whose buffer throws when the process goes between the open and the read.
    const std::string text = files::readSmallFile("/proc/" + std::to_string(pid) + "/stat", 4096).value_or("");
    const auto close = text.rfind(')');  // the name in brackets may hold anything
    return close != std::string::npos && text.compare(close, 4, ") T ") == 0;
}

bool threadSleepsInPoll(int tid) {
    const std::string where = files::readSmallFile("/proc/self/task/" + std::to_string(tid) + "/wchan", 256).value_or("");
    return where.find("poll") != std::string::npos;
}

}  // namespace tandril::test
