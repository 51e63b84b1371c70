#pragma once
#include <source_location>

namespace tandril {

class Queue;

// Model and view state belong to their main queue. Every public entry of an app area calls this
// first with the queue it was given: in test and sanitizer builds a call from any other thread
// aborts with the caller's name on stderr; in other builds it returns at once.
void requireMainQueue(const Queue& queue, std::source_location caller = std::source_location::current());

// Whether this build carries the check.
bool mainQueueChecksEnabled();

}  // namespace tandril
