#pragma once
// Every thread's stack of a running process, read by gdb: for a failure that says where a process
// stood when it did not end, or did not answer, in time.
#include <string>
#include <sys/types.h>

namespace tandril::test {

// gdb's backtrace of each thread of `pid`, or a line saying why there is none (no gdb, refused).
std::string threadStacks(pid_t pid);

}  // namespace tandril::test
