#pragma once
#include <string>

namespace tandril::process {

// Starts `executable` (no arguments) in a session of its own, not a child of ours: it outlives us and
// its new parent reaps it. It starts as a spawned child does: /dev/null for its standard streams,
// no other descriptor of ours, no signal blocked or ignored. Empty, or why it could not be started,
// with `what` naming the program ("the camera program could not be started: …").
// `started`, when given, receives the program's pid once it was started.
std::string spawnDetached(const std::string& executable, const std::string& what, int* started = nullptr);

}  // namespace tandril::process
