#pragma once
#include <functional>
#include <string_view>

// The helper's built-in checks: each runs from the command line, prints its one success line and
// returns; a failed assertion ends the process at once (status 70) after "Precondition failed" on
// standard error.
namespace tandril::mirror {

inline constexpr int mirrorCheckFailureStatus = 70;

// The caller's file and line come in by default (clang 14 has no std::source_location).
void mirrorPrecondition(bool holds, std::string_view message = {}, const char* file = __builtin_FILE(),
                        int line = __builtin_LINE());

void mirrorPortSelfTest();
void mirrorSecretSelfTest();
void mirrorRouteSelfTest();
void mirrorLivenessSelfTest();
// `viewChecks` runs after the input model's checks, before the success line.
void mirrorKeyboardSelfTest(const std::function<void()>& viewChecks = {});

}  // namespace tandril::mirror
