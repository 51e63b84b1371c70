#pragma once
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace tandril::test {

// CI runs the suite on a machine where scripts/setup has installed every facility the tests use
// (network namespaces, the dummy X driver, mutter, the sound and notification servers...), so there a
// missing one is a broken machine, and a test that quietly did not run would pass it.
inline bool runningOnCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

}  // namespace tandril::test

// Ends the test for want of a facility this machine lacks: skipped on a developer's machine, failed
// where CI runs the suite (CI=true). `why` names what is missing.
#define TANDRIL_NEEDS_FACILITY(why)                                          \
    do {                                                                     \
        if (::tandril::test::runningOnCi()) {                                \
            GTEST_FAIL() << "this machine lacks what the test needs: " << (why); \
        } else {                                                             \
            GTEST_SKIP() << (why);                                           \
        }                                                                    \
    } while (0)
