#pragma once
#include <sys/types.h>

#include <functional>

namespace tandril::test {

// Another process doing one thing over and over while the test does its own, as a second instance
// of the program would: a forked child runs `step` in a loop until stopped, at most `limit` times.
class RacingChild {
public:
    explicit RacingChild(const std::function<void()>& step, int limit = 100000);
    ~RacingChild();
    RacingChild(const RacingChild&) = delete;
    RacingChild& operator=(const RacingChild&) = delete;

    // Whether the child has run its `limit` steps (or ended otherwise).
    bool finished();
    // Ends the loop and waits for the child; how many steps it ran (-1 when it did not run).
    int stop();

private:
    pid_t child_ = -1;
    int stop_ = -1;   // the child ends when this closes
    int count_ = -1;  // the child writes its count here as it ends
    bool ended_ = false;
    int status_ = 0;
};

}  // namespace tandril::test
