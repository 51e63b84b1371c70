#pragma once
#include <chrono>

namespace tandril {

// Points in time on the wall clock: seconds since 1 January 1970.
using Date = double;

inline Date reportNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The reference date of the report centre's state file (1 January 2001), in seconds since 1970.
inline constexpr double referenceDate2001 = 978307200;

}  // namespace tandril
