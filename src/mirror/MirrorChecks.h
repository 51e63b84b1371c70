#pragma once
#include <source_location>
#include <string_view>

// The helper's built-in checks: each runs from the command line, prints its one success line and
// returns; a failed assertion ends the process at once (status 70) after "Precondition failed" on
// standard error.
namespace tandril::mirror {

inline constexpr int mirrorCheckFailureStatus = 70;

void mirrorPrecondition(bool holds, std::string_view message = {},
                        std::source_location where = std::source_location::current());

void mirrorPortSelfTest();
void mirrorSecretSelfTest();
void mirrorRouteSelfTest();
void mirrorLivenessSelfTest();
void mirrorKeyboardSelfTest();

}  // namespace tandril::mirror
