#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/common/LoginSessions.h"
#include "platform/common/MicRingName.h"
#include "platform/process/ChildProcess.h"
#include "support/Facility.h"
#include "support/OwnCgroupView.h"
#include "support/TempHome.h"
#include "support/Wait.h"

namespace tandril {
namespace {

std::string readFile(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The session of a process of another user (nobody; the tests run as root) started in no session
// of its own.
std::string anotherUsersSession() {
    const char* const arguments[] = {"sleep", "30", nullptr};
    const char* const environment[] = {"TANDRIL_TEST_STARTED=1", nullptr};
    constexpr uid_t nobody = 65534;
    // The child makes only plain system calls, as after a fork of a threaded program.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0)
            ::execve("/bin/sleep", const_cast<char* const*>(arguments), const_cast<char* const*>(environment));
        ::_exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pid <= 0) return "no process";
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat owner {};
    EXPECT_TRUE(test::waitUntil([&] {
        return processName(pid) == "sleep" && startingEnvironment(pid, "TANDRIL_TEST_STARTED") &&
               ::stat(folder.c_str(), &owner) == 0 && owner.st_uid == nobody;
    }, 10)) << "the process never became the other user's sleep";
    std::string session = processLoginSession(pid);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return session;
}

// Whose session a peer is in: equal ids are ours, another id is not, an unknown one is as the
// caller says; while this process's own session is unknown, sessions cannot be told apart and
// every peer counts as ours.
TEST(LoginSessions, APeerIsOursOnlyInThisSessionAndAnUnknownOneAsTheCallerSays) {
    struct Case {
        const char* ours;  // nullptr: unset
        std::string theirs;
        UnknownSession unknown;
        bool expected;
    };
    const Case cases[] = {
        {"21", "21", UnknownSession::notOurs, true},   {"21", "22", UnknownSession::notOurs, false},
        {"21", "22", UnknownSession::ours, false},     {"21", "", UnknownSession::notOurs, false},
        {"21", "", UnknownSession::ours, true},        {"21", "../21", UnknownSession::notOurs, false},
        {nullptr, "22", UnknownSession::notOurs, true}, {nullptr, "", UnknownSession::notOurs, true},
    };
    for (const Case& c : cases) {
        test::ScopedEnvironment environment;
        if (c.ours) environment.set("XDG_SESSION_ID", c.ours);
        else environment.unset("XDG_SESSION_ID");
        if (!c.ours && !loginSession().empty()) continue;  // a logind session scope names ours anyway
        EXPECT_EQ(isThisLoginSession(c.theirs, c.unknown), c.expected)
            << (c.ours ? c.ours : "none") << " / '" << c.theirs << "'";
    }
}

// Another process's session is the XDG_SESSION_ID it was started with; a process gone has none.
TEST(LoginSessions, AProcessSessionIsTheOneItWasStartedWith) {
    process::SpawnOptions options;
    options.executable = "/bin/sleep";
    options.arguments = {"30"};
    options.environment.set["XDG_SESSION_ID"] = "c7";
    options.input = process::StandardInput::null;
    options.output = process::StandardOutput::null;
    auto child = process::ChildProcess::spawn(options);
    // Read once the child has become the program (before that /proc shows the parent's copy) and
    // laid out its environment, which the kernel does after naming it.
    EXPECT_TRUE(test::waitUntil(
        [&] { return processName(child->pid()) == "sleep" && startingEnvironment(child->pid(), "XDG_SESSION_ID"); }, 10));
    EXPECT_EQ(processLoginSession(child->pid()), "c7");
    const int pid = child->pid();
    child->terminate();
    EXPECT_EQ(processLoginSession(pid), "");
    EXPECT_EQ(processLoginSession(0), "");
}

// A process of this user in no session of its own (a systemd-managed GNOME login starts its
// programs in the user manager's scopes, without XDG_SESSION_ID) belongs to the user's graphical
// session once that is known; so does this process. A session it names itself comes first.
TEST(LoginSessions, AProcessInNoSessionIsOfTheUsersGraphicalSession) {
    std::optional<test::OwnCgroupView> view;
    if (test::inLoginSessionScope()) {
        view.emplace();
        if (!view->entered())
            TANDRIL_NEEDS_FACILITY("a cgroup namespace (root) for a test started in a login session's scope");
        ASSERT_EQ(micRingDetail::cgroupSession(readFile("/proc/self/cgroup")), "");
    }
    struct Adopted {
        ~Adopted() { adoptUserDisplaySession(""); }
    } adopted;
    test::ScopedEnvironment environment;
    environment.unset("XDG_SESSION_ID");
    const auto sessionOf = [](std::optional<std::string> named) {
        process::SpawnOptions options;
        options.executable = "/bin/sleep";
        options.arguments = {"30"};
        if (named) options.environment.set["XDG_SESSION_ID"] = *named;
        else options.environment.unset.insert("XDG_SESSION_ID");
        options.environment.set["TANDRIL_TEST_STARTED"] = "1";
        options.input = process::StandardInput::null;
        options.output = process::StandardOutput::null;
        auto child = process::ChildProcess::spawn(options);
        EXPECT_TRUE(test::waitUntil(
            [&] { return processName(child->pid()) == "sleep" && startingEnvironment(child->pid(), "TANDRIL_TEST_STARTED"); }, 10));
        std::string session = processLoginSession(child->pid());
        child->terminate();
        return session;
    };
    EXPECT_EQ(loginSession(), "");
    EXPECT_EQ(sessionOf(std::nullopt), "");
    adoptUserDisplaySession("4");
    EXPECT_EQ(userDisplaySession(), "4");
    EXPECT_EQ(loginSession(), "4");
    EXPECT_EQ(sessionOf(std::nullopt), "4");
    EXPECT_EQ(sessionOf("12"), "12");
    // A name that is no plain session id names none: the process is of the graphical session.
    EXPECT_EQ(sessionOf("../12"), "4");
    EXPECT_EQ(sessionOf(""), "4");
    environment.set("XDG_SESSION_ID", "12/..");
    EXPECT_EQ(loginSession(), "4");
    environment.unset("XDG_SESSION_ID");
    EXPECT_TRUE(isThisLoginSession(sessionOf(std::nullopt), UnknownSession::notOurs));
    EXPECT_FALSE(isThisLoginSession(sessionOf("12"), UnknownSession::notOurs));
    adoptUserDisplaySession("../4");
    EXPECT_EQ(userDisplaySession(), "");
    // Another user's process in no session is not of this user's graphical session, nor of this
    // login: a launch of theirs is told apart.
    adoptUserDisplaySession("4");
    if (::geteuid() != 0) TANDRIL_NEEDS_FACILITY("only root can start a process of another user");
    EXPECT_EQ(anotherUsersSession(), "") << "a process of another user taken for one of this user's graphical session";
}

}  // namespace
}  // namespace tandril
