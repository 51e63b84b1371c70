#pragma once
#include <cstddef>

namespace tandril {

// How many descriptors this process may hold now (the soft RLIMIT_NOFILE; a limit the system does
// not state counts as `fallback`).
std::size_t descriptorLimit(std::size_t fallback = 1024);

// Raises the soft descriptor limit toward the hard one, to at most `most`, and returns the limit
// then in force. A program that listens beyond loopback calls it at start: a stranger's pending
// connection costs a descriptor, and the rooms of its listeners are sized by what it may hold. The
// bound keeps children that index descriptors in fixed tables (select()) within reach of theirs
// once they inherit it.
std::size_t raiseDescriptorLimit(std::size_t most = 65536);

}  // namespace tandril
