#pragma once
#include <functional>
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

}  // namespace tandril::mirror
