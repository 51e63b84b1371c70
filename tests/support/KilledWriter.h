#pragma once
#include <functional>

namespace tandril::test {

// Writers killed mid-write: `kills` times (within `seconds`), a forked child runs `writeOnce` over
// and over and reports each pass; it is killed with SIGKILL once it has finished a number of passes
// that varies from one kill to the next (1 to 7), so the kill lands at a different point of the next
// write. Returns the kills made; a child that stops reporting for `seconds` is killed and counted.
int killWritersMidWrite(int kills, double seconds, const std::function<void()>& writeOnce);

}  // namespace tandril::test
