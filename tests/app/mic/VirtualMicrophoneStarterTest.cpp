#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/mic/VirtualMicrophoneStarter.h"
#include "platform/common/AtomicFile.h"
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

}  // namespace
}  // namespace tandril
