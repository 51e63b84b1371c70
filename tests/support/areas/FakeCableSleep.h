#pragma once
// What this computer's sleep asks of the cables, as a test hears it: each request one line in the
// test's log, if given ("cable-sleep", "cable-wake", with "(screens)" when only the screens slept
// or woke, and "base-links"). Header only.
#include <string>
#include <vector>

#include "app/sleep-wake/CableSleep.h"

namespace tandril::test {

struct FakeCableSleep final : CableSleep {
    std::vector<std::string>* log = nullptr;

    void stopRoutes(bool displayOnly) override { note(std::string("cable-sleep") + (displayOnly ? "(screens)" : "")); }
    void resumeRoutes(bool displayOnly) override { note(std::string("cable-wake") + (displayOnly ? "(screens)" : "")); }
    void baseLinksAgain() override { note("base-links"); }

private:
    void note(const std::string& line) {
        if (log) log->push_back(line);
    }
};

}  // namespace tandril::test
