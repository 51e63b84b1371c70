// A test that ctest's time-out kills runs no destructors: the namespaces, veths, daemons and folder
// its sandbox made must still go, at the next sandbox's start at the latest.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/process/ChildProcess.h"
#include "platform/common/AtomicFile.h"
#include "support/Facility.h"
#include "support/TempHome.h"
#include "support/pairing/NetworkSandbox.h"

namespace tandril {
namespace {

constexpr const char* holdMark = "TANDRIL_HOLD_SANDBOX_MARK";

// Not a test of its own (disabled, so the suite never runs it): the holder the test below has
// ctest run, whose time-out ends it.
TEST(NetworkSandboxHeld, DISABLED_UntilKilled) {
    const char* mark = std::getenv(holdMark);
    ASSERT_TRUE(mark) << "run by NetworkSandbox.WhatAKilledTestLeftIsGoneAtTheNextStart";
    support::AvahiSandbox sandbox;
    ASSERT_TRUE(sandbox.ready()) << sandbox.failure();
    std::ofstream(mark) << ::getpid() << "\n";
    for (;;) ::pause();  // until ctest's time-out kills it
}

std::vector<std::string> namespacesOf(pid_t pid) {
    std::vector<std::string> names;
    std::error_code failed;
    const std::string prefix = "tandril-test-" + std::to_string(pid) + "-";
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", failed))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) names.push_back(entry.path().filename().string());
    return names;
}

// Processes whose command line names the sandbox folder of `pid` (its bus and its responder). A
// process that ends while its line is read is passed over.
int processesOf(pid_t pid) {
    const std::string folder = "/tmp/tandril-avahi-" + std::to_string(pid) + "/";
    int count = 0;
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
        const auto line = files::readSmallFile(entry.path() / "cmdline", 1 << 20);
        if (line && line->find(folder) != std::string::npos) ++count;
    }
    return count;
}

TEST(NetworkSandbox, WhatAKilledTestLeftIsGoneAtTheNextStart) {
    if (const auto reason = support::AvahiSandbox::unavailableReason()) TANDRIL_NEEDS_FACILITY(*reason);
    const test::TempFolder folder("tandril-leftovers");
    const auto mark = folder.path() / "held.pid";
    // The holder as ctest runs a test, with a time-out of 3 s.
    std::ofstream(folder.path() / "CTestTestfile.cmake")
        << "add_test(held \"" << std::filesystem::read_symlink("/proc/self/exe").string()
        << "\" \"--gtest_filter=NetworkSandboxHeld.DISABLED_UntilKilled\" \"--gtest_also_run_disabled_tests\")\n"
        << "set_tests_properties(held PROPERTIES TIMEOUT 3 ENVIRONMENT \"" << holdMark << "=" << mark.string() << "\")\n";
    process::SpawnOptions ctest;
    ctest.executable = "/usr/bin/ctest";
    ctest.arguments = {"--test-dir", folder.path().string(), "--output-on-failure"};
    ctest.input = process::StandardInput::null;
    const auto ran = process::run(ctest, 1 << 20, 60, 2);
    ASSERT_EQ(ran.outcome, process::RunResult::Outcome::finished) << ran.output;
    EXPECT_NE(ran.output.find("Timeout"), std::string::npos) << ran.output;
    pid_t held = 0;
    std::ifstream(mark) >> held;
    ASSERT_GT(held, 0) << "the holder never had its sandbox\n" << ran.output;
    ASSERT_TRUE(::kill(held, 0) != 0 && errno == ESRCH) << "ctest left the holder running";
    // Its destructors never ran: its namespace's name is still there.
    EXPECT_FALSE(namespacesOf(held).empty());

    // The next sandbox's start takes away what the dead one left.
    const support::NetworkNamespace next;
    EXPECT_EQ(namespacesOf(held), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists("/tmp/tandril-avahi-" + std::to_string(held)));
    EXPECT_EQ(processesOf(held), 0) << "its bus or its responder still runs";
}

}  // namespace
}  // namespace tandril
