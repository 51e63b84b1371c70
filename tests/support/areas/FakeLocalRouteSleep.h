#pragma once
// What this computer's sleep asks of the local route, as a test hears it: each request one line in
// the test's log, if given ("local-sleep", "local-wake", "local-base-link"). Header only.
#include <string>
#include <vector>

#include "app/sleep-wake/LocalRouteSleep.h"

namespace tandril::test {

struct FakeLocalRouteSleep final : LocalRouteSleep {
    std::vector<std::string>* log = nullptr;

    void shutdownLocal() override { note("local-sleep"); }
    void startLocalConnections() override { note("local-wake"); }
    void refreshBaseLinkAfterScreenWake() override { note("local-base-link"); }

private:
    void note(const std::string& line) {
        if (log) log->push_back(line);
    }
};

}  // namespace tandril::test
