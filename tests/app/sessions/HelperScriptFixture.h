#pragma once
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/sessions/DeviceSession.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "support/TempHome.h"

namespace tandril {

// A folder holding the shell script that stands in for every mode's helper, the records the
// sessions write, and a main queue the test drives: on the system clock, or on `clock` when the
// fixture is made on manual time (real time still passes for the scripts).
class HelperScriptFixture : public ::testing::Test {
protected:
    explicit HelperScriptFixture(std::string_view folderPrefix, bool manualTime = false)
        : folder(folderPrefix), queue(manualTime ? static_cast<Clock&>(clock) : systemClock()) {}

    test::TempFolder folder;
    ManualClock clock;
    MainQueue queue;
    std::vector<std::pair<std::string, std::string>> records;

    // The script every mode's helper runs; `body` is shell.
    void helper(const std::string& body) {
        auto path = folder / "helper";
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        ::chmod(path.c_str(), 0755);
    }

    // Every mode runs the script; records are kept; a stopped helper has half a second to go.
    SessionPlatform platform() {
        SessionPlatform p;
        auto path = (folder / "helper").string();
        p.helperPath = [path](BridgeMode) { return path; };
        p.record = [this](std::string_view c, std::string_view m) { records.emplace_back(c, m); };
        p.terminateGrace = 0.5;
        return p;
    }

    // Runs the main queue until `done` holds; generous, since the machine may be loaded.
    template <typename F>
    bool runUntil(F done, double seconds = 20) {
        return queue.runUntil(done, seconds);
    }
};

inline bool alive(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }

}  // namespace tandril
