#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/mic/VirtualMicrophoneStarter.h"
#include "platform/common/AtomicFile.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "support/TempHome.h"

namespace tandril {
namespace {

// Children of this process that have ended and not been reaped.
int zombieChildren() {
    int found = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = files::readSmallFile(entry.path() / "stat", 4096).value_or("");
        const auto close = text.rfind(')');
        if (close == std::string::npos || close + 4 >= text.size()) continue;
        found += text[close + 2] == 'Z' && std::atoi(text.c_str() + close + 4) == ::getpid();
    }
    return found;
}

// A program that ends at once, before any node of its own is listed, is reaped each time and
// started again after a pause that doubles, not in a loop; a sound server that does not answer
// starts nothing.
TEST(VirtualMicrophoneStarter, AProgramThatKeepsEndingIsReapedAndStartedAgainAfterLongerPauses) {
    test::TempHome home;
    MainQueue main;
    std::vector<std::string> lines;
    VirtualMicrophoneStarter starter(main, "/bin/false", [&lines](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(starter.ensureRunning(false, false), "");
    EXPECT_EQ(starter.starts(), 0);
    EXPECT_EQ(starter.ensureRunning(false, true), "");
    EXPECT_EQ(starter.starts(), 1);
    // Graph changes meanwhile start nothing more.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(starter.ensureRunning(false, true), "");
    main.runFor(4.2);
    // At 0, then after the pauses of 0.5, 1 and 2 s (each begun when the last run was reaped).
    EXPECT_GE(starter.starts(), 2);
    EXPECT_LE(starter.starts(), 4);
    // The last one ended is reaped at the next look, well before the next start is due.
    EXPECT_TRUE(main.runUntil([] { return zombieChildren() == 0; }, VirtualMicrophoneStarter::reapEvery * 3));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
                  return line == "virtual microphone ended code 1";
              }),
              starter.starts() - (starter.runningProcess() ? 1 : 0));
}

// A program that cannot be started at all (its file is missing) is tried again after the same
// doubling pause, not on every change of the graph; the first failure says why to the caller and
// each retry's to the log.
TEST(VirtualMicrophoneStarter, AProgramThatCannotStartIsTriedAgainAfterLongerPauses) {
    test::TempHome home;
    MainQueue main;
    std::vector<Seconds> failedAt;
    std::vector<std::string> lines;
    const std::string cannot = "the virtual microphone could not be started: ";
    VirtualMicrophoneStarter starter(main, home.root() / "missing", [&](const std::string& line) {
        lines.push_back(line);
        if (line.rfind(cannot, 0) == 0) failedAt.push_back(uptimeNow());
    });
    const Seconds first = uptimeNow();
    const std::string error = starter.ensureRunning(false, true);
    EXPECT_EQ(error.rfind(cannot, 0), 0u) << error;
    // Graph changes during the pause try nothing.
    for (int i = 0; i < 20; ++i) {
        if (const auto again = starter.ensureRunning(false, true); !again.empty()) {
            ADD_FAILURE() << "tried again at once: " << again;
            break;
        }
    }
    EXPECT_TRUE(failedAt.empty());
    ASSERT_TRUE(main.runUntil([&] { return failedAt.size() >= 3; }, 10))
        << failedAt.size() << " retries; the log: " << (lines.empty() ? std::string() : lines.back());
    // After 0.5, 1 and 2 s (a late timer only lengthens them).
    const Seconds gaps[] = {failedAt[0] - first, failedAt[1] - failedAt[0], failedAt[2] - failedAt[1]};
    const Seconds pauses[] = {0.5, 1, 2};
    for (int i = 0; i < 3; ++i) {
        if (gaps[i] < pauses[i] - 0.05) {
            EXPECT_GE(gaps[i], pauses[i] - 0.05) << "retry " << i + 1 << " came early";
        }
    }
    EXPECT_EQ(starter.starts(), 0);
    EXPECT_FALSE(starter.runningProcess());
}

}  // namespace
}  // namespace tandril
