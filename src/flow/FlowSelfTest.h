#pragma once
#include <vector>

// The built-in checks of `glide-agent --self-test`: a fixed battery over the helper's own logic,
// every input built in memory, one summary line per group and one overall line.
namespace tandril::flow {

using CheckResults = std::vector<bool>;

// True when every check passed.
bool selfTest();

// The groups, each printing its own summary line.
CheckResults sharedArrangementChecks();
CheckResults flowScrollAndButtonChecks();
CheckResults cursorLeaseChecks();
CheckResults flowTextInputChecks();

}  // namespace tandril::flow
