#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <string_view>

#include "platform/dispatch/Queue.h"
#include "platform/log/Log.h"

namespace tandril::mirror {

// The helper's unified log: developer prefix + ".corvane", category "mirror".
const Logger& mirrorLog();

// Writes "QVMIRROR <event>" and a line feed to standard output in one locked write, feeds the
// display-awake state and logs the diagnostic events. Any thread.
void mirrorRecord(std::string_view event);
// One whole line (a line feed is added) under the same lock, for other writers of this stdout.
void mirrorWriteLine(std::string_view line);
// Tests: where lines go instead of standard output; an empty function restores it.
void setMirrorLineOutput(std::function<void(std::string_view line)> output);

// Writes "alive" now and then every 2 seconds on `queue`; each tick also tells the display-awake
// state whether a mirror window is on screen. Hold the result for as long as alive lines are wanted.
Deadline mirrorStartAliveLine(Queue& queue, std::function<bool()> windowOnScreen);

// The alive lines while the window is still being built: "alive" now and every 2 seconds from a
// thread of its own, until stop() (or destruction). Building the window is start-up work that the
// app bounds with its own start check; on a busy machine it can hold the main thread longer than
// the silence that counts as hung, so the main queue's alive lines take over only once it turns.
class MirrorStartupAlive {
public:
    MirrorStartupAlive();
    ~MirrorStartupAlive();
    MirrorStartupAlive(const MirrorStartupAlive&) = delete;
    MirrorStartupAlive& operator=(const MirrorStartupAlive&) = delete;
    void stop();

private:
    std::mutex lock_;
    std::condition_variable wake_;
    bool stopped_ = false;
    std::thread thread_;
};

}  // namespace tandril::mirror
