#pragma once

struct pw_loop;

namespace tandril::pipewire {

// Returns once `loop`'s own thread has entered it. PipeWire runs a call handed to a loop whose
// thread has not entered it yet right away on the caller, and a loop told to stop that way in the
// moment its thread is entering misses the stop: the thread goes on to wait for events that never
// come, and the join that follows never returns. So a loop just started is stopped only after this.
// Gives up, returning false, after `seconds`.
bool awaitLoopThread(pw_loop* loop, double seconds = 10);

}  // namespace tandril::pipewire
