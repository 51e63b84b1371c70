// The soft descriptor limit a program that listens beyond loopback raises at start: in a child
// process each, since a test's limits are the whole program's.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <vector>

#include "platform/common/DescriptorLimit.h"

namespace tandril {
namespace {

struct Outcome {
    std::size_t returned = 0;
    rlim_t soft = 0;
    rlim_t hard = 0;
};

// Runs raiseDescriptorLimit(asked) in a child whose limits are soft:hard first.
Outcome raisedInChild(rlim_t soft, rlim_t hard, std::size_t asked) {
    int pipe[2];
    if (::pipe(pipe) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        Outcome outcome;
        rlimit limit{soft, hard};
        if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) {
            outcome.returned = raiseDescriptorLimit(asked);
            rlimit now{};
            ::getrlimit(RLIMIT_NOFILE, &now);
            outcome.soft = now.rlim_cur;
            outcome.hard = now.rlim_max;
        }
        [[maybe_unused]] auto wrote = ::write(pipe[1], &outcome, sizeof outcome);
        ::_exit(0);
    }
    ::close(pipe[1]);
    Outcome outcome;
    if (child > 0 && ::read(pipe[0], &outcome, sizeof outcome) != static_cast<ssize_t>(sizeof outcome)) outcome = {};
    ::close(pipe[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return outcome;
}

TEST(DescriptorLimit, TheSoftLimitIsRaisedToWhatWasAskedWithinTheHardOneAndNeverLowered) {
    struct Case {
        const char* name;
        rlim_t soft, hard;
        std::size_t asked;
        rlim_t expected;
    };
    const std::vector<Case> cases = {
        {"raised to what was asked", 1024, 4096, 2000, 2000},
        {"stops at the hard limit", 1024, 4096, 65536, 4096},
        {"never lowered", 3000, 4096, 2000, 3000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = raisedInChild(c.soft, c.hard, c.asked);
        EXPECT_EQ(outcome.soft, c.expected);
        EXPECT_EQ(outcome.returned, static_cast<std::size_t>(c.expected)) << "returns the limit then in force";
        EXPECT_EQ(outcome.hard, c.hard) << "the hard limit is left as it was";
    }
}

}  // namespace
}  // namespace tandril
