// The tests' own X servers end with the program that started them, however that program ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/dispatch/Clock.h"
#include "support/XServer.h"

using namespace tandril;
using namespace tandril::test;

namespace {

// Alive, and not a zombie waiting for whoever adopted it.
bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    if (!(stat >> pidField >> name >> state)) return false;
    return state != "Z" && state != "X";
}

}  // namespace

TEST(TestXServer, EndsWhenTheTestThatStartedItAborts) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
        // A test program that starts its server and then aborts: no destructor runs.
        ::close(report[0]);
        std::string whyNot;
        auto server = XServer::start(XServer::Kind::xvfb, whyNot);
        const pid_t pid = server ? static_cast<pid_t>(server->pid()) : 0;
        [[maybe_unused]] auto wrote = ::write(report[1], &pid, sizeof pid);
        server.release();
        std::abort();
    }
    ::close(report[1]);
    pid_t server = 0;
    const auto got = ::read(report[0], &server, sizeof server);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof server));
    ASSERT_GT(server, 0) << "Xvfb did not start";
    const Seconds deadline = uptimeNow() + 10;
    while (running(server) && uptimeNow() < deadline) ::usleep(20'000);
    const bool left = running(server);
    if (left) ::kill(server, SIGKILL);  // not to leave it behind while this test fails
    EXPECT_FALSE(left);
}
