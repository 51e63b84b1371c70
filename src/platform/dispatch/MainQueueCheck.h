#pragma once
#include <version>

#ifdef __cpp_lib_source_location
#include <source_location>
#endif

namespace tandril {

class Queue;

#ifdef __cpp_lib_source_location
using CallerSite = std::source_location;
#else
// clang 14 over this standard library has no std::source_location (the fuzz build): the
// compiler's builtins give the caller's plain name, file and line instead.
struct CallerSite {
    static constexpr CallerSite current(const char* function = __builtin_FUNCTION(), const char* file = __builtin_FILE(),
                                        unsigned line = __builtin_LINE()) noexcept {
        CallerSite site;
        site.function_ = function;
        site.file_ = file;
        site.line_ = line;
        return site;
    }
    constexpr const char* function_name() const noexcept { return function_; }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr unsigned line() const noexcept { return line_; }

private:
    const char* function_ = "";
    const char* file_ = "";
    unsigned line_ = 0;
};
#endif

// Model and view state belong to their main queue. Every public entry of an app area calls this
// first with the queue it was given: in test and sanitizer builds a call from any other thread
// aborts with the caller's name on stderr; in other builds it returns at once.
void requireMainQueue(const Queue& queue, CallerSite caller = CallerSite::current());

// Whether this build carries the check.
bool mainQueueChecksEnabled();

}  // namespace tandril
