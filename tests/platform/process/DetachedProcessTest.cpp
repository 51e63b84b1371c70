#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/process/ChildProcess.h"
#include "platform/process/DetachedProcess.h"
#include "CarelessParent.h"
#include "support/TempHome.h"
#include "support/Wait.h"

using namespace tandril;
namespace fs = std::filesystem;

namespace {

std::string statusLine(int pid, const std::string& key) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key + ":\t", 0) == 0) return line.substr(key.size() + 2);
    return {};
}

TEST(DetachedProcess, RunsInASessionOfItsOwnWithNothingOfOurs) {
    test::TempFolder folder("detached");
    const fs::path program = folder / "program";
    const fs::path pidFile = folder / "pid";
    {
        std::ofstream script(program);
        script << "#!/bin/sh\necho $$ > '" << pidFile.string() << ".new' && mv '" << pidFile.string() << ".new' '"
               << pidFile.string() << "'\nexec sleep 30\n";
    }
    fs::permissions(program, fs::perms::owner_all);

    std::string started;
    int told = 0;
    {
        process::CarelessParent careless;
        started = process::spawnDetached(program.string(), "the test program", &told);
    }
    ASSERT_EQ(started, "");

    int pid = 0;
    ASSERT_TRUE(test::waitUntil([&] { return (pid = std::atoi(test::readFile(pidFile).c_str())) > 0; }));
    EXPECT_EQ(told, pid);  // the caller learns the program's own pid
    // Once `sleep` runs in its place, the script's own descriptors are gone.
    ASSERT_TRUE(test::waitUntil([&] { return statusLine(pid, "Name") == "sleep"; }));
    const auto reference = process::ProcessReference::open(pid);
    ASSERT_TRUE(reference);

    EXPECT_NE(std::stoi(statusLine(pid, "PPid")), ::getpid());
    EXPECT_NE(::getsid(pid), ::getsid(0));
    EXPECT_NE(::getsid(pid), pid);  // not the session's leader, so it can take no terminal
    // Only the three standard ones stay open. Just after the exec a descriptor can still show for a
    // moment (one the exec is closing, or one `sleep` opens while it starts), so the list is read
    // until it holds the three alone; one left open for the program would never go.
    std::set<std::string> descriptors;  // each as "fd -> what it names"
    EXPECT_TRUE(test::waitUntil([&] {
        descriptors.clear();
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            std::error_code gone;
            descriptors.insert(entry.path().filename().string() + " -> " + fs::read_symlink(entry.path(), gone).string());
        }
        return descriptors == std::set<std::string>{"0 -> /dev/null", "1 -> /dev/null", "2 -> /dev/null"};
    }, 5)) << ::testing::PrintToString(descriptors);
    for (const char* fd : {"0", "1", "2"})
        EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + fd), "/dev/null") << fd;
    EXPECT_EQ(statusLine(pid, "SigBlk"), "0000000000000000");
    EXPECT_EQ(statusLine(pid, "SigIgn"), "0000000000000000");

    EXPECT_TRUE(reference->sendSignal(SIGTERM));
}

TEST(DetachedProcess, AProgramThatCannotRunIsNamedInTheError) {
    test::TempFolder folder("detached");
    EXPECT_EQ(process::spawnDetached((folder / "missing").string(), "the test program"),
              "the test program could not be started: No such file or directory");
    const fs::path plain = folder / "plain";
    std::ofstream(plain) << "not a program\n";
    EXPECT_EQ(process::spawnDetached(plain.string(), "the test program"),
              "the test program could not be started: Permission denied");
}

}  // namespace
